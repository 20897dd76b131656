// The Connection tab's server list: the active Xtream connection's servers (order, add, remove, test)
// and its User-Agent, saved to the connection as they change. Test results are shown, never stored.

import { useRef, useState } from 'react';
import { findActiveConnection, upsertConnection, type Connection, type XtreamConnection } from '../../sources/ConnectionStore';
import type { ServerTestResult } from '../../sources/types';
import { cleanUserAgent } from '../../sources/UserAgent';
import { normalizeServer, testServer } from '../../sources/XtreamClient';

export interface ServerRow {
  /** Identity of the row for this panel; a test result finds its row by it, wherever it has moved. */
  key: number;
  url: string;
  testing: boolean;
  /** None before a test. */
  online?: boolean;
  latencyMs?: number;
  error?: string;
}

function activeXtream(): XtreamConnection | null {
  const connection = findActiveConnection();
  return connection !== null && connection.type === 'xtream' ? connection : null;
}

/** The server URLs of an Xtream connection, primary first, each normalised. */
export function serverUrlsOf(connection: Connection | null): string[] {
  if (connection === null || connection.type !== 'xtream') return [];
  return [connection.server, ...(connection.fallbackServers ?? [])].map((url) => normalizeServer(String(url ?? '')));
}

/** The record with the server list and User-Agent laid over it; the first URL is the primary. */
export function withServerList(connection: XtreamConnection, urls: readonly string[], userAgentText: string): XtreamConnection {
  const { fallbackServers: _oldFallbacks, userAgent: _oldAgent, ...rest } = connection;
  const record: XtreamConnection = { ...rest, server: normalizeServer(urls[0] ?? '') };
  const fallbacks = urls.slice(1).map(normalizeServer).filter((url) => url !== '');
  if (fallbacks.length > 0) record.fallbackServers = fallbacks;
  const agent = cleanUserAgent(userAgentText);
  if (agent !== '') record.userAgent = agent;
  return record;
}

/** The record with only its User-Agent replaced (absent when the cleaned text is empty). */
export function withUserAgent(connection: XtreamConnection, userAgentText: string): XtreamConnection {
  const { userAgent: _old, ...rest } = connection;
  const agent = cleanUserAgent(userAgentText);
  return agent === '' ? rest : { ...rest, userAgent: agent };
}

function testedRow(row: ServerRow, result: ServerTestResult): ServerRow {
  const next: ServerRow = { key: row.key, url: row.url, testing: false, online: result.online };
  if (result.latencyMs !== undefined) next.latencyMs = result.latencyMs;
  if (result.error !== undefined) next.error = result.error;
  return next;
}

function testingRow(row: ServerRow): ServerRow {
  return { key: row.key, url: row.url, testing: true };
}

export interface ServerSettings {
  rows: ServerRow[];
  addText: string;
  userAgent: string;
  setAddText: (text: string) => void;
  setUserAgent: (text: string) => void;
  addServer: () => void;
  removeRow: (key: number) => void;
  moveRow: (key: number, step: -1 | 1) => void;
  testRow: (key: number) => Promise<void>;
  testAll: () => Promise<void>;
  saveUserAgent: () => void;
}

/** The server rows and User-Agent text of the panel, built once from the active connection. */
export function useServerSettings(): ServerSettings {
  const nextKey = useRef(0);
  const [initial] = useState(() => {
    const active = findActiveConnection();
    const rows = serverUrlsOf(active).map((url): ServerRow => ({ key: nextKey.current++, url, testing: false }));
    const agent = active !== null && active.type === 'xtream' ? String(active.userAgent ?? '') : '';
    return { rows, agent };
  });
  const [rows, setRows] = useState<ServerRow[]>(initial.rows);
  const rowsRef = useRef(rows);
  const [addText, setAddText] = useState('');
  const [userAgent, setUserAgent] = useState(initial.agent);

  // Every change goes through here, so results of tests still running see the latest list.
  const commit = (next: ServerRow[]) => {
    rowsRef.current = next;
    setRows(next);
  };

  const writeResult = (key: number, result: ServerTestResult) => {
    commit(rowsRef.current.map((row) => (row.key === key ? testedRow(row, result) : row)));
  };

  const saveServerList = (next: readonly ServerRow[]) => {
    if (next.length === 0) return;
    const active = activeXtream();
    if (active === null) return;
    upsertConnection(withServerList(active, next.map((row) => row.url), userAgent));
  };

  const runTest = (url: string, active: XtreamConnection) =>
    testServer(url, active.username, active.password, cleanUserAgent(userAgent) || undefined);

  return {
    rows,
    addText,
    userAgent,
    setAddText,
    // Stored as it is typed: the page can be left without the field ever losing the focus
    // (Escape, a click on the backdrop, a player opened from a toast).
    setUserAgent(text) {
      setUserAgent(text);
      const active = activeXtream();
      if (active !== null && cleanUserAgent(text) !== (active.userAgent ?? '')) upsertConnection(withUserAgent(active, text));
    },
    addServer() {
      if (activeXtream() === null) return;
      const url = normalizeServer(addText);
      if (url === '') return;
      if (rowsRef.current.some((row) => row.url === url)) {
        setAddText('');
        return;
      }
      const next = [...rowsRef.current, { key: nextKey.current++, url, testing: false }];
      commit(next);
      saveServerList(next);
      setAddText('');
    },
    removeRow(key) {
      if (activeXtream() === null || rowsRef.current.length <= 1) return;
      const next = rowsRef.current.filter((row) => row.key !== key);
      if (next.length === rowsRef.current.length) return;
      commit(next);
      saveServerList(next);
    },
    moveRow(key, step) {
      if (activeXtream() === null) return;
      const i = rowsRef.current.findIndex((row) => row.key === key);
      const j = i + step;
      if (i < 0 || j < 0 || j >= rowsRef.current.length) return;
      const next = [...rowsRef.current];
      [next[i], next[j]] = [next[j], next[i]];
      commit(next);
      saveServerList(next);
    },
    async testRow(key) {
      const active = activeXtream();
      const row = rowsRef.current.find((r) => r.key === key);
      if (active === null || row === undefined || row.testing) return;
      commit(rowsRef.current.map((r) => (r.key === key ? testingRow(r) : r)));
      writeResult(key, await runTest(row.url, active));
    },
    async testAll() {
      const active = activeXtream();
      if (active === null || rowsRef.current.some((row) => row.testing)) return;
      const keys = rowsRef.current.map((row) => row.key);
      commit(rowsRef.current.map(testingRow));
      for (const key of keys) {
        // A row removed meanwhile is skipped; a moved one is still tested under its own URL.
        const row = rowsRef.current.find((r) => r.key === key);
        if (row === undefined) continue;
        writeResult(key, await runTest(row.url, active));
      }
    },
    saveUserAgent() {
      const active = activeXtream();
      if (active === null) return;
      const record = withUserAgent(active, userAgent);
      upsertConnection(record);
      setUserAgent(record.userAgent ?? '');
    },
  };
}
