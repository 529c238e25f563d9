// Stand-in for the command client while the full one is written on its own branch: only the wrappers and
// records the shell and the locked screens use, with the same names and argument maps. The full client
// replaces this file as a whole.
import type { Decimal } from './decimal';

export type { Decimal };

export type ApiErrorKind =
  | 'database'
  | 'validation'
  | 'not_found'
  | 'bad_password'
  | 'network'
  | 'io'
  | 'too_soon'
  | 'in_use';

export interface ApiError {
  args?: string[];
  kind: ApiErrorKind;
  message: string;
}

export interface UnlockOutcome {
  converted: boolean;
}

export interface KeyStatus {
  has_key_file: boolean;
  has_recovery: boolean;
  hint: string | null;
}

export interface ExportedFile {
  name: string;
  rows: number;
}

export interface BackupOutcome {
  path: string;
  database_bytes: number;
  files: ExportedFile[];
  pruned: string[];
}

export interface BackupEntry {
  path: string;
  kind: string;
  taken_at: number;
  database_bytes: number;
  restorable: boolean;
}

export interface PriceSourceChoice {
  id: string;
  quote_currency: string;
  enabled: boolean;
  accepts_key: boolean;
  has_key: boolean;
}

export interface AppSettings {
  language: string;
  theme: string;
  backup_on_start: boolean;
  backup_after_entry: boolean;
  backup_keep: number;
  refresh_on_start: boolean;
  update_check: boolean | null;
  price_sources: PriceSourceChoice[];
  calc_steps: string[];
  calc_solid: number;
  calc_blur: number;
  lock_after: number;
  default_venue_spot: number | null;
  default_venue_futures: number | null;
  assets_tour_seen: boolean;
}

export interface Look {
  language: string;
  theme: string;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  }
}

type Envelope = { ok: unknown } | { err: unknown };

function isEnvelope(value: unknown): value is Envelope {
  return typeof value === 'object' && value !== null && ('ok' in value || 'err' in value);
}

/** Sends one command; resolves with its result, rejects with the core's error record or the shell's text. */
export async function invoke<R>(cmd: string, args: Record<string, unknown> = {}): Promise<R> {
  const handler = typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.trevla;
  if (!handler) throw `the command channel is not available (command ${cmd})`;
  let answer: unknown;
  try {
    answer = await handler.postMessage({ cmd, args });
  } catch (reason) {
    throw reason instanceof Error ? reason.message : reason;
  }
  if (typeof answer === 'string') {
    try {
      answer = JSON.parse(answer);
    } catch {
      throw `invalid answer from the core to command ${cmd}`;
    }
  }
  if (!isEnvelope(answer)) throw `invalid answer from the core to command ${cmd}`;
  if ('ok' in answer) return answer.ok as R;
  throw answer.err;
}

/** True for the core's error record: an object with a `kind` and a `message`; anything else is plain text. */
export function isApiError(value: unknown): value is ApiError {
  return typeof value === 'object' && value !== null && 'kind' in value && 'message' in value;
}

export const isUnlocked = () => invoke<boolean>('is_unlocked');
export const storageIsEncrypted = () => invoke<boolean>('storage_is_encrypted');
export const databaseExists = () => invoke<boolean>('database_exists');
export const keyStatus = () => invoke<KeyStatus>('key_status');
export const newRecoveryKey = () => invoke<string>('new_recovery_key');
export const createDatabase = (password: string, recovery: string, hint: string | null = null) =>
  invoke<null>('create_database', { password, recovery, hint });
export const unlock = (password: string) => invoke<UnlockOutcome>('unlock', { password });
export const unlockWithRecovery = (recovery: string) => invoke<null>('unlock_with_recovery', { recovery });
export const lock = () => invoke<null>('lock');
export const changePassword = (o: { current?: string | null; recovery?: string | null; next: string }) =>
  invoke<null>('change_password', { current: o.current ?? null, recovery: o.recovery ?? null, next: o.next });
export const look = () => invoke<Look | null>('look');
export const setLook = (o: { language?: string | null; theme?: string | null }) =>
  invoke<null>('set_look', { language: o.language ?? null, theme: o.theme ?? null });
export const datesNeedRestart = (language: string) => invoke<boolean>('dates_need_restart', { language });
export const appSettings = () => invoke<AppSettings>('app_settings');
export const setAppSetting = (key: string, value: string) => invoke<null>('set_app_setting', { key, value });
export const listBackups = () => invoke<BackupEntry[]>('list_backups');
export const createBackup = (kind: string | null = null) => invoke<BackupOutcome>('create_backup', { kind });
export const checkForUpdate = () => invoke<string | null>('check_for_update');
export const refreshRates = () => invoke<unknown>('refresh_rates');
export const takeSnapshot = () => invoke<number>('take_snapshot');
export const relaunch = () => invoke<null>('relaunch');
export const setAlwaysOnTop = (enabled: boolean) => invoke<null>('set_always_on_top', { enabled });
export const openExternal = (url: string) => invoke<null>('open_external', { url });
