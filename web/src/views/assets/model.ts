// The Assets tab's rules that need no drawing: what the search box keeps, which record a choice box names,
// how pairs group, which assets still wait for a logo, the guide's steps and where its balloon stands.
import type { Asset, Exchange, TradingPair } from '../../api';
import { venueKindLabel } from '../../components/VenueIcon';
import type { T, TranslationKey } from '../../i18n';

/** The needle a search text stands for: trimmed and lower-cased; empty matches everything. */
export function needleOf(query: string): string {
  return query.trim().toLowerCase();
}

function anyContains(needle: string, fields: readonly (string | null | undefined)[]): boolean {
  if (needle === '') return true;
  return fields.some((f) => typeof f === 'string' && f.toLowerCase().includes(needle));
}

/** The id behind a choice box's text, looked up among the records it offered. */
export function idIn(records: readonly { id: number }[], value: string): number | null {
  return value === '' ? null : (records.find((r) => String(r.id) === value)?.id ?? null);
}

export function isUsdAsset(a: Asset): boolean {
  return a.kind === 'Fiat' && a.symbol === 'USD';
}

export function pairLabel(p: TradingPair): string {
  return `${p.base.symbol}/${p.quote.symbol}`;
}

export function visibleAssets(assets: readonly Asset[], query: string, showArchived: boolean): Asset[] {
  const needle = needleOf(query);
  return assets.filter(
    (a) => (showArchived || !a.is_archived) && anyContains(needle, [a.symbol, a.name, a.coingecko_id]),
  );
}

export function visiblePairs(pairs: readonly TradingPair[], query: string, showHidden: boolean): TradingPair[] {
  const needle = needleOf(query);
  return pairs.filter(
    (p) => (showHidden || !p.is_archived) && anyContains(needle, [p.base.symbol, p.quote.symbol, pairLabel(p)]),
  );
}

export function visibleVenues(venues: readonly Exchange[], query: string, t: T): Exchange[] {
  const needle = needleOf(query);
  return venues.filter((v) => anyContains(needle, [v.name, v.kind, venueKindLabel(v.kind, t)]));
}

export interface QuoteGroup {
  quote: string;
  pairs: TradingPair[];
}

/**
 * Pairs grouped by quote symbol. The core sends the most used first; a group stands where its first pair
 * stands, and keeps the core's order inside.
 */
export function groupByQuote(pairs: readonly TradingPair[]): QuoteGroup[] {
  const groups: QuoteGroup[] = [];
  const byQuote = new Map<string, QuoteGroup>();
  for (const p of pairs) {
    let g = byQuote.get(p.quote.symbol);
    if (!g) {
      g = { quote: p.quote.symbol, pairs: [] };
      byQuote.set(p.quote.symbol, g);
      groups.push(g);
    }
    g.pairs.push(p);
  }
  return groups;
}

/** Coins that could show a logo but have none yet: what the icon fetch would ask for. */
export function assetsWithoutIcon(assets: readonly Asset[]): number {
  return assets.filter(
    (a) => a.kind === 'Crypto' && (a.coingecko_id ?? '') !== '' && (a.icon ?? '') === '',
  ).length;
}

/** The symbols behind the directory ids an icon fetch got no image for (the id itself when no asset has it). */
export function symbolsForIds(ids: readonly string[], assets: readonly Asset[]): string[] {
  const out: string[] = [];
  for (const id of ids) {
    const owners = assets.filter((a) => a.kind === 'Crypto' && a.coingecko_id === id).map((a) => a.symbol);
    out.push(...(owners.length > 0 ? owners : [id]));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// The guide

export type GuideMark =
  | 'asset.symbol'
  | 'asset.find'
  | 'asset.add'
  | 'pair.base'
  | 'pair.quote'
  | 'pair.add'
  | 'venue.name'
  | 'venue.kind'
  | 'venue.add';

export interface GuideStep {
  mark: GuideMark;
  group: 1 | 2 | 3;
  text: TranslationKey;
}

export const GUIDE_STEPS: readonly GuideStep[] = [
  { mark: 'asset.symbol', group: 1, text: 'tour.s1' },
  { mark: 'asset.find', group: 1, text: 'tour.s2' },
  { mark: 'asset.add', group: 1, text: 'tour.s3' },
  { mark: 'pair.base', group: 2, text: 'tour.s4' },
  { mark: 'pair.quote', group: 2, text: 'tour.s5' },
  { mark: 'pair.add', group: 2, text: 'tour.s6' },
  { mark: 'venue.name', group: 3, text: 'tour.s7' },
  { mark: 'venue.kind', group: 3, text: 'tour.s8' },
  { mark: 'venue.add', group: 3, text: 'tour.s9' },
];

export const GROUP_TITLES: Record<GuideStep['group'], TranslationKey> = {
  1: 'tour.1.title',
  2: 'tour.2.title',
  3: 'tour.3.title',
};

export const BALLOON_WIDTH = 290;
/** Space between the balloon and its field. */
const GAP = 10;
const TAIL_MIN = 16;
const TAIL_MAX = 266;
const TAIL_INSET = 24;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type Placement =
  | { loose: true }
  | { loose: false; left: number; top: number; tail: number; /** where the tail sits */ side: 'top' | 'bottom' };

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

const overlaps = (a: Box, b: Box) => a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;

/**
 * Where the balloon stands over the page, all boxes measured in the same frame (the viewport). Without a field
 * on screen it stands loose at the top. It sits 10 px above its field, pointing down; when that would leave the
 * page at the top, it hangs 10 px under the field, pointing up. `keepClear` are the boxes the guide's steps of
 * this group work in (the field's own among them): when the place above covers one of them and the place under
 * covers none, the balloon hangs under the field instead.
 */
export function placeBalloon(page: Box, field: Box | null, balloonHeight: number, keepClear: readonly Box[] = []): Placement {
  if (field === null) return { loose: true };
  const fieldLeft = field.left - page.left;
  const fieldTop = field.top - page.top;
  const left = clamp(fieldLeft, 0, Math.max(page.width - BALLOON_WIDTH, 0));
  const tail = clamp(fieldLeft - left + TAIL_INSET, TAIL_MIN, TAIL_MAX);
  const above: Placement = { loose: false, left, top: fieldTop - balloonHeight - GAP, tail, side: 'bottom' };
  const below: Placement = { loose: false, left, top: fieldTop + field.height + GAP, tail, side: 'top' };
  if (above.top < 0) return below;
  const clear = (p: Placement & { loose: false }) => {
    const balloon = { left: page.left + p.left, top: page.top + p.top, width: BALLOON_WIDTH, height: balloonHeight };
    return keepClear.every((b) => !overlaps(balloon, b));
  };
  return clear(above) || !clear(below) ? above : below;
}
