// The Futures tab's rules without the screen: the opening form's starting values, what it checks and sends,
// the draft the look-alike question is asked about, the settle asset it starts with and the margin it shows.
// Every figure is exact decimal text; nothing here asks the core anything.
import type {
  Asset,
  Direction,
  Exchange,
  MarginMode,
  NewFuturesFill,
  NewFuturesPosition,
  PositionStatus,
  TradingPair,
} from '../../api';
import { dateProblem, digitsProblems, productProblems, type Problem } from '../../components/EntryForm';
import { canonical, isPositive, type Decimal } from '../../decimal';
import { fromLocalInput, toLocalInput } from '../../format';

/** Quiet time after the draft last changed before the look-alike question goes out. */
export const ALIKE_DELAY_MS = 250;
/** How long after an opening the new position's panel is brought into view: it has to be drawn first. */
export const SCROLL_DELAY_MS = 50;

export const STATUSES: readonly PositionStatus[] = ['Open', 'Closed', 'Liquidated'];
/** The list's narrowing: a status, or empty for all. */
export type StatusFilter = PositionStatus | '';

/** The opening form as typed: ids as text (empty for none), figures as typed. */
export interface PositionForm {
  direction: Direction;
  pairId: string;
  exchangeId: string;
  leverage: string;
  marginMode: MarginMode;
  settleAssetId: string;
  /** Local wall-clock text of a date-and-time box. */
  openedAt: string;
  liquidationPrice: string;
  note: string;
  entryQuantity: string;
  entryPrice: string;
}

/** What an opening keeps for the next one: the market, what it settles in and where it is. */
export type KeptFields = Pick<PositionForm, 'pairId' | 'settleAssetId' | 'exchangeId'>;

export function emptyForm(now: number, keep: Partial<KeptFields> = {}): PositionForm {
  return {
    direction: 'Long',
    pairId: keep.pairId ?? '',
    exchangeId: keep.exchangeId ?? '',
    leverage: '1',
    marginMode: 'CROSS',
    settleAssetId: keep.settleAssetId ?? '',
    openedAt: toLocalInput(now),
    liquidationPrice: '',
    note: '',
    entryQuantity: '',
    entryPrice: '',
  };
}

/** A box counts as given when anything but white space is in it. */
export function given(text: string): boolean {
  return text.trim() !== '';
}

/**
 * What stops the form from being sent, in the order the reader is told. The entry fill is judged with the
 * position, figure by figure and as quantity × price (what the core works out from it), so that a position is
 * never sent alone when its entry would be refused.
 */
export function formProblems(f: PositionForm): Problem[] {
  const problems: Problem[] = [];
  if (f.pairId === '') problems.push('fut.err.pair');
  if (f.settleAssetId === '') problems.push('fut.err.settle');
  if (!isPositive(f.leverage)) problems.push('fut.err.leverage');
  problems.push(...digitsProblems([['leverage', f.leverage]]));
  if (given(f.liquidationPrice) && !isPositive(f.liquidationPrice)) problems.push('fut.err.liquidation');
  problems.push(...digitsProblems([['liquidation', f.liquidationPrice]]));
  const date = dateProblem(fromLocalInput(f.openedAt), 'fut.err.date');
  if (date !== null) problems.push(date);
  const quantity = given(f.entryQuantity);
  const price = given(f.entryPrice);
  if (quantity !== price) problems.push('fut.err.fillPair');
  if (quantity && !isPositive(f.entryQuantity)) problems.push('fut.err.quantity');
  if (price && !isPositive(f.entryPrice)) problems.push('fut.err.price');
  problems.push(
    ...digitsProblems([
      ['quantity', f.entryQuantity],
      ['price', f.entryPrice],
    ]),
    ...productProblems([[['quantity', f.entryQuantity], ['price', f.entryPrice]]]),
  );
  return problems;
}

/** The lists the form's pickers choose from. */
export interface FormContext {
  pairs: readonly TradingPair[];
  assets: readonly Asset[];
  venues: readonly Exchange[];
}

/** The id of the listed record a picker holds, or null for none (or one no longer listed). */
function idIn(records: readonly { id: number }[], value: string): number | null {
  return value === '' ? null : (records.find((r) => String(r.id) === value)?.id ?? null);
}

export function pairOf(ctx: FormContext, f: PositionForm): TradingPair | null {
  return ctx.pairs.find((p) => String(p.id) === f.pairId) ?? null;
}

export function settleOf(ctx: FormContext, f: PositionForm): Asset | null {
  return ctx.assets.find((a) => String(a.id) === f.settleAssetId) ?? null;
}

/** The position the form describes, or null while it has a problem. */
export function positionOf(f: PositionForm, ctx: FormContext): NewFuturesPosition | null {
  if (formProblems(f).length > 0) return null;
  const pair = idIn(ctx.pairs, f.pairId);
  const settle = idIn(ctx.assets, f.settleAssetId);
  const openedAt = fromLocalInput(f.openedAt);
  const leverage = canonical(f.leverage);
  if (pair === null || settle === null || openedAt === null || leverage === null) return null;
  const position: NewFuturesPosition = {
    pair_id: pair,
    exchange_id: idIn(ctx.venues, f.exchangeId),
    direction: f.direction,
    margin_mode: f.marginMode,
    leverage,
    settle_asset_id: settle,
    opened_at: openedAt,
  };
  if (given(f.liquidationPrice)) position.liquidation_price = canonical(f.liquidationPrice);
  const note = f.note.trim();
  if (note !== '') position.note = note;
  return position;
}

/** The entry fill that goes with a new position, when the form gives one (no fee: it is added on the panel). */
export function entryFillOf(f: PositionForm, positionId: number, openedAt: number): NewFuturesFill | null {
  if (!given(f.entryQuantity)) return null;
  const quantity = canonical(f.entryQuantity);
  const price = canonical(f.entryPrice);
  if (quantity === null || price === null) return null;
  return { position_id: positionId, kind: 'Open', executed_at: openedAt, quantity, price };
}

/**
 * What the look-alike question is asked about, once a market, a settle asset and a moment are chosen. Leverage
 * is no part of the question, so it is always "1": a typo in it must not hide the same position.
 */
export function alikeDraftOf(f: PositionForm, ctx: FormContext): NewFuturesPosition | null {
  const pair = idIn(ctx.pairs, f.pairId);
  const settle = idIn(ctx.assets, f.settleAssetId);
  const openedAt = fromLocalInput(f.openedAt);
  if (pair === null || settle === null || openedAt === null) return null;
  return {
    pair_id: pair,
    exchange_id: idIn(ctx.venues, f.exchangeId),
    direction: f.direction,
    margin_mode: f.marginMode,
    leverage: '1' as Decimal,
    settle_asset_id: settle,
    opened_at: openedAt,
  };
}

/** The asset a new position settles in unless the reader says otherwise: the first stablecoin, else the first asset. */
export function defaultSettle(assets: readonly Asset[]): Asset | null {
  return assets.find((a) => a.is_stablecoin) ?? assets[0] ?? null;
}

