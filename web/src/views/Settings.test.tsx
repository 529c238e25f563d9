// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from '../api';
import { App } from '../App';
import { en, translator } from '../i18n';
import { VIEWS } from '../tabs';
import {
  apiError,
  deferred,
  installDefaults,
  locationOf,
  mocked,
  RECOVERY,
  settingsOf,
} from '../testing/fakeApi';
import { Settings } from './Settings';
import { formatSize, movedSources, sourcesValue, toggledSources } from './settings/model';

vi.mock('../api', async (importOriginal) => {
  const { mockFactory } = await import('../testing/fakeApi');
  return mockFactory(await importOriginal());
});

const t = translator('en');

function source(id: string, enabled: boolean, extra: Partial<api.PriceSourceChoice> = {}): api.PriceSourceChoice {
  return {
    id,
    quote_currency: id === 'binance' ? 'USDT' : 'USD',
    enabled,
    accepts_key: id === 'coingecko',
    has_key: false,
    ...extra,
  };
}

const ALL_ON = [source('coingecko', true), source('binance', true), source('kraken', true)];

function backup(path: string, kind: string, extra: Partial<api.BackupEntry> = {}): api.BackupEntry {
  return { path, kind, taken_at: Date.UTC(2024, 4, 1, 10, 0), database_bytes: 40960, restorable: true, ...extra };
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

interface Handlers {
  onLocale: ReturnType<typeof vi.fn>;
  onError: ReturnType<typeof vi.fn>;
  onRestored: ReturnType<typeof vi.fn>;
  onSettingsChanged: ReturnType<typeof vi.fn>;
  onLockedOut: ReturnType<typeof vi.fn>;
}

async function mount(settings = settingsOf({ price_sources: ALL_ON })) {
  mocked(api, 'appSettings').mockResolvedValue(settings);
  const h: Handlers = {
    onLocale: vi.fn(),
    onError: vi.fn(),
    onRestored: vi.fn(),
    onSettingsChanged: vi.fn(),
    onLockedOut: vi.fn(),
  };
  const view = render(<Settings t={t} locale="en" {...h} />);
  await settle();
  return { ...view, h };
}

function card(container: Element, name: string): HTMLElement {
  const el = container.querySelector<HTMLElement>(`[data-card="${name}"]`);
  if (!el) throw new Error(`no card ${name}`);
  return el;
}

function button(scope: HTMLElement, name: string): HTMLButtonElement {
  return within(scope).getByRole('button', { name }) as HTMLButtonElement;
}

function checkbox(scope: HTMLElement, name: string): HTMLInputElement {
  return within(scope).getByRole('checkbox', { name }) as HTMLInputElement;
}

beforeEach(() => {
  installDefaults(api);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  for (const k of Object.keys(VIEWS)) delete VIEWS[k as keyof typeof VIEWS];
});

describe('loading', () => {
  it('draws nothing until the settings arrive, then the cards in their order', async () => {
    const s = deferred<api.AppSettings>();
    mocked(api, 'appSettings').mockReturnValue(s.promise);
    const { container } = render(<Settings t={t} locale="en" onLocale={vi.fn()} onError={vi.fn()} onRestored={vi.fn()} onSettingsChanged={vi.fn()} />);
    await settle();
    expect(container.innerHTML).toBe('');
    s.resolve(settingsOf({ price_sources: ALL_ON }));
    await settle();
    expect([...container.querySelectorAll('[data-card]')].map((c) => c.getAttribute('data-card'))).toEqual([
      'general',
      'network',
      'sources',
      'backup',
      'password',
      'recovery',
      'copies',
      'start-over',
      'location',
    ]);
  });

  it('keeps what answered and reports what failed', async () => {
    const failure = apiError('io', 'cannot read the backup folder');
    mocked(api, 'listBackups').mockRejectedValue(failure);
    const { container, h } = await mount();
    expect(h.onError).toHaveBeenCalledWith(failure);
    expect(card(container, 'location').textContent).toContain('/data/trevla.db');
  });

  it('hides what only an encrypted store has and warns about the copies', async () => {
    mocked(api, 'storageLocation').mockResolvedValue(locationOf({ encrypted: false }));
    const { container } = await mount();
    for (const name of ['password', 'recovery']) expect(container.querySelector(`[data-card="${name}"]`)).toBeNull();
    expect(screen.queryByRole('combobox', { name: en['settings.lockAfter'] })).toBeNull();
    expect(card(container, 'backup').textContent).toContain(en['backup.notEncrypted']);
  });

  it('shows the version, or that it could not be read, and a schema that lags', async () => {
    mocked(api, 'storageLocation').mockResolvedValue(locationOf({ schema_version: 21, schema_expected: 22 }));
    const { container } = await mount();
    const text = card(container, 'backup').textContent!;
    expect(text).toContain('1.0.6');
    expect(text).toContain('This database is on schema version 21, but this build expects 22.');
    cleanup();

    mocked(api, 'appVersion').mockRejectedValue('no version');
    const second = await mount();
    const line = second.container.querySelector('.version-line')!;
    expect(line.textContent).toBe(`${en['settings.version']} ${en['settings.versionUnavailable']}`);
    expect(second.h.onError).not.toHaveBeenCalled();
  });
});

describe('saving a setting', () => {
  it('writes the switch, reads everything again and tells the shell', async () => {
    const { container, h } = await mount();
    mocked(api, 'appSettings').mockResolvedValue(settingsOf({ price_sources: ALL_ON, refresh_on_start: true }));
    fireEvent.click(checkbox(card(container, 'network'), en['settings.refreshOnStart']));
    await settle();
    expect(mocked(api, 'setAppSetting')).toHaveBeenCalledWith('refresh_on_start', '1');
    expect(mocked(api, 'storageLocation')).toHaveBeenCalledTimes(2);
    expect(mocked(api, 'listBackups')).toHaveBeenCalledTimes(2);
    expect(h.onSettingsChanged).toHaveBeenCalledTimes(1);
    expect(checkbox(card(container, 'network'), en['settings.refreshOnStart']).checked).toBe(true);
  });

  it('a refused value reaches the banner and the control keeps the value last read', async () => {
    const { container, h } = await mount(settingsOf({ price_sources: ALL_ON, backup_keep: 10 }));
    const refusal = apiError('validation', 'keep one of [5, 10, 20] copies');
    mocked(api, 'setAppSetting').mockRejectedValue(refusal);
    const keep = within(card(container, 'backup')).getByRole('combobox', { name: en['settings.keep'] }) as HTMLSelectElement;
    fireEvent.change(keep, { target: { value: '20' } });
    await settle();
    expect(mocked(api, 'setAppSetting')).toHaveBeenCalledWith('backup_keep', '20');
    expect(h.onError).toHaveBeenCalledWith(refusal);
    expect(h.onSettingsChanged).not.toHaveBeenCalled();
    expect(keep.value).toBe('10');
    const box = checkbox(card(container, 'backup'), en['settings.onStart']);
    fireEvent.click(box);
    await settle();
    expect(box.checked).toBe(false);
  });

  it('offers the lock choices with their labels and saves minutes as text', async () => {
    const { container } = await mount(settingsOf({ price_sources: ALL_ON, lock_after: 15 }));
    const lock = within(card(container, 'general')).getByRole('combobox', { name: en['settings.lockAfter'] }) as HTMLSelectElement;
    expect([...lock.options].map((o) => o.textContent)).toEqual([
      'Never',
      '1 minute',
      '5 minutes',
      '15 minutes',
      '30 minutes',
      '60 minutes',
    ]);
    expect(lock.value).toBe('15');
    fireEvent.change(lock, { target: { value: '5' } });
    await settle();
    expect(mocked(api, 'setAppSetting')).toHaveBeenCalledWith('lock_after', '5');
  });

  it('an unanswered update question shows the box unticked', async () => {
    const { container } = await mount(settingsOf({ price_sources: ALL_ON, update_check: null }));
    expect(checkbox(card(container, 'network'), en['settings.updateCheck']).checked).toBe(false);
  });

  it('a language change switches the page at once and shows the restart hint while the dates lag', async () => {
    const { container, h } = await mount();
    const general = card(container, 'general');
    mocked(api, 'datesNeedRestart').mockResolvedValue(true);
    fireEvent.click(button(general, en['app.language']));
    fireEvent.click(within(general).getByRole('option', { name: 'English' }));
    await settle();
    expect(h.onLocale).toHaveBeenCalledWith('en');
    expect(mocked(api, 'setAppSetting')).toHaveBeenCalledWith('language', 'en');
    expect(mocked(api, 'datesNeedRestart')).toHaveBeenCalledWith('en');
    expect(general.textContent).toContain(en['settings.datesAfterRestart']);
    // Back to the language the program started with: the hint goes.
    mocked(api, 'datesNeedRestart').mockResolvedValue(false);
    fireEvent.click(button(general, en['app.language']));
    fireEvent.click(within(general).getByRole('option', { name: 'English' }));
    await settle();
    expect(general.textContent).not.toContain(en['settings.datesAfterRestart']);
    expect(mocked(api, 'relaunch')).not.toHaveBeenCalled();
  });
});

describe('price sources', () => {
  it('computes the stored list from the rows', () => {
    const list = [source('binance', true), source('coingecko', true), source('kraken', false)];
    const cases: [api.PriceSourceChoice[], string][] = [
      [list, 'binance,coingecko'],
      [toggledSources(list, 2), 'binance,coingecko,kraken'],
      [toggledSources(list, 0), 'coingecko'],
      [movedSources(list, 1, -1), 'coingecko,binance'],
      // A disabled row moved, or an enabled one moved past it: the asked order stays.
      [movedSources(list, 2, -1), 'binance,coingecko'],
      [movedSources(list, 1, 1), 'binance,coingecko'],
    ];
    for (const [rows, value] of cases) expect(sourcesValue(rows)).toBe(value);
  });

  it('moves an enabled source and switches one on at the end', async () => {
    const { container } = await mount(
      settingsOf({ price_sources: [source('coingecko', true), source('binance', true), source('kraken', false)] }),
    );
    const sources = card(container, 'sources');
    fireEvent.click(button(sources, `${en['settings.sourceDown']}: CoinGecko`));
    await settle();
    expect(mocked(api, 'setAppSetting')).toHaveBeenLastCalledWith('price_sources', 'binance,coingecko');
    fireEvent.click(checkbox(sources, 'Kraken'));
    await settle();
    expect(mocked(api, 'setAppSetting')).toHaveBeenLastCalledWith('price_sources', 'coingecko,binance,kraken');
    expect(button(sources, `${en['settings.sourceUp']}: CoinGecko`).disabled).toBe(true);
    expect(button(sources, `${en['settings.sourceDown']}: Kraken`).disabled).toBe(true);
    expect(sources.querySelector('[data-source="binance"] .tag')!.textContent).toBe(`${en['settings.sourceQuotes']} USDT`);
    expect(sources.querySelector('[data-source="coingecko"] .tag')).toBeNull();
  });

  it('moving a disabled source above an enabled one writes nothing and leaves the list', async () => {
    const { container, h } = await mount(
      settingsOf({ price_sources: [source('coingecko', true), source('binance', false), source('kraken', false)] }),
    );
    const sources = card(container, 'sources');
    const before = sources.querySelector('ol')!.textContent;
    fireEvent.click(button(sources, `${en['settings.sourceUp']}: Binance`));
    await settle();
    expect(mocked(api, 'setAppSetting')).not.toHaveBeenCalled();
    expect(h.onSettingsChanged).not.toHaveBeenCalled();
    expect(sources.querySelector('ol')!.textContent).toBe(before);
  });

  it('the only enabled source cannot be switched off, and says why', async () => {
    const { container } = await mount(
      settingsOf({ price_sources: [source('coingecko', true), source('binance', false), source('kraken', false)] }),
    );
    const sources = card(container, 'sources');
    expect(checkbox(sources, 'CoinGecko').disabled).toBe(true);
    expect(checkbox(sources, 'Binance').disabled).toBe(false);
    expect(sources.textContent).toContain(en['settings.sourceLast']);
    cleanup();
    const two = await mount();
    expect(card(two.container, 'sources').textContent).not.toContain(en['settings.sourceLast']);
  });

  it('the key box writes a trimmed key, never shows it, and empties after every save', async () => {
    const { container, h } = await mount(
      settingsOf({ price_sources: [source('coingecko', true, { has_key: true }), source('binance', true)] }),
    );
    const sources = card(container, 'sources');
    expect(sources.querySelector('.api-keys')).toBeNull();
    fireEvent.click(button(sources, `▸ ${en['settings.advanced']}`));
    // Only sources that take a key get a box.
    expect(sources.querySelectorAll('[data-key-source]').length).toBe(1);
    const box = within(sources).getByLabelText(`CoinGecko — ${en['settings.apiKey']}`) as HTMLInputElement;
    expect(box.type).toBe('password');
    expect(box.value).toBe('');
    const saveKey = button(sources, en['settings.apiKeySave']);
    fireEvent.input(box, { target: { value: '   ' } });
    expect(saveKey.disabled).toBe(true);
    fireEvent.input(box, { target: { value: '  CG-abc  ' } });
    expect(saveKey.disabled).toBe(false);
    fireEvent.click(saveKey);
    await settle();
    expect(mocked(api, 'setAppSetting')).toHaveBeenCalledWith('price_source_key.coingecko', 'CG-abc');
    expect(box.value).toBe('');
    expect(sources.querySelector('[data-key-status]')!.getAttribute('data-key-status')).toBe('saved');

    mocked(api, 'setAppSetting').mockRejectedValueOnce(apiError('database', 'disk full'));
    fireEvent.input(box, { target: { value: 'other' } });
    fireEvent.click(saveKey);
    await settle();
    expect(h.onError).toHaveBeenCalled();
    expect(box.value).toBe('');

    fireEvent.click(button(sources, en['settings.apiKeyClear']));
    await settle();
    expect(mocked(api, 'setAppSetting')).toHaveBeenLastCalledWith('price_source_key.coingecko', '');
  });
});

describe('backups', () => {
  it('writes sizes as bytes, whole kilobytes or megabytes with one decimal', () => {
    const cases: [number, string][] = [
      [0, '0 B'],
      [1023, '1023 B'],
      [1024, '1 KB'],
      [1535, '1 KB'],
      [1536, '2 KB'],
      [1024 * 1024 - 1, '1024 KB'],
      [1024 * 1024, '1.0 MB'],
      [5 * 1024 * 1024 + 400 * 1024, '5.4 MB'],
    ];
    for (const [bytes, text] of cases) expect(formatSize(bytes)).toBe(text);
  });

  it('takes a copy by hand, shows the receipt and lists it', async () => {
    const { container } = await mount();
    const made = deferred<api.BackupOutcome>();
    mocked(api, 'createBackup').mockReturnValue(made.promise);
    const take = button(card(container, 'backup'), en['backup.take']);
    fireEvent.click(take);
    await settle();
    expect(mocked(api, 'createBackup')).toHaveBeenCalledWith('manual');
    expect(take.disabled).toBe(true);
    expect(take.textContent).toBe(en['backup.working']);
    mocked(api, 'listBackups').mockResolvedValue([backup('/b/2024-05-01_100000_manual', 'manual')]);
    made.resolve({
      path: '/b/2024-05-01_100000_manual',
      database_bytes: 2048,
      files: [
        { name: 'assets.csv', rows: 3 },
        { name: 'spot_trades.csv', rows: 0 },
      ],
      pruned: ['/b/old1', '/b/old2'],
    });
    await settle();
    const receipt = screen.getByTestId('backup-receipt');
    expect(receipt.textContent).toContain('/b/2024-05-01_100000_manual');
    expect([...receipt.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      'trevla.db 2 KB',
      'assets.csv 3 rows',
      'spot_trades.csv 0 rows',
    ]);
    expect(receipt.textContent).toContain('2 older automatic copies were removed.');
    const row = card(container, 'copies').querySelector('tbody tr')!;
    expect(row.textContent).toContain(en['settings.kind.manual']);
    expect(row.textContent).toContain('40 KB');
    expect(take.disabled).toBe(false);
  });

  it('lists copies with their reason, dims one that cannot be restored and names an unknown kind as sent', async () => {
    mocked(api, 'listBackups').mockResolvedValue([
      backup('/b/a', 'startup'),
      backup('/b/b', 'odd-kind', { restorable: false }),
    ]);
    const { container } = await mount();
    const rows = [...card(container, 'copies').querySelectorAll('tbody tr')];
    expect(rows[0]!.textContent).toContain(en['settings.kind.startup']);
    expect(within(rows[0] as HTMLElement).queryByRole('button', { name: en['settings.restore'] })).not.toBeNull();
    expect(rows[1]!.className).toContain('is-dim');
    expect(rows[1]!.textContent).toContain('odd-kind');
    expect(within(rows[1] as HTMLElement).queryByRole('button', { name: en['settings.restore'] })).toBeNull();
  });

  it('no copies at all says so', async () => {
    const { container } = await mount();
    expect(card(container, 'copies').textContent).toContain(en['settings.noCopies']);
  });

  it('deletes on the second press; leaving the button in between starts again', async () => {
    mocked(api, 'listBackups').mockResolvedValue([backup('/b/a', 'startup')]);
    const { container } = await mount();
    const copies = card(container, 'copies');
    const del = button(copies, en['common.delete']);
    fireEvent.click(del);
    expect(del.textContent).toBe(en['common.confirmDelete']);
    fireEvent.blur(del);
    expect(del.textContent).toBe(en['common.delete']);
    fireEvent.click(del);
    expect(mocked(api, 'deleteBackup')).not.toHaveBeenCalled();
    mocked(api, 'listBackups').mockResolvedValue([]);
    fireEvent.click(del);
    await settle();
    expect(mocked(api, 'deleteBackup')).toHaveBeenCalledWith('/b/a');
    expect(copies.textContent).toContain(en['settings.noCopies']);
  });

  it('restoring with a wrong password keeps the confirmation open and reports the error', async () => {
    mocked(api, 'listBackups').mockResolvedValue([backup('/b/a', 'manual')]);
    const { container, h } = await mount();
    const copies = card(container, 'copies');
    fireEvent.click(button(copies, en['settings.restore']));
    const form = screen.getByTestId('restore-confirm');
    expect(form.textContent).toContain('/b/a');
    const box = within(form).getByLabelText(en['app.password']) as HTMLInputElement;
    expect(document.activeElement).toBe(box);
    const confirm = button(form, en['settings.restoreConfirm']);
    expect(confirm.disabled).toBe(true);
    fireEvent.input(box, { target: { value: 'wrong' } });
    const wrong = apiError('bad_password', 'the password does not open this copy');
    mocked(api, 'isUnlocked').mockResolvedValue(true);
    mocked(api, 'restoreBackup').mockRejectedValue(wrong);
    fireEvent.click(confirm);
    await settle();
    expect(mocked(api, 'restoreBackup')).toHaveBeenCalledWith('/b/a', 'wrong');
    expect(h.onError).toHaveBeenCalledWith(wrong);
    expect(screen.queryByTestId('restore-confirm')).not.toBeNull();
    expect(h.onRestored).not.toHaveBeenCalled();
    expect(h.onLockedOut).not.toHaveBeenCalled();
  });

  it('a restore that left the store locked hands the page back to the locked screen', async () => {
    mocked(api, 'listBackups').mockResolvedValue([backup('/b/a', 'manual')]);
    const { container, h } = await mount();
    fireEvent.click(button(card(container, 'copies'), en['settings.restore']));
    const form = screen.getByTestId('restore-confirm');
    fireEvent.input(within(form).getByLabelText(en['app.password']), { target: { value: 'pw' } });
    mocked(api, 'restoreBackup').mockRejectedValue(apiError('io', 'cannot copy the database back'));
    mocked(api, 'isUnlocked').mockResolvedValue(false);
    fireEvent.click(button(form, en['settings.restoreConfirm']));
    await settle();
    expect(h.onError).toHaveBeenCalled();
    expect(h.onLockedOut).toHaveBeenCalledTimes(1);
  });

  it('a restore that worked shows the line whose link offers the way back', async () => {
    mocked(api, 'listBackups').mockResolvedValue([backup('/b/a', 'manual')]);
    const { container, h } = await mount();
    const copies = card(container, 'copies');
    fireEvent.click(button(copies, en['settings.restore']));
    const form = screen.getByTestId('restore-confirm');
    fireEvent.input(within(form).getByLabelText(en['app.password']), { target: { value: 'pw' } });
    fireEvent.click(button(form, en['settings.restoreConfirm']));
    await settle();
    expect(h.onRestored).toHaveBeenCalledTimes(1);
    expect(h.onSettingsChanged).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId('restore-confirm')).toBeNull();
    expect(copies.textContent).toContain(en['settings.restored']);
    fireEvent.click(button(copies, en['settings.undoRestore']));
    expect(copies.textContent).not.toContain(en['settings.restored']);
    const undo = screen.getByTestId('restore-confirm');
    expect(undo.textContent).toContain('/b/y_pre-restore');
    expect((within(undo).getByLabelText(en['app.password']) as HTMLInputElement).value).toBe('');
  });

  it('choosing a folder saves it; cancelling the dialog writes nothing', async () => {
    const { container } = await mount();
    const where = card(container, 'location');
    expect(within(where).queryByRole('button', { name: en['settings.backupRootDefault'] })).toBeNull();
    fireEvent.click(button(where, en['settings.backupRootChoose']));
    await settle();
    expect(mocked(api, 'pickBackupFolder')).toHaveBeenCalledTimes(1);
    expect(mocked(api, 'setAppSetting')).not.toHaveBeenCalled();

    mocked(api, 'pickBackupFolder').mockResolvedValue('/mnt/usb/copies');
    mocked(api, 'storageLocation').mockResolvedValue(
      locationOf({ backup_root: '/mnt/usb/copies', backup_root_is_default: false }),
    );
    fireEvent.click(button(where, en['settings.backupRootChoose']));
    await settle();
    expect(mocked(api, 'setAppSetting')).toHaveBeenCalledWith('backup_root', '/mnt/usb/copies');
    expect(where.textContent).toContain(en['settings.backupRootMoved']);
    fireEvent.click(button(where, en['settings.backupRootDefault']));
    await settle();
    expect(mocked(api, 'setAppSetting')).toHaveBeenLastCalledWith('backup_root', '');
  });
});

describe('start over', () => {
  it('clears on the second press only, and shows the receipt in place of the button', async () => {
    const { container, h } = await mount();
    const startOver = card(container, 'start-over');
    const clear = button(startOver, en['settings.clearRecords']);
    fireEvent.click(clear);
    expect(clear.textContent).toBe(en['settings.clearConfirm']);
    expect(startOver.textContent).toContain(en['settings.clearWarning']);
    fireEvent.blur(clear);
    expect(clear.textContent).toBe(en['settings.clearRecords']);
    fireEvent.click(clear);
    expect(mocked(api, 'clearRecords')).not.toHaveBeenCalled();
    mocked(api, 'clearRecords').mockResolvedValue({
      records: 42,
      assets_kept: 7,
      pairs_kept: 3,
      venues_kept: 2,
      backup_path: '/b/2024_pre-clear',
    });
    fireEvent.click(clear);
    await settle();
    expect(mocked(api, 'clearRecords')).toHaveBeenCalledTimes(1);
    expect(h.onRestored).toHaveBeenCalledTimes(1);
    const receipt = screen.getByTestId('clear-receipt');
    expect(receipt.textContent).toContain('42 records removed. 7 assets kept, with their pairs and venues.');
    expect(receipt.textContent).toContain('/b/2024_pre-clear');
    expect(within(startOver).queryByRole('button', { name: en['settings.clearRecords'] })).toBeNull();
  });
});

describe('password and recovery code', () => {
  it('changes the password only with the current one and two equal new ones', async () => {
    const { container } = await mount();
    const pane = card(container, 'password');
    const change = button(pane, en['password.change']);
    const current = within(pane).getByLabelText(en['password.current']);
    const next = within(pane).getByLabelText(en['password.new']);
    const repeat = within(pane).getByLabelText(en['password.repeat']);
    fireEvent.input(next, { target: { value: 'new-one' } });
    fireEvent.input(repeat, { target: { value: 'new-on' } });
    expect(pane.textContent).toContain(en['password.mismatch']);
    expect(change.disabled).toBe(true);
    fireEvent.input(repeat, { target: { value: 'new-one' } });
    expect(change.disabled).toBe(true);
    fireEvent.input(current, { target: { value: 'old-one' } });
    expect(change.disabled).toBe(false);
    fireEvent.click(change);
    await settle();
    expect(mocked(api, 'changePassword')).toHaveBeenCalledWith({ current: 'old-one', recovery: null, next: 'new-one' });
    expect((current as HTMLInputElement).value).toBe('');
    expect(pane.textContent).toContain(en['password.done']);
    fireEvent.input(current, { target: { value: 'x' } });
    expect(pane.textContent).not.toContain(en['password.done']);
  });

  it('makes a first recovery code, saved only once the asked group is typed back', async () => {
    mocked(api, 'keyStatus').mockResolvedValue({ has_key_file: true, has_recovery: false, hint: 'the cat' });
    const { container } = await mount();
    const pane = card(container, 'recovery');
    expect(pane.textContent).toContain(en['settings.recoveryNone']);
    expect((within(pane).getByLabelText(en['settings.hint']) as HTMLInputElement).value).toBe('the cat');
    fireEvent.click(button(pane, en['settings.recoveryMake']));
    await settle();
    expect(within(pane).getByTestId('recovery-code').textContent).toBe(RECOVERY);
    const ask = within(pane).getByLabelText(/^To show it is written down, type group \d/);
    const groupNumber = /group (\d)/.exec(within(pane).getByText(/^To show it is written down/).textContent!)![1]!;
    const group = RECOVERY.split('-')[Number.parseInt(groupNumber, 10)]!;
    const save = button(pane, en['settings.recoverySave']);
    fireEvent.input(within(pane).getByLabelText(en['settings.recoveryPassword']), { target: { value: 'pw' } });
    fireEvent.input(ask, { target: { value: 'ZZZZZ' } });
    expect(pane.textContent).toContain(`That is not group ${groupNumber}.`);
    expect(save.disabled).toBe(true);
    // Read the way the core reads a code: case does not matter.
    fireEvent.input(ask, { target: { value: group.toLowerCase() } });
    expect(save.disabled).toBe(false);
    mocked(api, 'keyStatus').mockResolvedValue({ has_key_file: true, has_recovery: true, hint: 'the cat' });
    fireEvent.click(save);
    await settle();
    expect(mocked(api, 'setRecoveryKey')).toHaveBeenCalledWith('pw', RECOVERY);
    expect(within(pane).queryByTestId('recovery-code')).toBeNull();
    expect(pane.textContent).toContain(en['settings.recoverySavedFirst']);
    expect(pane.textContent).toContain(en['settings.recoveryHave']);
  });

  it('cancelling drops the code; the reminder is saved as typed and confirmed briefly', async () => {
    const { container } = await mount();
    const pane = card(container, 'recovery');
    fireEvent.click(button(pane, en['settings.recoveryReplace']));
    await settle();
    fireEvent.click(button(pane, en['settings.recoveryCancel']));
    expect(within(pane).queryByTestId('recovery-code')).toBeNull();
    expect(mocked(api, 'setRecoveryKey')).not.toHaveBeenCalled();

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fireEvent.input(within(pane).getByLabelText(en['settings.hint']), { target: { value: ' blue door ' } });
    fireEvent.click(button(pane, en['settings.hintSave']));
    await settle();
    expect(mocked(api, 'setPasswordHint')).toHaveBeenCalledWith(' blue door ');
    expect(pane.textContent).toContain(en['settings.hintSaved']);
    await act(async () => {
      vi.advanceTimersByTime(1500);
    });
    expect(pane.textContent).not.toContain(en['settings.hintSaved']);
  });
});

describe('in the shell', () => {
  it('a failed restore that closed the store shows the locked screen with the error in the banner', async () => {
    VIEWS.settings = Settings;
    mocked(api, 'isUnlocked').mockResolvedValue(true);
    mocked(api, 'appSettings').mockResolvedValue(settingsOf({ price_sources: ALL_ON }));
    mocked(api, 'listBackups').mockResolvedValue([backup('/b/a', 'manual')]);
    const { container } = render(<App />);
    await settle();
    fireEvent.click(screen.getByRole('tab', { name: en['nav.settings'] }));
    await settle();
    fireEvent.click(button(card(container, 'copies'), en['settings.restore']));
    const form = screen.getByTestId('restore-confirm');
    fireEvent.input(within(form).getByLabelText(en['app.password']), { target: { value: 'pw' } });
    mocked(api, 'restoreBackup').mockRejectedValue(apiError('io', 'the copy could not be put in place'));
    mocked(api, 'isUnlocked').mockResolvedValue(false);
    fireEvent.click(button(form, en['settings.restoreConfirm']));
    await settle();
    expect(container.querySelector('[data-state]')!.getAttribute('data-state')).toBe('locked');
    expect(container.querySelector('[role="alert"] .error-text')!.textContent).toBe(
      `${en['error.io']}: the copy could not be put in place`,
    );
    expect(screen.queryByRole('tab')).toBeNull();
  });

  it('a very important note shows in the toolbar, and a restore makes the mark read the notes again', async () => {
    VIEWS.settings = Settings;
    mocked(api, 'isUnlocked').mockResolvedValue(true);
    mocked(api, 'appSettings').mockResolvedValue(settingsOf({ price_sources: ALL_ON }));
    mocked(api, 'listBackups').mockResolvedValue([backup('/b/a', 'manual')]);
    mocked(api, 'listNotes').mockResolvedValue([
      { id: 1, importance: 'VeryImportant', asset_id: 5, pair_id: null, subject: 'USD', body: 'b', created_at: 1, updated_at: 1 },
    ]);
    const { container } = render(<App />);
    await settle();
    expect(screen.getByRole('button', { name: `${en['alert.label']} 1` })).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: en['nav.settings'] }));
    await settle();
    mocked(api, 'listNotes').mockResolvedValue([]);
    fireEvent.click(button(card(container, 'copies'), en['settings.restore']));
    const form = screen.getByTestId('restore-confirm');
    fireEvent.input(within(form).getByLabelText(en['app.password']), { target: { value: 'pw' } });
    fireEvent.click(button(form, en['settings.restoreConfirm']));
    await settle();
    expect(screen.queryByRole('button', { name: `${en['alert.label']} 1` })).toBeNull();
  });
});
