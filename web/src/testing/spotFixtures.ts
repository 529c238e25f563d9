// Spot trades, their coverage and the averages they make, for page tests: plain records with the core's field names,
// changed per test.
import type { AveragePrices, SpotTrade, TradeCoverage, TradeLinkView } from '../api';
import { asDecimal, subtract } from '../decimal';

/** A fixed moment of the tests' calendar: 15 May 2026, 12:30:20 local time. */
export const NOW = new Date(2026, 4, 15, 12, 30, 20).getTime();

/** A BTC/USDT purchase of 1 at 100, recorded by hand, `id` seconds before NOW. */
export function trade(id: number, patch: Partial<SpotTrade> = {}): SpotTrade {
  return {
    id,
    uuid: `t-${id}`,
    pair_id: 10,
    base_symbol: 'BTC',
    quote_symbol: 'USDT',
    exchange_id: null,
    exchange_name: null,
    side: 'Buy',
    executed_at: NOW - id * 1000,
    quantity: asDecimal('1'),
    price: asDecimal('100'),
    gross_amount: asDecimal('100'),
    fee_amount: asDecimal('0'),
    fee_asset_id: null,
    fee_symbol: null,
    fee_value: null,
    external_id: null,
    note: null,
    recorded_by: 'Hand',
    ...patch,
  };
}

/** Coverage of a trade: `matched` of it matched through the links given. */
export function coverageOf(t: SpotTrade, matched = '0', links: TradeLinkView[] = [], percent = '0'): TradeCoverage {
  return {
    trade_id: t.id,
    side: t.side,
    quantity: t.quantity,
    matched_qty: asDecimal(matched),
    remaining_qty: subtract(t.quantity, matched)!,
    percent: asDecimal(percent),
    gross_pnl: asDecimal('0'),
    fee_quote: asDecimal('0'),
    net_pnl: asDecimal('0'),
    fees_outside_quote: false,
    links,
  };
}

/** A link of a trade to `counterpart`, seen from the trade. */
export function linkTo(linkId: number, counterpart: SpotTrade, matched: string): TradeLinkView {
  return {
    link_id: linkId,
    counterpart_id: counterpart.id,
    counterpart_side: counterpart.side,
    counterpart_at: counterpart.executed_at,
    counterpart_price: counterpart.price,
    matched_qty: asDecimal(matched),
    counterpart_closes: false,
    gross_pnl: asDecimal('0'),
    fee_quote: asDecimal('0'),
    net_pnl: asDecimal('0'),
    fees_outside_quote: false,
  };
}

/** The averages of 2 ETH bought at 80 against USD, none sold yet. */
export function averagesOf(patch: Partial<AveragePrices> = {}): AveragePrices {
  return {
    asset_id: 1,
    symbol: 'ETH',
    quote_asset_id: 2,
    quote_symbol: 'USD',
    quantity_bought: asDecimal('2'),
    quantity_sold: asDecimal('0'),
    avg_buy_price: asDecimal('80'),
    avg_sell_price: null,
    net_quantity: asDecimal('2'),
    realized_pnl_quote: asDecimal('0'),
    remaining_quantity: asDecimal('2'),
    remaining_cost: asDecimal('160'),
    avg_remaining_price: asDecimal('80'),
    uncovered_quantity: asDecimal('0'),
    uncovered_proceeds_quote: asDecimal('0'),
    fees_quote: asDecimal('0'),
    unpriced_fee_trades: 0,
    ...patch,
  };
}
