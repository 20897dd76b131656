// The one Vite configuration the real-window benchmarks build their page side with: one classic script
// (and a style sheet when it imports one), production React, no public folder.
import { projectVersion } from '../frontend/projectVersion.mjs';

export function pageBundle({ root, entry, name, fileName, outDir, cssFileName, define = {}, jsx = false }) {
  return {
    root,
    logLevel: 'warn',
    publicDir: false,
    define: { 'process.env.NODE_ENV': JSON.stringify('production'), __LUMETRA_VERSION__: JSON.stringify(projectVersion()), ...define },
    ...(jsx ? { oxc: { jsx: { runtime: 'automatic', importSource: 'react' } } } : {}),
    build: {
      outDir,
      emptyOutDir: true,
      target: 'es2022',
      lib: { entry, formats: ['iife'], name, fileName: () => fileName, ...(cssFileName ? { cssFileName } : {}) },
    },
  };
}
