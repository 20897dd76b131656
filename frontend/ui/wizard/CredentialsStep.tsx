// The details step: Xtream server and account with the server test, an M3U playlist, or the
// countries of the free index. Test state lives here, so it is gone whenever the step is left.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { ConnectionType } from '../../sources/ConnectionStore';
import { freeCountries } from '../../sources/FreeChannelIndex';
import { cleanUserAgent } from '../../sources/UserAgent';
import { testServer } from '../../sources/XtreamClient';
import {
  detailsValid,
  m3uUrlProblems,
  maxFallbackServers,
  serverTestTargets,
  type UrlProblem,
  type WizardForm,
} from './WizardModel';

export interface ServerTestRow {
  url: string;
  label: string;
  online: boolean;
  latencyMs?: number;
  error?: string;
}

type FormPatch = Partial<WizardForm>;

const headings: Record<ConnectionType, [string, string]> = {
  xtream: ['Server Details', 'Enter your Xtream Codes credentials'],
  m3u: ['Playlist URL', 'Enter the URL of your M3U playlist'],
  free: ['Choose Countries', 'Select which countries to load channels from'],
};

const nameExamples: Record<ConnectionType, string> = {
  xtream: 'e.g. My IPTV Provider',
  m3u: 'e.g. My Playlist',
  free: 'e.g. Free TV',
};

function Optional() {
  return <span className="wizard-optional">(optional)</span>;
}

interface FieldProps {
  id: string;
  label: ReactNode;
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  type?: 'text' | 'password';
  autoFocus?: boolean;
}

function Field({ id, label, value, onChange, placeholder, type = 'text', autoFocus }: FieldProps) {
  return (
    <div className="wizard-field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        type={type}
        value={value}
        placeholder={placeholder}
        autoFocus={autoFocus}
        autoComplete="off"
        spellCheck={false}
        onChange={(event) => onChange(event.target.value)}
      />
    </div>
  );
}

interface XtreamFieldsProps {
  form: WizardForm;
  /** Edits of anything a server test depends on. */
  onTestedEdit: (patch: FormPatch) => void;
}

export function XtreamFields({ form, onTestedEdit }: XtreamFieldsProps) {
  const fallbacks = form.fallbackServers;
  const setFallback = (index: number, value: string) =>
    onTestedEdit({ fallbackServers: fallbacks.map((entry, i) => (i === index ? value : entry)) });
  return (
    <>
      <Field
        id="wiz-server"
        label="Server URL"
        value={form.server}
        placeholder="http://provider.example.com:8080"
        autoFocus
        onChange={(server) => onTestedEdit({ server })}
      />
      {fallbacks.map((entry, i) => (
        <div className="wizard-field" key={i}>
          <label htmlFor={'wiz-fallback-' + i}>
            {'Fallback URL ' + (i + 1)}
            <button
              type="button"
              className="wizard-field-remove"
              title="Remove"
              onClick={() => onTestedEdit({ fallbackServers: fallbacks.filter((_entry, j) => j !== i) })}
            >
              ×
            </button>
          </label>
          <input
            id={'wiz-fallback-' + i}
            type="text"
            value={entry}
            placeholder="http://backup.example.com:8080"
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => setFallback(i, event.target.value)}
          />
        </div>
      ))}
      {fallbacks.length < maxFallbackServers && (
        <button
          type="button"
          className="wizard-add-fallback"
          onClick={() => onTestedEdit({ fallbackServers: [...fallbacks, ''] })}
        >
          + Add fallback URL
        </button>
      )}
      {fallbacks.length > 0 && (
        <p className="wizard-hint">Fallback servers are tried if the primary is unreachable. Add more later in Settings.</p>
      )}
      <Field
        id="wiz-username"
        label="Username"
        value={form.username}
        placeholder="Username"
        onChange={(username) => onTestedEdit({ username })}
      />
      <Field
        id="wiz-password"
        label="Password"
        type="password"
        value={form.password}
        placeholder="Password"
        onChange={(password) => onTestedEdit({ password })}
      />
      <Field
        id="wiz-user-agent"
        label={
          <>
            {'User-Agent '}
            <Optional />
          </>
        }
        value={form.userAgent}
        placeholder="Lumetra"
        onChange={(userAgent) => onTestedEdit({ userAgent })}
      />
    </>
  );
}

export function M3uFields({ form, onChange }: { form: WizardForm; onChange: (patch: FormPatch) => void }) {
  return (
    <>
      <Field
        id="wiz-playlist"
        label="Playlist URL"
        value={form.playlistUrl}
        placeholder="https://example.com/playlist.m3u"
        autoFocus
        onChange={(playlistUrl) => onChange({ playlistUrl })}
      />
      <Field
        id="wiz-epg"
        label={
          <>
            {'EPG / XMLTV URL '}
            <Optional />
          </>
        }
        value={form.epgUrl}
        placeholder="https://example.com/epg.xml"
        onChange={(epgUrl) => onChange({ epgUrl })}
      />
    </>
  );
}

export interface CountryPickerProps {
  selected: readonly string[];
  onChange: (countries: string[]) => void;
}

export function CountryPicker({ selected, onChange }: CountryPickerProps) {
  const [search, setSearch] = useState('');
  const needle = search.toLowerCase();
  const shown = freeCountries.filter((country) => country.name.toLowerCase().includes(needle));
  const toggle = (code: string) =>
    onChange(selected.includes(code) ? selected.filter((c) => c !== code) : [...selected, code]);
  return (
    <>
      <div className="wizard-field">
        <input
          type="text"
          value={search}
          placeholder="Search countries..."
          aria-label="Search countries"
          autoFocus
          autoComplete="off"
          onChange={(event) => setSearch(event.target.value)}
        />
      </div>
      <div className="wizard-country-grid">
        {shown.map((country) => {
          const isSelected = selected.includes(country.code);
          return (
            <button
              key={country.code}
              type="button"
              className={'wizard-country-chip' + (isSelected ? ' selected' : '')}
              aria-pressed={isSelected}
              onClick={() => toggle(country.code)}
            >
              <span className="wizard-country-flag" aria-hidden="true">
                {country.flag}
              </span>
              <span>{country.name}</span>
            </button>
          );
        })}
      </div>
      {selected.length > 0 && (
        <p className="wizard-hint">
          {selected.length + (selected.length === 1 ? ' country selected' : ' countries selected')}
        </p>
      )}
    </>
  );
}

/** The M3U step's addresses that cannot be requested, shown as the server test shows its failures. */
export function UrlProblems({ problems }: { problems: readonly UrlProblem[] }) {
  return (
    <div className="wizard-test-results all-failed" role="alert">
      {problems.map((problem) => (
        <div className="wizard-test-row" key={problem.label}>
          <span className="wizard-test-dot offline" aria-hidden="true" />
          <span className="wizard-test-label">{problem.label}</span>
          <span className="wizard-test-error-text">{problem.error}</span>
        </div>
      ))}
    </div>
  );
}

export interface TestResultsProps {
  rows: readonly ServerTestRow[];
  /** The label of the server under test while the test runs: each row shows as soon as it is known. */
  testing?: string;
}

export function TestResults({ rows, testing }: TestResultsProps) {
  const online = rows.filter((row) => row.online).length;
  const outcome =
    testing !== undefined ? '' : online === rows.length ? 'all-ok' : online > 0 ? 'some-failed' : 'all-failed';
  return (
    <div className={'wizard-test-results' + (outcome !== '' ? ' ' + outcome : '')} role="status">
      {rows.map((row, i) => (
        <div className="wizard-test-row" key={i}>
          <span className={'wizard-test-dot ' + (row.online ? 'online' : 'offline')} aria-hidden="true" />
          <span className="wizard-test-label">{row.label}</span>
          {row.online && row.latencyMs !== undefined && <span className="wizard-test-latency">{row.latencyMs + 'ms'}</span>}
          {!row.online && row.error !== undefined && <span className="wizard-test-error-text">{row.error}</span>}
        </div>
      ))}
      {testing !== undefined && (
        <div className="wizard-test-row">
          <span className="wizard-test-dot" aria-hidden="true" />
          <span className="wizard-test-label">{testing}</span>
          <span className="wizard-test-latency">Testing...</span>
        </div>
      )}
      {outcome === 'all-failed' && (
        <div className="wizard-test-summary">No servers reachable. Check your URL and credentials.</div>
      )}
    </div>
  );
}

export interface CredentialsStepProps {
  form: WizardForm;
  onChange: (patch: FormPatch) => void;
  onBack: () => void;
  onNext: () => void;
  /** A line above the buttons, such as why the user is back here. */
  notice?: string | null;
}

export function CredentialsStep({ form, onChange, onBack, onNext, notice }: CredentialsStepProps) {
  const type = form.sourceType ?? 'xtream';
  const [testing, setTesting] = useState(false);
  const [results, setResults] = useState<ServerTestRow[] | null>(null);
  // A silent server takes the whole answer limit, so each row shows once known, not all at the end.
  const [testingLabel, setTestingLabel] = useState<string | undefined>(undefined);
  // Bumped by every edit a test depends on (and by leaving the step): a test that was started
  // under an older generation tested other values, so its result is dropped.
  const generation = useRef(0);
  useEffect(() => () => void (generation.current += 1), []);

  // The M3U addresses found unusable by the last Next; an edit of either clears them.
  const [urlProblems, setUrlProblems] = useState<UrlProblem[]>([]);
  const onUrlEdit = (patch: FormPatch) => {
    setUrlProblems([]);
    onChange(patch);
  };
  const next = () => {
    if (type === 'm3u') {
      const problems = m3uUrlProblems(form);
      setUrlProblems(problems);
      if (problems.length > 0) return;
    }
    onNext();
  };

  const onTestedEdit = (patch: FormPatch) => {
    generation.current += 1;
    setResults(null);
    onChange(patch);
  };

  async function runConnectionTest() {
    const started = generation.current;
    setTesting(true);
    setResults(null);
    const username = form.username.trim();
    const password = form.password.trim();
    const userAgent = cleanUserAgent(form.userAgent) || undefined;
    const rows: ServerTestRow[] = [];
    try {
      for (const target of serverTestTargets(form.server, form.fallbackServers)) {
        setTestingLabel(target.label);
        setResults([...rows]);
        const result = await testServer(target.url, username, password, userAgent);
        if (generation.current !== started) return;
        const row: ServerTestRow = { url: target.url, label: target.label, online: result.online };
        if (result.latencyMs !== undefined) row.latencyMs = result.latencyMs;
        if (result.error !== undefined) row.error = result.error;
        rows.push(row);
      }
      setResults(rows);
    } finally {
      setTestingLabel(undefined);
      setTesting(false);
    }
  }

  const valid = detailsValid(form);
  const tested = type !== 'xtream' || (results?.some((row) => row.online) ?? false);
  const [title, subtitle] = headings[type];

  return (
    <div className="wizard-step">
      <h2 className="wizard-step-title">{title}</h2>
      <p className="wizard-step-subtitle">{subtitle}</p>
      <div className="wizard-form">
        <Field
          id="wiz-name"
          label={
            <>
              {'Account Name '}
              <Optional />
            </>
          }
          value={form.name}
          placeholder={nameExamples[type]}
          onChange={(name) => onChange({ name })}
        />
        {type === 'xtream' && <XtreamFields form={form} onTestedEdit={onTestedEdit} />}
        {type === 'm3u' && <M3uFields form={form} onChange={onUrlEdit} />}
        {type === 'free' && <CountryPicker selected={form.countries} onChange={(countries) => onChange({ countries })} />}
      </div>
      {type === 'xtream' && results !== null && <TestResults rows={results} testing={testing ? testingLabel : undefined} />}
      {type === 'm3u' && urlProblems.length > 0 && <UrlProblems problems={urlProblems} />}
      {notice && (
        <p className="wizard-error-text" role="status">
          {notice}
        </p>
      )}
      <div className="wizard-nav">
        <button type="button" className="wizard-btn wizard-btn-secondary" disabled={testing} onClick={onBack}>
          Back
        </button>
        <div className="wizard-nav-right">
          {type === 'xtream' && (
            <button
              type="button"
              className="wizard-btn wizard-btn-secondary"
              disabled={!valid || testing}
              onClick={() => void runConnectionTest()}
            >
              {testing ? 'Testing...' : 'Test Connection'}
            </button>
          )}
          <button
            type="button"
            className="wizard-btn wizard-btn-primary"
            disabled={!valid || testing || !tested}
            onClick={next}
          >
            Next
          </button>
        </div>
      </div>
    </div>
  );
}
