// One asset's quantity over the history's moments, kept the way the core sends it: only the moments at which
// the quantity was written. A chart rebuilds from it just what it draws (the steps of its range, the point
// under the pointer), never the full moments × assets table, which on a large journal runs to hundreds of MB.
import { toFloat } from './geometry';

export interface SparkSeries {
  /** Every moment of the history, oldest first (the one array every asset shares). */
  times: readonly number[];
  /** Indices into `times`, ascending: where the quantity was written. */
  moments: readonly number[];
  /** The quantity from each of those moments on. */
  quantities: readonly string[];
}

/** The index in `moments` of the last write at or before point `index`; -1 before the first. */
function writeAt(series: SparkSeries, index: number): number {
  const m = series.moments;
  let lo = 0;
  let hi = m.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (m[mid]! <= index) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

/** The quantity at point `index` of the history: the latest written at or before it, "0" before the first. */
export function quantityAt(series: SparkSeries, index: number): string {
  const k = writeAt(series, index);
  return k < 0 ? '0' : series.quantities[k]!;
}

export interface StepVertices {
  /** Point indices into `times`, ascending. */
  points: number[];
  times: number[];
  /** The quantity at each point, as a float for geometry. */
  values: number[];
}

/**
 * What a step chart of the points from `from` to the last needs: the first point, every later point at which the
 * quantity was written, and the last point. Between two of them the quantity holds, so the steps drawn through
 * them are the steps of every point.
 */
export function stepVertices(series: SparkSeries, from: number): StepVertices {
  const out: StepVertices = { points: [], times: [], values: [] };
  const last = series.times.length - 1;
  if (from > last) return out;
  const push = (point: number, quantity: string) => {
    out.points.push(point);
    out.times.push(series.times[point]!);
    out.values.push(toFloat(quantity));
  };
  let k = writeAt(series, from);
  push(from, k < 0 ? '0' : series.quantities[k]!);
  for (k += 1; k < series.moments.length; k++) {
    const point = series.moments[k]!;
    if (point > from) push(point, series.quantities[k]!);
  }
  if (out.points[out.points.length - 1] !== last) push(last, quantityAt(series, last));
  return out;
}

/** The point from `from` on nearest in time to `ts` (the earlier on a tie); -1 when there is none. */
export function nearestPoint(times: readonly number[], from: number, ts: number): number {
  if (from >= times.length) return -1;
  let lo = from;
  let hi = times.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (times[mid]! < ts) lo = mid + 1;
    else hi = mid;
  }
  // lo is the first point at or after ts (or the last point); its predecessor may be nearer.
  if (lo > from && Math.abs(times[lo - 1]! - ts) <= Math.abs(times[lo]! - ts)) return lo - 1;
  return lo;
}

/**
 * The most characters a quantity of the series can take as an amount is drawn: the longest whole part with its
 * group marks and sign, the point and the most places shown. It bounds every figure a card shows, the one under
 * the pointer too, so a card can be made wide enough before any of them is drawn.
 */
export function widestFigure(series: SparkSeries, places: number): number {
  let whole = 1;
  let sign = 0;
  for (const q of series.quantities) {
    const negative = q.startsWith('-') ? 1 : 0;
    const point = q.indexOf('.');
    const digits = (point < 0 ? q.length : point) - negative;
    if (digits > whole) whole = digits;
    if (negative) sign = 1;
  }
  return sign + whole + Math.floor((whole - 1) / 3) + 1 + places;
}
