// @vitest-environment happy-dom
// The Futures tab against a small journal behind the fake core: what the opening form checks and sends, what
// happens after an opening (also a half-failed one), the list's filter, rows and deletes, and the margin block.
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../api-invoke';
import { en, fill, translator } from '../i18n';
import { toLocalInput } from '../format';
import { apiError } from '../testing/fakeApi';
import {
  BINANCE,
  BTC_USDT,
  futuresCore,
  futuresJournal,
  GOLDEN_LONG,
  position,
  USDT,
  type FuturesJournal,
} from '../testing/futuresCore';
import type { FakeCore } from '../testing/fakeCore';
import { asDecimal } from '../decimal';
import { Futures } from './Futures';

const t = translator('en');

async function settle() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function mount(journal: FuturesJournal, withCore?: (core: FakeCore) => void) {
  const core = futuresCore(journal);
  withCore?.(core);
  const onError = vi.fn();
  const onChanged = vi.fn();
  const view = render(<Futures t={t} onError={onError} onChanged={onChanged} onNotesChanged={vi.fn()} />);
  await settle();
  const q = view.container;
  const box = (id: string) => q.querySelector<HTMLInputElement>(`#fut-${id}`)!;
  const form = () => q.querySelector<HTMLElement>('[data-testid="position-form"]')!;
  const list = () => q.querySelector<HTMLElement>('[data-testid="position-list"]')!;
  const type = async (id: string, value: string) => {
    fireEvent.input(box(id), { target: { value } });
    await settle();
  };
  const click = async (el: Element) => {
    fireEvent.click(el);
    await settle();
  };
  const choosePair = async (label: string) => {
    await click(box('pair'));
    await click(within(form()).getByRole('option', { name: label }));
  };
  const submit = async () => {
    fireEvent.submit(form().querySelector('form')!);
    await settle();
  };
  const problems = () => [...q.querySelectorAll('[data-testid="form-problems"] li')].map((li) => li.textContent);
  return { core, onError, onChanged, q, box, form, list, type, click, choosePair, submit, problems };
}

describe('opening a position', () => {
  it('lists nothing before a press, then the missing pair, and sends nothing', async () => {
    const s = await mount(futuresJournal());
    expect(s.problems()).toEqual([]);
    await s.submit();
    expect(s.problems()).toEqual([en['fut.err.pair']]);
    await s.type('quantity', '1');
    expect(s.problems()).toEqual([en['fut.err.pair'], en['fut.err.fillPair']]);
    expect(s.core.calls('create_position')).toEqual([]);
    // Pressing is how the reader finds out: the button never waits for a complete form.
    expect(within(s.form()).getByRole('button', { name: en['fut.open'] })).toHaveProperty('disabled', false);
  });

  it('sends leverage canonical and no fill without an entry, then selects the new one and keeps the market', async () => {
    const s = await mount(futuresJournal({ defaultVenue: BINANCE.id }));
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    await s.choosePair('BTC/USDT');
    await s.type('leverage', '2.50');
    await s.type('note', '  first try ');
    // The panel drawn 500 px down the page, under nothing.
    const scrolled = vi.spyOn(window, 'scrollTo').mockImplementation(() => undefined);
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const slot = this.classList.contains('position-panel-slot') && this.childElementCount > 0;
      return { top: 500, bottom: 800, height: slot ? 300 : 0 } as DOMRect;
    });
    await s.submit();
    expect(scrolled).not.toHaveBeenCalled();
    await act(async () => {
      vi.advanceTimersByTime(50);
    });
    await settle();
    expect(scrolled).toHaveBeenCalledWith({ top: 492, behavior: 'smooth' });
    expect(s.core.calls('create_position')).toEqual([
      {
        position: expect.objectContaining({
          pair_id: BTC_USDT.id,
          exchange_id: BINANCE.id,
          leverage: '2.5',
          settle_asset_id: USDT.id,
          note: 'first try',
          margin_mode: 'CROSS',
          direction: 'Long',
        }),
      },
    ]);
    expect(s.core.calls('add_fill')).toEqual([]);
    expect(s.onChanged).toHaveBeenCalledTimes(1);
    const row = s.list().querySelector('tr[data-position="500"]')!;
    expect(row.classList.contains('is-editing')).toBe(true);
    expect(within(row as HTMLElement).getByRole('button', { name: en['fut.hide'] })).toBeTruthy();
    expect([s.box('leverage').value, s.box('note').value]).toEqual(['1', '']);
    expect(s.box('pair').textContent).toContain('BTC/USDT');
    expect([s.box('settle').value, s.q.querySelector<HTMLSelectElement>('.venue-select')!.value]).toEqual([String(USDT.id), String(BINANCE.id)]);
  });

  it('opens with its entry fill: kind Open at the opening time, canonical, with no fee keys', async () => {
    const s = await mount(futuresJournal());
    await s.choosePair('BTC/USDT');
    await s.type('quantity', '0,50');
    await s.type('price', '60000.00');
    await s.submit();
    const [created] = s.core.calls('create_position');
    expect(s.core.calls('add_fill')).toEqual([
      { fill: { position_id: 500, kind: 'Open', executed_at: created!.position.opened_at, quantity: '0.5', price: '60000' } },
    ]);
  });

  it('after an entry refused for a reason the checks cannot see, says the position stands without it and offers it on the panel', async () => {
    const s = await mount(futuresJournal(), (core) =>
      core.on('add_fill', () => {
        throw apiError('database', 'disk I/O error');
      }),
    );
    await s.choosePair('BTC/USDT');
    await s.type('quantity', '1');
    await s.type('price', '100');
    await s.submit();
    expect(s.onError).toHaveBeenCalledWith(fill(en['fut.fillFailed'], `${en['error.database']}: disk I/O error`));
    expect(s.onChanged).toHaveBeenCalledTimes(1);
    expect(s.core.calls('list_positions')).toHaveLength(2);
    expect(s.list().querySelector('tr[data-position="500"]')?.classList.contains('is-editing')).toBe(true);
    expect([s.box('quantity').value, s.box('price').value]).toEqual(['', '']);
    expect(s.problems()).toEqual([]);
    // What was typed is not lost: once the panel has read the new position, its fill form holds the entry, at
    // the opening time.
    await settle();
    const fillForm = s.q.querySelector<HTMLElement>('[data-testid="fill-form"]')!;
    const [created] = s.core.calls('create_position');
    expect(['quantity', 'price', 'date'].map((n) => fillForm.querySelector<HTMLInputElement>(`[name="${n}"]`)!.value)).toEqual([
      '1',
      '100',
      toLocalInput(created!.position.opened_at),
    ]);
  });

  it('asks for look-alikes 250 ms after the last change, always with leverage "1", and shows them as advice', async () => {
    const s = await mount(futuresJournal(), (core) => core.on('similar_positions', () => [position(9, { qty_open_now: asDecimal('0.3') })]));
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    await s.choosePair('BTC/USDT');
    await s.type('leverage', '10');
    expect(s.core.calls('similar_positions')).toEqual([]);
    await act(async () => {
      vi.advanceTimersByTime(250);
    });
    await settle();
    expect(s.core.calls('similar_positions')).toEqual([{ position: expect.objectContaining({ leverage: '1', pair_id: BTC_USDT.id }), editing: null }]);
    const alike = s.q.querySelector('[data-testid="alike"]')!;
    expect(alike.textContent).toContain(en['fut.alike']);
    expect(alike.textContent).toContain('0.3 BTC');
  });
});

describe('marking the boxes', () => {
  // A complete opening with its entry (quantity 1 at 100), then one fault: after a press, the listed problem's
  // box is marked, and only that box; neither the position nor its entry is sent.
  const D30 = '123456789012345678901234567890';
  const digits = (label: string) => fill(en['form.err.digits'], label);
  const CASES: { fault: string; steps: [string, string][]; problem: string; marked: string[]; noPair?: boolean }[] = [
    { fault: 'leverage 0', steps: [['leverage', '0']], problem: en['fut.err.leverage'], marked: ['leverage'] },
    { fault: 'a negative leverage', steps: [['leverage', '-2']], problem: en['fut.err.leverage'], marked: ['leverage'] },
    { fault: 'a negative liquidation price', steps: [['liquidation', '-1']], problem: en['fut.err.liquidation'], marked: ['liquidation'] },
    { fault: 'a zero entry quantity', steps: [['quantity', '0']], problem: en['fut.err.quantity'], marked: ['quantity'] },
    { fault: 'an entry price with no quantity', steps: [['quantity', '']], problem: en['fut.err.fillPair'], marked: ['quantity'] },
    { fault: 'letters in the leverage', steps: [['leverage', 'x2']], problem: en['fut.err.leverage'], marked: ['leverage'] },
    { fault: 'no pair', steps: [], problem: en['fut.err.pair'], marked: ['pair'], noPair: true },
    { fault: 'a 30-digit leverage', steps: [['leverage', D30]], problem: digits(en['fut.leverage']), marked: ['leverage'] },
    { fault: 'a 30-digit liquidation price', steps: [['liquidation', D30]], problem: digits(en['fut.liquidation']), marked: ['liquidation'] },
    { fault: 'a 30-digit entry quantity at 50000', steps: [['quantity', D30], ['price', '50000']], problem: digits(en['fut.entryQuantity']), marked: ['quantity'] },
    { fault: 'a 30-digit entry price', steps: [['price', D30]], problem: digits(en['fut.entryPrice']), marked: ['price'] },
    { fault: 'an entry price with 29 places', steps: [['price', '0.12345678901234567890123456789']], problem: digits(en['fut.entryPrice']), marked: ['price'] },
    {
      fault: 'an entry whose value the core cannot hold',
      steps: [['quantity', '1' + '0'.repeat(15)], ['price', '1' + '0'.repeat(15)]],
      problem: fill(en['form.err.product'], en['fut.entryQuantity'], en['fut.entryPrice']),
      marked: ['quantity', 'price'],
    },
    { fault: 'an opening in 1900', steps: [['opened', '1900-01-01T00:00']], problem: en['form.err.dateRange'], marked: ['opened'] },
  ];

  it.each(CASES)('$fault', async ({ steps, problem, marked, noPair }) => {
    const s = await mount(futuresJournal());
    if (!noPair) await s.choosePair('BTC/USDT');
    await s.type('quantity', '1');
    await s.type('price', '100');
    for (const [box, value] of steps) await s.type(box, value);
    const markedNow = () => [...s.form().querySelectorAll('[aria-invalid="true"]')].map((e) => e.id.replace('fut-', ''));
    // Letters are marked while typing; a figure that only the checks refuse waits for the press.
    if (!steps.some(([, v]) => /[a-z]/.test(v))) expect(markedNow()).toEqual([]);
    await s.submit();
    expect(s.problems()).toEqual([problem]);
    expect(markedNow()).toEqual(marked);
    expect(s.core.calls('create_position')).toEqual([]);
    expect(s.core.calls('add_fill')).toEqual([]);
  });

  it.each([
    { figures: 'the largest whole quantity at a price of 1', quantity: '79228162514264337593543950335', price: '1' },
    { figures: 'a price at 28 places', quantity: '2', price: '7.9228162514264337593543950335' },
  ])('opens with $figures', async ({ quantity, price }) => {
    const s = await mount(futuresJournal());
    await s.choosePair('BTC/USDT');
    await s.type('quantity', quantity);
    await s.type('price', price);
    await s.submit();
    expect(s.problems()).toEqual([]);
    expect(s.core.calls('add_fill')).toEqual([{ fill: expect.objectContaining({ quantity, price }) }]);
  });
});

describe('defaults and margin', () => {
  it('settles in the first stablecoin and shows the margin on hand, exact total and per venue at 2 places', async () => {
    const s = await mount(
      futuresJournal({
        margin: [
          { exchange_id: BINANCE.id, exchange_name: 'Binance', exchange_kind: 'CEX', asset_id: USDT.id, asset_symbol: 'USDT', quantity: asDecimal('100.123') },
          { exchange_id: null, exchange_name: null, exchange_kind: null, asset_id: USDT.id, asset_symbol: 'USDT', quantity: asDecimal('0.5') },
        ],
      }),
    );
    await settle();
    expect(s.box('settle').value).toBe(String(USDT.id));
    // Asked once on opening: the list arriving after the asset list is no second question.
    expect(s.core.calls('available_for_asset')).toEqual([{ assetId: USDT.id, at: expect.any(Number) }]);
    const block = s.q.querySelector('[data-testid="margin"]')!;
    expect(block.querySelector('.on-hand-total')!.textContent).toBe('100.62 USDT');
    expect([...block.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['Binance 100.12', `${en['portfolio.noVenue']} 0.5`]);
  });

  it('asks the margin once when the list of positions lands after the asset list', async () => {
    let release = () => {};
    const listed = new Promise<void>((resolve) => (release = resolve));
    const s = await mount(futuresJournal(), (core) => {
      core.on('list_positions', async () => {
        await listed;
        return [];
      });
    });
    release();
    await settle();
    await settle();
    expect(s.core.calls('available_for_asset')).toEqual([{ assetId: USDT.id, at: expect.any(Number) }]);
  });

  it('shows no margin block when the question fails', async () => {
    const s = await mount(futuresJournal(), (core) =>
      core.on('available_for_asset', () => {
        throw apiError('database', 'database error: locked');
      }),
    );
    expect(s.q.querySelector('[data-testid="margin"]')).toBeNull();
    expect(s.onError).not.toHaveBeenCalled();
  });

  it('asks for pairs first when there are none', async () => {
    const s = await mount(futuresJournal({ pairs: [] }));
    expect(s.q.textContent).toBe(en['fut.noPairs']);
  });
});

describe('the list', () => {
  it('shows every figure as sent, the settle symbol and the short mark', async () => {
    const s = await mount(futuresJournal({ positions: [GOLDEN_LONG, position(2, { fees_outside_settle: true, direction: 'Short', leverage: asDecimal('2.5') })] }));
    const golden = s.list().querySelector<HTMLElement>('tr[data-position="1"]')!;
    expect(golden.querySelector('.realized')!.textContent).toBe('-30.65 USDT');
    expect(golden.textContent).toContain('105');
    expect(golden.textContent).toContain(en['fut.status.Closed']);
    const short = s.list().querySelector<HTMLElement>('tr[data-position="2"]')!;
    expect(short.querySelector('.fee-outside')!.getAttribute('title')).toBe(en['fut.feeOutsideWhy']);
    expect(short.querySelector('.realized')!.textContent).toBe(`0 USDT ${en['fut.feeOutside']}`);
    expect(short.textContent).toContain('2.5×');
  });

  it('asks with null for all statuses and with the status chosen', async () => {
    const s = await mount(futuresJournal({ positions: [GOLDEN_LONG, position(2)] }));
    const filter = within(s.list()).getByLabelText(en['fut.status']);
    fireEvent.change(filter, { target: { value: 'Open' } });
    await settle();
    fireEvent.change(filter, { target: { value: '' } });
    await settle();
    expect(s.core.calls('list_positions')).toEqual([{ status: null }, { status: 'Open' }, { status: null }]);
  });

  it('deletes on the second press only', async () => {
    const s = await mount(futuresJournal({ positions: [GOLDEN_LONG, position(2)] }));
    const del = () => s.list().querySelector<HTMLButtonElement>('[data-delete="position-1"]')!;
    await s.click(del());
    expect(s.core.calls('delete_position')).toEqual([]);
    expect(del().textContent).toBe(en['common.confirmDelete']);
    await s.click(del());
    expect(s.core.calls('delete_position')).toEqual([{ id: 1 }]);
    expect(s.list().querySelector('tr[data-position="1"]')).toBeNull();
    expect(s.onChanged).toHaveBeenCalledTimes(1);
  });

  it('opens the panel from Manage, and deleting the position it shows closes it', async () => {
    const s = await mount(futuresJournal({ positions: [GOLDEN_LONG, position(2)] }));
    const panel = () => s.q.querySelector<HTMLElement>('[data-testid="position-detail"]');
    await s.click(within(s.list().querySelector<HTMLElement>('tr[data-position="1"]')!).getByRole('button', { name: en['fut.manage'] }));
    expect(panel()?.getAttribute('data-position')).toBe('1');
    // A change made in the panel reads the list again and tells the shell.
    await s.click(panel()!.querySelector('button.liquidation')!);
    expect(s.core.calls('list_positions')).toHaveLength(2);
    expect(s.onChanged).toHaveBeenCalledTimes(1);
    await s.click(s.list().querySelector('[data-delete="position-1"]')!);
    await s.click(s.list().querySelector('[data-delete="position-1"]')!);
    expect(panel()).toBeNull();
  });
});

describe('the calculator from the Tools menu', () => {
  it('opens in position mode with every open position, whatever the list is filtered to', async () => {
    const s = await mount(futuresJournal(), (core) => {
      core.on('app_settings', () => ({ calc_steps: ['10'], calc_solid: 100, calc_blur: 0 }));
      core.on('average_prices', () => []);
      core.on('pair_price', () => null);
    });
    await s.click(within(s.form()).getByRole('button', { name: en['tools.menu'] }));
    await s.click(within(s.form()).getByRole('menuitem', { name: en['calc.title'] }));
    const panel = s.q.querySelector<HTMLElement>('.calc-panel')!;
    expect(panel).toBeTruthy();
    expect(s.core.calls('list_positions').at(-1)).toEqual({ status: null });
    // Position mode has no selling and buying switch.
    expect(within(panel).queryByRole('group', { name: en['calc.way'] })).toBeNull();
    await s.click(within(panel).getByRole('button', { name: en['common.close'] }));
    expect(s.q.querySelector('.calc-panel')).toBeNull();
  });
});
