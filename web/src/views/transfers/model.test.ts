// The transfer form's rules: the two amounts around a fee, what a change of kind keeps, what is missing and in
// which order, and what goes to the core.
import { describe, expect, it } from 'vitest';
import type { Transfer } from '../../api';
import { asDecimal } from '../../decimal';
import { fromLocalInput, toLocalInput } from '../../format';
import {
  alikeArgument,
  costBasisTotal,
  emptyForm,
  formFromTransfer,
  formProblems,
  payloadOf,
  prefilledForm,
  routeOf,
  settleTwins,
  shownAmount,
  typedAmount,
  withKind,
  type TransferFormState,
} from './model';

const NOW = new Date(2026, 5, 1, 12, 0).getTime();
const BTC = '2';
const BNB = '3';
const ctx = { assets: [{ id: 1 }, { id: 2 }, { id: 3 }], venues: [{ id: 20 }, { id: 21 }] };

function form(patch: Partial<TransferFormState> = {}): TransferFormState {
  return { ...emptyForm(NOW), assetId: BTC, ...patch };
}

/** Types into the boxes in the order given, each box a leader of its own when it is one of the amounts. */
function typed(base: Partial<TransferFormState>, steps: [keyof TransferFormState, string][]): TransferFormState {
  let f = form(base);
  for (const [box, text] of steps) {
    f = box === 'amount' || box === 'twin' ? typedAmount(f, box, text) : settleTwins({ ...f, [box]: text });
  }
  return f;
}

function stored(id: number, patch: Partial<Transfer> = {}): Transfer {
  return {
    id,
    uuid: `t-${id}`,
    kind: 'Deposit',
    occurred_at: NOW,
    asset_id: 2,
    asset_symbol: 'BTC',
    amount: asDecimal('1'),
    from_exchange_id: null,
    from_exchange_name: null,
    to_exchange_id: 20,
    to_exchange_name: 'Binance',
    fee_amount: asDecimal('0'),
    fee_asset_id: null,
    fee_symbol: null,
    cost_basis_price: null,
    cost_basis_asset_id: null,
    cost_basis_symbol: null,
    note: null,
    recorded_by: 'Hand',
    cost_basis_by: null,
    ...patch,
  };
}

describe('the two amounts', () => {
  it.each([
    // The twin typed: what the venue shows leaving, or what landed.
    { kind: 'Withdrawal', steps: [['twin', '1.0005'], ['feeAmount', '0.0005'], ['feeAssetId', BTC]], amount: '1', twin: '1.0005' },
    { kind: 'Internal', steps: [['feeAmount', '0.1'], ['feeAssetId', BTC], ['twin', '2.5']], amount: '2.4', twin: '2.5' },
    { kind: 'Deposit', steps: [['twin', '0.999'], ['feeAmount', '0.001'], ['feeAssetId', BTC]], amount: '1', twin: '0.999' },
    { kind: 'Reward', steps: [['feeAmount', '1'], ['feeAssetId', BTC], ['twin', '9']], amount: '10', twin: '9' },
    // The stored amount typed: the twin follows.
    { kind: 'Withdrawal', steps: [['feeAmount', '0.0005'], ['feeAssetId', BTC], ['amount', '1']], amount: '1', twin: '1.0005' },
    { kind: 'Deposit', steps: [['feeAmount', '0.001'], ['feeAssetId', BTC], ['amount', '1']], amount: '1', twin: '0.999' },
    // A fee in another coin sits between nothing: both amounts are the same.
    { kind: 'Withdrawal', steps: [['twin', '1.0005'], ['feeAmount', '0.0005'], ['feeAssetId', BNB]], amount: '1.0005', twin: '1.0005' },
    { kind: 'Deposit', steps: [['feeAmount', '0.5'], ['feeAssetId', BNB], ['amount', '2,50']], amount: '2,50', twin: '2.5' },
    // Text that is not a positive number is copied as it stands (the problem list says what is wrong).
    { kind: 'Withdrawal', steps: [['feeAmount', '1'], ['feeAssetId', BTC], ['twin', 'abc']], amount: 'abc', twin: 'abc' },
    { kind: 'Withdrawal', steps: [['amount', '0']], amount: '0', twin: '' },
    // A fee as large as what was sent leaves nothing to show as landed.
    { kind: 'Deposit', steps: [['feeAmount', '1'], ['feeAssetId', BTC], ['amount', '1']], amount: '1', twin: '' },
  ] as const)('$kind after $steps: stored $amount, twin $twin', ({ kind, steps, amount, twin }) => {
    const f = typed({ kind }, steps as unknown as [keyof TransferFormState, string][]);
    expect([f.amount, f.twin]).toEqual([amount, twin]);
  });

  it('sends the worked-out amount, never the twin', () => {
    const f = typed({ kind: 'Withdrawal', fromExchangeId: '20' }, [['twin', '1.0005'], ['feeAmount', '0.0005'], ['feeAssetId', BTC]]);
    expect(payloadOf(f, ctx)).toMatchObject({ kind: 'Withdrawal', amount: '1', fee_amount: '0.0005', fee_asset_id: 2, from_exchange_id: 20, to_exchange_id: null });
  });

  it('shows no stored amount while the twin leads to nothing above zero', () => {
    const f = typed({ kind: 'Withdrawal' }, [['feeAmount', '2'], ['feeAssetId', BTC], ['twin', '1']]);
    expect(f.amount).toBe('-1');
    expect(shownAmount(f)).toBe('');
    expect(formProblems(f)[0]).toBe('transfer.err.feeExceedsGross');
  });
});

describe('a change of kind', () => {
  const twinLed = typed({ kind: 'Withdrawal', fromExchangeId: '20' }, [['feeAmount', '0.5'], ['feeAssetId', BTC], ['twin', '3']]);

  it.each([
    { to: 'Internal', lead: 'twin', amount: '2.5', twin: '3', from: '20' },
    // Another family: the stored amount leads, and its twin follows it again.
    { to: 'Deposit', lead: 'amount', amount: '2.5', twin: '2', from: '' },
    { to: 'Adjustment', lead: 'amount', amount: '2.5', twin: '', from: '20' },
    { to: 'Opening', lead: 'amount', amount: '2.5', twin: '', from: '' },
  ] as const)('Withdrawal led by its twin → $to: lead $lead, stored $amount, twin $twin, source "$from"', ({ to, lead, amount, twin, from }) => {
    const f = withKind(twinLed, to);
    expect({ lead: f.lead, amount: f.amount, twin: f.twin, from: f.fromExchangeId }).toEqual({ lead, amount, twin, from });
  });

  it('keeps the lead between Deposit, Airdrop and Reward and the destination wherever there is one', () => {
    const f = withKind(typed({ kind: 'Deposit', toExchangeId: '21' }, [['twin', '4']]), 'Airdrop');
    expect([f.lead, f.toExchangeId]).toEqual(['twin', '21']);
    expect(withKind(f, 'Withdrawal').toExchangeId).toBe('');
  });

  it('drops what the coins were worth unless they still arrive from outside', () => {
    const f = form({ kind: 'Deposit', costBasisPrice: '60000', costBasisAssetId: '1' });
    expect(withKind(f, 'Opening')).toMatchObject({ costBasisPrice: '60000', costBasisAssetId: '1' });
    expect(withKind(f, 'Withdrawal')).toMatchObject({ costBasisPrice: '', costBasisAssetId: '' });
    expect(withKind(f, 'Internal')).toMatchObject({ costBasisPrice: '', costBasisAssetId: '', toExchangeId: '' });
  });
});

describe('what is missing', () => {
  it.each([
    { patch: { assetId: '' }, want: ['transfer.err.asset', 'transfer.err.amount', 'transfer.err.to'] },
    { patch: { kind: 'Adjustment', amount: '-2' }, want: ['transfer.err.from'] },
    { patch: { kind: 'Adjustment', amount: '0', fromExchangeId: '20' }, want: ['transfer.err.amountZero'] },
    { patch: { kind: 'Adjustment', amount: 'x', fromExchangeId: '20' }, want: ['transfer.err.amount'] },
    { patch: { kind: 'Internal', amount: '1' }, want: ['transfer.err.from', 'transfer.err.to'] },
    { patch: { kind: 'Internal', amount: '1', fromExchangeId: '20', toExchangeId: '20' }, want: ['transfer.err.sameVenue'] },
    { patch: { amount: '1', toExchangeId: '20', feeAmount: '1', feeAssetId: BTC }, want: ['transfer.err.feeExceedsAmount'] },
    { patch: { amount: '1', toExchangeId: '20', feeAmount: '-1' }, want: ['transfer.err.fee'] },
    { patch: { amount: '1', toExchangeId: '20', feeAmount: '0.1' }, want: ['transfer.err.feeAsset'] },
    { patch: { amount: '1', toExchangeId: '20', costBasisPrice: '0' }, want: ['transfer.err.costBasis', 'transfer.err.costBasisAsset'] },
    { patch: { amount: '1', toExchangeId: '20', occurredAt: '' }, want: ['transfer.err.date'] },
    {
      patch: { assetId: '', kind: 'Withdrawal', amount: '', feeAmount: 'x', occurredAt: 'soon' },
      want: ['transfer.err.asset', 'transfer.err.amount', 'transfer.err.from', 'transfer.err.fee', 'transfer.err.date'],
    },
    { patch: { amount: '1', toExchangeId: '20', feeAmount: '0' }, want: [] },
  ] as const)('$patch → $want', ({ patch, want }) => {
    const f = form(patch as Partial<TransferFormState>);
    expect(formProblems(f)).toEqual(want);
    expect(payloadOf(f, ctx) === null).toBe(want.length > 0);
  });
});

describe('what is sent', () => {
  it('sends the venues the kind shows, the fee when typed, the worth of arriving coins and a trimmed note', () => {
    const f = form({
      kind: 'Deposit',
      amount: '1,5',
      toExchangeId: '21',
      fromExchangeId: '20',
      feeAmount: '0.10',
      feeAssetId: BNB,
      costBasisPrice: '60 000',
      costBasisAssetId: '1',
      note: '  from the cold wallet  ',
    });
    const p = payloadOf(f, ctx)!;
    expect(p).toEqual({
      kind: 'Deposit',
      occurred_at: fromLocalInput(f.occurredAt),
      asset_id: 2,
      amount: '1.5',
      from_exchange_id: null,
      to_exchange_id: 21,
      fee_amount: '0.1',
      fee_asset_id: 3,
      cost_basis_price: '60000',
      cost_basis_asset_id: 1,
      note: 'from the cold wallet',
    });
    expect(p).not.toHaveProperty('external_id');
    expect(payloadOf({ ...f, feeAmount: '', note: ' ' }, ctx)).not.toHaveProperty('fee_amount');
    expect(payloadOf({ ...f, feeAmount: '', note: ' ' }, ctx)).not.toHaveProperty('note');
  });

  it('builds the look-alike question from kind, moment, coin and amount alone', () => {
    const f = form({ amount: '2.50', toExchangeId: '21' });
    expect(alikeArgument(f, ctx)).toEqual({ kind: 'Deposit', occurred_at: fromLocalInput(f.occurredAt), asset_id: 2, amount: '2.5' });
    expect(alikeArgument({ ...f, note: 'x', feeAmount: '1', toExchangeId: '' }, ctx)).toEqual(alikeArgument(f, ctx));
    expect(alikeArgument({ ...f, amount: 'x' }, ctx)).toBeNull();
    expect(alikeArgument({ ...f, assetId: '' }, ctx)).toBeNull();
    expect(alikeArgument({ ...f, occurredAt: '' }, ctx)).toBeNull();
  });

  it('works out the whole worth of arriving coins exactly', () => {
    expect(costBasisTotal(form({ amount: '0.3', costBasisPrice: '0.1', costBasisAssetId: '1' }))).toBe('0.03');
    expect(costBasisTotal(form({ amount: '0.3', costBasisPrice: '0.1' }))).toBeNull();
    expect(costBasisTotal(form({ kind: 'Withdrawal', amount: '0.3', costBasisPrice: '0.1', costBasisAssetId: '1' }))).toBeNull();
  });
});

describe('editing and the hand-over', () => {
  it('fills the form from a stored withdrawal, its twin worked out, and keeps the stored moment while the date is left alone', () => {
    const r = stored(7, {
      kind: 'Withdrawal',
      occurred_at: NOW + 12_345,
      amount: asDecimal('1'),
      from_exchange_id: 20,
      to_exchange_id: null,
      fee_amount: asDecimal('0.0005'),
      fee_asset_id: 2,
    });
    const f = formFromTransfer(r);
    expect(f).toMatchObject({ kind: 'Withdrawal', amount: '1', twin: '1.0005', lead: 'amount', fromExchangeId: '20', feeAmount: '0.0005' });
    const edit = { transfer: r, dateText: f.occurredAt };
    expect(payloadOf(f, ctx, edit)!.occurred_at).toBe(NOW + 12_345);
    expect(payloadOf({ ...f, occurredAt: '2026-01-02T03:04' }, ctx, edit)!.occurred_at).toBe(fromLocalInput('2026-01-02T03:04'));
    expect(formFromTransfer(stored(8)).feeAmount).toBe('');
  });

  it('turns the shortfall hand-over into a fresh opening balance, only for an asset of exactly that symbol', () => {
    const assets = [{ id: 2, symbol: 'BTC' }];
    expect(prefilledForm({ symbol: 'btc', amount: '1', exchangeId: null, occurredAt: null }, assets, 'x')).toBeNull();
    const f = prefilledForm({ symbol: 'BTC', amount: '0.25', exchangeId: 21, occurredAt: NOW }, assets, 'x')!;
    expect(f).toMatchObject({ kind: 'Opening', assetId: '2', amount: '0.25', toExchangeId: '21', occurredAt: toLocalInput(NOW), costBasisPrice: '' });
    expect(prefilledForm({ symbol: 'BTC', amount: '1', exchangeId: null, occurredAt: null }, assets, '2026-03-04T05:06')).toMatchObject({
      toExchangeId: '',
      occurredAt: '2026-03-04T05:06',
    });
  });

  it.each([
    { kind: 'Adjustment', from: 'A', to: null, want: 'A' },
    { kind: 'Adjustment', from: null, to: 'B', want: 'B' },
    { kind: 'Adjustment', from: null, to: null, want: '—' },
    { kind: 'Internal', from: 'A', to: 'B', want: 'A → B' },
    { kind: 'Deposit', from: null, to: 'B', want: '→ B' },
    { kind: 'Withdrawal', from: 'A', to: null, want: 'A →' },
  ] as const)('routes a $kind from $from to $to as "$want"', ({ kind, from, to, want }) => {
    expect(routeOf({ kind, from_exchange_name: from, to_exchange_name: to })).toBe(want);
  });
});
