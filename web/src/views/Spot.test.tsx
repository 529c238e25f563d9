// @vitest-environment happy-dom
// The Spot tab's trade form against a small journal behind the fake core: the figures it works out and sends,
// what it checks and when, the aids beside it, saving and correcting a trade.
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../api-invoke';
import { asDecimal } from '../decimal';
import { toLocalInput } from '../format';
import { en, fill, translator } from '../i18n';
import { deferred } from '../testing/fakeApi';
import type { FakeCore } from '../testing/fakeCore';
import { BINANCE, KRAKEN, spotCore, spotJournal, type SpotJournal } from '../testing/spotCore';
import { trade } from '../testing/spotFixtures';
import { Spot } from './Spot';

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
});

async function mount(journal: SpotJournal, withCore?: (core: FakeCore) => void) {
  const core = spotCore(journal);
  withCore?.(core);
  const onError = vi.fn();
  const onChanged = vi.fn();
  const onNotesChanged = vi.fn();
  const view = render(<Spot t={t} onError={onError} onChanged={onChanged} onNotesChanged={onNotesChanged} />);
  await settle();
  const q = view.container;
  const box = (id: string) => q.querySelector<HTMLInputElement>(`#spot-${id}`)!;
  const form = () => q.querySelector<HTMLElement>('[data-testid="trade-form"]')!;
  const button = (name: string | RegExp, scope: HTMLElement = form()) => within(scope).getByRole('button', { name });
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
  const chooseVenue = async (id: string) => {
    const select = within(form()).getByLabelText(en['spot.exchange']) as HTMLSelectElement;
    fireEvent.change(select, { target: { value: id } });
    await settle();
  };
  const save = async () => {
    fireEvent.submit(form().querySelector('form')!);
    await settle();
  };
  return { core, onError, onChanged, onNotesChanged, q, box, form, button, type, click, choosePair, chooseVenue, save };
}

describe('the figures', () => {
  it('works out the price from quantity and total, shows it in the empty box and sends both figures typed', async () => {
    const j = spotJournal();
    const s = await mount(j);
    await s.choosePair('BTC/USDT');
    await s.type('quantity', '2');
    await s.type('gross', '10');
    expect(s.box('price').placeholder).toBe('5');
    await s.save();
    expect(s.core.calls('create_spot_trade')).toEqual([
      { trade: expect.objectContaining({ pair_id: 10, quantity: '2', price: '5', gross_amount: '10', side: 'Buy' }) },
    ]);
  });

  it('shows 0.00 and auto while nothing is worked out', async () => {
    const s = await mount(spotJournal());
    expect([s.box('quantity').placeholder, s.box('price').placeholder, s.box('gross').placeholder]).toEqual(['0.00', '0.00', 'auto']);
  });

  it('keeps only the number of a paste, at the cursor, and writes a left box in canonical form', async () => {
    const s = await mount(spotJournal());
    fireEvent.paste(s.box('price'), { clipboardData: { getData: () => '0.21 USDT' } });
    await settle();
    expect(s.box('price').value).toBe('0.21');
    // A paste with no digit is the browser's to handle.
    const untouched = fireEvent.paste(s.box('price'), { clipboardData: { getData: () => 'USDT' } });
    expect(untouched).toBe(true);
    await s.type('quantity', '1,5');
    fireEvent.blur(s.box('quantity'));
    await settle();
    expect(s.box('quantity').value).toBe('1.5');
  });

  it('empties the figures and the fee when the side switches, keeping pair, venue, date and note', async () => {
    const s = await mount(spotJournal());
    await s.choosePair('BTC/USDT');
    await s.chooseVenue(String(BINANCE.id));
    await s.type('quantity', '1');
    await s.type('price', '2');
    await s.type('fee', '0.1');
    await s.type('note', 'kept');
    const date = s.box('date').value;
    await s.click(s.button(en['spot.sell']));
    expect([s.box('quantity').value, s.box('price').value, s.box('fee').value]).toEqual(['', '', '']);
    expect([s.box('note').value, s.box('date').value]).toEqual(['kept', date]);
    expect(s.box('pair').textContent).toContain('BTC/USDT');
  });

  it('asks what a fee cost only when it was paid in a coin the pair does not name', async () => {
    const s = await mount(spotJournal());
    await s.choosePair('BTC/USDT');
    const feeAsset = s.form().querySelector<HTMLSelectElement>('#spot-fee-asset')!;
    fireEvent.change(feeAsset, { target: { value: '1' } });
    await settle();
    expect(s.box('fee-value')).toBeNull();
    fireEvent.change(feeAsset, { target: { value: '3' } });
    await settle();
    expect(s.form().textContent).toContain('What the fee cost, in USDT');
    await s.type('quantity', '1');
    await s.type('price', '100');
    await s.type('fee', '0.002');
    await s.type('fee-value', '1,23');
    await s.save();
    expect(s.core.calls('create_spot_trade')[0]!.trade).toMatchObject({ fee_amount: '0.002', fee_asset_id: 3, fee_value: '1.23' });
  });
});

describe('the checks', () => {
  it('lists nothing before a save is tried, then the failed checks in order, and sends nothing', async () => {
    const s = await mount(spotJournal());
    await s.type('fee', '0.5');
    expect(s.q.querySelector('[data-testid="form-problems"]')).toBeNull();
    await s.save();
    const listed = [...s.q.querySelectorAll('[data-testid="form-problems"] li')].map((li) => li.textContent);
    expect(listed).toEqual([en['spot.err.pair'], en['spot.err.quantity'], en['spot.err.price'], en['spot.err.feeAsset']]);
    expect(s.core.calls('create_spot_trade')).toEqual([]);
  });

  it('asks overdraw and look-alikes together 250 ms after the last change, and drops an answer overtaken', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const j = spotJournal();
    const first = deferred<unknown>();
    const s = await mount(j, (core) => {
      core.on('preview_spot_trade', (args) => (args.trade.quantity === '1' ? first.promise : [{ asset_id: 1, symbol: 'USDT', available: '0', required: '200', short_by: '200', exchange_name: null }]));
      core.on('similar_spot_trades', () => []);
    });
    await s.choosePair('BTC/USDT');
    await s.type('price', '100');
    await s.type('quantity', '1');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(249);
    });
    expect(s.core.calls('preview_spot_trade')).toEqual([]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(s.core.calls('preview_spot_trade')).toHaveLength(1);
    expect(s.core.calls('similar_spot_trades')).toHaveLength(1);
    // Typing on while the first question is still out: its late answer must not land over the newer one.
    await s.type('quantity', '2');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(250);
    });
    await settle();
    expect(s.q.querySelector('[data-testid="overdraw"]')!.textContent).toContain('200');
    first.resolve([{ asset_id: 1, symbol: 'USDT', available: '0', required: '100', short_by: '100', exchange_name: null }]);
    await settle();
    expect(s.q.querySelector('[data-testid="overdraw"]')!.textContent).not.toContain('short by 100');
    expect(s.onError).not.toHaveBeenCalled();
  });

  it('keeps every check that runs while typing out of the banner', async () => {
    const fail = () => {
      throw { kind: 'database', message: 'boom', args: [] };
    };
    const s = await mount(spotJournal(), (core) => {
      for (const cmd of ['available_for_pair', 'pair_price', 'preview_spot_trade', 'similar_spot_trades', 'app_settings']) core.on(cmd, fail);
    });
    await s.choosePair('BTC/USDT');
    await s.type('quantity', '1');
    await s.type('price', '2');
    await act(async () => {
      await new Promise((r) => setTimeout(r, 300));
    });
    await settle();
    expect(s.core.calls('preview_spot_trade')).toHaveLength(1);
    expect(s.onError).not.toHaveBeenCalled();
  });
});

describe('marking the boxes', () => {
  // A complete purchase, then one fault: after a save, the listed problem's box is marked, and only that box.
  // `steps` type into a box (or choose in a select) after the pair, quantity 1 and price 100.
  const D30 = '123456789012345678901234567890';
  const digits = (label: string) => fill(en['form.err.digits'], label);
  const CASES: { fault: string; steps: [string, string][]; problem: string; marked: string[]; noPair?: boolean }[] = [
    { fault: 'a negative quantity', steps: [['quantity', '-5']], problem: en['spot.err.quantity'], marked: ['quantity'] },
    { fault: 'a zero price', steps: [['price', '0']], problem: en['spot.err.price'], marked: ['price'] },
    { fault: 'a negative total', steps: [['gross', '-1']], problem: en['spot.err.gross'], marked: ['gross'] },
    { fault: 'a negative fee', steps: [['fee', '-1']], problem: en['spot.err.fee'], marked: ['fee'] },
    { fault: 'a fee with no coin', steps: [['fee', '0.5']], problem: en['spot.err.feeAsset'], marked: ['fee-asset'] },
    { fault: 'no pair', steps: [], problem: en['spot.err.pair'], marked: ['pair'], noPair: true },
    { fault: 'a 30-digit quantity', steps: [['quantity', D30]], problem: digits(en['spot.quantity']), marked: ['quantity'] },
    { fault: 'a 30-digit price', steps: [['price', D30]], problem: digits(en['spot.price']), marked: ['price'] },
    { fault: 'a 30-digit total', steps: [['gross', D30]], problem: digits(en['spot.gross']), marked: ['gross'] },
    { fault: 'a 30-digit fee', steps: [['fee', D30], ['fee-asset', '2']], problem: digits(en['spot.fee']), marked: ['fee'] },
    {
      fault: 'a 30-digit cost of a third-coin fee',
      steps: [['fee', '0.1'], ['fee-asset', '3'], ['fee-value', D30]],
      problem: digits(fill(en['spot.feeValue'], 'USDT')),
      marked: ['fee-value'],
    },
    { fault: 'a price with 29 places', steps: [['price', '0.12345678901234567890123456789']], problem: digits(en['spot.price']), marked: ['price'] },
    { fault: 'a price worked out too large', steps: [['price', ''], ['gross', '1' + '0'.repeat(27)], ['quantity', '0.001']], problem: digits(en['spot.price']), marked: ['price'] },
    {
      fault: 'a total the core would work out too large',
      steps: [['quantity', '1' + '0'.repeat(15)], ['price', '1' + '0'.repeat(15)]],
      problem: fill(en['form.err.product'], en['spot.quantity'], en['spot.price']),
      marked: ['quantity', 'price'],
    },
    {
      fault: 'a fee in the base coin whose worth the core would work out too large',
      steps: [['fee', '1' + '0'.repeat(27)], ['fee-asset', '2']],
      problem: fill(en['form.err.product'], en['spot.fee'], en['spot.price']),
      marked: ['price', 'fee'],
    },
    { fault: 'a date in 1900', steps: [['date', '1900-01-01T00:00']], problem: en['form.err.dateRange'], marked: ['date'] },
  ];

  it.each(CASES)('$fault', async ({ steps, problem, marked, noPair }) => {
    const s = await mount(spotJournal());
    if (!noPair) await s.choosePair('BTC/USDT');
    await s.type('quantity', '1');
    await s.type('price', '100');
    for (const [id, value] of steps) {
      if (s.box(id).tagName === 'SELECT') fireEvent.change(s.box(id), { target: { value } });
      else await s.type(id, value);
    }
    const markedNow = () => [...s.form().querySelectorAll('[aria-invalid="true"]')].map((e) => e.id.replace('spot-', ''));
    await s.save();
    expect([...s.q.querySelectorAll('[data-testid="form-problems"] li')].map((li) => li.textContent)).toEqual([problem]);
    expect(markedNow()).toEqual(marked);
    expect(s.core.calls('create_spot_trade')).toEqual([]);
  });

  it.each([
    { figures: 'the largest whole quantity, at a price of 1', quantity: '79228162514264337593543950335', price: '1', date: '2026-03-01T10:00' },
    { figures: 'a quantity at 28 places', quantity: '7.9228162514264337593543950335', price: '2', date: '2026-03-01T10:00' },
    { figures: 'a date late in the year 9999', quantity: '1', price: '2', date: '9999-12-30T12:00' },
    { figures: 'a date early on 2 January 1970', quantity: '1', price: '2', date: '1970-01-02T01:00' },
  ])('accepts $figures', async ({ quantity, price, date }) => {
    const s = await mount(spotJournal());
    await s.choosePair('BTC/USDT');
    await s.type('quantity', quantity);
    await s.type('price', price);
    await s.type('date', date);
    await s.save();
    expect(s.q.querySelector('[data-testid="form-problems"]')).toBeNull();
    expect(s.core.calls('create_spot_trade')).toEqual([{ trade: expect.objectContaining({ quantity, price, executed_at: new Date(date).getTime() }) }]);
  });
});

describe('the aids', () => {
  it('puts the last known price in as displayed, not with all its stored places', async () => {
    const s = await mount(spotJournal({ lastPrice: ['65432.123456789123', 1_700_000_000_000] }));
    await s.choosePair('BTC/USDT');
    const link = s.button(new RegExp(en['spot.lastKnown']));
    await s.click(link);
    expect(s.box('price').value).toBe('65432.12345679');
  });

  it('offers shares of the coin for a sale and of the quote for a purchase, at the chosen venue', async () => {
    const onHand = [
      { exchange_id: 20, exchange_name: 'Binance', exchange_kind: 'CEX', asset_id: 2, asset_symbol: 'BTC', quantity: asDecimal('0.3') },
      { exchange_id: 21, exchange_name: 'Kraken', exchange_kind: 'CEX', asset_id: 2, asset_symbol: 'BTC', quantity: asDecimal('1') },
      { exchange_id: 20, exchange_name: 'Binance', exchange_kind: 'CEX', asset_id: 1, asset_symbol: 'USDT', quantity: asDecimal('1000') },
    ];
    const s = await mount(spotJournal({ onHand }));
    await s.choosePair('BTC/USDT');
    await s.click(s.button('50%'));
    expect(s.box('gross').value).toBe('500');
    await s.click(s.button(en['spot.sell']));
    await s.chooseVenue(String(BINANCE.id));
    await s.click(s.button('MAX'));
    expect(s.box('quantity').value).toBe('0.3');
    await s.chooseVenue('');
    await s.click(s.button('25%'));
    expect(s.box('quantity').value).toBe('0.325');
    expect(s.q.querySelector('[data-testid="on-hand"]')!.textContent).toContain('1.30 BTC');
  });

  it('offers a share of a figure at 28 places at 28 places, which the save then takes', async () => {
    const onHand = [{ exchange_id: 20, exchange_name: 'Binance', exchange_kind: 'CEX', asset_id: 2, asset_symbol: 'BTC', quantity: asDecimal('0.0000000000000000000000000003') }];
    const s = await mount(spotJournal({ onHand }));
    await s.choosePair('BTC/USDT');
    await s.click(s.button(en['spot.sell']));
    await s.click(s.button('25%'));
    // 0.000000000000000000000000000075, rounded half away from zero at the 28th place.
    expect(s.box('quantity').value).toBe('0.0000000000000000000000000001');
    await s.type('price', '100');
    await s.save();
    expect(s.core.calls('create_spot_trade')).toHaveLength(1);
  });

  it('fills the venue from the default once and nudges an empty venue box when a pair is chosen', async () => {
    const s = await mount(spotJournal({ defaultVenue: KRAKEN.id }));
    const select = within(s.form()).getByLabelText(en['spot.exchange']) as HTMLSelectElement;
    expect(select.value).toBe(String(KRAKEN.id));
    await s.chooseVenue('');
    await s.choosePair('BTC/USDT');
    expect(select.classList.contains('is-nudged')).toBe(true);
  });

  it('opens the notes from the Tools menu and tells the shell when a note is written', async () => {
    const s = await mount(spotJournal());
    await s.click(s.button(en['tools.menu']));
    expect(within(s.form()).getAllByRole('menuitem').map((m) => m.textContent)).toEqual([en['calc.title'], en['notes.title']]);
    await s.click(within(s.form()).getByRole('menuitem', { name: en['notes.title'] }));
    const panel = s.q.querySelector<HTMLElement>('.notes-panel')!;
    fireEvent.change(within(panel).getByLabelText(en['notes.coin']), { target: { value: '2' } });
    await settle();
    fireEvent.input(within(panel).getByRole('textbox'), { target: { value: 'watch the fees' } });
    await settle();
    await s.click(within(panel).getByRole('button', { name: en['notes.save'] }));
    expect(s.core.calls('save_note')).toHaveLength(1);
    expect(s.onNotesChanged).toHaveBeenCalledTimes(1);
  });

  it('hands the simulator the trade as it would be saved, or why there is none', async () => {
    const s = await mount(spotJournal(), (core) =>
      core.on('simulate_spot_trade', () => {
        throw { kind: 'validation', message: 'not in this test', args: [] };
      }),
    );
    await s.click(s.button(new RegExp(en['trial.title'])));
    expect(s.form().querySelector('.sim-blocked')!.textContent).toBe(en['trial.needsPair']);
    await s.choosePair('BTC/USDT');
    await s.type('price', 'ten');
    expect(s.form().querySelector('.sim-blocked')!.textContent).toContain('Price is not a number');
    await s.type('price', '4');
    await s.type('gross', '10');
    expect(s.core.calls('simulate_spot_trade').at(-1)!.draft).toMatchObject({ pair_id: 10, quantity: '2.5', price: '4', gross_amount: '10' });
  });

  it('opens with the pair box focused', async () => {
    const s = await mount(spotJournal());
    expect(document.activeElement).toBe(s.box('pair'));
  });
});

describe('saving and correcting', () => {
  it('keeps pair, venue, side and fee coin after a new trade, shows the receipt and tells the shell after the refresh', async () => {
    const j = spotJournal();
    const s = await mount(j);
    await s.choosePair('BTC/USDT');
    await s.chooseVenue(String(BINANCE.id));
    await s.click(s.button(en['spot.sell']));
    fireEvent.change(s.form().querySelector('#spot-fee-asset')!, { target: { value: '3' } });
    await s.type('quantity', '0.5');
    await s.type('price', '60000');
    await s.type('note', 'first fill');
    const reads = s.core.calls('list_spot_trades').length;
    s.onChanged.mockImplementation(() => expect(s.core.calls('list_spot_trades').length).toBe(reads + 1));
    await s.save();
    expect(s.onChanged).toHaveBeenCalledTimes(1);
    expect(s.q.querySelector('[data-testid="receipt"]')!.textContent).toBe('Recorded: Sell 0.5 BTC');
    expect([s.box('quantity').value, s.box('price').value, s.box('note').value]).toEqual(['', '', '']);
    expect(s.form().querySelector<HTMLSelectElement>('#spot-fee-asset')!.value).toBe('3');
    expect(within(s.form()).getByRole('button', { name: en['spot.sell'] }).getAttribute('aria-pressed')).toBe('true');
    expect((within(s.form()).getByLabelText(en['spot.exchange']) as HTMLSelectElement).value).toBe('20');
    // The new trade heads the list; any change drops the receipt.
    expect(s.q.querySelector('[data-testid="trade-list"] tbody tr')!.textContent).toContain('0.5 BTC');
    await s.type('quantity', '1');
    expect(s.q.querySelector('[data-testid="receipt"]')).toBeNull();
  });

  it('keeps the form as typed when the save is refused', async () => {
    const s = await mount(spotJournal(), (core) =>
      core.on('create_spot_trade', () => {
        throw { kind: 'validation', message: 'no', args: [] };
      }),
    );
    await s.choosePair('BTC/USDT');
    await s.type('quantity', '1');
    await s.type('price', '2');
    await s.save();
    expect(s.onError).toHaveBeenCalledWith({ kind: 'validation', message: 'no', args: [] });
    expect(s.onChanged).not.toHaveBeenCalled();
    expect(s.box('quantity').value).toBe('1');
  });

  it('edits a trade: the total follows a corrected quantity, the edit ends keeping pair and venue', async () => {
    const stored = trade(5, { quantity: asDecimal('2'), price: asDecimal('5'), gross_amount: asDecimal('10'), exchange_id: 20, exchange_name: 'Binance', note: 'n', executed_at: 1_700_000_000_123 });
    const j = spotJournal({ trades: [stored] });
    const s = await mount(j);
    const row = s.q.querySelector<HTMLElement>('[data-trade="5"]')!;
    await s.click(within(row).getByRole('button', { name: en['common.edit'] }));
    expect(s.form().querySelector('h3')!.textContent).toBe(en['spot.editing']);
    expect([s.box('quantity').value, s.box('price').value, s.box('gross').value]).toEqual(['2', '5', '']);
    expect(s.box('date').value).toBe(toLocalInput(1_700_000_000_123));
    await s.type('quantity', '3');
    expect(s.box('gross').placeholder).toBe('15');
    await s.save();
    const sent = s.core.calls('update_spot_trade');
    expect(sent).toEqual([{ id: 5, trade: expect.objectContaining({ quantity: '3', price: '5', executed_at: 1_700_000_000_123, exchange_id: 20, note: 'n' }) }]);
    expect(sent[0]!.trade).not.toHaveProperty('gross_amount');
    expect(s.form().querySelector('h3')!.textContent).toBe(en['spot.new']);
    expect(s.q.querySelector('[data-testid="receipt"]')!.textContent).toBe('Changed to: Buy 3 BTC');
    expect(s.box('pair').textContent).toContain('BTC/USDT');
    expect((within(s.form()).getByLabelText(en['spot.exchange']) as HTMLSelectElement).value).toBe('20');
    expect(s.box('note').value).toBe('');
  });

  it('leaves an edit on Escape, and ends it when the trade is deleted', async () => {
    const j = spotJournal({ trades: [trade(5), trade(6)] });
    const s = await mount(j);
    const editRow = async (id: number) =>
      s.click(within(s.q.querySelector<HTMLElement>(`[data-trade="${id}"]`)!).getByRole('button', { name: en['common.edit'] }));
    await editRow(5);
    fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(s.form().querySelector('h3')!.textContent).toBe(en['spot.new']);
    await editRow(6);
    const del = s.q.querySelector<HTMLElement>('[data-delete="trade-6"]')!;
    await s.click(del);
    await s.click(del);
    expect(s.core.calls('delete_spot_trade')).toEqual([{ id: 6 }]);
    expect(s.form().querySelector('h3')!.textContent).toBe(en['spot.new']);
    expect(s.onChanged).toHaveBeenCalledTimes(1);
  });
});

it('shows only the way to the Assets tab, or to an import, while the journal has no pair', async () => {
  const s = await mount(spotJournal({ pairs: [] }), (core) => core.on('list_import_mappings', () => []));
  expect(s.q.textContent).toBe(`${en['spot.noPairs']}${en['spot.noPairsImport']} ${en['import.title']}`);
  await s.click(within(s.q as HTMLElement).getByRole('button', { name: en['import.title'] }));
  expect(s.q.querySelector('[data-testid="import-panel"]')).not.toBeNull();
  expect(s.q.querySelector('[data-testid="trade-form"]')).toBeNull();
});
