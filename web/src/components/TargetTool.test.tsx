// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TargetAverage } from '../api';
import { setTransport } from '../api-invoke';
import { asDecimal } from '../decimal';
import { en, translator } from '../i18n';
import { fakeCore } from '../testing/fakeCore';
import { TargetTool } from './TargetTool';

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

const held: Omit<TargetAverage, 'quantity' | 'outlay' | 'reason'> = {
  held: asDecimal('2'),
  cost: asDecimal('200'),
  current_average: asDecimal('100'),
  target: asDecimal('80'),
  at_price: asDecimal('60'),
};

function mount(answer: TargetAverage) {
  const core = fakeCore({ target_average: () => answer });
  const view = render(<TargetTool t={t} pairId={10} baseSymbol="BTC" quoteSymbol="USDT" onError={vi.fn()} />);
  const tool = within(view.container as HTMLElement);
  const type = (label: string, value: string) => fireEvent.input(tool.getByLabelText(label), { target: { value } });
  const solve = tool.getByRole('button', { name: en['target.solve'] }) as HTMLButtonElement;
  return { core, tool, type, solve };
}

describe('target tool', () => {
  it('asks only with two positive figures, sent in canonical form, and says what to buy', async () => {
    const { core, tool, type, solve } = mount({ ...held, quantity: asDecimal('2'), outlay: asDecimal('120'), reason: null });
    type(en['target.wanted'], '80.0');
    expect(solve.disabled).toBe(true);
    type(en['target.buyingAt'], '0');
    expect(solve.disabled).toBe(true);
    type(en['target.buyingAt'], '60,00');
    expect(solve.disabled).toBe(false);
    fireEvent.click(solve);
    await settle();
    expect(core.calls('target_average')).toEqual([{ pairId: 10, target: '80', atPrice: '60' }]);
    expect(tool.getByTestId('target-answer').textContent).toBe('You would need 2 BTC costing 120 USDT — from 100 USDT');
  });

  it.each([
    ['priceTooHigh', 'priceTooHigh'],
    ['nothingHeld', 'nothingHeld'],
    [null, 'impossible'],
  ] as const)('explains a reason %s', async (reason, key) => {
    const { tool, type, solve } = mount({ ...held, quantity: null, outlay: null, reason });
    type(en['target.wanted'], '80');
    type(en['target.buyingAt'], '90');
    fireEvent.click(solve);
    await settle();
    expect(tool.getByTestId('target-answer').textContent).toBe(en[`target.reason.${key}`]);
  });
});
