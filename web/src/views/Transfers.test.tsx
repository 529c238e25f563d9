// @vitest-environment happy-dom
// The Transfers tab against a small journal behind the fake core: what it reads and when, what the form sends,
// the look-alikes, the shortfall hand-over, the movements panel and the history.
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../api-invoke';
import type { LinkedTransfers, ProposedTransferPair, Transfer } from '../api';
import { asDecimal } from '../decimal';
import { toLocalInput } from '../format';
import { en, fill, fillNamed, translator } from '../i18n';
import { deferred } from '../testing/fakeApi';
import { asset, fakeCore, venue, type FakeCore } from '../testing/fakeCore';
import { Transfers } from './Transfers';

const t = translator('en');
const USD = asset(1, 'USD', { kind: 'Fiat' });
const BTC = asset(2, 'BTC');
const BNB = asset(3, 'BNB');
const BINANCE = venue(20, 'Binance');
const KRAKEN = venue(21, 'Kraken');
const T0 = new Date(2026, 2, 10, 9, 30).getTime();

function row(id: number, patch: Partial<Transfer> = {}): Transfer {
  return {
    id,
    uuid: `t-${id}`,
    kind: 'Deposit',
    occurred_at: T0,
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

function proposal(w: number, d: number, difference = '0.0005'): ProposedTransferPair {
  return {
    withdrawal_id: w,
    deposit_id: d,
    asset_symbol: 'BTC',
    left_at: T0,
    arrived_at: T0 + 3_600_000,
    amount_out: asDecimal('1'),
    amount_in: asDecimal('0.9995'),
    difference: asDecimal(difference),
    from_exchange_name: 'Binance',
    to_exchange_name: null,
  };
}

interface Journal {
  assets: typeof BTC[];
  rows: Transfer[];
  proposals: ProposedTransferPair[];
  links: LinkedTransfers[];
}

function journalCore(j: Journal): FakeCore {
  let next = 100;
  return fakeCore({
    list_assets: () => [...j.assets],
    list_exchanges: () => [BINANCE, KRAKEN],
    proposed_transfer_pairs: () => j.proposals,
    linked_transfers: () => j.links,
    list_transfers: (args) => j.rows.filter((r) => args.kind == null || r.kind === args.kind),
    similar_transfers: () => [],
    create_transfer: () => next++,
    update_transfer: () => null,
    delete_transfer: ({ id }) => {
      j.rows = j.rows.filter((r) => r.id !== id);
      return null;
    },
    link_transfers: () => 1,
    link_proposed_transfers: () => j.proposals.length,
    unlink_transfers: () => null,
  });
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
});

async function mount(patch: Partial<Journal> = {}, props: Record<string, unknown> = {}, withCore?: (core: FakeCore) => void) {
  const j: Journal = { assets: [USD, BTC, BNB], rows: [], proposals: [], links: [], ...patch };
  const core = journalCore(j);
  withCore?.(core);
  const onError = vi.fn();
  const onChanged = vi.fn();
  const onPrefilled = vi.fn();
  const view = render(<Transfers t={t} onError={onError} onChanged={onChanged} onPrefilled={onPrefilled} {...props} />);
  await settle();
  const q = view.container as HTMLElement;
  const box = (id: string) => q.querySelector<HTMLInputElement & HTMLSelectElement>(`#transfer-${id}`)!;
  const set = async (id: string, value: string) => {
    const el = box(id);
    if (el.tagName === 'SELECT') fireEvent.change(el, { target: { value } });
    else fireEvent.input(el, { target: { value } });
    await settle();
  };
  const save = async () => {
    fireEvent.submit(q.querySelector('[data-testid="transfer-form"] form')!);
    await settle();
  };
  const problems = () => [...q.querySelectorAll('[data-testid="form-problems"] li')].map((li) => li.textContent);
  return { j, core, view, onError, onChanged, onPrefilled, q, box, set, save, problems };
}

describe('reading', () => {
  it('reads the lists, proposals and links, then the history of the chosen kind alone', async () => {
    const s = await mount({ rows: [row(1), row(2, { kind: 'Withdrawal', from_exchange_id: 20, from_exchange_name: 'Binance', to_exchange_id: null, to_exchange_name: null })] });
    expect(s.core.sent.map((m) => m.cmd)).toEqual(['list_assets', 'list_exchanges', 'proposed_transfer_pairs', 'linked_transfers', 'list_transfers']);
    expect(s.core.calls('list_transfers')).toEqual([{ kind: null }]);
    expect(s.q.querySelectorAll('tr.transfer-row')).toHaveLength(2);
    fireEvent.change(within(s.q.querySelector<HTMLElement>('[data-testid="transfer-list"]')!).getByLabelText(en['transfer.kind']), {
      target: { value: 'Withdrawal' },
    });
    await settle();
    expect(s.core.calls('list_transfers').at(-1)).toEqual({ kind: 'Withdrawal' });
    expect(s.q.querySelectorAll('tr.transfer-row')).toHaveLength(1);
    expect(document.activeElement?.id).toBe('transfer-kind');
  });

  it('shows only the way to the Assets tab while there is no asset, and what did load when a read fails', async () => {
    const empty = await mount({ assets: [] });
    expect(empty.q.textContent).toBe(en['transfer.noAssets']);
    cleanup();
    const s = await mount({}, {}, (core) =>
      core.on('linked_transfers', () => {
        throw { kind: 'database', message: 'boom', args: [] };
      }),
    );
    expect(s.onError).toHaveBeenCalledTimes(1);
    expect(s.box('asset')).not.toBeNull();
    cleanup();
    const unread = await mount({}, {}, (core) =>
      core.on('list_assets', () => {
        throw { kind: 'database', message: 'boom', args: [] };
      }),
    );
    expect(unread.onError).toHaveBeenCalledTimes(1);
    expect(unread.q.textContent).not.toContain(en['transfer.noAssets']);
    expect(unread.box('kind')).not.toBeNull();
  });

  it('marks what was typed here, routes each kind and cuts nothing from the amounts', async () => {
    const s = await mount({
      rows: [
        row(1, { cost_basis_price: asDecimal('60000'), cost_basis_asset_id: 1, cost_basis_by: 'Hand', note: 'from <b>cold</b>' }),
        row(2, { kind: 'Adjustment', amount: asDecimal('-0.25'), to_exchange_id: null, to_exchange_name: null, from_exchange_id: 21, from_exchange_name: 'Kraken', recorded_by: 'Import' }),
        row(3, { kind: 'Withdrawal', from_exchange_id: 20, from_exchange_name: 'Binance', to_exchange_id: null, to_exchange_name: null, fee_amount: asDecimal('0.0005'), fee_symbol: 'BTC' }),
      ],
    });
    const cells = (id: number, cls: string) => s.q.querySelector(`tr[data-transfer="${id}"] td.${cls}`)!;
    expect(cells(1, 'kind').textContent).toBe(`Deposit ${en['record.byHand']} ${en['record.basisByHand']}`);
    expect(cells(2, 'kind').textContent).toBe('Adjustment');
    expect(cells(2, 'route').textContent).toBe('Kraken');
    expect(cells(3, 'route').textContent).toBe('Binance →');
    expect(cells(1, 'route').textContent).toBe('→ Binance');
    expect(cells(1, 'fee').textContent).toBe('—');
    expect(cells(3, 'fee').textContent).toBe('0.0005 BTC');
    // A note is text, never markup.
    expect(cells(1, 'note').textContent).toBe('from <b>cold</b>');
    expect(cells(1, 'note').querySelector('b')).toBeNull();
  });
});

describe('saving', () => {
  it('stores "1" for a withdrawal of 1.0005 with a fee of 0.0005 in the same coin, and keeps kind, coin and fee coin', async () => {
    const s = await mount();
    await s.set('kind', 'Withdrawal');
    await s.set('asset', '2');
    await s.set('from', '20');
    await s.set('twin', '1.0005');
    await s.set('fee', '0.0005');
    await s.set('fee-asset', '2');
    expect(s.box('amount').value).toBe('1');
    expect(s.q.querySelector('label[for="transfer-twin"]')!.textContent).toBe('Left Binance (as the exchange shows) BTC');
    await s.save();
    const [sent] = s.core.calls('create_transfer');
    expect(sent!.transfer).toMatchObject({ kind: 'Withdrawal', asset_id: 2, amount: '1', from_exchange_id: 20, to_exchange_id: null, fee_amount: '0.0005', fee_asset_id: 2 });
    expect(sent!.transfer).not.toHaveProperty('external_id');
    expect(s.q.querySelector('[data-testid="receipt"]')!.textContent).toBe(`${en['spot.savedNew']} Withdrawal 1 BTC`);
    expect([s.box('kind').value, s.box('asset').value, s.box('fee-asset').value, s.box('twin').value, s.box('from').value]).toEqual(['Withdrawal', '2', '2', '', '']);
    expect(s.onChanged).toHaveBeenCalledTimes(1);
    expect(s.core.calls('list_transfers')).toHaveLength(2);
    // The receipt stays through a change of kind and goes with any other change.
    await s.set('kind', 'Internal');
    expect(s.q.querySelector('[data-testid="receipt"]')).not.toBeNull();
    await s.set('note', 'x');
    expect(s.q.querySelector('[data-testid="receipt"]')).toBeNull();
  });

  it('stores "1" for a deposit that landed as 0.999 with a fee of 0.001', async () => {
    const s = await mount();
    await s.set('asset', '2');
    await s.set('to', '21');
    await s.set('fee', '0.001');
    await s.set('fee-asset', '2');
    await s.set('twin', '0.999');
    await s.save();
    expect(s.core.calls('create_transfer')[0]!.transfer).toMatchObject({ kind: 'Deposit', amount: '1', to_exchange_id: 21, from_exchange_id: null });
  });

  it('asks for the venue of an adjustment and sends nothing', async () => {
    const s = await mount();
    await s.set('kind', 'Adjustment');
    await s.set('asset', '2');
    await s.set('amount', '-0.5');
    expect(s.problems()).toEqual([]);
    await s.save();
    expect(s.problems()).toEqual([en['transfer.err.from']]);
    expect(s.core.calls('create_transfer')).toEqual([]);
  });

  it('keeps what was typed and the edit open when the core refuses, and ends the edit on success', async () => {
    const r = row(5, { occurred_at: T0 + 1234, note: 'first' });
    const s = await mount({ rows: [r] });
    s.core.on('update_transfer', () => {
      throw { kind: 'validation', message: 'validation error: no', args: [] };
    });
    fireEvent.click(within(s.q.querySelector<HTMLElement>('tr[data-transfer="5"]')!).getByRole('button', { name: en['common.edit'] }));
    await settle();
    expect(s.q.querySelector('h3')!.textContent).toBe(en['transfer.editing']);
    expect(s.box('date').value).toBe(toLocalInput(T0));
    await s.set('amount', '2');
    await s.save();
    expect(s.onError).toHaveBeenCalledTimes(1);
    expect(s.core.calls('update_transfer')[0]).toMatchObject({ id: 5, transfer: { amount: '2', occurred_at: T0 + 1234, note: 'first' } });
    expect(s.box('amount').value).toBe('2');
    s.core.on('update_transfer', () => null);
    await s.save();
    expect(s.q.querySelector('h3')!.textContent).toBe(en['transfer.new']);
    expect(s.q.querySelector('[data-testid="receipt"]')!.textContent).toBe(`${en['spot.savedEdit']} Deposit 2 BTC`);
    expect([s.box('asset').value, s.box('amount').value, s.box('note').value]).toEqual(['2', '', '']);
  });

  it('deletes on the second press, ending an edit of that row', async () => {
    const s = await mount({ rows: [row(5)] });
    const tr = () => s.q.querySelector<HTMLElement>('tr[data-transfer="5"]');
    fireEvent.click(within(tr()!).getByRole('button', { name: en['common.edit'] }));
    await settle();
    fireEvent.click(tr()!.querySelector('[data-delete="transfer-5"]')!);
    await settle();
    expect(s.core.calls('delete_transfer')).toEqual([]);
    fireEvent.click(tr()!.querySelector('[data-delete="transfer-5"]')!);
    await settle();
    expect(s.core.calls('delete_transfer')).toEqual([{ id: 5 }]);
    expect(tr()).toBeNull();
    expect(s.q.querySelector('h3')!.textContent).toBe(en['transfer.new']);
    expect(s.onChanged).toHaveBeenCalledTimes(1);
  });
});

describe('marking the boxes', () => {
  // A complete deposit, then one fault: after a save, the listed problem's box is marked, and only that box.
  const D30 = '123456789012345678901234567890';
  const digits = (label: string) => fill(en['form.err.digits'], label);
  const CASES: { fault: string; steps: [string, string][]; problem: string; marked: string[] }[] = [
    { fault: 'a negative amount', steps: [['amount', '-2']], problem: en['transfer.err.amount'], marked: ['amount'] },
    { fault: 'a negative amount typed as landed', steps: [['twin', '-2']], problem: en['transfer.err.amount'], marked: ['twin'] },
    { fault: 'a negative fee', steps: [['fee', '-1']], problem: en['transfer.err.fee'], marked: ['fee'] },
    { fault: 'a fee with no coin', steps: [['fee', '0.1']], problem: en['transfer.err.feeAsset'], marked: ['fee-asset'] },
    { fault: 'a fee as large as what landed', steps: [['fee', '1'], ['fee-asset', '2']], problem: en['transfer.err.feeExceedsAmount'], marked: ['fee'] },
    { fault: 'a negative cost', steps: [['cost', '-3'], ['cost-asset', '1']], problem: en['transfer.err.costBasis'], marked: ['cost'] },
    { fault: 'a cost with no currency', steps: [['cost', '3']], problem: en['transfer.err.costBasisAsset'], marked: ['cost-asset'] },
    { fault: 'no venue', steps: [['to', '']], problem: en['transfer.err.to'], marked: ['to'] },
    { fault: 'letters in the amount', steps: [['amount', 'abc']], problem: en['transfer.err.amount'], marked: ['amount'] },
    { fault: 'no coin', steps: [['asset', '']], problem: en['transfer.err.asset'], marked: ['asset'] },
    { fault: 'a 30-digit amount', steps: [['amount', D30]], problem: digits(en['transfer.amountSent.Deposit']), marked: ['amount'] },
    {
      fault: 'a 30-digit amount typed as landed',
      steps: [['twin', D30]],
      problem: digits(fill(en['transfer.amountLanded.venue'], 'Binance')),
      marked: ['twin'],
    },
    { fault: 'a 30-digit fee', steps: [['fee', D30], ['fee-asset', '1']], problem: digits(en['transfer.fee']), marked: ['fee'] },
    {
      fault: 'a cost with 29 places',
      steps: [['cost', '0.12345678901234567890123456789'], ['cost-asset', '1']],
      problem: digits(en['transfer.costBasis']),
      marked: ['cost'],
    },
    {
      fault: 'a cost total the core would work out too large',
      steps: [['amount', '99999999999999999999'], ['cost', '99999999999'], ['cost-asset', '1']],
      problem: fill(en['form.err.product'], en['transfer.amountSent.Deposit'], en['transfer.costBasis']),
      marked: ['amount', 'cost'],
    },
    { fault: 'a date in 1900', steps: [['date', '1900-01-01T00:00']], problem: en['form.err.dateRange'], marked: ['date'] },
  ];

  it.each(CASES)('$fault', async ({ steps, problem, marked }) => {
    const s = await mount();
    await s.set('asset', '2');
    await s.set('to', '20');
    await s.set('amount', '1');
    for (const [id, value] of steps) await s.set(id, value);
    const markedNow = () => [...s.q.querySelectorAll('[aria-invalid="true"]')].map((e) => e.id.replace('transfer-', ''));
    // Letters are marked while typing; a figure that only the checks refuse waits for the save.
    if (!steps.some(([, v]) => /[a-z]/.test(v))) expect(markedNow()).toEqual([]);
    await s.save();
    expect(s.problems()).toEqual([problem]);
    expect(markedNow()).toEqual(marked);
    expect(s.core.calls('create_transfer')).toEqual([]);
  });

  it.each([
    { figures: 'the largest whole amount', amount: '79228162514264337593543950335', date: '2026-03-01T10:00' },
    { figures: 'an amount at 28 places', amount: '7.9228162514264337593543950335', date: '2026-03-01T10:00' },
    { figures: 'a date late in the year 9999', amount: '1', date: '9999-12-30T12:00' },
  ])('accepts $figures', async ({ amount, date }) => {
    const s = await mount();
    await s.set('asset', '2');
    await s.set('to', '20');
    await s.set('amount', amount);
    await s.set('date', date);
    await s.save();
    expect(s.problems()).toEqual([]);
    expect(s.core.calls('create_transfer')).toEqual([{ transfer: expect.objectContaining({ amount, occurred_at: new Date(date).getTime() }) }]);
  });

  it('marks both venues of a move from a venue to itself', async () => {
    const s = await mount();
    await s.set('kind', 'Internal');
    await s.set('asset', '2');
    await s.set('from', '20');
    await s.set('to', '20');
    await s.set('amount', '1');
    await s.save();
    expect(s.problems()).toEqual([en['transfer.err.sameVenue']]);
    expect([...s.q.querySelectorAll('[aria-invalid="true"]')].map((e) => e.id)).toEqual(['transfer-from', 'transfer-to']);
  });
});

describe('look-alikes', () => {
  it('asks 250 ms after kind, moment, coin or amount last changed, never for a note, and drops an answer overtaken', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const first = deferred<unknown>();
    const s = await mount({}, {}, (core) =>
      core.on('similar_transfers', (args) => (args.transfer.amount === '1' ? first.promise : [row(9, { amount: asDecimal('2'), recorded_by: 'Import' })])),
    );
    await s.set('asset', '2');
    await s.set('amount', '1');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(249);
    });
    expect(s.core.calls('similar_transfers')).toEqual([]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    const [asked] = s.core.calls('similar_transfers');
    expect(asked).toEqual({ transfer: { kind: 'Deposit', occurred_at: expect.any(Number), asset_id: 2, amount: '1' }, editing: null });
    await s.set('note', 'a note');
    await s.set('to', '20');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(s.core.calls('similar_transfers')).toHaveLength(1);
    await s.set('amount', '2');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(250);
    });
    await settle();
    const block = () => s.q.querySelector('[data-testid="alike"]')?.textContent ?? '';
    expect(block()).toContain(`${en['transfer.alikeImported']} · 2 BTC → Binance`);
    first.resolve([row(8, { amount: asDecimal('1.01') })]);
    await settle();
    expect(block()).not.toContain('1.01');
    s.core.on('similar_transfers', () => {
      throw { kind: 'database', message: 'boom', args: [] };
    });
    await s.set('amount', '3');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(250);
    });
    await settle();
    expect(block()).toBe('');
    expect(s.onError).not.toHaveBeenCalled();
  });
});

describe('the shortfall hand-over', () => {
  it('opens a fresh opening balance at the venue and moment given, then says it was used', async () => {
    const fill = { symbol: 'BTC', amount: '0.25', exchangeId: 21, occurredAt: T0 };
    const s = await mount({ rows: [row(5)] }, { prefill: fill });
    expect([s.box('kind').value, s.box('asset').value, s.box('amount').value, s.box('to').value, s.box('date').value, s.box('cost').value]).toEqual([
      'Opening',
      '2',
      '0.25',
      '21',
      toLocalInput(T0),
      '',
    ]);
    expect(s.onPrefilled).toHaveBeenCalledTimes(1);
    // Read again after a write, the hand-over is not used twice.
    await s.save();
    expect(s.core.calls('create_transfer')[0]!.transfer).toMatchObject({ kind: 'Opening', amount: '0.25', to_exchange_id: 21, occurred_at: T0 });
    expect(s.onPrefilled).toHaveBeenCalledTimes(1);
    expect(s.box('amount').value).toBe('');
  });

  it('changes nothing for a symbol that is no asset', async () => {
    const s = await mount({}, { prefill: { symbol: 'ETH', amount: '1', exchangeId: null, occurredAt: null } });
    expect([s.box('kind').value, s.box('asset').value, s.box('amount').value]).toEqual(['Deposit', '', '']);
    expect(s.onPrefilled).not.toHaveBeenCalled();
  });
});

describe('movements between venues', () => {
  const panel = (q: HTMLElement) => q.querySelector<HTMLElement>('[data-testid="movements"]');

  it('is shown only with a proposal or a link, and offers pairing all only from two', async () => {
    expect(panel((await mount()).q)).toBeNull();
    cleanup();
    const one = await mount({ proposals: [proposal(1, 2)] });
    expect(panel(one.q)!.textContent).toContain(`Binance ${en['move.arrow']} — · `);
    expect(panel(one.q)!.textContent).toContain(`${en['move.fee']} 0.0005`);
    expect(within(panel(one.q)!).queryByRole('button', { name: /Pair all/ })).toBeNull();
    fireEvent.click(within(panel(one.q)!).getByRole('button', { name: en['move.pair'] }));
    await settle();
    expect(one.core.calls('link_transfers')).toEqual([{ withdrawalId: 1, depositId: 2 }]);
    expect(one.core.calls('list_transfers')).toHaveLength(2);
    cleanup();
    const two = await mount({ proposals: [proposal(1, 2), proposal(3, 4, '0')] });
    expect(panel(two.q)!.querySelector('[data-proposal="3-4"]')!.textContent).not.toContain(en['move.fee']);
    fireEvent.click(within(panel(two.q)!).getByRole('button', { name: fillNamed(en['move.pairAll'], { n: 2 }) }));
    await settle();
    expect(two.core.calls('link_proposed_transfers')).toHaveLength(1);
  });

  it('lists the pairs made and separates one, holding every button while a command runs', async () => {
    const link: LinkedTransfers = { ...proposal(1, 2), id: 7 };
    const answer = deferred<null>();
    const s = await mount({ links: [link] }, {}, (core) => core.on('unlink_transfers', () => answer.promise));
    const p = panel(s.q)!;
    expect(p.textContent).toContain(en['move.none']);
    expect(p.textContent).toContain(en['move.linked']);
    fireEvent.click(within(p).getByRole('button', { name: en['move.unpair'] }));
    await settle();
    expect(s.core.calls('unlink_transfers')).toEqual([{ id: 7 }]);
    expect((within(p).getByRole('button', { name: en['move.unpair'] }) as HTMLButtonElement).disabled).toBe(true);
    expect((s.q.querySelector('[data-testid="transfer-form"] button[type="submit"]') as HTMLButtonElement).disabled).toBe(true);
    answer.resolve(null);
    await settle();
    expect(s.onChanged).not.toHaveBeenCalled();
  });
});
