// @vitest-environment happy-dom
// A position's panel against the fake core: the figures as sent, which blocks a position shows, the mark price,
// the fill and cashflow forms with their checks and what they send, the shared armed delete link, and what a
// change of position clears.
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../api-invoke';
import { asDecimal } from '../decimal';
import { en, fill as fillText, translator } from '../i18n';
import type { FakeCore } from '../testing/fakeCore';
import {
  BNB,
  BTC,
  cashflow,
  ETH,
  fill,
  futuresCore,
  futuresJournal,
  GOLDEN_LONG,
  position,
  USDT,
  type FuturesJournal,
} from '../testing/futuresCore';
import { PositionDetail } from './PositionDetail';

const t = translator('en');
const d = asDecimal;

async function settle() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

afterEach(() => {
  cleanup();
  setTransport(null);
});

const OPEN_SHORT = position(2, { direction: 'Short', qty_opened: d('2'), qty_open_now: d('2'), avg_entry_price: d('150') });

async function mount(journal: FuturesJournal, id: number, withCore?: (core: FakeCore) => void) {
  const core = futuresCore(journal);
  withCore?.(core);
  const onError = vi.fn();
  const onChanged = vi.fn();
  const props = { t, assets: journal.assets, onError, onChanged };
  const view = render(<PositionDetail {...props} positionId={id} />);
  await settle();
  const panel = () => view.container.querySelector<HTMLElement>('[data-testid="position-detail"]')!;
  const form = (which: 'fill' | 'cashflow') => panel().querySelector<HTMLFormElement>(`[data-testid="${which}-form"]`)!;
  const box = (which: 'fill' | 'cashflow', name: string) => form(which).querySelector<HTMLInputElement>(`[name="${name}"]`)!;
  const type = async (el: HTMLElement, value: string) => {
    fireEvent.input(el, { target: { value } });
    await settle();
  };
  const choose = async (el: HTMLElement, value: string) => {
    fireEvent.change(el, { target: { value } });
    await settle();
  };
  const click = async (el: Element) => {
    fireEvent.click(el);
    await settle();
  };
  const problems = (which: 'fill' | 'cashflow') => [...form(which).querySelectorAll('.problems li')].map((li) => li.textContent);
  const marked = (which: 'fill' | 'cashflow') => [...form(which).querySelectorAll('[aria-invalid="true"]')].map((el) => el.getAttribute('name'));
  const add = (which: 'fill' | 'cashflow') => within(form(which)).getByRole('button', { name: en['common.add'] }) as HTMLButtonElement;
  const rerender = async (next: number) => {
    view.rerender(<PositionDetail {...props} positionId={next} />);
    await settle();
  };
  return { core, onError, onChanged, panel, form, box, type, choose, click, problems, marked, add, rerender };
}

describe('the figures and blocks', () => {
  it('reads the three at once and shows the worked example as sent, with the signed colours', async () => {
    const s = await mount(futuresJournal({ positions: [GOLDEN_LONG] }), 1);
    expect(s.core.sent.slice(0, 3).map((m) => m.cmd)).toEqual(['get_position', 'list_fills', 'list_cashflows']);
    const boxes = [...s.panel().querySelectorAll('.figure-box')].map((b) => [b.querySelector('.figure-label')!.textContent, b.querySelector('.figure-value')!.textContent, b.className]);
    expect(boxes).toEqual([
      [en['fut.qtyOpened'], '4', 'figure-box'],
      [en['fut.qtyClosed'], '4', 'figure-box'],
      [en['fut.openNow'], '0', 'figure-box'],
      [en['fut.avgEntry'], '105', 'figure-box'],
      [en['fut.avgExit'], '97.5', 'figure-box'],
      [en['fut.fees'], '0.15 USDT', 'figure-box'],
      [en['fut.funding'], '-0.5 USDT', 'figure-box neg'],
      [en['fut.realizedNet'], '-30.65 USDT', 'figure-box neg is-strong'],
    ]);
    expect(s.core.calls('pair_price')).toEqual([{ pairId: GOLDEN_LONG.pair_id }]);
  });

  it.each([
    ['closed', GOLDEN_LONG, { mark: false, button: en['fut.markLiquidated'], hint: false }],
    ['never filled, open', position(1), { mark: false, button: null, hint: false }],
    ['open with 2 still open', position(1, { qty_opened: d('2'), qty_open_now: d('2') }), { mark: true, button: null, hint: true }],
    ['liquidated', position(1, { status: 'Liquidated', qty_opened: d('2'), qty_closed: d('2') }), { mark: false, button: en['fut.unmarkLiquidated'], hint: false }],
  ])('%s', async (_, shown, expected) => {
    const s = await mount(futuresJournal({ positions: [shown] }), 1);
    expect({
      mark: s.panel().querySelector('[data-testid="mark-block"]') !== null,
      button: s.panel().querySelector('button.liquidation')?.textContent ?? null,
      hint: s.panel().querySelector('.close-first') !== null,
    }).toEqual(expected);
  });

  it('marks a liquidation, then reads the three again and tells the host', async () => {
    const s = await mount(futuresJournal({ positions: [GOLDEN_LONG] }), 1);
    await s.click(s.panel().querySelector('button.liquidation')!);
    expect(s.core.calls('mark_liquidated')).toEqual([{ id: 1, liquidated: true }]);
    expect(s.core.calls('get_position')).toHaveLength(2);
    expect(s.onChanged).toHaveBeenCalledTimes(1);
    expect(s.panel().querySelector('button.liquidation')!.textContent).toBe(en['fut.unmarkLiquidated']);
  });
});

describe('the mark price', () => {
  it('offers an undated last price that only fills the box, and values "1,5" as 1.5', async () => {
    const s = await mount(futuresJournal({ positions: [OPEN_SHORT], lastPrice: ['140.5', null] }), 2, (core) =>
      core.on('value_position', (args) => ({ position_id: 2, mark_price: args.markPrice, unrealized_pnl: '19', settle_symbol: 'USDT' })),
    );
    const block = s.panel().querySelector<HTMLElement>('[data-testid="mark-block"]')!;
    const valueIt = within(block).getByRole('button', { name: en['fut.value'] }) as HTMLButtonElement;
    expect(valueIt.disabled).toBe(true);
    const chip = block.querySelector('.last-price')!;
    expect(chip.textContent).toBe(`${en['fut.useLastPrice']} ${en['fut.lastPriceUndated']}`);
    await s.click(chip);
    expect(block.querySelector('input')!.value).toBe('140.5');
    expect(s.core.calls('value_position')).toEqual([]);
    await s.type(block.querySelector('input')!, '1,5');
    expect(valueIt.disabled).toBe(false);
    await s.click(valueIt);
    expect(s.core.calls('value_position')).toEqual([{ id: 2, markPrice: '1.5' }]);
    expect(s.panel().querySelector('[data-testid="valuation"]')!.textContent).toBe(`${en['fut.unrealized']}: 19 USDT`);
  });

  it('clears the valuation, the typed price and the saved mark when the panel moves to another position', async () => {
    const other = position(3, { qty_opened: d('1'), qty_open_now: d('1'), settle_asset_id: BNB.id, settle_symbol: 'BNB', note: 'other' });
    const s = await mount(futuresJournal({ positions: [OPEN_SHORT, other] }), 2);
    const noteBox = s.panel().querySelector('textarea')!;
    await s.type(noteBox, '  why  ');
    await s.click(within(s.panel()).getByRole('button', { name: en['fut.noteSave'] }));
    expect(s.core.calls('set_position_note')).toEqual([{ id: 2, note: 'why' }]);
    expect(s.panel().textContent).toContain(en['fut.noteSaved']);
    expect((within(s.panel()).getByRole('button', { name: en['fut.noteSave'] }) as HTMLButtonElement).disabled).toBe(true);
    await s.type(s.panel().querySelector('[data-testid="mark-block"] input')!, '160');
    await s.click(within(s.panel()).getByRole('button', { name: en['fut.value'] }));
    expect(s.panel().querySelector('[data-testid="valuation"]')).not.toBeNull();
    expect(s.box('cashflow', 'asset').value).toBe(String(USDT.id));

    await s.rerender(3);
    expect(s.panel().querySelector('[data-testid="valuation"]')).toBeNull();
    expect(s.panel().querySelector<HTMLInputElement>('[data-testid="mark-block"] input')!.value).toBe('');
    expect(s.panel().textContent).not.toContain(en['fut.noteSaved']);
    expect(s.panel().querySelector('textarea')!.value).toBe('other');
    expect(s.box('cashflow', 'asset').value).toBe(String(BNB.id));
    // A blank note is stored as none.
    await s.type(s.panel().querySelector('textarea')!, '   ');
    await s.click(within(s.panel()).getByRole('button', { name: en['fut.noteSave'] }));
    expect(s.core.calls('set_position_note').at(-1)).toEqual({ id: 3, note: null });
  });
});

describe('the fill form', () => {
  it.each<[string, string, string, string[], Record<string, unknown> | null]>([
    ['a fee without its asset', '0.1', '', [en['fut.err.feeAsset']], null],
    ['a fee of 0 without an asset', '0', '', [], { fee_amount: '0', fee_asset_id: null }],
    ['a fee with its asset', '0,25', String(BNB.id), [], { fee_amount: '0.25', fee_asset_id: BNB.id }],
    ['a negative fee', '-1', String(BNB.id), [en['fut.err.fee']], null],
    ['no fee', '', '', [], {}],
  ])('%s', async (_, fee, feeAsset, problems, feeKeys) => {
    const s = await mount(futuresJournal({ positions: [OPEN_SHORT] }), 2);
    await s.type(s.box('fill', 'quantity'), '1');
    await s.type(s.box('fill', 'price'), '140');
    await s.type(s.box('fill', 'fee'), fee);
    await s.choose(s.form('fill').querySelector('select')!, feeAsset);
    expect(s.problems('fill')).toEqual(problems);
    expect(s.add('fill').disabled).toBe(feeKeys === null);
    if (feeKeys === null) return;
    fireEvent.submit(s.form('fill'));
    await settle();
    const [sent] = s.core.calls('add_fill');
    expect(sent!.fill).toEqual({ position_id: 2, kind: 'Open', executed_at: expect.any(Number), quantity: '1', price: '140', ...feeKeys });
  });

  // What the core could not keep is refused before anything is sent, at the box it belongs to: its text listed, the
  // box marked, the button off.
  const D30 = '123456789012345678901234567890';
  const digits = (label: string) => fillText(en['form.err.digits'], label);
  it.each<[string, Record<string, string>, string[], string[]]>([
    ['a 30-digit quantity', { quantity: D30 }, [digits(en['fut.quantity'])], ['quantity']],
    ['a price with 29 places', { price: '0.12345678901234567890123456789' }, [digits(en['fut.price'])], ['price']],
    ['a 30-digit fee', { fee: D30 }, [en['fut.err.feeAsset'], digits(en['fut.fee'])], ['fee', 'feeAsset']],
    ['a negative fee', { fee: '-1' }, [en['fut.err.fee']], ['fee']],
    ['a zero price', { price: '0' }, [en['fut.err.price']], ['price']],
    ['a value the replay cannot hold', { quantity: '1' + '0'.repeat(15), price: '1' + '0'.repeat(15) }, [fillText(en['form.err.product'], en['fut.quantity'], en['fut.price'])], ['quantity', 'price']],
    ['a date in 1900', { date: '1900-01-01T00:00' }, [en['form.err.dateRange']], ['date']],
    ['the largest whole quantity at a price of 1', { quantity: '79228162514264337593543950335', price: '1' }, [], []],
  ])('%s', async (_, typed, problems, marked) => {
    const s = await mount(futuresJournal({ positions: [OPEN_SHORT] }), 2);
    const values = { quantity: '1', price: '140', ...typed };
    for (const [name, value] of Object.entries(values)) await s.type(s.box('fill', name), value);
    expect(s.problems('fill')).toEqual(problems);
    expect(s.marked('fill')).toEqual(marked);
    expect(s.add('fill').disabled).toBe(problems.length > 0);
  });

  it('lists what is missing in order, and after an exit keeps its kind and fee asset', async () => {
    const s = await mount(futuresJournal({ positions: [OPEN_SHORT] }), 2);
    await s.type(s.box('fill', 'date'), '');
    expect(s.problems('fill')).toEqual([en['fut.err.quantity'], en['fut.err.price'], en['fut.err.date']]);
    await s.type(s.box('fill', 'date'), '2026-01-05T10:00');
    await s.click(within(s.form('fill')).getByRole('button', { name: en['fut.fill.Close'] }));
    await s.type(s.box('fill', 'quantity'), '2');
    await s.type(s.box('fill', 'price'), '140');
    await s.type(s.box('fill', 'fee'), '0.1');
    await s.choose(s.form('fill').querySelector('select')!, String(USDT.id));
    await s.click(s.add('fill'));
    expect(s.core.calls('add_fill')[0]!.fill).toMatchObject({ kind: 'Close', quantity: '2', fee_amount: '0.1', fee_asset_id: USDT.id });
    expect(s.onChanged).toHaveBeenCalledTimes(1);
    expect([s.box('fill', 'quantity').value, s.box('fill', 'price').value, s.box('fill', 'fee').value]).toEqual(['', '', '']);
    expect(s.form('fill').querySelector('select')!.value).toBe(String(USDT.id));
    expect(s.form('fill').querySelector('[aria-pressed="true"]')!.textContent).toBe(en['fut.fill.Close']);
    expect(s.panel().querySelectorAll('[data-testid="fills"] tbody tr')).toHaveLength(1);
  });

  it('keeps what was typed when the core refuses the fill', async () => {
    const s = await mount(futuresJournal({ positions: [OPEN_SHORT] }), 2, (core) =>
      core.on('add_fill', () => {
        throw { kind: 'validation', message: 'validation error: closing 5 exceeds the 2 still open', args: [] };
      }),
    );
    await s.click(within(s.form('fill')).getByRole('button', { name: en['fut.fill.Close'] }));
    await s.type(s.box('fill', 'quantity'), '5');
    await s.type(s.box('fill', 'price'), '140');
    await s.click(s.add('fill'));
    expect(s.onError).toHaveBeenCalledTimes(1);
    expect(s.onChanged).not.toHaveBeenCalled();
    expect(s.box('fill', 'quantity').value).toBe('5');
  });
});

describe('the cashflow form', () => {
  // The amount box is marked with what is wrong in it; a blank one is only missing, listed and not marked.
  it.each<[string, Record<string, string>, string[], string[]]>([
    ['-0', { amount: '-0' }, [en['fut.err.amountZero']], ['amount']],
    ['0.00', { amount: '0.00' }, [en['fut.err.amountZero']], ['amount']],
    ['ten', { amount: 'ten' }, [en['fut.err.amount']], ['amount']],
    ['a blank amount', { amount: '' }, [en['fut.err.amount']], []],
    ['-0,5', { amount: '-0,5' }, [], []],
    ['a 30-digit amount', { amount: '-123456789012345678901234567890' }, [fillText(en['form.err.digits'], en['transfer.amount'])], ['amount']],
    ['an amount with 29 places', { amount: '0.12345678901234567890123456789' }, [fillText(en['form.err.digits'], en['transfer.amount'])], ['amount']],
    ['a date in 1900', { amount: '1', date: '1900-01-01T00:00' }, [en['form.err.dateRange']], ['date']],
  ])('%s', async (_, typed, problems, marked) => {
    const s = await mount(futuresJournal({ positions: [OPEN_SHORT] }), 2);
    for (const [name, value] of Object.entries(typed)) await s.type(s.box('cashflow', name), value);
    expect(s.problems('cashflow')).toEqual(problems);
    expect(s.marked('cashflow')).toEqual(marked);
    expect(s.add('cashflow').disabled).toBe(problems.length > 0);
  });

  it('offers the kinds in order with their hints and sends the amount canonical, in the settle asset, without a note', async () => {
    const s = await mount(futuresJournal({ positions: [OPEN_SHORT] }), 2);
    const kind = s.box('cashflow', 'kind') as unknown as HTMLSelectElement;
    expect([...kind.options].map((o) => o.textContent)).toEqual(
      ['Funding', 'Fee', 'MarginAdd', 'MarginRemove', 'Adjustment'].map((k) => en[`fut.cashflow.${k}` as 'fut.cashflow.Fee']),
    );
    expect(s.form('cashflow').textContent).toContain(en['fut.cashflowHint.Funding']);
    await s.choose(kind, 'MarginAdd');
    expect(s.form('cashflow').textContent).toContain(en['fut.cashflowHint.MarginAdd']);
    await s.type(s.box('cashflow', 'amount'), '-0,50');
    await s.click(s.add('cashflow'));
    expect(s.core.calls('add_cashflow')).toEqual([
      { cashflow: { position_id: 2, kind: 'MarginAdd', occurred_at: expect.any(Number), amount: '-0.5', asset_id: USDT.id } },
    ]);
    expect([s.box('cashflow', 'amount').value, kind.value]).toEqual(['', 'MarginAdd']);
  });
});

describe('the delete links', () => {
  it('arm one at a time across fills and cashflows, and the second press deletes', async () => {
    const s = await mount(
      futuresJournal({ assets: [BTC, USDT, BNB, ETH], positions: [OPEN_SHORT], fills: [fill(7, 2), fill(8, 2)], cashflows: [cashflow(9, 2)] }),
      2,
    );
    const link = (key: string) => s.panel().querySelector<HTMLButtonElement>(`[data-delete="${key}"]`)!;
    const armed = () => [...s.panel().querySelectorAll('[data-delete].is-armed')].map((b) => b.getAttribute('data-delete'));
    await s.click(link('fill-7'));
    expect(armed()).toEqual(['fill-7']);
    await s.click(link('cashflow-9'));
    expect(armed()).toEqual(['cashflow-9']);
    expect(s.core.calls('delete_fill')).toEqual([]);
    await s.click(link('cashflow-9'));
    expect(s.core.calls('delete_cashflow')).toEqual([{ id: 9 }]);
    expect(s.panel().querySelector('[data-testid="cashflows"]')).toBeNull();
    expect(s.onChanged).toHaveBeenCalledTimes(1);
  });
});
