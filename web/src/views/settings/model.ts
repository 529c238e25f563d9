// What the Settings panels share that is not drawn: the offered choices, the sources' names, sizes as the lists
// write them, and the price-source list's edits.
import type * as api from '../../api';
import type { T } from '../../i18n';

/** How many start-up copies may be kept. */
export const KEEP_CHOICES = [5, 10, 20] as const;
/** Idle minutes before the window locks; 0 never locks. */
export const LOCK_CHOICES = [0, 1, 5, 15, 30, 60] as const;
/** The sources' own names; not translated. */
export const SOURCE_NAMES: Readonly<Record<string, string>> = {
  coingecko: 'CoinGecko',
  binance: 'Binance',
  kraken: 'Kraken',
};
/** How long a short confirmation ("Copied", "Saved") stays. */
export const FLASH_MS = 1500;

const KIB = 1024;
const MIB = 1024 * 1024;

export function sourceName(id: string): string {
  return Object.prototype.hasOwnProperty.call(SOURCE_NAMES, id) ? SOURCE_NAMES[id]! : id;
}

/** A file size as the receipt and the backup list write it: B, whole KB, or MB with one decimal. */
export function formatSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${Math.round(bytes / KIB)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

/** What `price_sources` stores for a list: the enabled ids in their order. */
export function sourcesValue(list: readonly api.PriceSourceChoice[]): string {
  return list
    .filter((s) => s.enabled)
    .map((s) => s.id)
    .join(',');
}

export function toggledSources(list: readonly api.PriceSourceChoice[], index: number): api.PriceSourceChoice[] {
  return list.map((s, i) => (i === index ? { ...s, enabled: !s.enabled } : s));
}

export function movedSources(
  list: readonly api.PriceSourceChoice[],
  index: number,
  by: -1 | 1,
): api.PriceSourceChoice[] {
  const other = index + by;
  const next = [...list];
  if (other < 0 || other >= next.length) return next;
  [next[index], next[other]] = [next[other]!, next[index]!];
  return next;
}

/** What every panel is handed by the tab: the words, and the one way to write a setting. */
export interface PanelProps {
  t: T;
  /** Writes one setting; on success everything is read again and the shell is told. */
  save: (key: string, value: string) => Promise<boolean>;
}

/** What the panels that run a longer command are handed besides. */
export interface WorkProps {
  /** True while one of the tab's longer commands runs: every button that starts another is held. */
  busy: boolean;
  /** Runs `work` as one of those commands; a failure it throws goes to the banner. */
  busyWhile: (work: () => Promise<void>) => Promise<void>;
  /** Hands a failure to the banner while the tab is on screen. */
  report: (failure: unknown) => void;
  /** Reads settings, location and copies again. */
  reload: () => Promise<void>;
}
