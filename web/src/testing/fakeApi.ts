// Helpers for page tests that replace the command client: answers, error records and promises the test
// settles by hand.
import { vi, type Mock } from 'vitest';
import type * as Api from '../api';

export type ApiModule = typeof Api;

/** A promise with its settle functions, for answers that arrive when the test says so. */
export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function apiError(kind: Api.ApiErrorKind, message: string, args: string[] = []): Api.ApiError {
  return { args, kind, message };
}

export function settingsOf(overrides: Partial<Api.AppSettings> = {}): Api.AppSettings {
  return {
    language: 'en',
    theme: 'dark',
    backup_on_start: false,
    backup_after_entry: false,
    backup_keep: 10,
    refresh_on_start: false,
    update_check: false,
    price_sources: [],
    calc_steps: ['3', '5', '10'],
    calc_solid: 100,
    calc_blur: 25,
    lock_after: 0,
    default_venue_spot: null,
    default_venue_futures: null,
    assets_tour_seen: false,
    ...overrides,
  };
}

export function locationOf(overrides: Partial<Api.StorageLocation> = {}): Api.StorageLocation {
  return {
    database_path: '/data/trevla.db',
    backup_root: '/home/u/Documents/Trevla/backups',
    backup_root_is_default: true,
    backup_root_synced: false,
    encrypted: true,
    schema_version: 22,
    schema_expected: 22,
    ...overrides,
  };
}

export const RECOVERY = 'RECOVERY-ABCDE-FGHJK-MNPQR-STVWX-YZ012-34567';

/** The wrappers the shell, the locked screens, the views it mounts by default, Settings and the notes call, each a mock. */
export const WRAPPERS = [
  'isUnlocked',
  'storageIsEncrypted',
  'databaseExists',
  'keyStatus',
  'newRecoveryKey',
  'createDatabase',
  'unlock',
  'unlockWithRecovery',
  'lock',
  'changePassword',
  'look',
  'setLook',
  'datesNeedRestart',
  'appSettings',
  'setAppSetting',
  'listBackups',
  'createBackup',
  'checkForUpdate',
  'refreshRates',
  'takeSnapshot',
  'relaunch',
  'setAlwaysOnTop',
  'openExternal',
  'listNotes',
  'saveNote',
  'deleteNote',
  'storageLocation',
  'restoreBackup',
  'deleteBackup',
  'clearRecords',
  'pickBackupFolder',
  'setRecoveryKey',
  'setPasswordHint',
  'appVersion',
  'createPair',
  'holdings',
  'balancesByExchange',
  'firstActivity',
  'listExchanges',
  'exchangeCheck',
  'listAssets',
  'listPairs',
] as const;

export type Wrapper = (typeof WRAPPERS)[number];

/** The mocked module's wrapper, typed as a mock. */
export function mocked(api: ApiModule, name: Wrapper): Mock {
  return api[name] as unknown as Mock;
}

/** A quiet core: a journal exists and is locked, every background command answers plainly. */
export function installDefaults(api: ApiModule): void {
  const answers: Record<Wrapper, unknown> = {
    isUnlocked: false,
    storageIsEncrypted: true,
    databaseExists: true,
    keyStatus: { has_key_file: true, has_recovery: true, hint: null },
    newRecoveryKey: RECOVERY,
    createDatabase: null,
    unlock: { converted: false },
    unlockWithRecovery: null,
    lock: null,
    changePassword: null,
    look: null,
    setLook: null,
    datesNeedRestart: false,
    appSettings: settingsOf(),
    setAppSetting: null,
    listBackups: [],
    createBackup: { path: '/b', database_bytes: 1, files: [], pruned: [] },
    checkForUpdate: null,
    refreshRates: {},
    takeSnapshot: 0,
    relaunch: null,
    setAlwaysOnTop: null,
    openExternal: null,
    listNotes: [],
    saveNote: 1,
    deleteNote: null,
    storageLocation: locationOf(),
    restoreBackup: { restored_from: '/b/x_manual', previous_state: '/b/y_pre-restore' },
    deleteBackup: null,
    clearRecords: { records: 0, assets_kept: 0, pairs_kept: 0, venues_kept: 0, backup_path: null },
    pickBackupFolder: null,
    setRecoveryKey: null,
    setPasswordHint: null,
    appVersion: '1.0.6',
    createPair: 1,
    holdings: [],
    balancesByExchange: [],
    firstActivity: [],
    listExchanges: [],
    exchangeCheck: { checked_at: null, lines: [] },
    listAssets: [],
    listPairs: [],
  };
  for (const name of WRAPPERS) {
    const m = mocked(api, name);
    m.mockReset();
    m.mockImplementation(() => Promise.resolve(answers[name]));
  }
}

export function mockFactory(real: ApiModule): ApiModule {
  const fns = Object.fromEntries(WRAPPERS.map((n) => [n, vi.fn()]));
  return { ...real, ...fns } as ApiModule;
}
