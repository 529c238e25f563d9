// The windows of the Report tab, in local time: the period's window, the custom boxes and the export years.
import type { AssetMoment } from '../api';
import { fromLocalInput } from '../format';
import { bounds, type Bounds, type Period } from '../period';

/** The window a period stands for; custom reads its two boxes (empty or unreadable is an open side). */
export function reportWindow(period: Period, custom: { from: string; to: string }, now: number): Bounds {
  if (period === 'custom') return { from: fromLocalInput(custom.from), to: fromLocalInput(custom.to) };
  return bounds(period, now);
}

/** The years a disposals file can be asked for: this year down to the year of the earliest activity. */
export function exportYears(moments: readonly AssetMoment[], now: number): number[] {
  if (moments.length === 0) return [];
  const first = Math.min(...moments.map((m) => m.first_at));
  const from = new Date(first).getFullYear();
  const to = new Date(now).getFullYear();
  const years: number[] = [];
  for (let y = to; y >= from; y--) years.push(y);
  return years;
}

/** 1 January of the year at local midnight to the last millisecond before the next one. */
export function yearWindow(year: number): Bounds {
  return { from: new Date(year, 0, 1).getTime(), to: new Date(year + 1, 0, 1).getTime() - 1 };
}

/** The first day of the month of `now` at local midnight. */
export function monthStart(now: number): number {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), 1).getTime();
}
