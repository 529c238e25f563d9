// Chart geometry for the Charts tab: where slices, steps and points go. Floats are used for positions only;
// every figure shown beside a chart is the core's exact text. Everything here is pure so the drawing rules
// can be checked without a browser.

export const MAX_SLICES = 6;
/** The gap between neighbouring donut slices, in radians. */
export const SLICE_GAP = 0.03;
export const DAY_MS = 86_400_000;
/** A join between two recorded days further apart than this is drawn faint: nothing was recorded between. */
export const GAP_DAYS = 3;
export const RANGES = [30, 100, 250] as const;

/** A decimal text as a float, for geometry only. */
export function toFloat(text: string): number {
  const v = Number.parseFloat(text);
  return Number.isFinite(v) ? v : 0;
}

export interface DonutPart {
  /** null for the folded "Other" part. */
  symbol: string | null;
  /** The exact value text of a single slice; the folded part has none. */
  value: string | null;
  share: number;
}

export interface DonutPlan {
  parts: DonutPart[];
  /** Symbols whose value is negative: named, never drawn. */
  negatives: string[];
}

/**
 * Slices by value, largest first; each share is taken over every positive slice before the tail beyond
 * `max` folds into one part.
 */
export function planDonut(rows: readonly { symbol: string; value: string }[], max = MAX_SLICES): DonutPlan {
  const negatives = rows.filter((r) => r.value.trim().startsWith('-')).map((r) => r.symbol);
  const positive = rows
    .filter((r) => !r.value.trim().startsWith('-') && toFloat(r.value) > 0)
    .map((r) => ({ ...r, v: toFloat(r.value) }))
    .sort((a, b) => b.v - a.v);
  const whole = positive.reduce((s, r) => s + r.v, 0);
  const shares = positive.map((r) => ({ symbol: r.symbol, value: r.value, share: whole > 0 ? r.v / whole : 0 }));
  if (shares.length <= max) return { parts: shares, negatives };
  const rest = shares.slice(max).reduce((s, p) => s + p.share, 0);
  return { parts: [...shares.slice(0, max), { symbol: null, value: null, share: rest }], negatives };
}

export interface Arc {
  index: number;
  start: number;
  end: number;
}

/** Start and end angles (radians, clockwise from the top); a part whose arc would vanish in its gap is left out. */
export function arcs(shares: readonly number[], gap = SLICE_GAP): Arc[] {
  const out: Arc[] = [];
  let at = 0;
  shares.forEach((share, index) => {
    const span = share * 2 * Math.PI;
    const start = at + gap / 2;
    const end = at + span - gap / 2;
    if (end > start) out.push({ index, start, end });
    at += span;
  });
  return out;
}

function polar(cx: number, cy: number, r: number, angle: number): [number, number] {
  return [cx + r * Math.sin(angle), cy - r * Math.cos(angle)];
}

const round = (n: number) => Math.round(n * 100) / 100;

/** The ring segment between two angles as an SVG path. */
export function arcPath(cx: number, cy: number, outer: number, inner: number, start: number, end: number): string {
  const large = end - start > Math.PI ? 1 : 0;
  const [x0, y0] = polar(cx, cy, outer, start);
  const [x1, y1] = polar(cx, cy, outer, end);
  const [x2, y2] = polar(cx, cy, inner, end);
  const [x3, y3] = polar(cx, cy, inner, start);
  return [
    `M${round(x0)} ${round(y0)}`,
    `A${outer} ${outer} 0 ${large} 1 ${round(x1)} ${round(y1)}`,
    `L${round(x2)} ${round(y2)}`,
    `A${inner} ${inner} 0 ${large} 0 ${round(x3)} ${round(y3)}`,
    'Z',
  ].join(' ');
}

export interface Frame {
  width: number;
  height: number;
  pad: number;
}

/** A linear scale from [lo, hi] onto [a, b]; a flat range maps onto the middle. */
export function scale(lo: number, hi: number, a: number, b: number): (v: number) => number {
  if (hi === lo) return () => (a + b) / 2;
  return (v) => a + ((v - lo) / (hi - lo)) * (b - a);
}

export interface CurvePoint {
  x: number;
  y: number;
  partial: boolean;
}

export interface CurveJoin {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  faint: boolean;
}

export interface CurvePlan {
  points: CurvePoint[];
  joins: CurveJoin[];
  highest: number;
  lowest: number;
  maxAssets: number;
}

/** The value curve: x by time, y by total; faint joins over gaps of more than three days. */
export function planCurve(series: readonly { ts: number; total: string; assets: number }[], f: Frame): CurvePlan {
  const totals = series.map((p) => toFloat(p.total));
  const lo = Math.min(...totals);
  const hi = Math.max(...totals);
  const first = series[0]?.ts ?? 0;
  const last = series[series.length - 1]?.ts ?? 0;
  const x = scale(first, last, f.pad, f.width - f.pad);
  const y = scale(lo, hi, f.height - f.pad, f.pad);
  const maxAssets = Math.max(0, ...series.map((p) => p.assets));
  const points = series.map((p, i) => ({ x: x(p.ts), y: y(totals[i]!), partial: p.assets < maxAssets }));
  const joins: CurveJoin[] = [];
  for (let i = 1; i < series.length; i++) {
    const a = points[i - 1]!;
    const b = points[i]!;
    joins.push({ x1: a.x, y1: a.y, x2: b.x, y2: b.y, faint: series[i]!.ts - series[i - 1]!.ts > GAP_DAYS * DAY_MS });
  }
  return { points, joins, highest: firstIndexOf(totals, hi), lowest: firstIndexOf(totals, lo), maxAssets };
}

export interface CurvePaths {
  /** The joins, each a move and a line: the plain ones and those over more than three days. */
  joins: string;
  faintJoins: string;
  /** A small circle at every point: the full days and the partial ones. */
  marks: string;
  partialMarks: string;
}

const round2 = (v: number) => Math.round(v * 100) / 100;

/**
 * The curve as four paths, not an element per join and per point: a value history of a thousand days is a
 * thousand of each, and laying out and painting that many elements held the window for longer than the chart
 * is worth. Each path holds its pieces as separate subpaths, so what is drawn is the same.
 */
export function curvePaths(plan: CurvePlan, r: number): CurvePaths {
  const joins: string[] = [];
  const faint: string[] = [];
  for (const j of plan.joins) (j.faint ? faint : joins).push(`M${round2(j.x1)} ${round2(j.y1)}L${round2(j.x2)} ${round2(j.y2)}`);
  const marks: string[] = [];
  const partial: string[] = [];
  for (const p of plan.points) {
    (p.partial ? partial : marks).push(`M${round2(p.x - r)} ${round2(p.y)}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`);
  }
  return { joins: joins.join(''), faintJoins: faint.join(''), marks: marks.join(''), partialMarks: partial.join('') };
}

function firstIndexOf(values: readonly number[], target: number): number {
  return values.findIndex((v) => v === target);
}

/** The index of the point nearest in time to `ts` (the earlier on a tie); -1 for an empty series. */
export function nearestInTime(times: readonly number[], ts: number): number {
  let best = -1;
  let bestGap = Infinity;
  times.forEach((t, i) => {
    const gap = Math.abs(t - ts);
    if (gap < bestGap) {
      best = i;
      bestGap = gap;
    }
  });
  return best;
}

/** The first point holding the series' largest quantity, over the whole series; -1 when empty. */
export function peakIndex(quantities: readonly number[]): number {
  if (quantities.length === 0) return -1;
  return firstIndexOf(quantities, Math.max(...quantities));
}

/** The ranges the switch offers: only those below the number of points, and only above 30 points. */
export function rangeChoices(count: number): number[] {
  return count > RANGES[0] ? RANGES.filter((r) => r < count) : [];
}

/**
 * At most four points per pixel column (its first, last, lowest and highest, in time order), so a long series
 * draws no more vertices than the chart has columns while its steps and peaks survive.
 */
export function thinToColumns(times: readonly number[], values: readonly number[], columns: number): number[] {
  const n = times.length;
  if (n <= columns * 4 || columns < 1) return times.map((_, i) => i);
  const first = times[0]!;
  const span = times[n - 1]! - first || 1;
  const keep: number[] = [];
  let column = -1;
  let bucket: number[] = [];
  const flush = () => {
    if (bucket.length === 0) return;
    let lo = bucket[0]!;
    let hi = bucket[0]!;
    for (const i of bucket) {
      if (values[i]! < values[lo]!) lo = i;
      if (values[i]! > values[hi]!) hi = i;
    }
    keep.push(...[...new Set([bucket[0]!, lo, hi, bucket[bucket.length - 1]!])].sort((a, b) => a - b));
  };
  for (let i = 0; i < n; i++) {
    const c = Math.min(columns - 1, Math.floor(((times[i]! - first) / span) * columns));
    if (c !== column) {
      flush();
      bucket = [];
      column = c;
    }
    bucket.push(i);
  }
  flush();
  return keep;
}

export interface StepPlan {
  path: string;
  /** The y of the zero line when anything is negative, else null. */
  zeroY: number | null;
  xs: number[];
}

/** Steps (flat, then a vertical jump at each moment) on a scale that always holds 0. */
export function planSteps(times: readonly number[], values: readonly number[], f: Frame): StepPlan {
  if (times.length === 0) return { path: '', zeroY: null, xs: [] };
  const lo = Math.min(0, ...values);
  const hi = Math.max(0, ...values);
  const x = scale(times[0]!, times[times.length - 1]!, f.pad, f.width - f.pad);
  const y = scale(lo, hi === lo ? lo + 1 : hi, f.height - f.pad, f.pad);
  const xs = times.map(x);
  let path = `M${round(xs[0]!)} ${round(y(values[0]!))}`;
  for (let i = 1; i < times.length; i++) path += ` H${round(xs[i]!)} V${round(y(values[i]!))}`;
  if (times.length > 1) path += ` H${round(f.width - f.pad)}`;
  return { path, zeroY: lo < 0 ? round(y(0)) : null, xs };
}
