// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from './api';
import { App, DAY_MS } from './App';
import { SITE } from './brand';
import { en, fill } from './i18n';
import { TABS } from './tab-names';
import { VIEWS } from './tabs';
import { apiError, deferred, installDefaults, mocked, RECOVERY, settingsOf } from './testing/fakeApi';

vi.mock('./api', async (importOriginal) => {
  const { mockFactory } = await import('./testing/fakeApi');
  return mockFactory(await importOriginal());
});

const WRONG = apiError('bad_password', 'database is locked or the password is wrong');

/** Lets every settled answer reach the page. */
async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

function stateOf(container: Element): string | null {
  return container.querySelector('[data-state]')!.getAttribute('data-state');
}

function bannerText(container: Element): string | null {
  return container.querySelector('[role="alert"] .error-text')?.textContent ?? null;
}

function strips(container: Element): string[] {
  return [...container.querySelectorAll('[data-strip]')].map((s) => s.getAttribute('data-strip')!);
}

function selectedTab(container: Element): string | null {
  return container.querySelector('[role="tab"][aria-selected="true"]')?.getAttribute('data-tab') ?? null;
}

/** The page with the core already unlocked (as after a reload), settings as given. */
async function openApp(settings = settingsOf()) {
  mocked(api, 'isUnlocked').mockResolvedValue(true);
  mocked(api, 'appSettings').mockResolvedValue(settings);
  const view = render(<App />);
  await settle();
  expect(stateOf(view.container)).toBe('open');
  return view;
}

async function unlockThroughForm(container: Element, password = 'pw') {
  await settle();
  const box = screen.getByLabelText(en['app.password']);
  fireEvent.input(box, { target: { value: password } });
  fireEvent.submit(box.closest('form')!);
  await settle();
  return stateOf(container);
}

beforeEach(() => {
  installDefaults(api);
  document.documentElement.removeAttribute('data-theme');
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  for (const k of Object.keys(VIEWS)) delete VIEWS[k as keyof typeof VIEWS];
});

describe('page load', () => {
  it('draws the locked screen in dark English at once, then takes the look file', async () => {
    const look = deferred<api.Look | null>();
    mocked(api, 'look').mockReturnValue(look.promise);
    mocked(api, 'storageIsEncrypted').mockResolvedValue(false);
    const { container } = render(<App />);
    expect(stateOf(container)).toBe('locked');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(screen.getByRole('button', { name: en['app.language'] })).toBeTruthy();
    expect(screen.queryByRole('button', { name: en['app.lock'] })).toBeNull();
    expect(container.querySelector('[role="tablist"]')).toBeNull();
    look.resolve({ language: 'xx', theme: 'light' });
    await settle();
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    // The unencrypted-store strip shows on the locked screen too.
    expect(strips(container)).toEqual(['plaintext']);
  });

  it('shows the locked screen when is_unlocked fails, and no strip when storage_is_encrypted fails', async () => {
    mocked(api, 'isUnlocked').mockRejectedValue('Command is_unlocked not found');
    mocked(api, 'storageIsEncrypted').mockRejectedValue('Command storage_is_encrypted not found');
    const { container } = render(<App />);
    await settle();
    expect(stateOf(container)).toBe('locked');
    expect(strips(container)).toEqual([]);
    expect(bannerText(container)).toBeNull();
  });

  it('names each tab with its shortcut, in order', async () => {
    const { container } = await openApp();
    expect([...container.querySelectorAll('[role="tab"]')].map((b) => b.getAttribute('title'))).toEqual([
      'Portfolio (Ctrl+1)', 'Spot (Ctrl+2)', 'Futures (Ctrl+3)', 'Transfers (Ctrl+4)', 'Charts (Ctrl+5)',
      'Analysis (Ctrl+6)', 'Report (Ctrl+7)', 'Assets (Ctrl+8)', 'Settings (Ctrl+9)',
    ]);
    expect(selectedTab(container)).toBe('portfolio');
    // Views of later parts are not there yet: the tab stays empty.
    expect(container.querySelector('.content')!.textContent).toBe('');
  });
});

describe('after-unlock sequence', () => {
  type Case = {
    name: string;
    settings: Partial<api.AppSettings>;
    fail?: Partial<Record<'appSettings' | 'createBackup' | 'refreshRates' | 'takeSnapshot', unknown>>;
    banner: string | null;
    backup: boolean;
    refresh: boolean;
    snapshot: boolean;
  };
  const cases: Case[] = [
    {
      name: 'unreadable settings stop it with the banner',
      settings: { backup_on_start: true, update_check: true },
      fail: { appSettings: apiError('database', 'disk I/O error') },
      banner: 'Database error: disk I/O error',
      backup: false,
      refresh: false,
      snapshot: false,
    },
    {
      name: 'a failed start-up backup stops it with the banner',
      settings: { backup_on_start: true, refresh_on_start: true },
      fail: { createBackup: apiError('io', 'cannot write /x') },
      banner: 'File error: cannot write /x',
      backup: true,
      refresh: false,
      snapshot: false,
    },
    {
      name: 'without a start-up backup the snapshot is taken at once',
      settings: {},
      banner: null,
      backup: false,
      refresh: false,
      snapshot: true,
    },
    {
      name: 'a refresh that fails offline takes no snapshot and stays silent',
      settings: { refresh_on_start: true },
      fail: { refreshRates: apiError('network', 'no route to host') },
      banner: null,
      backup: false,
      refresh: true,
      snapshot: false,
    },
    {
      name: 'a refresh command that is not there counts as a failed refresh',
      settings: { refresh_on_start: true, backup_on_start: true },
      fail: { refreshRates: 'Command refresh_rates not found' },
      banner: null,
      backup: true,
      refresh: true,
      snapshot: false,
    },
    {
      name: 'a refresh that lands is followed by the snapshot',
      settings: { refresh_on_start: true },
      banner: null,
      backup: false,
      refresh: true,
      snapshot: true,
    },
    {
      name: 'a snapshot command that is not there stays silent',
      settings: {},
      fail: { takeSnapshot: 'Command take_snapshot not found' },
      banner: null,
      backup: false,
      refresh: false,
      snapshot: true,
    },
  ];

  it.each(cases)('$name', async (c) => {
    for (const [name, reason] of Object.entries(c.fail ?? {})) {
      mocked(api, name as 'appSettings').mockRejectedValue(reason);
    }
    mocked(api, 'isUnlocked').mockResolvedValue(true);
    if (!c.fail?.appSettings) mocked(api, 'appSettings').mockResolvedValue(settingsOf(c.settings));
    const { container } = render(<App />);
    await settle();
    expect(stateOf(container)).toBe('open');
    expect(bannerText(container)).toBe(c.banner);
    expect(mocked(api, 'createBackup').mock.calls).toEqual(c.backup ? [['startup']] : []);
    expect(mocked(api, 'refreshRates').mock.calls.length).toBe(c.refresh ? 1 : 0);
    expect(mocked(api, 'takeSnapshot').mock.calls.length).toBe(c.snapshot ? 1 : 0);
    expect(mocked(api, 'checkForUpdate').mock.calls.length).toBe(0);
  });

  it('waits for the start-up backup, never for the version check or the refresh', async () => {
    const backup = deferred<api.BackupOutcome>();
    const refresh = deferred<unknown>();
    mocked(api, 'createBackup').mockReturnValue(backup.promise);
    mocked(api, 'checkForUpdate').mockReturnValue(new Promise(() => {}));
    mocked(api, 'refreshRates').mockReturnValue(refresh.promise);
    await openApp(settingsOf({ update_check: true, backup_on_start: true, refresh_on_start: true }));
    expect(mocked(api, 'checkForUpdate')).toHaveBeenCalledTimes(1);
    expect(mocked(api, 'refreshRates')).not.toHaveBeenCalled();
    backup.resolve({ path: '/b', database_bytes: 1, files: [], pruned: [] });
    await settle();
    expect(mocked(api, 'refreshRates')).toHaveBeenCalledTimes(1);
    expect(mocked(api, 'takeSnapshot')).not.toHaveBeenCalled();
    refresh.resolve({});
    await settle();
    expect(mocked(api, 'takeSnapshot')).toHaveBeenCalledTimes(1);
  });

  it('takes the look from the settings and runs once per unlock', async () => {
    const { container } = await openApp(settingsOf({ theme: 'light' }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    await settle();
    expect(mocked(api, 'appSettings')).toHaveBeenCalledTimes(1);
    expect(mocked(api, 'takeSnapshot')).toHaveBeenCalledTimes(1);
    expect(mocked(api, 'listBackups')).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: en['app.lock'] }));
    await settle();
    expect(stateOf(container)).toBe('locked');
    expect(await unlockThroughForm(container)).toBe('open');
    expect(mocked(api, 'appSettings')).toHaveBeenCalledTimes(2);
    expect(mocked(api, 'takeSnapshot')).toHaveBeenCalledTimes(2);
    expect(mocked(api, 'listBackups')).toHaveBeenCalledTimes(2);
  });

  it('drops answers that arrive after the journal was locked again', async () => {
    const settings = deferred<api.AppSettings>();
    const backups = deferred<api.BackupEntry[]>();
    mocked(api, 'isUnlocked').mockResolvedValue(true);
    mocked(api, 'appSettings').mockReturnValue(settings.promise);
    mocked(api, 'listBackups').mockReturnValue(backups.promise);
    const { container } = render(<App />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: en['app.lock'] }));
    await settle();
    expect(stateOf(container)).toBe('locked');
    settings.resolve(settingsOf({ theme: 'light', backup_on_start: true, update_check: true }));
    backups.resolve([]);
    await settle();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(mocked(api, 'createBackup')).not.toHaveBeenCalled();
    expect(mocked(api, 'checkForUpdate')).not.toHaveBeenCalled();
    expect(mocked(api, 'takeSnapshot')).not.toHaveBeenCalled();
    // Unlocking again: the old settings answer and backup list left nothing behind.
    mocked(api, 'appSettings').mockResolvedValue(settingsOf());
    mocked(api, 'listBackups').mockReturnValue(new Promise(() => {}));
    expect(await unlockThroughForm(container)).toBe('open');
    expect(strips(container)).toEqual([]);
  });

  it('keeps a view\'s failure cut off by the lock out of the banner, and clears the banner at a lock', async () => {
    let fail: ((e: unknown) => void) | undefined;
    VIEWS.portfolio = ({ onError }: { onError: (e: unknown) => void }) => {
      fail = onError;
      return <p>portfolio view</p>;
    };
    const { container } = await openApp();
    act(() => fail!(apiError('database', 'disk full')));
    expect(bannerText(container)).toBe('Database error: disk full');
    fireEvent.click(screen.getByRole('button', { name: en['app.lock'] }));
    await settle();
    expect(stateOf(container)).toBe('locked');
    expect(bannerText(container)).toBeNull();
    // A command sent before the lock and answered after it: the core says no journal is open.
    act(() => fail!(WRONG));
    expect(bannerText(container)).toBeNull();
    mocked(api, 'listBackups').mockReturnValue(new Promise(() => {}));
    expect(await unlockThroughForm(container)).toBe('open');
    expect(bannerText(container)).toBeNull();
    // Once open again a view's failures are shown as before.
    act(() => fail!(apiError('database', 'disk full')));
    expect(bannerText(container)).toBe('Database error: disk full');
  });

  it('ignores a page-load is_unlocked answer that comes after an unlock through the form', async () => {
    const open = deferred<boolean>();
    mocked(api, 'isUnlocked').mockReturnValue(open.promise);
    const { container } = render(<App />);
    expect(await unlockThroughForm(container)).toBe('open');
    // Asked before the unlock, answered after it: neither a lock nor a second run of the sequence.
    open.resolve(true);
    await settle();
    expect(stateOf(container)).toBe('open');
    expect(mocked(api, 'appSettings')).toHaveBeenCalledTimes(1);
  });
});

describe('idle lock', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
  });

  const advance = (ms: number) =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });

  it('locks at the first check at or after lock_after minutes, and activity resets the count', async () => {
    const { container } = await openApp(settingsOf({ lock_after: 5 }));
    await advance(299_999);
    expect(mocked(api, 'lock')).not.toHaveBeenCalled();
    await advance(1);
    expect(mocked(api, 'lock')).toHaveBeenCalledTimes(1);
    await settle();
    expect(stateOf(container)).toBe('locked');
  });

  it('counts a pointer move as presence', async () => {
    await openApp(settingsOf({ lock_after: 5 }));
    await advance(200_000);
    fireEvent.pointerMove(document.body);
    await advance(290_000);
    expect(mocked(api, 'lock')).not.toHaveBeenCalled();
    await advance(10_000);
    expect(mocked(api, 'lock')).toHaveBeenCalledTimes(1);
  });

  it('runs no timer with lock_after 0', async () => {
    await openApp(settingsOf({ lock_after: 0 }));
    await advance(3 * 3_600_000);
    expect(mocked(api, 'lock')).not.toHaveBeenCalled();
  });

  it('switching it on after long idleness waits the whole time from the switch', async () => {
    let changed: (() => void) | undefined;
    VIEWS.settings = ({ onSettingsChanged }: { onSettingsChanged: () => void }) => {
      changed = onSettingsChanged;
      return <input aria-label="fake setting" />;
    };
    const { container } = await openApp(settingsOf({ lock_after: 0 }));
    fireEvent.click(container.querySelector('[data-tab="settings"]')!);
    await settle();
    await advance(600_000);
    mocked(api, 'appSettings').mockResolvedValue(settingsOf({ lock_after: 1 }));
    changed!();
    await settle();
    await advance(10_000);
    expect(mocked(api, 'lock')).not.toHaveBeenCalled();
    await advance(50_000);
    expect(mocked(api, 'lock')).toHaveBeenCalledTimes(1);
    // A settings change reads the settings again but takes no second start-up backup.
    expect(mocked(api, 'appSettings')).toHaveBeenCalledTimes(2);
    expect(mocked(api, 'takeSnapshot')).toHaveBeenCalledTimes(1);
  });

  it('puts a failed lock in the banner and stays open', async () => {
    mocked(api, 'lock').mockRejectedValue(apiError('database', 'busy'));
    const { container } = await openApp(settingsOf({ lock_after: 1 }));
    await advance(60_000);
    await settle();
    expect(bannerText(container)).toBe('Database error: busy');
    expect(stateOf(container)).toBe('open');
  });
});

describe('shortcuts in the open window', () => {
  it('switches tabs with Ctrl and a digit, never from a text field or before unlock', async () => {
    VIEWS.portfolio = () => <input aria-label="field" />;
    mocked(api, 'isUnlocked').mockResolvedValue(false);
    const { container } = render(<App />);
    await settle();
    const before = new KeyboardEvent('keydown', { key: '1', ctrlKey: true, bubbles: true, cancelable: true });
    window.dispatchEvent(before);
    expect(before.defaultPrevented).toBe(false);

    expect(await unlockThroughForm(container)).toBe('open');
    fireEvent.keyDown(screen.getByLabelText('field'), { key: '3', ctrlKey: true });
    await settle();
    expect(selectedTab(container)).toBe('portfolio');
    fireEvent.keyDown(document.body, { key: '3', ctrlKey: true, shiftKey: true });
    fireEvent.keyDown(document.body, { key: '0', ctrlKey: true });
    fireEvent.keyDown(document.body, { key: '3', altKey: true });
    await settle();
    expect(selectedTab(container)).toBe('portfolio');
    fireEvent.keyDown(document.body, { key: '3', ctrlKey: true });
    await settle();
    expect(selectedTab(container)).toBe('futures');
  });

  // Each stand-in view has a button; half of them also mark their first step. The keyboard stood in the view that
  // goes away with the switch: it lands on the new view's marked step, else on the chosen tab's button.
  const MARKED = new Set(['spot', 'charts', 'report', 'settings']);
  function standIns() {
    for (const key of TABS) {
      VIEWS[key] = () => (
        <section class="tab-view" data-tab={key}>
          <button type="button">{`${key} button`}</button>
          <select aria-label={`${key} choice`}>
            <option>a</option>
          </select>
          {MARKED.has(key) && (
            <button type="button" data-landing="">
              {`${key} first step`}
            </button>
          )}
        </section>
      );
    }
  }
  const focusName = () => {
    const el = document.activeElement as HTMLElement | null;
    return el?.getAttribute('role') === 'tab' ? `tab ${el.getAttribute('data-tab')}` : (el?.textContent || el?.getAttribute('aria-label') || el?.tagName) ?? null;
  };

  it.each(TABS.map((key, i) => ({ key, n: i + 1, from: i === 0 ? 'assets' : 'portfolio', fromN: i === 0 ? 8 : 1 })))(
    'Ctrl+$n from inside the $from view lands on $key',
    async ({ key, n, from, fromN }) => {
      standIns();
      const { container } = await openApp();
      fireEvent.keyDown(document.body, { key: String(fromN), ctrlKey: true });
      await settle();
      screen.getByText(`${from} button`).focus();
      fireEvent.keyDown(screen.getByText(`${from} button`), { key: String(n), ctrlKey: true });
      await settle();
      expect(selectedTab(container)).toBe(key);
      expect(focusName()).toBe(MARKED.has(key) ? `${key} first step` : `tab ${key}`);
    },
  );

  it('switches from a select box too, and a press on a tab lands as its shortcut does', async () => {
    standIns();
    const { container } = await openApp();
    const choice = screen.getByLabelText('portfolio choice');
    choice.focus();
    fireEvent.keyDown(choice, { key: '3', ctrlKey: true });
    await settle();
    expect([selectedTab(container), focusName()]).toEqual(['futures', 'tab futures']);
    fireEvent.click(container.querySelector('[role="tab"][data-tab="report"]')!);
    await settle();
    expect([selectedTab(container), focusName()]).toEqual(['report', 'report first step']);
  });

  // Manual activation: arrows move the keyboard along the tabs (round at the ends), Enter or a press chooses.
  it.each([
    ['ArrowRight', 'tab spot'],
    ['ArrowLeft', 'tab settings'],
    ['End', 'tab settings'],
    ['Home', 'tab portfolio'],
    ['ArrowDown', 'tab portfolio'],
  ])('%s on the current tab moves the keyboard to %s and chooses nothing', async (key, wanted) => {
    standIns();
    const { container } = await openApp();
    const current = container.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]')!;
    current.focus();
    fireEvent.keyDown(current, { key });
    await settle();
    expect(focusName()).toBe(wanted);
    expect(selectedTab(container)).toBe('portfolio');
    // One tab stop: the chosen tab.
    expect([...container.querySelectorAll('[role="tab"]')].filter((b) => (b as HTMLElement).tabIndex === 0).map((b) => b.getAttribute('data-tab'))).toEqual(['portfolio']);
  });

  it('keeps the new-password form in place of every tab until the password is set', async () => {
    VIEWS.spot = () => <p>spot view</p>;
    const { container } = render(<App />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: en['app.forgot'] }));
    const box = screen.getByPlaceholderText('RECOVERY-');
    fireEvent.input(box, { target: { value: RECOVERY } });
    fireEvent.submit(box.closest('form')!);
    await settle();
    expect(stateOf(container)).toBe('new-password');
    expect(container.querySelector('[role="tablist"]')).not.toBeNull();
    fireEvent.keyDown(document.body, { key: '2', ctrlKey: true });
    await settle();
    expect(selectedTab(container)).toBe('spot');
    expect(container.textContent).not.toContain('spot view');
    fireEvent.input(screen.getByLabelText(en['password.new']), { target: { value: 'new' } });
    fireEvent.input(screen.getByLabelText(en['password.repeat']), { target: { value: 'new' } });
    fireEvent.submit(screen.getByLabelText(en['password.new']).closest('form')!);
    await settle();
    expect(mocked(api, 'changePassword')).toHaveBeenCalledWith({ current: null, recovery: RECOVERY, next: 'new' });
    expect(stateOf(container)).toBe('open');
    expect(container.textContent).toContain('spot view');
  });
});

describe('backup reminder', () => {
  const NOW = Date.UTC(2026, 2, 15, 12, 0, 0);
  const entry = (kind: string, daysAgo: number): api.BackupEntry => ({
    path: `/b/${kind}${daysAgo}`,
    kind,
    taken_at: NOW - daysAgo * DAY_MS,
    database_bytes: 10,
    restorable: true,
  });

  it.each([
    ['no copy at all', [], en['backup.neverByHand']],
    ['only automatic copies', [entry('startup', 0), entry('pre-import', 1)], en['backup.neverByHand']],
    ['a hand copy 29 days old', [entry('manual', 29), entry('manual', 400)], null],
    ['a hand copy 30 days old', [entry('startup', 0), entry('manual', 30)], fill(en['backup.byHandAge'], 30)],
    ['a failed list', 'fail', null],
  ] as const)('%s', async (_, list, text) => {
    vi.useFakeTimers({ toFake: ['Date'], now: NOW });
    if (list === 'fail') mocked(api, 'listBackups').mockRejectedValue(apiError('io', 'x'));
    else mocked(api, 'listBackups').mockResolvedValue([...list]);
    const { container } = await openApp();
    const strip = container.querySelector('[data-strip="backup"]');
    expect(strip?.querySelector('span')?.textContent ?? null).toBe(text);
    expect(bannerText(container)).toBeNull();
  });

  it('opens Settings to take one, and waves away for this run', async () => {
    const { container } = await openApp();
    fireEvent.click(screen.getByRole('button', { name: en['backup.takeOne'] }));
    await settle();
    expect(selectedTab(container)).toBe('settings');
    fireEvent.click(container.querySelector('[data-strip="backup"] .strip-close')!);
    await settle();
    expect(strips(container)).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: en['app.lock'] }));
    expect(await unlockThroughForm(container)).toBe('open');
    expect(strips(container)).toEqual([]);
  });
});

describe('strips and toolbar', () => {
  it('keeps the strips in their order', async () => {
    mocked(api, 'unlock').mockResolvedValue({ converted: true });
    mocked(api, 'storageIsEncrypted').mockResolvedValue(false);
    mocked(api, 'appSettings').mockResolvedValue(settingsOf({ update_check: null }));
    mocked(api, 'setAlwaysOnTop').mockRejectedValue('Command set_always_on_top not found');
    const { container } = render(<App />);
    expect(await unlockThroughForm(container)).toBe('open');
    fireEvent.click(screen.getByRole('button', { name: en['app.alwaysOnTop'] }));
    await settle();
    expect(strips(container)).toEqual(['plaintext', 'converted', 'backup', 'update-ask', 'error']);
    expect(bannerText(container)).toBe('Command set_always_on_top not found');
    expect(screen.getByRole('button', { name: en['app.alwaysOnTop'] }).getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(screen.getByRole('button', { name: en['app.convertedGo'] }));
    await settle();
    expect(selectedTab(container)).toBe('settings');
    expect(strips(container)).not.toContain('converted');
  });

  it('asks about update checks: no stores "0", yes stores "1" and checks at once', async () => {
    mocked(api, 'appSettings').mockResolvedValue(settingsOf({ update_check: null }));
    const { container } = await openApp(settingsOf({ update_check: null }));
    mocked(api, 'appSettings').mockResolvedValue(settingsOf({ update_check: false }));
    fireEvent.click(screen.getByRole('button', { name: en['update.deny'] }));
    await settle();
    expect(mocked(api, 'setAppSetting')).toHaveBeenCalledWith('update_check', '0');
    expect(mocked(api, 'checkForUpdate')).not.toHaveBeenCalled();
    expect(strips(container)).not.toContain('update-ask');
    cleanup();

    mocked(api, 'checkForUpdate').mockResolvedValue('2.0.0');
    const again = await openApp(settingsOf({ update_check: null }));
    mocked(api, 'appSettings').mockResolvedValue(settingsOf({ update_check: true }));
    fireEvent.click(screen.getByRole('button', { name: en['update.allow'] }));
    await settle();
    expect(mocked(api, 'setAppSetting')).toHaveBeenLastCalledWith('update_check', '1');
    expect(again.container.querySelector('[data-strip="new-version"] span')!.textContent).toBe(
      fill(en['update.available'], '2.0.0'),
    );
    fireEvent.click(screen.getByRole('button', { name: en['update.open'] }));
    expect(mocked(api, 'openExternal')).toHaveBeenCalledWith(SITE);
  });

  it('switches the theme at once and keeps it in the look file', async () => {
    render(<App />);
    await settle();
    const button = screen.getByRole('button', { name: en['app.theme.light'] });
    expect(button.textContent).toBe('☀');
    fireEvent.click(button);
    await settle();
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(mocked(api, 'setLook')).toHaveBeenCalledWith({ theme: 'light' });
    expect(screen.getByRole('button', { name: en['app.theme.dark'] }).textContent).toBe('☾');
  });

  it('restarts after a language change when the date boxes need it', async () => {
    mocked(api, 'datesNeedRestart').mockResolvedValue(true);
    render(<App />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: en['app.language'] }));
    fireEvent.click(screen.getByRole('option', { name: 'English' }));
    await settle();
    expect(mocked(api, 'setLook')).toHaveBeenCalledWith({ language: 'en' });
    expect(mocked(api, 'datesNeedRestart')).toHaveBeenCalledWith('en');
    expect(mocked(api, 'relaunch')).toHaveBeenCalledTimes(1);
  });

  it('backs up after an entry when asked to, and reports a failed entry backup', async () => {
    let changed: (() => void) | undefined;
    VIEWS.portfolio = () => null;
    VIEWS.assets = ({ onChanged }: { onChanged: () => void }) => {
      changed = onChanged;
      return null;
    };
    const { container } = await openApp(settingsOf({ backup_after_entry: true }));
    fireEvent.keyDown(document.body, { key: '8', ctrlKey: true });
    await settle();
    mocked(api, 'createBackup').mockRejectedValue(apiError('io', 'disk full'));
    changed!();
    await settle();
    expect(mocked(api, 'createBackup')).toHaveBeenCalledWith('entry');
    expect(bannerText(container)).toBe('File error: disk full');
  });
});

describe('shortfall strip', () => {
  it('stands below the other strips while open, and "Record this" hands the amount to the Transfers tab', async () => {
    let handed: unknown = null;
    VIEWS.transfers = ({ prefill }: { prefill: unknown }) => {
      handed = prefill;
      return null;
    };
    mocked(api, 'holdings').mockResolvedValue([
      { asset_id: 4, symbol: 'USDT', kind: 'Crypto', is_stablecoin: true, quantity: '-5', last_movement_at: 9, icon: null },
    ]);
    mocked(api, 'balancesByExchange').mockResolvedValue([
      { exchange_id: 7, exchange_name: 'Binance', exchange_kind: 'CEX', asset_id: 4, asset_symbol: 'USDT', quantity: '-5' },
    ]);
    mocked(api, 'firstActivity').mockResolvedValue([{ asset_id: 4, symbol: 'USDT', first_at: 2 * DAY_MS }]);
    const { container } = await openApp(settingsOf({ update_check: null }));
    expect(strips(container)).toEqual(['backup', 'update-ask', 'shortfall']);
    fireEvent.click(screen.getByRole('button', { name: en['shortfall.expand'] }));
    fireEvent.click(screen.getByRole('button', { name: en['shortfall.fillThis'] }));
    await settle();
    expect(selectedTab(container)).toBe('transfers');
    expect(handed).toEqual({ symbol: 'USDT', amount: '5', exchangeId: 7, occurredAt: DAY_MS });
    fireEvent.click(container.querySelector('.lock-button')!);
    await settle();
    expect(strips(container)).toEqual([]);
  });
});

describe('error banner', () => {
  it('shows a wrong password on the locked screen until dismissed, then the back-off refusal', async () => {
    const { container } = render(<App />);
    mocked(api, 'unlock').mockRejectedValueOnce(WRONG);
    expect(await unlockThroughForm(container, 'bad')).toBe('locked');
    expect(bannerText(container)).toBe('Wrong password: database is locked or the password is wrong');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    await settle();
    expect(bannerText(container)).toBeNull();
    mocked(api, 'unlock').mockRejectedValueOnce(apiError('too_soon', 'wait 5 more seconds before trying again'));
    expect(await unlockThroughForm(container, 'bad')).toBe('locked');
    expect(bannerText(container)).toBe('Too many wrong passwords: wait 5 more seconds before trying again');
  });
});

describe('writes that land after a lock', () => {
  it.each([
    ['a setting saved', 'settings', 'onSettingsChanged', 'appSettings'],
    ['an entry written (with a copy after every entry)', 'assets', 'onChanged', 'createBackup'],
  ] as const)('%s just before Lock sends nothing and reports nothing', async (_what, tab, callback, command) => {
    let late: (() => void) | undefined;
    VIEWS[tab] = (props: Record<string, () => void>) => {
      late = props[callback];
      return <p>view</p>;
    };
    const { container } = await openApp(settingsOf({ backup_after_entry: true }));
    fireEvent.click(container.querySelector(`[data-tab="${tab}"]`)!);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: en['app.lock'] }));
    await settle();
    expect(stateOf(container)).toBe('locked');
    // The core refuses everything that needs the journal once it is locked.
    mocked(api, command).mockRejectedValue(WRONG);
    const before = mocked(api, command).mock.calls.length;
    late!();
    await settle();
    expect(mocked(api, command).mock.calls.length).toBe(before);
    expect(bannerText(container)).toBeNull();
  });
});
