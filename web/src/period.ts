// Named stretches of time over which history is read. Bounds are moments in epoch milliseconds, taken in the
// reader's local time; `now` is passed in so that a view (and a test) decides what "now" is.
import type { TranslationKey } from './i18n';

export const PERIODS = ['all', 'month', 'year', 'days30', 'custom'] as const;
export type Period = (typeof PERIODS)[number];

/** Thirty days of 24 hours. */
export const DAYS30_MS = 2_592_000_000;

/** A window of time: null on a side means unbounded there. */
export interface Bounds {
  from: number | null;
  to: number | null;
}

/**
 * The window a named period stands for. A custom period takes its dates from the host's own date fields, so
 * like "all" it bounds nothing here.
 */
export function bounds(period: Period, now: number): Bounds {
  const today = new Date(now);
  switch (period) {
    case 'month':
      return { from: new Date(today.getFullYear(), today.getMonth(), 1).getTime(), to: null };
    case 'year':
      return { from: new Date(today.getFullYear(), 0, 1).getTime(), to: null };
    case 'days30':
      return { from: now - DAYS30_MS, to: null };
    case 'all':
    case 'custom':
      return { from: null, to: null };
  }
}

/** The catalogue key of a period's label. */
export function periodLabelKey(period: Period): TranslationKey {
  return `report.period.${period}`;
}
