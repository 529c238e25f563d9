// A small spot journal behind the fake core: the list commands read it, the writes change it, and the checks
// answer from it. Coverage answers every trade as unmatched and FIFO proposes nothing; the selection tally never
// answers unless a test says what it is.
import type { Asset, ExchangeBalance, Exchange, FeeGap, SpotTrade, TradeQuery, TradingPair } from '../api';
import { asDecimal, multiply } from '../decimal';
import { settingsOf } from './fakeApi';
import { asset, fakeCore, pair, venue, type FakeCore } from './fakeCore';
import { coverageOf, trade } from './spotFixtures';

export const USDT = asset(1, 'USDT', { is_stablecoin: true });
export const BTC = asset(2, 'BTC');
export const BNB = asset(3, 'BNB');
export const ETH = asset(4, 'ETH');
export const BTC_USDT = pair(10, BTC, USDT);
export const ETH_USDT = pair(11, ETH, USDT);
export const BINANCE = venue(20, 'Binance');
export const KRAKEN = venue(21, 'Kraken');

export interface SpotJournal {
  assets: Asset[];
  pairs: TradingPair[];
  venues: Exchange[];
  trades: SpotTrade[];
  onHand: ExchangeBalance[];
  lastPrice: [string, number | null] | null;
  gaps: FeeGap[];
  defaultVenue: number | null;
}

export function spotJournal(patch: Partial<SpotJournal> = {}): SpotJournal {
  return {
    assets: [USDT, BTC, BNB, ETH],
    pairs: [BTC_USDT, ETH_USDT],
    venues: [BINANCE, KRAKEN],
    trades: [],
    onHand: [],
    lastPrice: null,
    gaps: [],
    defaultVenue: null,
    ...patch,
  };
}

/** The trades of a query's page, newest first, as the core pages them. */
export function pageOf(all: readonly SpotTrade[], q: TradeQuery): { trades: SpotTrade[]; more: boolean } {
  const sorted = all
    .filter((t) => q.pair_id == null || t.pair_id === q.pair_id)
    .filter((t) => q.exchange_id == null || t.exchange_id === q.exchange_id)
    .filter((t) => q.from == null || t.executed_at >= q.from)
    .filter((t) => q.to == null || t.executed_at <= q.to)
    .sort((a, b) => b.executed_at - a.executed_at || b.id - a.id);
  const after = q.before
    ? sorted.filter((t) => t.executed_at < q.before!.executed_at || (t.executed_at === q.before!.executed_at && t.id < q.before!.id))
    : sorted;
  const limit = q.limit ?? 100;
  return { trades: after.slice(0, limit), more: after.length > limit };
}

export function spotCore(j: SpotJournal): FakeCore {
  let nextId = 1000;
  const stored = (args: Record<string, any>, id: number, old?: SpotTrade): SpotTrade => {
    const n = args.trade;
    const p = j.pairs.find((x) => x.id === n.pair_id)!;
    const fee = j.assets.find((a) => a.id === n.fee_asset_id);
    return trade(id, {
      ...old,
      pair_id: p.id,
      base_symbol: p.base.symbol,
      quote_symbol: p.quote.symbol,
      exchange_id: n.exchange_id ?? null,
      exchange_name: j.venues.find((v) => v.id === n.exchange_id)?.name ?? null,
      side: n.side,
      executed_at: n.executed_at,
      quantity: n.quantity,
      price: n.price,
      gross_amount: n.gross_amount ?? multiply(n.quantity, n.price)!,
      fee_amount: n.fee_amount ?? asDecimal('0'),
      fee_asset_id: n.fee_asset_id ?? null,
      fee_symbol: fee?.symbol ?? null,
      fee_value: n.fee_value ?? null,
      note: n.note ?? null,
    });
  };
  return fakeCore({
    list_pairs: () => j.pairs,
    list_exchanges: () => j.venues,
    list_assets: () => j.assets,
    app_settings: () => settingsOf({ default_venue_spot: j.defaultVenue }),
    set_app_setting: () => null,
    list_notes: () => [],
    save_note: () => 1,
    list_spot_trades: (args) => pageOf(j.trades, args.query),
    available_for_pair: () => j.onHand,
    pair_price: () => j.lastPrice,
    preview_spot_trade: () => [],
    similar_spot_trades: () => [],
    create_spot_trade: (args) => {
      const id = nextId++;
      j.trades = [...j.trades, stored(args, id)];
      return id;
    },
    update_spot_trade: (args) => {
      j.trades = j.trades.map((t) => (t.id === args.id ? stored(args, t.id, t) : t));
      return null;
    },
    delete_spot_trade: (args) => {
      j.trades = j.trades.filter((t) => t.id !== args.id);
      return null;
    },
    trades_coverage: (args) => args.tradeIds.map((id: number) => coverageOf(j.trades.find((t) => t.id === id) ?? trade(id))),
    selection_summary: () => new Promise(() => {}),
    fifo_plan: () => [],
    fee_gaps: () => j.gaps,
    fee_gap_count: () => j.gaps.length,
    fee_price_cooldown: () => 0,
  });
}
