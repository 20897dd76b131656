import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RootErrorBoundary, failureMessage } from './RootErrorBoundary';

let broken = false;
function Guide() {
  if (broken) throw new TypeError('No default value');
  return <p>The guide</p>;
}

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  // React reports caught render failures on the console too.
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  consoleError.mockRestore();
  broken = false;
});

const button = (name: string) => screen.getByRole('button', { name });

function show() {
  const onReset = vi.fn();
  const reload = vi.fn();
  render(
    <RootErrorBoundary onReset={onReset} reload={reload}>
      <Guide />
    </RootErrorBoundary>,
  );
  return { onReset, reload };
}

describe('RootErrorBoundary', () => {
  it('draws its children while nothing fails', () => {
    show();
    expect(screen.getByText('The guide')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the failure’s message in place of the screen, and goes back to the guide', () => {
    broken = true;
    const { onReset, reload } = show();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain('Something went wrong');
    expect(screen.getByText('No default value')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Reload the page' })).toBeNull();
    expect(screen.queryByText('The guide')).toBeNull();
    expect(document.activeElement).toBe(button('Back to the guide'));

    broken = false;
    fireEvent.click(button('Back to the guide'));
    expect(onReset).toHaveBeenCalledTimes(1);
    expect(screen.getByText('The guide')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(reload).not.toHaveBeenCalled();
  });

  it('offers reloading the page when the guide fails again after going back', () => {
    broken = true;
    const { onReset, reload } = show();
    fireEvent.click(button('Back to the guide'));
    expect(onReset).toHaveBeenCalledTimes(1);
    expect(screen.getByText('No default value')).toBeTruthy();
    fireEvent.click(button('Reload the page'));
    expect(reload).toHaveBeenCalledTimes(1);
    // Going back is still there, and works once the guide draws.
    broken = false;
    fireEvent.click(button('Back to the guide'));
    expect(screen.getByText('The guide')).toBeTruthy();
  });

  it('writes the failure to the console with its message', () => {
    broken = true;
    show();
    expect(consoleError).toHaveBeenCalledWith('[App] A screen failed to draw:', 'No default value', expect.any(String));
  });
});

describe('failureMessage', () => {
  const unprintable = { toString: 1 };
  it.each([
    ['an error', new Error('boom'), 'boom'],
    ['an error without a message', new RangeError(''), 'RangeError'],
    ['a text', 'broken', 'broken'],
    ['an empty text', '', 'Unknown error'],
    ['a value that cannot become text', unprintable, 'Unknown error'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
  ])('%s', (_name, failure, expected) => {
    expect(failureMessage(failure)).toBe(expected);
  });
});
