// The records that cross the command boundary, with the core's snake_case field names. Amounts are `Decimal`
// text exactly as the core sent it; ids, counts and moments (Unix milliseconds, UTC) are numbers; a field the
// core may leave empty is marked `| null` and is never shown or summed as zero.
import type { Decimal } from './decimal';

export type { Decimal };

// ---------------------------------------------------------------------------------------------------------
// Failures

export type ApiErrorKind =
  | 'database'
  | 'validation'
  | 'not_found'
  | 'bad_password'
  | 'network'
  | 'io'
  | 'too_soon'
  | 'in_use';

/** The core's error record. `args` is always sent, but a page must not rely on it. */
export interface ApiError {
  args?: string[];
  kind: ApiErrorKind;
  message: string;
}

/** Who wrote a record: typed in, or read from an import file; null for rows older than the mark. */
export type RecordedBy = 'Hand' | 'Import';

// ---------------------------------------------------------------------------------------------------------
// Encrypted store, settings and notes

export interface UnlockOutcome {
  converted: boolean;
}

export interface KeyStatus {
  has_key_file: boolean;
  has_recovery: boolean;
  hint: string | null;
}

export interface StorageLocation {
  database_path: string;
  backup_root: string;
  backup_root_is_default: boolean;
  backup_root_synced: boolean;
  encrypted: boolean;
  schema_version: number;
  schema_expected: number;
}

export interface ClearedRecords {
  records: number;
  assets_kept: number;
  pairs_kept: number;
  venues_kept: number;
  backup_path: string | null;
}

/** Note levels in the order notes are shown. */
export const IMPORTANCE = ['VeryImportant', 'Important', 'Todo', 'Normal'] as const;
export type Importance = (typeof IMPORTANCE)[number];

export interface Note {
  id: number;
  importance: Importance;
  asset_id: number | null;
  pair_id: number | null;
  subject: string;
  body: string;
  created_at: number;
  updated_at: number;
}

/** Why a backup was taken, as written in its folder's name. */
export type BackupKind = 'startup' | 'entry' | 'manual' | 'pre-restore' | 'pre-clear' | 'pre-import';

export interface ExportedFile {
  name: string;
  rows: number;
}

export interface BackupOutcome {
  path: string;
  database_bytes: number;
  files: ExportedFile[];
  pruned: string[];
}

export interface BackupEntry {
  path: string;
  kind: string;
  taken_at: number;
  database_bytes: number;
  restorable: boolean;
}

export interface RestoreOutcome {
  restored_from: string;
  previous_state: string;
}

export interface PriceSourceChoice {
  id: string;
  quote_currency: string;
  enabled: boolean;
  accepts_key: boolean;
  has_key: boolean;
}

export interface AppSettings {
  language: string;
  theme: string;
  backup_on_start: boolean;
  backup_after_entry: boolean;
  backup_keep: number;
  refresh_on_start: boolean;
  update_check: boolean | null;
  price_sources: PriceSourceChoice[];
  calc_steps: string[];
  calc_solid: number;
  calc_blur: number;
  lock_after: number;
  default_venue_spot: number | null;
  default_venue_futures: number | null;
  assets_tour_seen: boolean;
}

export interface Look {
  language: string;
  theme: string;
}

// ---------------------------------------------------------------------------------------------------------
// Assets, venues and ledger

export type AssetKind = 'Crypto' | 'Fiat';

export interface Asset {
  id: number;
  uuid: string;
  symbol: string;
  name: string | null;
  kind: AssetKind;
  is_stablecoin: boolean;
  pegged_to_id: number | null;
  precision: number;
  coingecko_id: string | null;
  is_archived: boolean;
  /** The logo as a `data:` address. */
  icon: string | null;
}

export interface NewAsset {
  symbol: string;
  name?: string | null;
  kind: AssetKind;
  is_stablecoin: boolean;
  pegged_to_id?: number | null;
  precision?: number | null;
  coingecko_id?: string | null;
}

export interface TradingPair {
  id: number;
  uuid: string;
  base: Asset;
  quote: Asset;
  is_archived: boolean;
  uses: number;
}

export interface Exchange {
  id: number;
  uuid: string;
  name: string;
  /** One of the venue kinds ("CEX" …); anything else reads as "OTHER". */
  kind: string;
  is_archived: boolean;
}

export interface Holding {
  asset_id: number;
  symbol: string;
  kind: AssetKind;
  is_stablecoin: boolean;
  quantity: Decimal;
  last_movement_at: number | null;
  icon: string | null;
}

export interface ExchangeBalance {
  exchange_id: number | null;
  exchange_name: string | null;
  exchange_kind: string | null;
  asset_id: number;
  asset_symbol: string;
  quantity: Decimal;
}

export interface IconOutcome {
  fetched: number;
  missing: string[];
}

export interface CoinMatch {
  id: string;
  symbol: string;
  name: string;
  rank: number | null;
}

export interface CoinLinked {
  symbol: string;
  coingecko_id: string;
  name: string;
}

export interface CoinLinks {
  linked: CoinLinked[];
  unlinked: string[];
  failure: string | null;
}

export interface BalanceDifference {
  asset_symbol: string;
  journal: Decimal;
  /** Exactly as the venue stated it; null when it never named the asset (not the same as zero). */
  stated: string | null;
  difference: Decimal;
  agrees: boolean;
}

export interface ExchangeCheck {
  checked_at: number | null;
  lines: BalanceDifference[];
}

export interface ExchangeCheckOutcome {
  check: ExchangeCheck;
  unreadable: string[];
  unknown: string[];
}

export interface AssetMoment {
  asset_id: number;
  symbol: string;
  first_at: number;
}

// ---------------------------------------------------------------------------------------------------------
// Spot trades

export type Side = 'Buy' | 'Sell';

export interface SpotTrade {
  id: number;
  uuid: string;
  pair_id: number;
  base_symbol: string;
  quote_symbol: string;
  exchange_id: number | null;
  exchange_name: string | null;
  side: Side;
  executed_at: number;
  quantity: Decimal;
  price: Decimal;
  gross_amount: Decimal;
  fee_amount: Decimal;
  fee_asset_id: number | null;
  fee_symbol: string | null;
  fee_value: Decimal | null;
  external_id: string | null;
  note: string | null;
  recorded_by: RecordedBy | null;
}

export interface NewSpotTrade {
  pair_id: number;
  exchange_id?: number | null;
  side: Side;
  executed_at: number;
  quantity: Decimal;
  price: Decimal;
  gross_amount?: Decimal | null;
  fee_amount?: Decimal | null;
  fee_asset_id?: number | null;
  fee_value?: Decimal | null;
  external_id?: string | null;
  note?: string | null;
}

export interface NewTradeLink {
  buy_trade_id: number;
  sell_trade_id: number;
  matched_qty: Decimal;
  note?: string | null;
}

export type CoverageState = 'All' | 'Open' | 'Partly' | 'Closed' | 'Unfinished';

export interface TradeCursor {
  executed_at: number;
  id: number;
}

export interface TradeQuery {
  pair_id?: number | null;
  exchange_id?: number | null;
  from?: number | null;
  to?: number | null;
  coverage?: CoverageState;
  before?: TradeCursor | null;
  limit?: number | null;
}

export interface TradePage {
  trades: SpotTrade[];
  more: boolean;
}

export interface Overdraw {
  asset_id: number;
  symbol: string;
  available: Decimal;
  required: Decimal;
  short_by: Decimal;
  exchange_name: string | null;
}

export interface FeeGap {
  trade_id: number;
  executed_at: number;
  base_symbol: string;
  quote_symbol: string;
  fee_amount: Decimal;
  fee_symbol: string;
  fee_asset_id: number;
  quote_is_usd_like: boolean;
  suggested: Decimal | null;
  unit_price: Decimal | null;
  source: 'trade' | 'price' | null;
  source_at: number | null;
}

export interface SimDraft {
  pair_id: number;
  exchange_id?: number | null;
  side: Side;
  executed_at: number;
  quantity: Decimal;
  price: Decimal;
  gross_amount?: Decimal | null;
  fee_amount?: Decimal | null;
  fee_asset_id?: number | null;
  fee_value?: Decimal | null;
  editing?: number | null;
  target_price?: Decimal | null;
  stop_price?: Decimal | null;
}

export interface SimVenue {
  exchange_id: number | null;
  exchange_name: string | null;
  quantity: Decimal;
}

export interface Simulation {
  base_symbol: string;
  quote_symbol: string;
  gross: Decimal;
  fee_in_quote: Decimal | null;
  fee_unconverted: string | null;
  net: Decimal;
  spend_symbol: string;
  needed: Decimal;
  available_total: Decimal;
  available_here: Decimal | null;
  venues: SimVenue[];
  shortfall: Decimal | null;
  position_before: Decimal;
  avg_before: Decimal | null;
  position_after: Decimal;
  avg_after: Decimal | null;
  break_even: Decimal | null;
  realized: Decimal | null;
  uncovered: Decimal | null;
  share_after: Decimal | null;
  move_10: Decimal | null;
  target_profit: Decimal | null;
  target_move: Decimal | null;
  stop_loss: Decimal | null;
  stop_move: Decimal | null;
  risk_reward: Decimal | null;
  risk_share: Decimal | null;
}

// ---------------------------------------------------------------------------------------------------------
// Transfers and movements

export type TransferKind = 'Deposit' | 'Withdrawal' | 'Internal' | 'Airdrop' | 'Reward' | 'Adjustment' | 'Opening';

export interface Transfer {
  id: number;
  uuid: string;
  kind: TransferKind;
  occurred_at: number;
  asset_id: number;
  asset_symbol: string;
  amount: Decimal;
  from_exchange_id: number | null;
  from_exchange_name: string | null;
  to_exchange_id: number | null;
  to_exchange_name: string | null;
  fee_amount: Decimal;
  fee_asset_id: number | null;
  fee_symbol: string | null;
  cost_basis_price: Decimal | null;
  cost_basis_asset_id: number | null;
  cost_basis_symbol: string | null;
  note: string | null;
  recorded_by: RecordedBy | null;
  cost_basis_by: RecordedBy | null;
}

export interface NewTransfer {
  kind: TransferKind;
  occurred_at: number;
  asset_id: number;
  amount: Decimal;
  from_exchange_id?: number | null;
  to_exchange_id?: number | null;
  fee_amount?: Decimal | null;
  fee_asset_id?: number | null;
  cost_basis_price?: Decimal | null;
  cost_basis_asset_id?: number | null;
  external_id?: string | null;
  note?: string | null;
}

export interface UncoveredArrival {
  transfer_id: number | null;
  kind: TransferKind | null;
  occurred_at: number | null;
  venue: string | null;
  amount: Decimal | null;
  attributed_quantity: Decimal;
  attributed_proceeds: Decimal;
  recorded_by: RecordedBy | null;
}

export interface StateCostBasis {
  transfer_id: number;
  price: Decimal;
  quote_asset_id: number;
}

export interface ProposedTransferPair {
  withdrawal_id: number;
  deposit_id: number;
  asset_symbol: string;
  left_at: number;
  arrived_at: number;
  amount_out: Decimal;
  amount_in: Decimal;
  difference: Decimal;
  from_exchange_name: string | null;
  to_exchange_name: string | null;
}

export interface LinkedTransfers {
  id: number;
  withdrawal_id: number;
  deposit_id: number;
  asset_symbol: string;
  left_at: number;
  arrived_at: number;
  amount_out: Decimal;
  amount_in: Decimal;
  from_exchange_name: string | null;
  to_exchange_name: string | null;
}

// ---------------------------------------------------------------------------------------------------------
// Futures positions

export type Direction = 'Long' | 'Short';
export type PositionStatus = 'Open' | 'Closed' | 'Liquidated';
export type FillKind = 'Open' | 'Close';
export type CashflowKind = 'Funding' | 'Fee' | 'MarginAdd' | 'MarginRemove' | 'Adjustment';
/** Margin modes travel in their stored form. */
export type MarginMode = 'CROSS' | 'ISOLATED';

export interface FuturesPosition {
  id: number;
  uuid: string;
  pair_id: number;
  base_symbol: string;
  quote_symbol: string;
  exchange_id: number | null;
  exchange_name: string | null;
  direction: Direction;
  margin_mode: string;
  leverage: Decimal;
  settle_asset_id: number;
  settle_symbol: string;
  status: PositionStatus;
  opened_at: number;
  closed_at: number | null;
  liquidation_price: string | null;
  qty_opened: Decimal;
  qty_closed: Decimal;
  qty_open_now: Decimal;
  avg_entry_price: Decimal;
  avg_exit_price: Decimal;
  realized_pnl: Decimal;
  fees_total: Decimal;
  funding_total: Decimal;
  note: string | null;
  fees_outside_settle: boolean;
}

export interface NewFuturesPosition {
  pair_id: number;
  exchange_id?: number | null;
  direction: Direction;
  margin_mode?: MarginMode | null;
  leverage?: Decimal | null;
  settle_asset_id: number;
  opened_at: number;
  liquidation_price?: Decimal | null;
  note?: string | null;
}

export interface FuturesFill {
  id: number;
  uuid: string;
  position_id: number;
  kind: FillKind;
  executed_at: number;
  quantity: Decimal;
  price: Decimal;
  fee_amount: Decimal;
  fee_asset_id: number | null;
  fee_symbol: string | null;
  external_id: string | null;
  note: string | null;
}

export interface NewFuturesFill {
  position_id: number;
  kind: FillKind;
  executed_at: number;
  quantity: Decimal;
  price: Decimal;
  fee_amount?: Decimal | null;
  fee_asset_id?: number | null;
  external_id?: string | null;
  note?: string | null;
}

export interface FuturesCashflow {
  id: number;
  uuid: string;
  position_id: number;
  kind: CashflowKind;
  occurred_at: number;
  amount: Decimal;
  asset_id: number;
  asset_symbol: string;
  note: string | null;
}

export interface NewFuturesCashflow {
  position_id: number;
  kind: CashflowKind;
  occurred_at: number;
  amount: Decimal;
  asset_id: number;
  note?: string | null;
}

export interface PositionValuation {
  position_id: number;
  mark_price: Decimal;
  unrealized_pnl: Decimal;
  settle_symbol: string;
}

export interface RiskDraft {
  risk: Decimal;
  entry: Decimal;
  stop: Decimal;
  long: boolean;
  leverage?: Decimal | null;
  fee_rate?: Decimal | null;
}

export interface RiskPlan {
  quantity: Decimal;
  notional: Decimal;
  margin: Decimal | null;
  loss_at_stop: Decimal;
  fees: Decimal | null;
  stop_distance: Decimal;
  liquidation_before_stop: boolean;
}

// ---------------------------------------------------------------------------------------------------------
// Prices, rates and valuation

export interface UnrealizedPnl {
  asset_id: number;
  symbol: string;
  quote_asset_id: number;
  quote_symbol: string;
  quantity: Decimal;
  avg_cost: Decimal;
  cost_value: Decimal;
  current_price: Decimal | null;
  market_value: Decimal | null;
  pnl: Decimal | null;
  pnl_percent: Decimal | null;
  priced_at: number | null;
}

export interface AssetValuation {
  asset_id: number;
  symbol: string;
  kind: AssetKind;
  quantity: Decimal;
  price: Decimal | null;
  value: Decimal | null;
  icon: string | null;
  priced_at: number | null;
  assumed_peg: boolean;
  priced_by: string | null;
  quoted_in: string | null;
}

export interface PortfolioValuation {
  fiat_asset_id: number;
  fiat_symbol: string;
  total: Decimal;
  priced_at: number | null;
  last_sync: number | null;
  unpriced: string[];
  assumed_pegs: boolean;
  rows: AssetValuation[];
  fx_rate: Decimal | null;
  fx_date: string | null;
}

export interface RefreshOutcome {
  prices_updated: number;
  fiat_rates_updated: number;
  at: number;
  skipped: string[];
  unavailable: string[];
}

/** One asset's balance as the ledger moved it: written only at the moments the asset had a row. */
export interface AllocationSeries {
  /** Indices into `AllocationHistory.times`, ascending. */
  moments: number[];
  /** The running balance after each of those moments. */
  quantities: Decimal[];
}

/**
 * Every ledger moment and each asset's balance changes. An asset's quantity at a moment is the one written at
 * its latest moment not after it, "0" before its first: the answer's size follows the ledger, not moments ×
 * assets.
 */
export interface AllocationHistory {
  symbols: string[];
  /** Every distinct ledger moment, oldest first. */
  times: number[];
  /** Aligned with `symbols`. */
  series: AllocationSeries[];
}

export interface PeakPoint {
  quantity: Decimal;
  at: number;
}

export interface Rise {
  from_quantity: Decimal;
  to_quantity: Decimal;
  started_at: number;
  ended_at: number;
  gained: Decimal;
  traded: Decimal;
  received: Decimal;
  other: Decimal;
  organic_percent: Decimal;
  set_record: boolean;
}

export interface AssetPeaks {
  asset_id: number;
  symbol: string;
  current_quantity: Decimal;
  records: PeakPoint[];
  top: PeakPoint | null;
  rises: Rise[];
}

export interface ValuePoint {
  ts: number;
  total: Decimal;
  assets: number;
}

export interface DayPrice {
  price: Decimal;
  on: number;
}

export interface InvestedFill {
  rate_days: number;
  rate_days_left: number;
  coin: string | null;
  prices: number;
  coins_left: number;
  coin_error: string | null;
}

export interface FeeProposal {
  trade_id: number;
  value: Decimal;
  priced_on: number;
}

export interface PricedFees {
  symbol: string;
  proposals: FeeProposal[];
  unanswered: number;
  other_coins: number;
}

// ---------------------------------------------------------------------------------------------------------
// Analysis and reports

export interface TradeLinkView {
  link_id: number;
  counterpart_id: number;
  counterpart_side: Side;
  counterpart_at: number;
  counterpart_price: Decimal;
  matched_qty: Decimal;
  counterpart_closes: boolean;
  gross_pnl: Decimal;
  fee_quote: Decimal;
  net_pnl: Decimal;
  fees_outside_quote: boolean;
}

export interface TradeCoverage {
  trade_id: number;
  side: Side;
  quantity: Decimal;
  matched_qty: Decimal;
  remaining_qty: Decimal;
  percent: Decimal;
  gross_pnl: Decimal;
  fee_quote: Decimal;
  net_pnl: Decimal;
  fees_outside_quote: boolean;
  links: TradeLinkView[];
}

export interface MatchedRealized {
  asset_id: number;
  asset_symbol: string;
  gross_pnl: Decimal;
  fee_quote: Decimal;
  net_pnl: Decimal;
  matches: number;
  fees_outside_quote: boolean;
  unmatched_trades: number;
}

export interface ProposedLink {
  buy_trade_id: number;
  sell_trade_id: number;
  matched_qty: Decimal;
  buy_at: number;
  sell_at: number;
  buy_price: Decimal;
  sell_price: Decimal;
  base_symbol: string;
  quote_symbol: string;
  gross_pnl: Decimal;
}

export interface AveragePrices {
  asset_id: number;
  symbol: string;
  quote_asset_id: number;
  quote_symbol: string;
  quantity_bought: Decimal;
  quantity_sold: Decimal;
  avg_buy_price: Decimal | null;
  avg_sell_price: Decimal | null;
  net_quantity: Decimal;
  realized_pnl_quote: Decimal;
  remaining_quantity: Decimal;
  remaining_cost: Decimal;
  avg_remaining_price: Decimal | null;
  uncovered_quantity: Decimal;
  uncovered_proceeds_quote: Decimal;
  fees_quote: Decimal;
  unpriced_fee_trades: number;
}

export interface ConsolidatedPnl {
  asset_id: number;
  asset_symbol: string;
  spot_realized: Decimal;
  futures_realized: Decimal;
  futures_fees: Decimal;
  futures_funding: Decimal;
  spot_fees: Decimal;
  spot_unpriced_fee_trades: number;
  total: Decimal;
}

export interface HypotheticalTrade {
  side: Side;
  quantity: Decimal;
  price: Decimal;
}

export interface SelectionSummary {
  base_symbol: string;
  quote_symbol: string;
  entries: number;
  bought_quantity: Decimal;
  bought_cost: Decimal;
  avg_buy: Decimal | null;
  sold_quantity: Decimal;
  sold_proceeds: Decimal;
  avg_sell: Decimal | null;
  remaining_quantity: Decimal;
  remaining_cost: Decimal;
  avg_remaining: Decimal | null;
  realized: Decimal | null;
  estimated: string[];
}

/** An observation as a code with its values; the catalogue turns it into a sentence. */
export interface Insight {
  code: string;
  values: string[];
}

export type TargetReason = 'nothingHeld' | 'alreadyThere' | 'priceTooHigh' | 'priceTooLow' | 'impossible';

export interface TargetAverage {
  held: Decimal;
  cost: Decimal;
  current_average: Decimal | null;
  target: Decimal;
  at_price: Decimal;
  quantity: Decimal | null;
  outlay: Decimal | null;
  reason: TargetReason | null;
}

export interface FeeLine {
  asset_symbol: string;
  /** What was charged: "spot", "futures", "futuresOther", "transfer" or "other". */
  paid_on: string;
  exchange_name: string | null;
  charges: number;
  total: Decimal;
}

export interface FundingLine {
  pair: string;
  exchange_name: string | null;
  asset_symbol: string;
  intervals: number;
  paid: Decimal;
  received: Decimal;
  net: Decimal;
}

export interface StatementLine {
  /** The ledger entry kind as stored ("TRANSFER_IN" …). */
  kind: string;
  movements: number;
  in: Decimal;
  out: Decimal;
}

export interface StatementAsset {
  asset_id: number;
  symbol: string;
  opening: Decimal;
  closing: Decimal;
  lines: StatementLine[];
}

export interface OutcomeLine {
  kind: 'spot' | 'futures';
  asset_symbol: string;
  won: number;
  lost: number;
  even: number;
  won_total: Decimal;
  lost_total: Decimal;
  best: Decimal;
  worst: Decimal;
}

export interface ExportOutcome {
  path: string;
  rows: number;
  totals: { currency: string; total: Decimal }[];
}

export interface Leftover {
  symbol: string;
  quantity: Decimal;
}

export interface MissingMove {
  transfer_id: number;
  kind: TransferKind;
  asset_id: number;
  symbol: string;
  occurred_at: number;
  needs: 'price' | 'rate';
}

export interface MoveRow {
  transfer_id: number;
  kind: TransferKind;
  asset_id: number;
  symbol: string;
  occurred_at: number;
  amount: Decimal;
  venue: string | null;
  unit_value: Decimal | null;
  value: Decimal | null;
  source: string;
}

/** The figures `invested_summary` and `invested_totals` both answer. */
export interface InvestedFigures {
  fiat_asset_id: number;
  fiat_symbol: string;
  opening: Decimal;
  deposited: Decimal;
  withdrawn: Decimal;
  base: Decimal;
  value_now: Decimal;
  value_complete: boolean;
  difference: Decimal | null;
  percent: Decimal | null;
  movements: number;
}

export interface InvestedSummary extends InvestedFigures {
  missing: MissingMove[];
  at_today_rate: number;
  rows: MoveRow[];
}

/** `invested_totals`: the figures of InvestedSummary without its rows. */
export interface InvestedTotals extends InvestedFigures {
  /** How many movements could not be valued, and their distinct symbols in movement order. */
  missing: number;
  missing_symbols: string[];
  at_today_rate: number;
  /** The oldest movement's moment. */
  first_at: number | null;
}

export interface Cycle {
  pair_id: number;
  base_symbol: string;
  quote_symbol: string;
  bought_at: number;
  sold_at: number;
  quantity: Decimal;
  buy_price: Decimal;
  sell_price: Decimal;
  net: Decimal;
  net_pct: Decimal;
  days: Decimal;
  met: boolean;
}

export interface CycleReport {
  step: Decimal;
  cycles: Cycle[];
  completed: number;
  met: number;
  avg_pct: Decimal | null;
  avg_days: Decimal | null;
  per_month: Decimal | null;
  met_per_month: Decimal | null;
  span_days: number;
  still_open: Leftover[];
  fees_uncounted: number;
}

export interface UnboughtSale {
  trade_id: number;
  executed_at: number;
  price: Decimal;
  remaining_quantity: Decimal;
}

// ---------------------------------------------------------------------------------------------------------
// Import

export interface ImportProblem {
  line: number;
  reason: string;
}

export interface Resembling {
  line: number;
  base_symbol: string;
  quote_symbol: string;
  side: Side;
  incoming_at: number;
  incoming_quantity: string;
  incoming_price: string;
  recorded_at: number;
  recorded_quantity: Decimal;
  recorded_price: Decimal;
  recorded_has_fee: boolean;
  recorded_by_hand: boolean;
  slices: number;
  together_quantity: string;
  together_price: string;
}

export interface BalanceAfter {
  symbol: string;
  before: Decimal;
  after: Decimal;
}

export interface TypedClash {
  line: number;
  asset_symbol: string;
  amount: Decimal;
  incoming_at: number;
  recorded_at: number;
  recorded_id: number;
}

export interface FeeTotal {
  symbol: string;
  amount: Decimal;
  rows: number;
}

export interface ImportPreview {
  rows: number;
  ready: number;
  duplicates: number;
  new_assets: string[];
  new_pairs: string[];
  resembling: Resembling[];
  balances_after: BalanceAfter[];
  balances_after_skipping: BalanceAfter[];
  typed_twins: number;
  problems: ImportProblem[];
  typed_clashes: TypedClash[];
  fees_in_moved_coin: FeeTotal[];
  /** `new_assets` when the typed twins are left out (`skipTyped`): a twin left out creates none of its coins. */
  new_assets_skipping: string[];
  /** `new_assets` when the rows clashing with a typed movement are written too (`acceptTyped`). */
  new_assets_accepting: string[];
}

export interface ImportInspection {
  path: string;
  file_name: string;
  offset_minutes: number;
  offset_from_name: boolean;
  preview: ImportPreview;
}

export interface ImportOutcome {
  imported: number;
  duplicates: number;
  skipped: number;
  created_assets: string[];
}

export const COLUMN_ROLES = [
  'Ignore',
  'Time',
  'Pair',
  'Base',
  'Quote',
  'Side',
  'Price',
  'Quantity',
  'Gross',
  'Fee',
  'FeeAsset',
  'ExternalId',
  'Asset',
  'Status',
  'ClosedAt',
  'ExitPrice',
  'RealizedPnl',
  'MarginMode',
  'FlowType',
  'Paid',
  'PaidAsset',
] as const;
export type ColumnRole = (typeof COLUMN_ROLES)[number];

export type ValueShape = 'Plain' | 'NumberAndSymbol';

/** How a file writes its times: a strftime-style pattern, or whole Unix seconds or milliseconds. */
export type TimeFormat = { Pattern: string } | 'EpochSeconds' | 'EpochMillis';

export const FILE_KINDS = ['Trades', 'Deposits', 'Withdrawals', 'Positions', 'Funding'] as const;
export type FileKind = (typeof FILE_KINDS)[number];

export interface Mapping {
  kind: FileKind;
  roles: ColumnRole[];
  shapes: ValueShape[];
  time_format: TimeFormat;
  offset_minutes: number;
}

export interface MapperNote {
  code: string;
  values: string[];
}

export interface Sniffed {
  recognised: string | null;
  headers: string[];
  samples: string[][];
  guess: Mapping;
  notes: MapperNote[];
}

export interface SavedMapping {
  id: number;
  name: string;
  exchange_id: number | null;
  mapping: Mapping;
  updated_at: number;
}
