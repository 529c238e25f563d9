// The Valuation panel's rules that are not drawing: which open positions give a holding its cost figures, and
// the sums of the cost line. Every amount is exact; nothing here is stored.
import type { Asset, AssetValuation, UnrealizedPnl } from '../api';
import { compare, divide, multiply, signOf, subtract, sum } from '../decimal';

/** A price moment is stale once it is more than an hour old. */
export const STALE_AFTER_MS = 3_600_000;
/** How often the panel looks at the clock again, so staleness shows without a reload. */
export const CLOCK_TICK_MS = 60_000;

export function isStale(moment: number | null, now: number): boolean {
  return moment !== null && now - moment > STALE_AFTER_MS;
}

/** The open position behind one valued holding, and whether it tells only part of the story. */
export interface CostFigures {
  row: UnrealizedPnl;
  partial: boolean;
}

/** The quote symbols an open position may be counted in: the display currency and stablecoins pegged to it. */
export function eligibleQuotes(fiatId: number, fiatSymbol: string, assets: readonly Asset[]): Set<string> {
  const out = new Set([fiatSymbol]);
  for (const a of assets) if (a.pegged_to_id === fiatId) out.add(a.symbol);
  return out;
}

/** Units that disagree by more than this are another story than the valuation's. */
const QUANTITY_TOLERANCE = '0.000000000001';

export function costFigures(
  rows: readonly AssetValuation[],
  open: readonly UnrealizedPnl[],
  quotes: ReadonlySet<string>,
): Map<number, CostFigures> {
  const out = new Map<number, CostFigures>();
  for (const v of rows) {
    const all = open.filter((o) => o.asset_id === v.asset_id);
    let taken: UnrealizedPnl | null = null;
    for (const o of all) {
      if (!quotes.has(o.quote_symbol) || signOf(o.quantity) <= 0) continue;
      if (taken === null || compare(o.quantity, taken.quantity) === 1) taken = o;
    }
    if (taken === null) continue;
    const gap = subtract(taken.quantity, v.quantity);
    const size = gap !== null && signOf(gap) < 0 ? subtract('0', gap) : gap;
    const off = size === null || compare(size, QUANTITY_TOLERANCE) === 1;
    out.set(v.asset_id, { row: taken, partial: all.length > 1 || off });
  }
  return out;
}

export interface CostLine {
  cost: string;
  difference: string | null;
  percent: string | null;
  quotes: string;
  counted: number;
  valued: number;
}

/** The line under the total: cost of the open units, their difference and its percentage (2 places). */
export function costLine(rows: readonly AssetValuation[], figures: ReadonlyMap<number, CostFigures>): CostLine | null {
  const valued = rows.filter((r) => r.value !== null);
  const counted = valued.flatMap((r) => {
    const f = figures.get(r.asset_id);
    return f ? [f.row] : [];
  });
  if (counted.length === 0) return null;
  const cost = sum(counted.map((c) => c.cost_value)) ?? '0';
  const pnls = counted.map((c) => c.pnl);
  const difference = pnls.every((p): p is NonNullable<typeof p> => p !== null) ? sum(pnls) : null;
  let percent: string | null = null;
  if (difference !== null && signOf(cost) !== 0) {
    const hundredfold = multiply(difference, '100');
    percent = hundredfold === null ? null : divide(hundredfold, cost, 2);
  }
  return { cost, difference, percent, quotes: quoteNames(counted), counted: counted.length, valued: valued.length };
}

/** The distinct quote symbols of the counted rows, sorted, joined by "/". */
export function quoteNames(rows: readonly UnrealizedPnl[]): string {
  return [...new Set(rows.map((r) => r.quote_symbol))].sort().join('/');
}

const SOURCE_NAMES: Record<string, string> = { coingecko: 'CoinGecko', binance: 'Binance', kraken: 'Kraken', manual: 'manual' };

export function sourceName(id: string): string {
  return SOURCE_NAMES[id] ?? id;
}

/** Seconds left before the next refresh, from the core's milliseconds. */
export function waitSeconds(ms: number): number {
  return Number.isFinite(ms) && ms > 0 ? Math.ceil(ms / 1000) : 0;
}
