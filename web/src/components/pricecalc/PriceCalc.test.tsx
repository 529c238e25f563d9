// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../api-invoke';
import { asDecimal } from '../../decimal';
import { en, translator } from '../../i18n';
import { apiError, settingsOf } from '../../testing/fakeApi';
import { asset, fakeCore, pair, type Handler } from '../../testing/fakeCore';
import { averagesOf, coverageOf, trade } from '../../testing/spotFixtures';
import { KEEP_KEY, KEPT_KEY, type CalcPosition } from './model';
import { PriceCalc } from './PriceCalc';

const t = translator('en');
const eth = asset(1, 'ETH');
const usd = asset(2, 'USD', { kind: 'Fiat' });
const ethUsd = pair(10, eth, usd);

async function settle() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  setTransport(null);
});

async function open(handlers: Record<string, Handler> = {}, positions?: CalcPosition[]) {
  const core = fakeCore({
    app_settings: () => settingsOf(),
    set_app_setting: () => null,
    average_prices: () => [averagesOf()],
    pair_price: () => null,
    list_spot_trades: () => ({ trades: [], more: false }),
    pair_coverage: () => [],
    unbought_sales: () => [],
    ...handlers,
  });
  const onError = vi.fn();
  const onClose = vi.fn();
  const view = render(
    <PriceCalc t={t} pairs={[ethUsd]} assets={[eth, usd]} onPairsChanged={() => undefined} onError={onError} onClose={onClose} positions={positions} />,
  );
  await settle();
  const panel = within(view.container as HTMLElement);
  const type = (label: string, value: string) => fireEvent.input(panel.getByLabelText(label), { target: { value } });
  const choose = async () => {
    fireEvent.click(panel.getByRole('button', { name: en['calc.pair'] }));
    fireEvent.click(panel.getByRole('option', { name: /ETH.*USD/ }));
    await settle();
  };
  const column = (dir: 'higher' | 'lower') => panel.getAllByTestId(`calc-${dir}`).map((c) => c.textContent);
  return { core, onError, onClose, panel, type, choose, column };
}

describe('percentage calculator', () => {
  it('selling 2 held at 80 at price 100: the step of 10 shows +60.00 at 110 and +20.00 at 90', async () => {
    const c = await open();
    await c.choose();
    c.type(en['calc.price'], '100');
    c.type(en['calc.quantity'], '2');
    expect(c.column('higher')[2]).toBe('110.00000000+60.00');
    expect(c.column('lower')[2]).toBe('90.00000000+20.00');
    expect(c.panel.getByTestId('calc-total').textContent).toContain('200.00 USD');
  });

  it('in position mode measures a short the other way', async () => {
    const short: CalcPosition = { pair_id: 10, qty_open_now: '1', avg_entry_price: '100', direction: 'Short' };
    const c = await open({}, [short]);
    await c.choose();
    c.type(en['calc.price'], '100');
    c.type(en['calc.quantity'], '1');
    expect(c.column('higher')[2]).toBe('110.00000000-10.00');
    expect(c.column('lower')[2]).toBe('90.00000000+10.00');
    expect(c.panel.getByText(en['calc.entryShort'])).toBeTruthy();
  });

  it('cuts the quantity to a picked lot and restores it only while the cut figure stands', async () => {
    const a = trade(1, { pair_id: 10, quantity: asDecimal('700'), executed_at: 1000 });
    const b = trade(2, { pair_id: 10, quantity: asDecimal('45'), executed_at: 2000 });
    const c = await open({
      list_spot_trades: () => ({ trades: [b, a], more: false }),
      pair_coverage: () => [coverageOf(a, '100'), coverageOf(b)],
    });
    await c.choose();
    const qty = () => (c.panel.getByLabelText(en['calc.quantity']) as HTMLInputElement).value;
    const picker = c.panel.getByLabelText(en['calc.measureFrom']) as HTMLSelectElement;
    expect([...picker.options].map((o) => o.value)).toEqual(['', '1', '2']);
    c.type(en['calc.quantity'], '670');
    fireEvent.change(picker, { target: { value: '2' } });
    expect(qty()).toBe('45');
    fireEvent.change(picker, { target: { value: '' } });
    expect(qty()).toBe('670');
    fireEvent.change(picker, { target: { value: '2' } });
    c.type(en['calc.quantity'], '45.0');
    fireEvent.change(picker, { target: { value: '' } });
    expect(qty()).toBe('45.0');
  });

  it('adds twice the largest step up to six, never drops the only one, and keeps the list when storing fails', async () => {
    const c = await open();
    const add = c.panel.getByRole('button', { name: en['calc.addStep'] }) as HTMLButtonElement;
    fireEvent.click(add);
    await settle();
    expect(c.core.calls('set_app_setting').at(-1)).toEqual({ key: 'calc_steps', value: '3,5,10,20' });
    fireEvent.click(add);
    fireEvent.click(add);
    expect(c.panel.getAllByTestId('calc-higher')).toHaveLength(6);
    expect(add.disabled).toBe(true);

    const drop = c.panel.getByRole('button', { name: en['calc.dropStep'] }) as HTMLButtonElement;
    for (let i = 0; i < 5; i++) fireEvent.click(drop);
    expect(drop.disabled).toBe(true);
    fireEvent.click(c.panel.getByRole('button', { name: '±3%' }));
    const box = c.panel.getByLabelText(en['calc.changeStep']);
    fireEvent.input(box, { target: { value: '' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(c.panel.getByRole('button', { name: '±3%' })).toBeTruthy();

    c.core.on('set_app_setting', () => {
      throw apiError('validation', 'no');
    });
    fireEvent.click(c.panel.getByRole('button', { name: '±3%' }));
    const edit = c.panel.getByLabelText(en['calc.changeStep']);
    fireEvent.input(edit, { target: { value: '0,5' } });
    fireEvent.keyDown(edit, { key: 'Enter' });
    await settle();
    expect(c.onError).toHaveBeenCalledTimes(1);
    expect(c.panel.getByRole('button', { name: '±0.5%' })).toBeTruthy();
  });

  it('Escape leaves a step edit without closing; a second Escape closes', async () => {
    const c = await open();
    fireEvent.click(c.panel.getByRole('button', { name: '±5%' }));
    const box = c.panel.getByLabelText(en['calc.changeStep']);
    fireEvent.input(box, { target: { value: '7' } });
    fireEvent.keyDown(box, { key: 'Escape' });
    expect(c.onClose).not.toHaveBeenCalled();
    expect(c.panel.getByRole('button', { name: '±5%' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(c.onClose).toHaveBeenCalledTimes(1);
  });

  it('keeps the question while asked, shows "Kept from" for an earlier run and forgets it at once when keeping goes off', async () => {
    localStorage.setItem(KEEP_KEY, '1');
    localStorage.setItem(KEPT_KEY, JSON.stringify({ pairId: '10', price: '100', quantity: 2, savedAt: 5 }));
    const c = await open();
    expect((c.panel.getByLabelText(en['calc.price']) as HTMLInputElement).value).toBe('100');
    expect((c.panel.getByLabelText(en['calc.quantity']) as HTMLInputElement).value).toBe('');
    expect(c.panel.getByTestId('calc-kept').textContent).toContain(en['calc.keptFrom']);
    c.type(en['calc.price'], '101');
    expect(c.panel.queryByTestId('calc-kept')).toBeNull();
    expect(JSON.parse(localStorage.getItem(KEPT_KEY)!)).toMatchObject({ pairId: '10', price: '101', quantity: '' });
    fireEvent.click(c.panel.getByLabelText(en['calc.keep']));
    expect(localStorage.getItem(KEEP_KEY)).toBe('0');
    expect(localStorage.getItem(KEPT_KEY)).toBeNull();
  });

  it('a change of market empties price and quantity', async () => {
    const btc = asset(3, 'BTC');
    const core = fakeCore({ app_settings: () => settingsOf(), average_prices: () => [], pair_price: () => ['123.456', null], list_spot_trades: () => ({ trades: [], more: false }), pair_coverage: () => [], unbought_sales: () => [] });
    const view = render(
      <PriceCalc t={t} pairs={[ethUsd, pair(11, btc, usd)]} assets={[eth, usd, btc]} onPairsChanged={() => undefined} onError={vi.fn()} onClose={vi.fn()} />,
    );
    await settle();
    const panel = within(view.container as HTMLElement);
    fireEvent.click(panel.getByRole('button', { name: en['calc.pair'] }));
    fireEvent.click(panel.getByRole('option', { name: /ETH.*USD/ }));
    await settle();
    fireEvent.click(panel.getByRole('button', { name: /Use the last known price/ }));
    expect((panel.getByLabelText(en['calc.price']) as HTMLInputElement).value).toBe('123.456');
    fireEvent.click(panel.getByRole('button', { name: en['calc.pair'] }));
    fireEvent.click(panel.getByRole('option', { name: /BTC.*USD/ }));
    await settle();
    expect((panel.getByLabelText(en['calc.price']) as HTMLInputElement).value).toBe('');
    expect(core.calls('pair_price')).toEqual([{ pairId: 10 }, { pairId: 11 }]);
  });
});
