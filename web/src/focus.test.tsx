// @vitest-environment happy-dom
// Where the keyboard lands when a screen appears: every screen that asks for something opens with its box
// ready for typing, whichever way the user got there.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from './api';
import { App } from './App';
import { en, translator } from './i18n';
import { installDefaults, locationOf, mocked, RECOVERY, settingsOf } from './testing/fakeApi';
import { Settings } from './views/Settings';

vi.mock('./api', async (importOriginal) => {
  const { mockFactory } = await import('./testing/fakeApi');
  return mockFactory(await importOriginal());
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

/** A press as the pointer makes it: the button takes the focus, then the click. */
async function press(name: string) {
  const button = screen.getByRole('button', { name });
  button.focus();
  fireEvent.click(button);
  await settle();
}

async function openApp(settings = settingsOf()) {
  mocked(api, 'isUnlocked').mockResolvedValue(true);
  mocked(api, 'appSettings').mockResolvedValue(settings);
  const view = render(<App />);
  await settle();
  return view;
}

async function lockedApp() {
  const view = render(<App />);
  await settle();
  return view;
}

const cases: { screen: string; focused: string; reach: () => Promise<unknown> }[] = [
  { screen: 'the password prompt at start', focused: '#password', reach: lockedApp },
  {
    screen: 'the first-run screen',
    focused: '#new-password',
    reach: async () => {
      mocked(api, 'databaseExists').mockResolvedValue(false);
      return lockedApp();
    },
  },
  {
    screen: 'the recovery screen',
    focused: '#recovery-input',
    reach: async () => {
      await lockedApp();
      await press(en['app.forgot']);
    },
  },
  {
    screen: 'the password prompt, back from the recovery screen',
    focused: '#password',
    reach: async () => {
      await lockedApp();
      await press(en['app.forgot']);
      await press(en['app.backToPassword']);
    },
  },
  {
    screen: 'the password prompt after Lock',
    focused: '#password',
    reach: async () => {
      await openApp();
      await press(en['app.lock']);
    },
  },
  {
    screen: 'the password prompt after the idle lock',
    focused: '#password',
    reach: async () => {
      vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
      await openApp(settingsOf({ lock_after: 1 }));
      screen.getByRole('tab', { name: en['nav.settings'] }).focus();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(60_000);
      });
      await settle();
    },
  },
  {
    screen: 'the new-password form after a recovery unlock',
    focused: '#next-password',
    reach: async () => {
      await lockedApp();
      await press(en['app.forgot']);
      const box = screen.getByPlaceholderText('RECOVERY-');
      fireEvent.input(box, { target: { value: RECOVERY } });
      screen.getByRole('button', { name: en['app.openWithRecovery'] }).focus();
      fireEvent.submit(box.closest('form')!);
      await settle();
    },
  },
  {
    screen: 'the restore confirmation in Settings',
    focused: '[data-testid="restore-confirm"] input[type="password"]',
    reach: async () => {
      mocked(api, 'appSettings').mockResolvedValue(settingsOf());
      mocked(api, 'storageLocation').mockResolvedValue(locationOf());
      mocked(api, 'listBackups').mockResolvedValue([
        { path: '/b/one_manual', kind: 'manual', taken_at: 0, database_bytes: 10, restorable: true },
      ]);
      const noop = () => {};
      render(<Settings t={translator('en')} locale="en" onLocale={noop} onError={noop} onRestored={noop} onSettingsChanged={noop} />);
      await settle();
      await press(en['settings.restore']);
    },
  },
];

beforeEach(() => installDefaults(api));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the focus when a screen appears', () => {
  it.each(cases)('$screen → $focused', async ({ focused, reach }) => {
    await reach();
    const wanted = document.querySelector(focused);
    expect(wanted, `${focused} is on screen`).not.toBeNull();
    expect(document.activeElement).toBe(wanted);
  });
});
