import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Connection } from '../sources/ConnectionStore';
import type { OpenFailure, PasswordRequest } from './AppSession';
import { OpenProblemScreen, type OpenProblemScreenProps } from './OpenProblemScreen';

const stored: Connection[] = [
  { id: 'a', type: 'm3u', name: 'Home lists', createdAt: 0, playlistUrl: 'http://lists.example/a.m3u' },
  { id: 'b', type: 'free', name: 'Free Channels', createdAt: 0, countries: ['gb', 'fr'] },
];
const failure: OpenFailure = { connectionId: 'a', connectionName: 'Home lists', reason: 'Failed to download playlist: 503', retrying: false };
const request: PasswordRequest = { connectionId: 'a', connectionName: 'Home lists', reason: 'The keyring holds no password for this connection.' };

function show(overrides: Partial<OpenProblemScreenProps>) {
  const props: OpenProblemScreenProps = {
    failure: null,
    passwordRequest: null,
    storedConnections: () => stored,
    onRetry: vi.fn(),
    onSubmitPassword: vi.fn(),
    onSwitchAccount: vi.fn(),
    onAddConnection: vi.fn(),
    onRemoveConnection: vi.fn(),
    ...overrides,
  };
  render(<OpenProblemScreen {...props} />);
  return props;
}

const button = (name: string) => screen.getByRole('button', { name });

afterEach(cleanup);

describe('OpenProblemScreen', () => {
  it('names the connection and the reason, tries again, and offers the other saved connections', () => {
    const props = show({ failure });
    expect(screen.getByRole('heading').textContent).toBe("Couldn't open Home lists");
    expect(screen.getByText('Failed to download playlist: 503')).toBeTruthy();
    expect(screen.getByText('Lumetra tries again by itself every 30 seconds.')).toBeTruthy();
    fireEvent.click(button('Try Again'));
    expect(props.onRetry).toHaveBeenCalledTimes(1);
    // The failed one is not offered as "another" connection.
    expect(screen.queryByRole('button', { name: 'Home lists' })).toBeNull();
    fireEvent.click(button('Free - GB, FR'));
    expect(props.onSwitchAccount).toHaveBeenCalledWith('b');
  });

  it('shows a running attempt on its button', () => {
    show({ failure: { ...failure, retrying: true } });
    expect((button('Trying again...') as HTMLButtonElement).disabled).toBe(true);
  });

  it('opens the settings on the Connection tab over the screen; their way back names no guide', () => {
    show({ failure });
    fireEvent.click(button('Open Settings'));
    expect(document.querySelector('.settings-page')).not.toBeNull();
    expect(screen.getByRole('heading', { name: 'Connection' })).toBeTruthy();
    expect(document.querySelector('.settings-sidebar-close')!.textContent).toBe('←Back');
    fireEvent.click(document.querySelector('.settings-sidebar-close')!);
    expect(document.querySelector('.settings-page')).toBeNull();
  });

  it('asks for a password and hands over what was typed, never an empty one', () => {
    const props = show({ passwordRequest: request, storedConnections: () => stored.slice(0, 1) });
    expect(screen.getByRole('heading').textContent).toBe('Password needed for Home lists');
    expect(screen.queryByRole('button', { name: 'Try Again' })).toBeNull();
    expect(screen.queryByText('Open another connection')).toBeNull();
    const submit = button('Continue') as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'hunter2' } });
    fireEvent.click(submit);
    expect(props.onSubmitPassword).toHaveBeenCalledWith('hunter2');
  });
});
