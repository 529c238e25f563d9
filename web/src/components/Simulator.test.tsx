// @vitest-environment happy-dom
import { cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { HypotheticalTrade, SelectionSummary } from '../api';
import { asDecimal } from '../decimal';
import { en, translator } from '../i18n';
import { Simulator } from './Simulator';

const t = translator('en');

afterEach(cleanup);

function summary(patch: Partial<SelectionSummary>): SelectionSummary {
  const d = asDecimal;
  return {
    base_symbol: 'BTC',
    quote_symbol: 'USDT',
    entries: 1,
    bought_quantity: d('1'),
    bought_cost: d('100'),
    avg_buy: d('100'),
    sold_quantity: d('0'),
    sold_proceeds: d('0'),
    avg_sell: null,
    remaining_quantity: d('1'),
    remaining_cost: d('100'),
    avg_remaining: d('100'),
    realized: null,
    estimated: [],
    ...patch,
  };
}

function mount(plan: HypotheticalTrade[] = [], after: SelectionSummary | null = null) {
  const onAdd = vi.fn();
  const onRemove = vi.fn();
  const onClear = vi.fn();
  const view = render(
    <Simulator t={t} baseSymbol="BTC" quoteSymbol="USDT" before={summary({})} plan={plan} after={after} onAdd={onAdd} onRemove={onRemove} onClear={onClear} />,
  );
  const sim = within(view.container as HTMLElement);
  return { sim, onAdd, onRemove, onClear, root: view.container as HTMLElement };
}

describe('what-if plan', () => {
  it('adds a trade only with two positive figures, in canonical form, and empties the fields', () => {
    const { sim, onAdd } = mount();
    const add = sim.getByRole('button', { name: en['sim.add'] }) as HTMLButtonElement;
    fireEvent.click(sim.getByRole('button', { name: en['spot.sell'] }));
    fireEvent.input(sim.getByLabelText(en['sim.quantity']), { target: { value: '1,50' } });
    expect(add.disabled).toBe(true);
    fireEvent.input(sim.getByLabelText(en['sim.price']), { target: { value: '0.333333' } });
    expect(sim.getByTestId('sim-cost').textContent).toBe(`${en['sim.wouldCost']} 0.5 USDT`);
    fireEvent.click(add);
    expect(onAdd).toHaveBeenCalledWith({ side: 'Sell', quantity: '1.5', price: '0.333333' });
    expect((sim.getByLabelText(en['sim.quantity']) as HTMLInputElement).value).toBe('');
  });

  it('shows each figure before and after, the round trip once nothing is left, and removes or clears', () => {
    const plan: HypotheticalTrade[] = [{ side: 'Sell', quantity: asDecimal('1'), price: asDecimal('150') }];
    const after = summary({ remaining_quantity: asDecimal('0'), remaining_cost: asDecimal('-50'), avg_remaining: null, realized: asDecimal('50') });
    const { sim, onRemove, onClear, root } = mount(plan, after);
    const figure = (name: string) => root.querySelector(`[data-figure="${name}"] dd`)!.textContent;
    expect(figure('avg_buy')).toBe('100 USDT');
    expect(figure('avg_remaining')).toBe('—');
    expect(figure('remaining_quantity')).toBe('1 BTC → 0 BTC');
    expect(figure('realized')).toBe('50 USDT');
    expect(root.querySelector('[data-figure="realized"] dd')!.className).toBe('pos');
    fireEvent.click(sim.getByRole('button', { name: en['common.delete'] }));
    expect(onRemove).toHaveBeenCalledWith(0);
    fireEvent.click(sim.getByRole('button', { name: en['sim.clear'] }));
    expect(onClear).toHaveBeenCalled();
  });
});
