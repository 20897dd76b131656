/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { projectVersion } from './projectVersion.mjs';

// Tests run in a zone with daylight saving, so clock and guide-window code meets a change day.
process.env.TZ = 'Europe/Berlin';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// The page gets the program's version as __LUMETRA_VERSION__.
const version = projectVersion();

// The shell embeds dist/ by exact file name, so every output name is fixed here:
// the entry and its style sheet as index-<hash>, lazily loaded chunks as dist-js-<hash>,
// the worker under its own name. The hash is cut to 8 characters.
export default defineConfig({
  root: here('.'),
  publicDir: 'public',
  define: { __LUMETRA_VERSION__: JSON.stringify(version) },
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'react' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    target: 'es2022',
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/dist-js-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
      },
    },
  },
  worker: {
    format: 'es',
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
      },
    },
  },
  resolve: {
    // The bridge tests under ../shell/scripts import jsdom, which is installed here.
    alias: {
      jsdom: here('node_modules/jsdom'),
    },
  },
  server: {
    fs: { allow: [here('.'), here('../shell/scripts')] },
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.ts', '**/*.test.tsx', '../shell/scripts/*.test.ts'],
    exclude: ['**/node_modules/**', '**/dist/**'],
    env: { TZ: 'Europe/Berlin' },
    // A limit for a test that hangs, not a measure of speed: on a machine whose cores are all busy a
    // test that takes 0.5 s alone may take ten times as long.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    setupFiles: ['testing/slowMachine.ts'],
  },
});
