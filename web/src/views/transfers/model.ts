// The Transfers tab's rules without the screen: which fields each kind of movement shows, how the two amounts
// of a movement with a fee follow each other, what a change of kind keeps, what is missing before a save, and
// what is sent. Every figure is exact decimal text; nothing here asks the core anything.
import type { Exchange, NewTransfer, Transfer, TransferKind } from '../../api';
import {
  canonical,
  compare,
  isNonNegative,
  isPositive,
  isValidDecimal,
  isZero,
  multiply,
  subtract,
  sum,
  type Decimal,
} from '../../decimal';
import { fromLocalInput, toLocalInput } from '../../format';
import type { TranslationKey } from '../../i18n';
import { dateProblem, digitsProblems, productProblems, type Problem } from '../../components/EntryForm';
import type { ShortfallFill } from '../../components/ShortfallBar';

/** The kind selector's order. */
export const KINDS: readonly TransferKind[] = ['Opening', 'Deposit', 'Withdrawal', 'Internal', 'Airdrop', 'Reward', 'Adjustment'];

/** Quiet time after the look-alike question last changed before it is asked. */
export const ALIKE_DELAY_MS = 250;

/**
 * Kinds whose fee sits between two amounts: what left and what arrived (`leaving`, the stored amount is what
 * arrived) or what was sent and what landed (`landing`, the stored amount is what was sent).
 */
export type TwinFamily = 'leaving' | 'landing';

export function twinFamily(kind: TransferKind): TwinFamily | null {
  switch (kind) {
    case 'Withdrawal':
    case 'Internal':
      return 'leaving';
    case 'Deposit':
    case 'Airdrop':
    case 'Reward':
      return 'landing';
    default:
      return null;
  }
}

/** Coins arriving from outside the journal: the only ones that may carry what they were worth. */
export function isArriving(kind: TransferKind): boolean {
  return kind === 'Opening' || kind === 'Deposit' || kind === 'Airdrop' || kind === 'Reward';
}

/** The source field: a withdrawal's and an internal move's origin, and an adjustment's one venue. */
export function showsFrom(kind: TransferKind): boolean {
  return kind === 'Withdrawal' || kind === 'Internal' || kind === 'Adjustment';
}

export function showsTo(kind: TransferKind): boolean {
  return kind === 'Internal' || isArriving(kind);
}

export function fromLabelKey(kind: TransferKind): TranslationKey {
  if (kind === 'Adjustment') return 'transfer.venue';
  return kind === 'Internal' ? 'transfer.from.internal' : 'transfer.from.leaving';
}

export function toLabelKey(kind: TransferKind): TranslationKey {
  if (kind === 'Opening') return 'transfer.to.opening';
  return kind === 'Internal' ? 'transfer.to.internal' : 'transfer.to.arriving';
}

/** The label of the stored amount's box. */
export function amountLabelKey(kind: TransferKind): TranslationKey {
  switch (kind) {
    case 'Withdrawal':
    case 'Internal':
      return `transfer.amountNet.${kind}`;
    case 'Deposit':
    case 'Airdrop':
    case 'Reward':
      return `transfer.amountSent.${kind}`;
    default:
      return 'transfer.amount';
  }
}

export type Lead = 'amount' | 'twin';

/** The form as typed: every figure, id and date is the text of its box. */
export interface TransferFormState {
  kind: TransferKind;
  assetId: string;
  /** The amount stored. */
  amount: string;
  /** The other amount of a kind with a fee between two; worked out while the stored one leads. */
  twin: string;
  lead: Lead;
  fromExchangeId: string;
  toExchangeId: string;
  feeAmount: string;
  feeAssetId: string;
  costBasisPrice: string;
  costBasisAssetId: string;
  occurredAt: string;
  note: string;
}

/** What an edit started from: the stored moment stands while its date box is left as it was filled. */
export interface TransferEdit {
  transfer: Transfer;
  dateText: string;
}

export function emptyForm(now: number, keep: Partial<TransferFormState> = {}): TransferFormState {
  return {
    kind: 'Deposit',
    assetId: '',
    amount: '',
    twin: '',
    lead: 'amount',
    fromExchangeId: '',
    toExchangeId: '',
    feeAmount: '',
    feeAssetId: '',
    costBasisPrice: '',
    costBasisAssetId: '',
    occurredAt: toLocalInput(now),
    note: '',
    ...keep,
  };
}

/** The fee when it is paid in the moved coin and above zero: only then does it sit between the two amounts. */
export function sameCoinFee(f: TransferFormState): Decimal | null {
  if (f.feeAssetId === '' || f.feeAssetId !== f.assetId || !isPositive(f.feeAmount)) return null;
  return canonical(f.feeAmount);
}

/** The follower of the two amounts worked out from the leader; kinds without a twin are left as they are. */
export function settleTwins(f: TransferFormState): TransferFormState {
  const family = twinFamily(f.kind);
  if (family === null) return f.twin === '' && f.lead === 'amount' ? f : { ...f, twin: '', lead: 'amount' };
  const fee = sameCoinFee(f);
  if (f.lead === 'twin') {
    let amount: string;
    if (!isPositive(f.twin)) amount = f.twin;
    else if (fee === null) amount = canonical(f.twin)!;
    else amount = canonical((family === 'leaving' ? subtract(f.twin, fee) : sum([f.twin, fee])) ?? '') ?? '';
    return amount === f.amount ? f : { ...f, amount };
  }
  let twin = '';
  if (isPositive(f.amount)) {
    if (fee === null) twin = canonical(f.amount)!;
    else {
      const worked = family === 'leaving' ? sum([f.amount, fee]) : subtract(f.amount, fee);
      twin = worked !== null && isPositive(worked) ? canonical(worked)! : '';
    }
  }
  return twin === f.twin ? f : { ...f, twin };
}

/** Text typed into one of the two amount boxes: that box leads from now on. */
export function typedAmount(f: TransferFormState, box: Lead, text: string): TransferFormState {
  return settleTwins(box === 'amount' ? { ...f, amount: text, lead: 'amount' } : { ...f, twin: text, lead: 'twin' });
}

/** The stored amount's box shows nothing while the twin leads and the worked-out amount is not above zero. */
export function shownAmount(f: TransferFormState): string {
  return f.lead === 'twin' && !isPositive(f.amount) ? '' : f.amount;
}

/**
 * Another kind: the lead stays only within a family of two amounts, venue boxes the kind does not show are
 * emptied, and what the coins were worth goes unless they still arrive from outside.
 */
export function withKind(f: TransferFormState, kind: TransferKind): TransferFormState {
  if (kind === f.kind) return f;
  const family = twinFamily(f.kind);
  const sameFamily = family !== null && family === twinFamily(kind);
  const next: TransferFormState = { ...f, kind, lead: sameFamily ? f.lead : 'amount' };
  if (!showsFrom(kind)) next.fromExchangeId = '';
  if (!showsTo(kind)) next.toExchangeId = '';
  if (!isArriving(kind)) {
    next.costBasisPrice = '';
    next.costBasisAssetId = '';
  }
  return settleTwins(next);
}

/** Leaving a figure box writes a number in its canonical form; anything else stays as typed. */
export function canonicalText(text: string): string {
  return isValidDecimal(text) ? canonical(text)! : text;
}

/** The moment to send: the stored one while an edit's date box is untouched (it may hold seconds). */
export function momentOf(f: TransferFormState, edit: TransferEdit | null): number | null {
  if (edit !== null && f.occurredAt === edit.dateText) return edit.transfer.occurred_at;
  return fromLocalInput(f.occurredAt);
}

/**
 * What stands in the way of a save, in the order the form is read. A figure the journal cannot keep is listed at
 * its box: the stored amount (at the box typed into, which the view marks), the fee and the price per coin, and
 * so is a cost total (amount × price per coin) too large to keep.
 */
export function formProblems(f: TransferFormState, edit: TransferEdit | null = null): Problem[] {
  const out: Problem[] = [];
  if (f.assetId === '') out.push('transfer.err.asset');

  const family = twinFamily(f.kind);
  const fee = sameCoinFee(f);
  if (family === 'leaving' && f.lead === 'twin' && fee !== null && isPositive(f.twin) && compare(fee, f.twin)! >= 0) {
    out.push('transfer.err.feeExceedsGross');
  } else if (family === 'landing' && fee !== null && isPositive(f.amount) && compare(fee, f.amount)! >= 0) {
    out.push('transfer.err.feeExceedsAmount');
  } else if (f.kind === 'Adjustment') {
    if (!isValidDecimal(f.amount)) out.push('transfer.err.amount');
    else if (isZero(f.amount)) out.push('transfer.err.amountZero');
  } else if (!isPositive(f.amount)) {
    out.push('transfer.err.amount');
  }
  out.push(...digitsProblems([['amount', f.amount]]));

  if (showsFrom(f.kind) && f.fromExchangeId === '') out.push('transfer.err.from');
  if (showsTo(f.kind) && f.toExchangeId === '') out.push('transfer.err.to');
  if (f.kind === 'Internal' && f.fromExchangeId !== '' && f.fromExchangeId === f.toExchangeId) out.push('transfer.err.sameVenue');

  if (f.feeAmount.trim() !== '' && !isNonNegative(f.feeAmount)) out.push('transfer.err.fee');
  else if (isPositive(f.feeAmount) && f.feeAssetId === '') out.push('transfer.err.feeAsset');
  out.push(...digitsProblems([['fee', f.feeAmount]]));

  if (isArriving(f.kind) && f.costBasisPrice.trim() !== '') {
    if (!isPositive(f.costBasisPrice)) out.push('transfer.err.costBasis');
    if (f.costBasisAssetId === '') out.push('transfer.err.costBasisAsset');
    out.push(...digitsProblems([['cost', f.costBasisPrice]]));
    // What the coins cost altogether is worked out by the core from these two, and kept.
    out.push(...productProblems([[['amount', f.amount], ['cost', f.costBasisPrice]]]));
  }

  const date = dateProblem(momentOf(f, edit), 'transfer.err.date');
  if (date !== null) out.push(date);
  return out;
}

/** The records whose ids the form's boxes hold as text: what it sends is looked up, never converted. */
export interface IdContext {
  assets: readonly { id: number }[];
  venues: readonly { id: number }[];
}

function idIn(records: readonly { id: number }[], text: string): number | null {
  return text === '' ? null : (records.find((r) => String(r.id) === text)?.id ?? null);
}

/** The movement to send, or null while anything is missing. The venue's own number is never sent from here. */
export function payloadOf(f: TransferFormState, ctx: IdContext, edit: TransferEdit | null = null): NewTransfer | null {
  const assetId = idIn(ctx.assets, f.assetId);
  if (formProblems(f, edit).length > 0 || assetId === null) return null;
  const out: NewTransfer = {
    kind: f.kind,
    occurred_at: momentOf(f, edit)!,
    asset_id: assetId,
    amount: canonical(f.amount)!,
    from_exchange_id: showsFrom(f.kind) ? idIn(ctx.venues, f.fromExchangeId) : null,
    to_exchange_id: showsTo(f.kind) ? idIn(ctx.venues, f.toExchangeId) : null,
  };
  if (f.feeAmount.trim() !== '') {
    out.fee_amount = canonical(f.feeAmount);
    out.fee_asset_id = idIn(ctx.assets, f.feeAssetId);
  }
  if (isArriving(f.kind) && f.costBasisPrice.trim() !== '') {
    out.cost_basis_price = canonical(f.costBasisPrice);
    out.cost_basis_asset_id = idIn(ctx.assets, f.costBasisAssetId);
  }
  const note = f.note.trim();
  if (note !== '') out.note = note;
  return out;
}

/**
 * The look-alike question: kind, moment, coin and amount only, so typing a note or a fee asks nothing new.
 * Null until the date reads, the amount is a number and a coin is chosen.
 */
export function alikeArgument(f: TransferFormState, ctx: IdContext, edit: TransferEdit | null = null): NewTransfer | null {
  const at = momentOf(f, edit);
  const amount = canonical(f.amount);
  const assetId = idIn(ctx.assets, f.assetId);
  if (at === null || amount === null || assetId === null) return null;
  return { kind: f.kind, occurred_at: at, asset_id: assetId, amount };
}

/** "Altogether": amount × price of an arriving kind with a currency, a positive amount and a positive price. */
export function costBasisTotal(f: TransferFormState): Decimal | null {
  if (!isArriving(f.kind) || f.costBasisAssetId === '' || !isPositive(f.amount) || !isPositive(f.costBasisPrice)) return null;
  return multiply(canonical(f.amount)!, canonical(f.costBasisPrice)!);
}

/** A stored movement in the form: the stored amount leads, its twin is worked out. */
export function formFromTransfer(r: Transfer): TransferFormState {
  const idText = (id: number | null) => (id === null ? '' : String(id));
  return settleTwins({
    kind: r.kind,
    assetId: String(r.asset_id),
    amount: r.amount,
    twin: '',
    lead: 'amount',
    fromExchangeId: showsFrom(r.kind) ? idText(r.from_exchange_id) : '',
    toExchangeId: showsTo(r.kind) ? idText(r.to_exchange_id) : '',
    feeAmount: isZero(r.fee_amount) ? '' : r.fee_amount,
    feeAssetId: idText(r.fee_asset_id),
    costBasisPrice: r.cost_basis_price ?? '',
    costBasisAssetId: idText(r.cost_basis_asset_id),
    occurredAt: toLocalInput(r.occurred_at),
    note: r.note ?? '',
  });
}

/**
 * The shortfall strip's hand-over as a fresh opening balance, or null when no asset has exactly that symbol.
 * Without a moment the form keeps the date it shows.
 */
export function prefilledForm(fill: ShortfallFill, assets: readonly { id: number; symbol: string }[], currentDate: string): TransferFormState | null {
  const a = assets.find((x) => x.symbol === fill.symbol);
  if (!a) return null;
  return settleTwins({
    ...emptyForm(0),
    kind: 'Opening',
    assetId: String(a.id),
    amount: fill.amount,
    toExchangeId: fill.exchangeId === null ? '' : String(fill.exchangeId),
    occurredAt: fill.occurredAt === null ? currentDate : toLocalInput(fill.occurredAt),
  });
}

/** The route of a listed movement: an adjustment's one venue, else where from and where to. */
export function routeOf(r: Pick<Transfer, 'kind' | 'from_exchange_name' | 'to_exchange_name'>): string {
  if (r.kind === 'Adjustment') return r.from_exchange_name ?? r.to_exchange_name ?? '—';
  if (r.from_exchange_name === null && r.to_exchange_name === null) return '—';
  return `${r.from_exchange_name ?? ''} → ${r.to_exchange_name ?? ''}`.trim();
}

/** The venue's name for a chosen id, for the labels of the two amounts. */
export function venueName(venues: readonly Exchange[], id: string): string | null {
  return id === '' ? null : (venues.find((v) => String(v.id) === id)?.name ?? null);
}
