// A small futures journal behind the fake core: the list commands read it, the writes change it. Figures are
// never worked out here: a position's figures are whatever the test put in, as the core would have sent them.
import type { Asset, Exchange, ExchangeBalance, FuturesCashflow, FuturesFill, FuturesPosition, TradingPair } from '../api';
import { asDecimal } from '../decimal';
import { settingsOf } from './fakeApi';
import { asset, fakeCore, pair, venue, type FakeCore } from './fakeCore';

export const BTC = asset(2, 'BTC');
export const USDT = asset(1, 'USDT', { is_stablecoin: true });
export const BNB = asset(3, 'BNB');
export const ETH = asset(4, 'ETH');
export const BTC_USDT = pair(10, BTC, USDT);
export const ETH_USDT = pair(11, ETH, USDT);
export const BINANCE = venue(20, 'Binance');
export const KRAKEN = venue(21, 'Kraken');

export const HOUR = 3_600_000;
export const T0 = Date.UTC(2026, 0, 5, 9, 0);

const d = asDecimal;

export function position(id: number, extra: Partial<FuturesPosition> = {}): FuturesPosition {
  return {
    id,
    uuid: `pos-${id}`,
    pair_id: BTC_USDT.id,
    base_symbol: 'BTC',
    quote_symbol: 'USDT',
    exchange_id: null,
    exchange_name: null,
    direction: 'Long',
    margin_mode: 'CROSS',
    leverage: d('1'),
    settle_asset_id: USDT.id,
    settle_symbol: 'USDT',
    status: 'Open',
    opened_at: T0,
    closed_at: null,
    liquidation_price: null,
    qty_opened: d('0'),
    qty_closed: d('0'),
    qty_open_now: d('0'),
    avg_entry_price: d('0'),
    avg_exit_price: d('0'),
    realized_pnl: d('0'),
    fees_total: d('0'),
    funding_total: d('0'),
    note: null,
    fees_outside_settle: false,
    ...extra,
  };
}

/** The long of the position engine's own example, closed: realised −30.65 after fees 0.15 and funding −0.5. */
export const GOLDEN_LONG = position(1, {
  status: 'Closed',
  closed_at: T0 + 4 * HOUR,
  qty_opened: d('4'),
  qty_closed: d('4'),
  avg_entry_price: d('105'),
  avg_exit_price: d('97.5'),
  realized_pnl: d('-30.65'),
  fees_total: d('0.15'),
  funding_total: d('-0.5'),
  note: 'the worked example',
});

export function fill(id: number, positionId: number, extra: Partial<FuturesFill> = {}): FuturesFill {
  return {
    id,
    uuid: `fill-${id}`,
    position_id: positionId,
    kind: 'Open',
    executed_at: T0,
    quantity: d('1'),
    price: d('100'),
    fee_amount: d('0'),
    fee_asset_id: null,
    fee_symbol: null,
    external_id: null,
    note: null,
    ...extra,
  };
}

export function cashflow(id: number, positionId: number, extra: Partial<FuturesCashflow> = {}): FuturesCashflow {
  return {
    id,
    uuid: `cf-${id}`,
    position_id: positionId,
    kind: 'Funding',
    occurred_at: T0,
    amount: d('-0.5'),
    asset_id: USDT.id,
    asset_symbol: 'USDT',
    note: null,
    ...extra,
  };
}

export interface FuturesJournal {
  assets: Asset[];
  pairs: TradingPair[];
  venues: Exchange[];
  positions: FuturesPosition[];
  fills: FuturesFill[];
  cashflows: FuturesCashflow[];
  margin: ExchangeBalance[];
  lastPrice: [string, number | null] | null;
  defaultVenue: number | null;
}

export function futuresJournal(patch: Partial<FuturesJournal> = {}): FuturesJournal {
  return {
    assets: [BTC, USDT, BNB, ETH],
    pairs: [BTC_USDT, ETH_USDT],
    venues: [BINANCE, KRAKEN],
    positions: [],
    fills: [],
    cashflows: [],
    margin: [],
    lastPrice: null,
    defaultVenue: null,
    ...patch,
  };
}

export function futuresCore(j: FuturesJournal): FakeCore {
  let nextId = 500;
  const find = (id: number) => {
    const p = j.positions.find((x) => x.id === id);
    if (!p) throw { kind: 'not_found', message: `not found: futures position ${id}`, args: [] };
    return p;
  };
  return fakeCore({
    list_pairs: () => j.pairs,
    list_exchanges: () => j.venues,
    list_assets: () => j.assets,
    app_settings: () => settingsOf({ default_venue_futures: j.defaultVenue }),
    set_app_setting: () => null,
    list_notes: () => [],
    save_note: () => 1,
    list_positions: (args) => j.positions.filter((p) => args.status == null || p.status === args.status),
    available_for_asset: () => j.margin,
    similar_positions: () => [],
    create_position: (args) => {
      const n = args.position;
      const p = j.pairs.find((x) => x.id === n.pair_id)!;
      const id = nextId++;
      const settle = j.assets.find((a) => a.id === n.settle_asset_id)!;
      j.positions = [
        position(id, {
          pair_id: p.id,
          base_symbol: p.base.symbol,
          quote_symbol: p.quote.symbol,
          exchange_id: n.exchange_id ?? null,
          exchange_name: j.venues.find((v) => v.id === n.exchange_id)?.name ?? null,
          direction: n.direction,
          leverage: n.leverage,
          settle_asset_id: settle.id,
          settle_symbol: settle.symbol,
          opened_at: n.opened_at,
          note: n.note ?? null,
        }),
        ...j.positions,
      ];
      return id;
    },
    add_fill: (args) => {
      const id = nextId++;
      j.fills = [...j.fills, fill(id, args.fill.position_id, { ...args.fill, fee_amount: args.fill.fee_amount ?? d('0') })];
      return id;
    },
    delete_position: (args) => {
      j.positions = j.positions.filter((p) => p.id !== args.id);
      return null;
    },
    get_position: (args) => find(args.id),
    list_fills: (args) => j.fills.filter((f) => f.position_id === args.positionId),
    list_cashflows: (args) => j.cashflows.filter((c) => c.position_id === args.positionId),
    add_cashflow: (args) => {
      const id = nextId++;
      const a = j.assets.find((x) => x.id === args.cashflow.asset_id)!;
      j.cashflows = [...j.cashflows, cashflow(id, args.cashflow.position_id, { ...args.cashflow, asset_symbol: a.symbol })];
      return id;
    },
    delete_fill: (args) => {
      j.fills = j.fills.filter((f) => f.id !== args.id);
      return null;
    },
    delete_cashflow: (args) => {
      j.cashflows = j.cashflows.filter((c) => c.id !== args.id);
      return null;
    },
    set_position_note: (args) => {
      j.positions = j.positions.map((p) => (p.id === args.id ? { ...p, note: args.note } : p));
      return null;
    },
    mark_liquidated: (args) => {
      j.positions = j.positions.map((p) => (p.id === args.id ? { ...p, status: args.liquidated ? 'Liquidated' : 'Closed' } : p));
      return null;
    },
    value_position: (args) => {
      const p = find(args.id);
      return { position_id: p.id, mark_price: args.markPrice, unrealized_pnl: '0', settle_symbol: p.settle_symbol };
    },
    pair_price: () => j.lastPrice,
    contract_size: () => null,
  });
}
