// @vitest-environment happy-dom
// The risk widget against the fake core: when it asks and with what, the plan's boxes, a refusal in place, other
// failures to the banner, and the contract count.
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../api-invoke';
import { en, translator } from '../i18n';
import { apiError } from '../testing/fakeApi';
import { fakeCore, type Handler } from '../testing/fakeCore';
import { contractsOf, riskDraftOf, RiskSize, type RiskInputs } from './RiskSize';
import { asDecimal } from '../decimal';

const t = translator('en');

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

afterEach(() => {
  cleanup();
  setTransport(null);
});

/** The core's answer for the worked example: 601 at risk, entry 80, stop 20, fee rate 0.001, leverage 2. */
const GOLDEN = {
  quantity: '10',
  notional: '800',
  margin: '400',
  loss_at_stop: '601',
  fees: '1',
  stop_distance: '0.75',
  liquidation_before_stop: true,
};

async function mount(handlers: Record<string, Handler>, props: { pairId?: number | null; venueId?: number | null } = {}) {
  const core = fakeCore({ size_from_risk: () => GOLDEN, contract_size: () => null, ...handlers });
  const onError = vi.fn();
  const all = { t, settleSymbol: 'USDT', baseSymbol: 'BTC', pairId: 10, venueId: null, onError, ...props };
  const view = render(<RiskSize {...all} />);
  await settle();
  const root = () => view.container.querySelector<HTMLElement>('[data-testid="risk-size"]')!;
  const type = async (id: string, value: string) => {
    fireEvent.input(root().querySelector(`#risk-${id}`)!, { target: { value } });
    await settle();
  };
  const fillIn = async (values: Record<string, string>) => {
    for (const [id, value] of Object.entries(values)) await type(id, value);
  };
  const figure = (name: string) => root().querySelector(`[data-figure="${name}"]`)?.textContent ?? null;
  const rerender = async (next: { pairId?: number | null; venueId?: number | null }) => {
    view.rerender(<RiskSize {...all} {...next} />);
    await settle();
  };
  return { core, onError, root, type, fillIn, figure, rerender };
}

const base: RiskInputs = { long: true, risk: '601', entry: '80', stop: '20', leverage: '', feeRate: '' };

describe('the question', () => {
  it.each<[string, Partial<RiskInputs>, Record<string, unknown> | null]>([
    ['blank risk asks nothing', { risk: '' }, null],
    ['a stop that is no number asks nothing', { stop: 'abc' }, null],
    ['blank optionals go as null', {}, { risk: '601', entry: '80', stop: '20', long: true, leverage: null, fee_rate: null }],
    ['readable ones go canonical, an entry of 0,5 as 0.5', { entry: '0,5', leverage: '2.0', feeRate: '0,0010' }, { entry: '0.5', leverage: '2', fee_rate: '0.001' }],
    ['unreadable optionals go as typed, for the core to refuse', { leverage: 'x2', feeRate: '5%' }, { leverage: 'x2', fee_rate: '5%' }],
    ['only spaces are blank', { leverage: '   ' }, { leverage: null }],
  ])('%s', (_, patch, expected) => {
    const draft = riskDraftOf({ ...base, ...patch });
    if (expected === null) expect(draft).toBeNull();
    else expect(draft).toMatchObject(expected);
  });

  it('counts contracts in plain numbers: 2 at a size of 0.01 is 200', () => {
    expect(contractsOf(asDecimal('2'), asDecimal('0.01'))).toBe('200');
    expect(contractsOf(asDecimal('0.3'), asDecimal('0.1'))).toBe('2.9999999999999996');
    expect(contractsOf(asDecimal('1'), asDecimal('0'))).toBeNull();
  });
});

describe('the widget', () => {
  it('asks nothing and shows nothing while the risk is blank, but always the note last', async () => {
    const s = await mount({});
    await s.fillIn({ entry: '80', stop: '20' });
    expect(s.core.calls('size_from_risk')).toEqual([]);
    expect([s.root().querySelector('[data-testid="risk-plan"]'), s.root().querySelector('[data-testid="risk-refusal"]')]).toEqual([null, null]);
    expect(s.root().lastElementChild!.textContent).toBe(en['risk.note']);
  });

  it('shows the worked example: size, value, money down, loss with the round trip, and the liquidation warning', async () => {
    const s = await mount({});
    await s.fillIn({ risk: '601', entry: '80', stop: '20', feeRate: '0.001', leverage: '2' });
    // At once on every change, no waiting.
    expect(s.core.calls('size_from_risk').at(-1)).toEqual({
      draft: { risk: '601', entry: '80', stop: '20', long: true, leverage: '2', fee_rate: '0.001' },
    });
    expect([s.figure('size'), s.figure('notional'), s.figure('margin'), s.figure('loss')]).toEqual([
      `${en['risk.size']}10 BTC`,
      `${en['risk.notional']}800 USDT${en['risk.notionalWhy']}`,
      `${en['risk.margin']}400 USDT${en['risk.marginWhy']}`,
      `${en['risk.loss']}601 USDT${en['risk.feesWhy']} 1 USDT`,
    ]);
    expect(s.figure('contracts')).toBeNull();
    expect(s.root().querySelector('[data-testid="liquidated-first"]')!.textContent).toBe(en['risk.liquidatedFirst']);
    expect(s.root().lastElementChild!.textContent).toBe(en['risk.note']);
  });

  it('shows a refusal in place of the plan, and sends any other failure to the banner', async () => {
    let answer: () => unknown = () => GOLDEN;
    const s = await mount({ size_from_risk: () => answer() });
    await s.fillIn({ risk: '601', entry: '80', stop: '20' });
    expect(s.root().querySelector('[data-testid="risk-plan"]')).not.toBeNull();
    answer = () => {
      throw apiError('validation', "validation error: a long's stop has to be below the entry");
    };
    await s.type('stop', '90');
    expect(s.root().querySelector('[data-testid="risk-plan"]')).toBeNull();
    expect(s.root().querySelector('[data-testid="risk-refusal"]')!.textContent).toBe("validation error: a long's stop has to be below the entry");
    expect(s.onError).not.toHaveBeenCalled();
    answer = () => {
      throw apiError('database', 'database error: gone');
    };
    await s.type('stop', '10');
    expect(s.root().querySelector('[data-testid="risk-refusal"]')).toBeNull();
    expect(s.onError).toHaveBeenCalledWith(expect.objectContaining({ kind: 'database' }));
  });

  it('adds the contract count when the pair has a size, asked again for every pair or venue', async () => {
    const s = await mount({ contract_size: () => '0.01', size_from_risk: () => ({ ...GOLDEN, quantity: '2', margin: null, fees: null, liquidation_before_stop: false }) });
    await s.fillIn({ risk: '120', entry: '80', stop: '20' });
    expect(s.figure('contracts')).toBe('200 contracts, as the exchange counts them');
    expect([s.figure('margin'), s.root().querySelector('[data-testid="liquidated-first"]')]).toEqual([null, null]);
    expect(s.figure('loss')).toBe(`${en['risk.loss']}601 USDT`);
    await s.rerender({ venueId: 20 });
    await s.rerender({ pairId: null, venueId: 20 });
    expect(s.core.calls('contract_size')).toEqual([
      { pairId: 10, exchangeId: null },
      { pairId: 10, exchangeId: 20 },
    ]);
    expect(s.figure('contracts')).toBeNull();
  });

  it('reads the direction from its toggle', async () => {
    const s = await mount({});
    await s.fillIn({ risk: '10', entry: '80', stop: '90' });
    fireEvent.click(within(s.root()).getByRole('button', { name: en['fut.short'] }));
    await settle();
    expect(s.core.calls('size_from_risk').at(-1)!.draft.long).toBe(false);
  });
});
