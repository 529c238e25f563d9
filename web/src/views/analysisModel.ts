// What the Analysis tab works out itself: searches, the merged list of a pair's entries and the sentences of
// insight codes. Every figure comes from the core.
import type { Asset, Insight, SpotTrade, Transfer, TradingPair } from '../api';
import { composeKey, fill, type T } from '../i18n';

/** Case-insensitive substring search on symbol or name; an empty search keeps them all. */
export function searchAssets(assets: readonly Asset[], search: string): Asset[] {
  const q = search.trim().toLowerCase();
  if (q === '') return [...assets];
  return assets.filter((a) => a.symbol.toLowerCase().includes(q) || (a.name ?? '').toLowerCase().includes(q));
}

export function pairName(p: TradingPair): string {
  return `${p.base.symbol}/${p.quote.symbol}`;
}

/** The pairs the asset takes part in, on either side, searched as "BASE/QUOTE". */
export function pairsOf(pairs: readonly TradingPair[], assetId: number, search: string): TradingPair[] {
  const q = search.trim().toLowerCase();
  return pairs.filter((p) => (p.base.id === assetId || p.quote.id === assetId) && pairName(p).toLowerCase().includes(q));
}

export type Entry = { key: string; at: number } & ({ kind: 'trade'; trade: SpotTrade } | { kind: 'movement'; movement: Transfer });

/** Trades and movements in one list, oldest first; internal moves change no holding and are left out. */
export function mergeEntries(trades: readonly SpotTrade[], movements: readonly Transfer[]): Entry[] {
  const list: Entry[] = [
    ...trades.map((trade): Entry => ({ key: `t${trade.id}`, at: trade.executed_at, kind: 'trade', trade })),
    ...movements
      .filter((m) => m.kind !== 'Internal')
      .map((movement): Entry => ({ key: `m${movement.id}`, at: movement.occurred_at, kind: 'movement', movement })),
  ];
  return list.sort((a, b) => a.at - b.at);
}

/** An insight as a sentence: its placeholders filled in turn by the values; one without a value stays. */
export function insightText(t: T, insight: Insight): string {
  const key = composeKey('insight.', insight.code);
  return key ? fill(t(key), ...insight.values) : insight.code;
}
