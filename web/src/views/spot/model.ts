// The Spot tab's rules without the screen: how the trade form settles its figures, what it checks and sends,
// which window and coverage the list asks for, when a selection can be matched and what its tally says. Every
// figure is exact decimal text; nothing here asks the core anything.
import type {
  Asset,
  CoverageState,
  Exchange,
  ExchangeBalance,
  NewSpotTrade,
  SelectionSummary,
  Side,
  SimDraft,
  SpotTrade,
  TradeCoverage,
  TradeQuery,
  TradingPair,
} from '../../api';
import {
  canonical,
  compare,
  divide,
  isNonNegative,
  isPositive,
  isZero,
  beyondLimit,
  multiply,
  smaller,
  subtract,
  sum,
  type Decimal,
} from '../../decimal';
import { dateProblem, digitsProblems, productProblems, type Problem, type Product } from '../../components/EntryForm';
import { fromLocalInput, toLocalInput } from '../../format';
import type { TranslationKey } from '../../i18n';
import { bounds, type Period } from '../../period';

/** Trades per page of the list. */
export const PAGE_SIZE = 100;
/** Quiet time after the last change before the overdraw and look-alike questions go out. */
export const CHECK_DELAY_MS = 250;
/** What a custom window's end box covers beyond the minute it names. */
export const MINUTE_TAIL_MS = 59_999;

/** The shares of the available amount a chip puts into the form. */
export const FRACTIONS: readonly { share: string; label: string }[] = [
  { share: '0.25', label: '25%' },
  { share: '0.5', label: '50%' },
  { share: '0.75', label: '75%' },
  { share: '1', label: 'MAX' },
];

// ---------------------------------------------------------------------------------------------------------
// The list's filters

export const COVERAGE_CHIPS = ['all', 'unfinished', 'open', 'partly', 'closed'] as const;
export type CoverageChip = (typeof COVERAGE_CHIPS)[number];

const COVERAGE_STATE: Readonly<Record<CoverageChip, CoverageState>> = {
  all: 'All',
  unfinished: 'Unfinished',
  open: 'Open',
  partly: 'Partly',
  closed: 'Closed',
};

/** The catalogue key of a coverage chip's label. */
export function coverageLabelKey(chip: CoverageChip): TranslationKey {
  return `spot.show.${chip}`;
}

/** How the list is narrowed. Kept by the shell across tab changes, never stored. */
export interface SpotFilters {
  /** Pair id as text; empty for every pair. */
  pair: string;
  /** Venue id as text; empty for every venue. */
  venue: string;
  coverage: CoverageChip;
  period: Period;
  /** Local date-time box texts, read only with the custom period. */
  from: string;
  to: string;
}

export const NO_FILTERS: SpotFilters = { pair: '', venue: '', coverage: 'all', period: 'all', from: '', to: '' };

export function isNarrowed(f: SpotFilters): boolean {
  return f.pair !== '' || f.venue !== '' || f.coverage !== 'all' || f.period !== 'all';
}

/** Choosing a period; the custom one fills empty boxes with 1 January of this year, 00:00, and now. */
export function withPeriod(f: SpotFilters, period: Period, now: number): SpotFilters {
  if (period !== 'custom') return { ...f, period };
  const year = new Date(now).getFullYear();
  return {
    ...f,
    period,
    from: f.from === '' ? toLocalInput(new Date(year, 0, 1).getTime()) : f.from,
    to: f.to === '' ? toLocalInput(now) : f.to,
  };
}

export function idIn(records: readonly { id: number }[], value: string): number | null {
  return value === '' ? null : (records.find((r) => String(r.id) === value)?.id ?? null);
}

/**
 * The one query behind every page of the list. A custom end box names a minute, and the whole of that minute
 * is inside: "now" written into the box must not leave out a trade recorded seconds ago.
 */
export function listQuery(
  f: SpotFilters,
  now: number,
  pairs: readonly TradingPair[],
  venues: readonly Exchange[],
): TradeQuery {
  let from: number | null;
  let to: number | null;
  if (f.period === 'custom') {
    from = fromLocalInput(f.from);
    const end = fromLocalInput(f.to);
    to = end === null ? null : end + MINUTE_TAIL_MS;
  } else {
    ({ from, to } = bounds(f.period, now));
  }
  return {
    pair_id: idIn(pairs, f.pair),
    exchange_id: idIn(venues, f.venue),
    from,
    to,
    coverage: COVERAGE_STATE[f.coverage],
    limit: PAGE_SIZE,
  };
}

/** The next page: the same terms, after the last row held. */
export function olderQuery(query: TradeQuery, last: SpotTrade): TradeQuery {
  return { ...query, before: { executed_at: last.executed_at, id: last.id } };
}

// ---------------------------------------------------------------------------------------------------------
// The trade form

/** The form as typed: every field is text. */
export interface FormState {
  pairId: string;
  exchangeId: string;
  side: Side;
  executedAt: string;
  quantity: string;
  price: string;
  /** Blank: worked out. */
  grossAmount: string;
  feeAmount: string;
  feeAssetId: string;
  feeValue: string;
  note: string;
}

export type FigureField = 'quantity' | 'price' | 'grossAmount';

export function emptyForm(now: number, keep: Partial<Pick<FormState, 'pairId' | 'exchangeId' | 'side' | 'feeAssetId'>> = {}): FormState {
  return {
    pairId: '',
    exchangeId: '',
    side: 'Buy',
    executedAt: toLocalInput(now),
    quantity: '',
    price: '',
    grossAmount: '',
    feeAmount: '',
    feeAssetId: '',
    feeValue: '',
    note: '',
    ...keep,
  };
}

/** A recorded trade under edit: the form's date text as filled, and the moment it stands for. */
export interface EditBase {
  trade: SpotTrade;
  dateText: string;
}

/**
 * The form filled from a recorded trade. The total is filled only when the stored one is not exactly quantity ×
 * price: a total that merely repeats the product would stay behind when the quantity is corrected and move the
 * wrong quote amount, while one that really differs (an exchange's rounding) is kept and sent.
 */
export function formFromTrade(trade: SpotTrade): FormState {
  const product = multiply(trade.quantity, trade.price);
  const same = product !== null && compare(trade.gross_amount, product) === 0;
  return {
    pairId: String(trade.pair_id),
    exchangeId: trade.exchange_id === null ? '' : String(trade.exchange_id),
    side: trade.side,
    executedAt: toLocalInput(trade.executed_at),
    quantity: trade.quantity,
    price: trade.price,
    grossAmount: same ? '' : trade.gross_amount,
    feeAmount: isZero(trade.fee_amount) ? '' : trade.fee_amount,
    feeAssetId: trade.fee_asset_id === null ? '' : String(trade.fee_asset_id),
    feeValue: trade.fee_value ?? '',
    note: trade.note ?? '',
  };
}

/** Side switched: the figures and the fee go, pair, venue, date and note stay. */
export function withSide(form: FormState, side: Side): FormState {
  if (side === form.side) return form;
  return { ...form, side, quantity: '', price: '', grossAmount: '', feeAmount: '', feeAssetId: '', feeValue: '' };
}

/** The three figures after the rules settled them; null where nothing is given or worked out. */
export interface Figures {
  quantity: Decimal | null;
  price: Decimal | null;
  gross: Decimal | null;
  /** The total as typed (canonical), sent only then. */
  grossTyped: Decimal | null;
  /** Boxes holding text that is not a positive number. */
  unreadable: FigureField[];
}

function given(text: string): Decimal | null {
  return isPositive(text) ? canonical(text) : null;
}

/** A worked-out figure counts only when it is above zero (a quotient can round down to nothing). */
function positiveOrNull(value: Decimal | null): Decimal | null {
  return value !== null && isPositive(value) ? value : null;
}

/** Any two settle the third; nothing typed is overwritten. */
export function workOut(form: FormState): Figures {
  const q = given(form.quantity);
  const p = given(form.price);
  const g = given(form.grossAmount);
  let quantity = q;
  let price = p;
  let gross = g;
  if (q !== null && p !== null) {
    gross = g ?? positiveOrNull(multiply(q, p));
  } else if (q !== null && g !== null) {
    price = positiveOrNull(divide(g, q));
  } else if (p !== null && g !== null) {
    quantity = positiveOrNull(divide(g, p));
  }
  const unreadable = (['quantity', 'price', 'grossAmount'] as const).filter(
    (field) => form[field].trim() !== '' && !isPositive(form[field]),
  );
  return { quantity, price, gross, grossTyped: g, unreadable };
}

/** What the form refers to, looked up in the lists it was drawn from. */
export interface FormContext {
  pairs: readonly TradingPair[];
  venues: readonly Exchange[];
  assets: readonly Asset[];
}

export function pairOf(ctx: FormContext, form: FormState): TradingPair | null {
  return form.pairId === '' ? null : (ctx.pairs.find((p) => String(p.id) === form.pairId) ?? null);
}

/** A fee paid in a coin the pair does not name: only then can the form record what it cost. */
export function isThirdCoin(form: FormState, pair: TradingPair | null): boolean {
  if (pair === null || form.feeAssetId === '') return false;
  return form.feeAssetId !== String(pair.base.id) && form.feeAssetId !== String(pair.quote.id);
}

/** The trade's moment: an edit whose date box was left alone keeps the stored moment to the millisecond. */
export function momentOf(form: FormState, edit: EditBase | null): number | null {
  if (edit !== null && form.executedAt === edit.dateText) return edit.trade.executed_at;
  return fromLocalInput(form.executedAt);
}

/**
 * The products the core works out from the trade's figures: quantity × price when it is left to work the total
 * out, and a fee paid in the base coin × price, which is what that fee cost in the quote coin.
 */
function coreProducts(form: FormState, figures: Figures, pair: TradingPair | null): Product[] {
  const { quantity, price } = figures;
  if (price === null) return [];
  const out: Product[] = [];
  if (figures.grossTyped === null && quantity !== null) out.push([['quantity', quantity], ['price', price]]);
  if (pair !== null && form.feeAssetId === String(pair.base.id)) out.push([['fee', form.feeAmount.trim()], ['price', price]]);
  return out;
}

/**
 * The checks that stand between the form and a payload, in the order they are listed. A figure the journal
 * cannot keep is listed at its box: a typed or worked-out quantity and price, a typed total (else quantity ×
 * price, which the core works out itself), the fee and what a third-coin fee cost.
 */
export function formProblems(form: FormState, figures: Figures, ctx: FormContext, edit: EditBase | null): Problem[] {
  const out: Problem[] = [];
  const pair = pairOf(ctx, form);
  if (pair === null) out.push('spot.err.pair');
  if (figures.quantity === null) out.push('spot.err.quantity');
  out.push(...digitsProblems([['quantity', figures.quantity ?? '']]));
  if (figures.price === null) out.push('spot.err.price');
  out.push(...digitsProblems([['price', figures.price ?? '']]));
  if (form.grossAmount.trim() !== '' && figures.grossTyped === null) out.push('spot.err.gross');
  out.push(...digitsProblems([['gross', figures.grossTyped ?? '']]));
  const fee = form.feeAmount.trim();
  if (fee !== '' && !isNonNegative(fee)) out.push('spot.err.fee');
  else if (isPositive(fee) && idIn(ctx.assets, form.feeAssetId) === null) out.push('spot.err.feeAsset');
  out.push(...digitsProblems([['fee', fee], ['feeValue', isThirdCoin(form, pair) ? form.feeValue : '']]));
  out.push(...productProblems(coreProducts(form, figures, pair)));
  const date = dateProblem(momentOf(form, edit), 'spot.err.date');
  if (date !== null) out.push(date);
  return out;
}

/**
 * What a third-coin fee cost, as sent: any value that reads as zero or more. Zero is a recorded value (the fee
 * cost nothing); sending nothing in its place would turn it back into a gap on every edit.
 */
function feeValueOf(form: FormState, pair: TradingPair | null): Decimal | null {
  if (!isThirdCoin(form, pair)) return null;
  return isNonNegative(form.feeValue) ? canonical(form.feeValue) : null;
}

/** The trade as the core receives it; null while a check fails. The same value feeds the save and the checks. */
export function payloadOf(form: FormState, ctx: FormContext, edit: EditBase | null): NewSpotTrade | null {
  const figures = workOut(form);
  if (formProblems(form, figures, ctx, edit).length > 0) return null;
  const pair = pairOf(ctx, form)!;
  const trade: NewSpotTrade = {
    pair_id: pair.id,
    exchange_id: idIn(ctx.venues, form.exchangeId),
    side: form.side,
    executed_at: momentOf(form, edit)!,
    quantity: figures.quantity!,
    price: figures.price!,
  };
  if (figures.grossTyped !== null) trade.gross_amount = figures.grossTyped;
  if (form.feeAmount.trim() !== '') {
    trade.fee_amount = canonical(form.feeAmount)!;
    trade.fee_asset_id = idIn(ctx.assets, form.feeAssetId);
    trade.fee_value = feeValueOf(form, pair);
  }
  const note = form.note.trim();
  if (note !== '') trade.note = note;
  return trade;
}

/** Why the simulator has nothing to weigh yet. */
export interface SimBlock {
  key: 'trial.needsPair' | 'trial.needsFigures' | 'trial.unreadable' | 'form.err.digits' | 'form.err.product';
  /** The label of the box that is wrong. */
  field?: string;
  /** The label of the second box a product names. */
  other?: string;
}

/** The simulator's question (or why there is none), from the values the trade would be saved with. */
export function simInputOf(
  form: FormState,
  ctx: FormContext,
  edit: EditBase | null,
  labels: Readonly<Record<FigureField | 'fee', string>>,
): { draft: SimDraft | null; blocked: SimBlock | null } {
  const figures = workOut(form);
  const pair = pairOf(ctx, form);
  const at = momentOf(form, edit);
  let draft: SimDraft | null = null;
  if (pair !== null && figures.quantity !== null && figures.price !== null && at !== null) {
    draft = {
      pair_id: pair.id,
      exchange_id: idIn(ctx.venues, form.exchangeId),
      side: form.side,
      executed_at: at,
      quantity: figures.quantity,
      price: figures.price,
      gross_amount: figures.grossTyped,
      fee_amount: isPositive(form.feeAmount) ? canonical(form.feeAmount) : null,
      fee_asset_id: idIn(ctx.assets, form.feeAssetId),
      fee_value: feeValueOf(form, pair),
      editing: edit?.trade.id ?? null,
      target_price: null,
      stop_price: null,
    };
  }
  let blocked: SimBlock | null = null;
  // The core would refuse a figure it cannot keep: the simulator says which, as the form will.
  const tooLong = (['quantity', 'price', 'grossAmount'] as const).find((field) =>
    beyondLimit((field === 'grossAmount' ? figures.grossTyped : figures[field]) ?? ''),
  );
  const product = productProblems(coreProducts(form, figures, pair))[0];
  if (figures.unreadable.length > 0) blocked = { key: 'trial.unreadable', field: labels[figures.unreadable[0]!] };
  else if (tooLong !== undefined) blocked = { key: 'form.err.digits', field: labels[tooLong] };
  else if (product !== undefined) {
    const [a, b] = product.boxes as [keyof typeof labels, keyof typeof labels];
    blocked = { key: 'form.err.product', field: labels[a], other: labels[b] };
  }
  else if (pair === null) blocked = { key: 'trial.needsPair' };
  else if (draft === null) blocked = { key: 'trial.needsFigures' };
  return { draft: blocked === null ? draft : null, blocked };
}

// ---------------------------------------------------------------------------------------------------------
// On hand

/**
 * What the trade can spend: the coin for a sale, the quote for a purchase, summed at the chosen venue or, with
 * none chosen, over every venue.
 */
export function spendable(rows: readonly ExchangeBalance[], pair: TradingPair, side: Side, venue: string): Decimal {
  const assetId = side === 'Sell' ? pair.base.id : pair.quote.id;
  const taken = rows.filter((r) => r.asset_id === assetId && (venue === '' || String(r.exchange_id) === venue));
  return sum(taken.map((r) => r.quantity)) ?? ('0' as Decimal);
}

// ---------------------------------------------------------------------------------------------------------
// Selection, matching and tally

/** The single trade on its side and the others it is to be matched with. */
export interface MatchPlan {
  anchor: SpotTrade;
  counterparts: SpotTrade[];
}

/**
 * A selection can be matched when at least two listed rows are ticked (and nothing unlisted), all on one pair,
 * both sides present with exactly one trade on one of them, and coverage known for each.
 */
export function matchPlan(
  listed: readonly SpotTrade[],
  selected: ReadonlySet<number>,
  coverage: ReadonlyMap<number, TradeCoverage>,
): MatchPlan | null {
  const ticked = listed.filter((r) => selected.has(r.id));
  if (ticked.length < 2 || ticked.length !== selected.size) return null;
  if (ticked.some((r) => r.pair_id !== ticked[0]!.pair_id)) return null;
  if (ticked.some((r) => !coverage.has(r.id))) return null;
  const buys = ticked.filter((r) => r.side === 'Buy');
  const sells = ticked.filter((r) => r.side === 'Sell');
  if (buys.length === 0 || sells.length === 0) return null;
  if (buys.length === 1) return { anchor: buys[0]!, counterparts: sells };
  if (sells.length === 1) return { anchor: sells[0]!, counterparts: buys };
  return null;
}

export interface TallyLine {
  quantity: Decimal;
  average: Decimal;
  money: Decimal;
}

export interface Tally {
  buy: TallyLine | null;
  sell: TallyLine | null;
  difference: { gap: Decimal; percent: Decimal | null; overlap: Decimal; money: Decimal } | null;
}

/** The running tally of a selection on one pair. The percentage is carried to 6 places before × 100. */
export function tallyOf(s: SelectionSummary): Tally {
  const buy = s.avg_buy === null ? null : { quantity: s.bought_quantity, average: s.avg_buy, money: s.bought_cost };
  const sell = s.avg_sell === null ? null : { quantity: s.sold_quantity, average: s.avg_sell, money: s.sold_proceeds };
  let difference: Tally['difference'] = null;
  if (buy && sell) {
    const gap = subtract(sell.average, buy.average);
    const overlap = smaller(buy.quantity, sell.quantity);
    if (gap !== null && overlap !== null) {
      const ratio = divide(gap, buy.average, 6);
      const money = multiply(gap, overlap);
      if (money !== null) difference = { gap, percent: ratio === null ? null : multiply(ratio, '100'), overlap, money };
    }
  }
  return { buy, sell, difference };
}
