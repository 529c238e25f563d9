// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CycleReport } from '../api';
import { setTransport } from '../api-invoke';
import { asDecimal } from '../decimal';
import { en, translator } from '../i18n';
import { apiError } from '../testing/fakeApi';
import { fakeCore } from '../testing/fakeCore';
import { CycleMeter } from './CycleMeter';

const t = translator('en');

async function settle() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

afterEach(() => {
  cleanup();
  setTransport(null);
});

const answer: CycleReport = {
  step: asDecimal('2'),
  cycles: [
    {
      pair_id: 1,
      base_symbol: 'BTC',
      quote_symbol: 'USDT',
      bought_at: 1_000,
      sold_at: 2_000,
      quantity: asDecimal('1'),
      buy_price: asDecimal('100'),
      sell_price: asDecimal('103'),
      net: asDecimal('2.8'),
      net_pct: asDecimal('2.8'),
      days: asDecimal('2'),
      met: true,
    },
  ],
  completed: 1,
  met: 1,
  avg_pct: asDecimal('2.8'),
  avg_days: asDecimal('2'),
  per_month: asDecimal('15'),
  met_per_month: asDecimal('15'),
  span_days: 2,
  still_open: [{ symbol: 'BTC', quantity: asDecimal('0.5') }],
  fees_uncounted: 0,
};

function mount(handler: () => unknown) {
  const core = fakeCore({ measure_cycles: handler });
  const onError = vi.fn();
  const view = render(<CycleMeter t={t} pairs={[]} onError={onError} />);
  const panel = within(view.container as HTMLElement);
  const toggle = () => fireEvent.click(panel.getByRole('button', { name: new RegExp(en['cycles.title'].replace('?', '\\?')) }));
  return { core, onError, panel, toggle, root: view.container as HTMLElement };
}

describe('cycle meter', () => {
  it('asks nothing while closed, then asks with the default step and every pair', async () => {
    const { core, panel, toggle, root } = mount(() => answer);
    await settle();
    expect(core.sent).toEqual([]);
    toggle();
    await settle();
    expect(core.calls('measure_cycles')).toEqual([{ pairId: null, step: '2', from: null, to: null }]);
    expect(panel.getByTestId('cycles-summary').textContent).toBe(
      'Over 2 days, 1 round trips closed and 1 of them cleared the 2% step — that is 15 a month.',
    );
    expect(panel.getByText(en['cycles.floor'])).toBeTruthy();
    expect(panel.queryByText(en['cycles.feesUncounted'])).toBeNull();
    expect(root.querySelectorAll('tr.is-met').length).toBe(1);
  });

  it('sends a changed step in canonical form and nothing for a step that is not above zero', async () => {
    const { core, panel, toggle } = mount(() => answer);
    toggle();
    await settle();
    const box = panel.getByLabelText(new RegExp(en['cycles.step'])) as HTMLInputElement;
    fireEvent.input(box, { target: { value: '2.50' } });
    await settle();
    fireEvent.input(box, { target: { value: '0' } });
    await settle();
    expect(core.calls('measure_cycles').map((c) => c.step)).toEqual(['2', '2.5']);
    expect(panel.getByTestId('cycles-summary')).toBeTruthy();
  });

  it('says so when nothing closed, and clears the answer on a failure', async () => {
    let next: () => unknown = () => ({ ...answer, cycles: [], completed: 0, met: 0 });
    const { onError, panel, toggle } = mount(() => next());
    toggle();
    await settle();
    expect(panel.getByTestId('cycles-none').textContent).toBe(en['cycles.none']);
    next = () => {
      throw apiError('validation', 'step must be > 0');
    };
    fireEvent.input(panel.getByLabelText(new RegExp(en['cycles.step'])), { target: { value: '3' } });
    await settle();
    expect(onError).toHaveBeenCalledTimes(1);
    expect(panel.queryByTestId('cycles-none')).toBeNull();
  });
});
