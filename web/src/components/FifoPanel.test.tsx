// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ProposedLink } from '../api';
import { setTransport } from '../api-invoke';
import { asDecimal } from '../decimal';
import { en, translator } from '../i18n';
import { apiError } from '../testing/fakeApi';
import { fakeCore } from '../testing/fakeCore';
import { FifoPanel } from './FifoPanel';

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

function proposal(buy: number, sell: number, qty: string, gross: string): ProposedLink {
  return {
    buy_trade_id: buy,
    sell_trade_id: sell,
    matched_qty: asDecimal(qty),
    buy_at: 1_000,
    sell_at: 2_000,
    buy_price: asDecimal('100'),
    sell_price: asDecimal('120'),
    base_symbol: 'BTC',
    quote_symbol: 'USDT',
    gross_pnl: asDecimal(gross),
  };
}

describe('FIFO panel', () => {
  const plan = [proposal(1, 3, '1', '20'), proposal(2, 3, '1.5', '-15')];

  function open(handlers: Record<string, () => unknown> = {}) {
    const core = fakeCore({ apply_fifo: () => 2, ...handlers });
    const onDone = vi.fn();
    const onError = vi.fn();
    const view = render(<FifoPanel t={t} plan={plan} pairId={7} onError={onError} onDone={onDone} />);
    const panel = within(view.container as HTMLElement);
    return { core, onDone, onError, panel };
  }

  it('lists each proposal with its realised figure signed, and writes nothing until applied', () => {
    const { core, panel } = open();
    expect(panel.getByText(en['spot.fifoLead'])).toBeTruthy();
    const cells = panel.getAllByTestId('fifo-realized');
    expect(cells.map((c) => c.textContent)).toEqual([expect.stringContaining('20'), expect.stringContaining('15')]);
    expect(cells.map((c) => c.className)).toEqual(['num pos', 'num neg']);
    expect(core.sent).toEqual([]);
  });

  it('applies under the same pair filter and then closes', async () => {
    const { core, onDone, onError, panel } = open();
    fireEvent.click(panel.getByRole('button', { name: en['spot.fifoApply'] }));
    await settle();
    expect(core.calls('apply_fifo')).toEqual([{ pairId: 7 }]);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(onError).not.toHaveBeenCalled();
  });

  it('reports a refusal and still closes', async () => {
    const { onDone, onError, panel } = open({
      apply_fifo: () => {
        throw apiError('validation', 'unknown Side: HOLD');
      },
    });
    fireEvent.click(panel.getByRole('button', { name: en['spot.fifoApply'] }));
    await settle();
    expect(onError).toHaveBeenCalledTimes(1);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('says when nothing is left to match, with only a way to close', async () => {
    const core = fakeCore();
    const onDone = vi.fn();
    const view = render(<FifoPanel t={t} plan={[]} pairId={null} onError={vi.fn()} onDone={onDone} />);
    const panel = within(view.container as HTMLElement);
    expect(panel.getByText(en['spot.fifoNone'])).toBeTruthy();
    expect(panel.queryByRole('button', { name: en['spot.fifoApply'] })).toBeNull();
    fireEvent.click(panel.getByRole('button', { name: en['common.close'] }));
    await settle();
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(core.sent).toEqual([]);
  });
});
