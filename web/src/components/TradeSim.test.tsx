// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SimDraft, Simulation } from '../api';
import { setTransport } from '../api-invoke';
import { asDecimal } from '../decimal';
import { en, fill, translator } from '../i18n';
import { apiError, deferred } from '../testing/fakeApi';
import { fakeCore, type FakeCore, type Handler } from '../testing/fakeCore';
import { exitPrice, isThin, TradeSim, type SimBlock } from './TradeSim';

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

const draft = (quantity = '1'): SimDraft => ({
  pair_id: 10,
  exchange_id: null,
  side: 'Buy',
  executed_at: 1_700_000_000_000,
  quantity: asDecimal(quantity),
  price: asDecimal('100'),
  gross_amount: null,
  fee_amount: null,
  fee_asset_id: null,
  fee_value: null,
  editing: null,
  target_price: null,
  stop_price: null,
});

const d = asDecimal;
function simulation(patch: Partial<Simulation> = {}): Simulation {
  return {
    base_symbol: 'BTC', quote_symbol: 'USDT', gross: d('100'), fee_in_quote: d('0'), fee_unconverted: null, net: d('100'),
    spend_symbol: 'USDT', needed: d('100'), available_total: d('80'), available_here: null,
    venues: [{ exchange_id: 20, exchange_name: 'Binance', quantity: d('80') }], shortfall: null,
    position_before: d('0'), avg_before: null, position_after: d('1'), avg_after: d('100'), break_even: d('100.2'),
    realized: null, uncovered: null, share_after: d('100'), move_10: d('10'),
    target_profit: null, target_move: null, stop_loss: null, stop_move: null, risk_reward: null, risk_share: null,
    ...patch,
  };
}

function mount(handler: Handler, start: { draft: SimDraft | null; blocked: SimBlock | null } = { draft: draft(), blocked: null }) {
  const core: FakeCore = fakeCore({ simulate_spot_trade: handler });
  const onError = vi.fn();
  const props = { ...start };
  const view = render(<TradeSim t={t} draft={props.draft} blocked={props.blocked} onError={onError} />);
  const root = () => view.container.querySelector<HTMLElement>('[data-testid="trade-sim"]')!;
  const update = async (next: Partial<typeof props>) => {
    Object.assign(props, next);
    view.rerender(<TradeSim t={t} draft={props.draft} blocked={props.blocked} onError={onError} />);
    await settle();
  };
  const toggle = async () => {
    fireEvent.click(within(view.container as HTMLElement).getByRole('button', { name: new RegExp(en['trial.title']) }));
    await settle();
  };
  const exit = async (label: string, value: string) => {
    fireEvent.input(within(root()).getByLabelText(label), { target: { value } });
    await settle();
  };
  const row = (label: string) => [...root().querySelectorAll<HTMLElement>('.sim-row')].find((r) => r.querySelector('.sim-label')!.textContent === label) ?? null;
  return { core, onError, view, root, update, toggle, exit, row };
}

it.each([
  ['2', '2'],
  ['1,5', '1.5'],
  ['0', null],
  ['-3', null],
  ['soon', null],
  ['', null],
])('exit box "%s" sends %s', (typed, sent) => {
  expect(exitPrice(typed)).toBe(sent);
});

it.each([
  ['0.8', true],
  ['1', false],
  ['2.5', false],
  ['0', false],
  [null, false],
])('a reward for the risk of %s is thin: %s', (rr, thin) => {
  expect(isThin(rr)).toBe(thin);
});

describe('asking', () => {
  it('asks nothing while closed, whatever the form does', async () => {
    const s = mount(() => simulation());
    await settle();
    await s.update({ draft: draft('2') });
    await s.update({ draft: draft('3') });
    expect(s.core.calls('simulate_spot_trade')).toEqual([]);
  });

  it('asks at once on every change while open, with the exit prices it reads as positive', async () => {
    const s = mount(() => simulation());
    await s.toggle();
    await s.update({ draft: draft('2') });
    await s.exit(en['trial.target'], '120');
    await s.exit(en['trial.stop'], 'abc');
    await s.exit(en['trial.stop'], '0');
    await s.exit(en['trial.stop'], '95,5');
    const asked = s.core.calls('simulate_spot_trade').map((a) => [a.draft.quantity, a.draft.target_price, a.draft.stop_price]);
    expect(asked).toEqual([
      ['1', null, null],
      ['2', null, null],
      ['2', '120', null],
      ['2', '120', '95.5'],
    ]);
  });

  it('drops an answer overtaken by a newer question', async () => {
    const slow = deferred<Simulation>();
    const s = mount((args) => (args.draft.quantity === '1' ? slow.promise : simulation({ gross: d('200') })));
    await s.toggle();
    await s.update({ draft: draft('2') });
    slow.resolve(simulation({ gross: d('100') }));
    await settle();
    expect(s.row(en['trial.gross'])!.textContent).toContain('200');
  });

  it('shows a refusal in the panel only, and closing drops the answer but keeps the exit prices', async () => {
    let fail = true;
    const s = mount(() => {
      if (fail) throw apiError('validation', 'price must be > 0');
      return simulation();
    });
    await s.toggle();
    expect(s.root().textContent).toContain(en['trial.noAnswer']);
    expect(s.onError).not.toHaveBeenCalled();
    fail = false;
    await s.update({ draft: draft('2') });
    await s.exit(en['trial.target'], '130');
    await s.toggle();
    expect(s.root().querySelector('.sim-figures')).toBeNull();
    await s.toggle();
    expect((within(s.root()).getByLabelText(en['trial.target']) as HTMLInputElement).value).toBe('130');
    expect(s.core.calls('simulate_spot_trade').at(-1)!.draft.target_price).toBe('130');
  });

  it('says why it cannot answer, naming the unreadable box, and asks nothing without a draft', async () => {
    const s = mount(() => simulation(), { draft: null, blocked: { key: 'trial.unreadable', field: 'Price' } });
    await s.toggle();
    expect(s.root().textContent).toContain(fill(en['trial.unreadable'], 'Price'));
    await s.update({ blocked: { key: 'trial.needsPair' } });
    expect(s.root().textContent).toContain(en['trial.needsPair']);
    expect(s.core.calls('simulate_spot_trade')).toEqual([]);
  });
});

describe('showing', () => {
  it('leaves out a zero fee, dims the total on hand without a venue and lists venues only when something is missing', async () => {
    let answer = simulation();
    const s = mount(() => answer);
    await s.toggle();
    expect(s.row(en['trial.fee'])).toBeNull();
    expect(s.row(en['trial.availableHere'])!.classList.contains('is-dim')).toBe(true);
    expect(s.root().querySelector('.sim-venues')).toBeNull();
    answer = simulation({ fee_in_quote: d('0.1'), available_here: d('80'), shortfall: d('20') });
    await s.update({ draft: draft('2') });
    expect(s.row(en['trial.fee'])).not.toBeNull();
    expect(s.row(en['trial.availableHere'])!.classList.contains('is-dim')).toBe(false);
    expect(s.row(en['trial.shortfall'])!.classList.contains('is-bad')).toBe(true);
    expect(s.root().querySelector('.sim-venues')!.textContent).toContain('Binance');
  });

  it.each([
    { rr: '0.8', mark: 'is-bad', note: true },
    { rr: '1', mark: 'is-good', note: false },
    { rr: '2.5', mark: 'is-good', note: false },
  ])('marks a reward for the risk of $rr as $mark', async ({ rr, mark, note }) => {
    const s = mount(() => simulation({ target_profit: d('-5'), stop_loss: d('-10'), risk_reward: d(rr) }));
    await s.toggle();
    expect(s.row(en['trial.riskReward'])!.classList.contains(mark)).toBe(true);
    expect(s.row(en['trial.targetProfit'])!.classList.contains('is-bad')).toBe(true);
    expect(s.root().textContent.includes(en['trial.rrThin'])).toBe(note);
  });

  it('enlarges over the page and comes back on Escape', async () => {
    const s = mount(() => simulation());
    await s.toggle();
    fireEvent.click(within(s.root()).getByRole('button', { name: en['trial.enlarge'] }));
    await settle();
    expect(s.view.container.querySelector('.sim-backdrop')).not.toBeNull();
    expect(within(s.root()).getByRole('button', { name: en['common.close'] })).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    await settle();
    expect(s.view.container.querySelector('.sim-backdrop')).toBeNull();
  });
});
