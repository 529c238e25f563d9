// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AssetPeaks, OutcomeLine, SelectionSummary, Transfer } from '../api';
import { setTransport } from '../api-invoke';
import { asDecimal } from '../decimal';
import { en, translator } from '../i18n';
import { deferred } from '../testing/fakeApi';
import { asset, fakeCore, pair, type Handler } from '../testing/fakeCore';
import { trade } from '../testing/spotFixtures';
import { Analysis } from './Analysis';
import { insightText, searchAssets } from './analysisModel';

const t = translator('en');
const d = asDecimal;
const sol = asset(1, 'SOL', { name: 'Solana' });
const usd = asset(2, 'USD', { kind: 'Fiat', name: 'US dollar' });
const eth = asset(3, 'ETH', { name: 'Ether' });
const solUsd = pair(10, sol, usd);
const ethUsd = pair(11, eth, usd);

async function settle() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

afterEach(() => {
  cleanup();
  setTransport(null);
});

function line(kind: 'spot' | 'futures', symbol: string, won: number): OutcomeLine {
  return { kind, asset_symbol: symbol, won, lost: 1, even: 7, won_total: d('50'), lost_total: d('-5'), best: d('50'), worst: d('-5') };
}

function peaksOf(patch: Partial<AssetPeaks> = {}): AssetPeaks {
  return { asset_id: 1, symbol: 'SOL', current_quantity: d('0'), records: [{ quantity: d('1'), at: 1000 }], top: null, rises: [], ...patch };
}

function movement(id: number, kind: Transfer['kind'], at: number, basis: string | null): Transfer {
  return {
    id,
    uuid: `m-${id}`,
    kind,
    occurred_at: at,
    asset_id: 1,
    asset_symbol: 'SOL',
    amount: d('2'),
    from_exchange_id: null,
    from_exchange_name: null,
    to_exchange_id: null,
    to_exchange_name: null,
    fee_amount: d('0'),
    fee_asset_id: null,
    fee_symbol: null,
    cost_basis_price: basis === null ? null : d(basis),
    cost_basis_asset_id: null,
    cost_basis_symbol: null,
    note: null,
    recorded_by: 'Hand',
    cost_basis_by: null,
  } as Transfer;
}

function summaryOf(avg: string): SelectionSummary {
  return {
    base_symbol: 'SOL',
    quote_symbol: 'USD',
    entries: 1,
    bought_quantity: d('1'),
    bought_cost: d(avg),
    avg_buy: d(avg),
    sold_quantity: d('0'),
    sold_proceeds: d('0'),
    avg_sell: null,
    remaining_quantity: d('1'),
    remaining_cost: d(avg),
    avg_remaining: d(avg),
    realized: null,
    estimated: [],
  };
}

function mount(handlers: Record<string, Handler> = {}, openAsset: number | null = null) {
  const core = fakeCore({
    outcome_report: () => [line('spot', 'USD', 1), line('futures', 'USDT', 9)],
    list_assets: () => [sol, usd, eth],
    list_pairs: () => [solUsd, ethUsd],
    asset_peaks: () => peaksOf(),
    asset_insights: () => [],
    list_spot_trades: () => ({ trades: [], more: false }),
    list_transfers: () => [],
    selection_summary: () => summaryOf('100'),
    target_average: () => null,
    ...handlers,
  });
  const onError = vi.fn();
  const props = { t, onError, revision: 0, openAsset };
  const view = render(<Analysis {...props} />);
  const q = within(view.container as HTMLElement);
  const rerender = (patch: Partial<typeof props>) => view.rerender(<Analysis {...props} {...patch} />);
  const option = (list: string, name: string | RegExp) => within(q.getByRole('listbox', { name: list })).getByRole('option', { name });
  return { core, onError, q, rerender, option, view };
}

describe('analysis view', () => {
  it('lists the outcome lines in the order received, without the even count', async () => {
    const a = mount();
    await settle();
    const rows = a.q.getAllByTestId('outcome-line');
    expect(rows.map((r) => r.querySelector('strong')!.textContent)).toEqual([en['outcome.of.spot'], en['outcome.of.futures']]);
    expect(rows[0].textContent).toContain(`${en['outcome.from.spot']} · USD`);
    expect(a.q.getByTestId('analysis-outcome').textContent).not.toContain('7');
    expect(a.core.calls('outcome_report')).toEqual([{ from: null, to: null }]);
    a.rerender({ revision: 1 });
    await settle();
    expect(a.core.calls('outcome_report')).toHaveLength(2);
  });

  it('takes a handed-over asset when it changes and lets a later choice stand', async () => {
    const a = mount({}, 1);
    await settle();
    expect(a.core.calls('asset_peaks')).toEqual([{ assetId: 1 }]);
    expect(a.core.calls('asset_insights')).toEqual([{ assetId: 1 }]);
    fireEvent.click(a.option(en['analysis.assets'], /ETH/));
    await settle();
    a.rerender({ revision: 1 });
    await settle();
    expect(a.core.calls('asset_peaks').map((c) => c.assetId)).toEqual([1, 3]);
    a.rerender({ openAsset: 1, revision: 1 });
    await settle();
    expect(a.core.calls('asset_peaks').map((c) => c.assetId)).toEqual([1, 3]);
  });

  it('shows a never-held asset with only its name and the sentence, even with insights', async () => {
    const a = mount({ asset_peaks: () => peaksOf({ records: [] }), asset_insights: () => [{ code: 'fees', values: ['1 SOL'] }] }, 1);
    await settle();
    const card = a.q.getByTestId('analysis-peaks');
    expect(within(card).getByRole('heading').textContent!.trim()).toBe('SOL');
    expect(card.textContent!.trim()).toBe(`SOL${en['analysis.neverHeld']}`);
    expect(within(card).queryByTestId('insights')).toBeNull();
  });

  it('merges a pair’s trades and movements oldest first, leaving internal moves out and marking a missing cost', async () => {
    const buy = trade(5, { pair_id: 10, executed_at: 2000 });
    const a = mount({
      list_spot_trades: () => ({ trades: [buy], more: false }),
      list_transfers: () => [movement(7, 'Deposit', 3000, null), movement(8, 'Internal', 1500, '1'), movement(9, 'Reward', 1000, '1')],
    });
    await settle();
    fireEvent.click(a.option(en['analysis.assets'], /SOL/));
    await settle();
    fireEvent.click(a.option(en['analysis.pairs'], 'SOL/USD'));
    await settle();
    expect(a.core.calls('list_spot_trades')).toEqual([{ query: { pair_id: 10, limit: 1000 } }]);
    expect(a.core.calls('list_transfers')).toEqual([{ assetId: 1, limit: 1000 }]);
    const shown = a.q.getAllByTestId('entry').map((e) => e.querySelector('strong')!.textContent);
    expect(shown).toEqual([en['transfer.kind.Reward'], en['spot.buy'], en['transfer.kind.Deposit']]);
    expect(a.q.getAllByTestId('entry').map((e) => e.textContent!.trim().endsWith('?'))).toEqual([false, false, true]);
  });

  it('asks the summary for the ticks and drops an answer that arrives after a newer question', async () => {
    const first = deferred<SelectionSummary>();
    const answers = [first.promise, Promise.resolve(summaryOf('120'))];
    const a = mount({
      list_spot_trades: () => ({ trades: [trade(5, { pair_id: 10, executed_at: 1 }), trade(6, { pair_id: 10, executed_at: 2 })], more: false }),
      selection_summary: () => answers.shift(),
    });
    await settle();
    fireEvent.click(a.option(en['analysis.assets'], /SOL/));
    await settle();
    fireEvent.click(a.option(en['analysis.pairs'], 'SOL/USD'));
    await settle();
    expect(a.q.getByTestId('analysis-selection').textContent).toContain(en['analysis.tickSome']);
    const boxes = a.q.getAllByRole('checkbox', { name: en['analysis.tick'] });
    fireEvent.click(boxes[0]);
    await settle();
    fireEvent.click(boxes[1]);
    await settle();
    first.resolve(summaryOf('100'));
    await settle();
    expect(a.core.calls('selection_summary').at(-1)).toEqual({ pairId: 10, spotTradeIds: [5, 6], transferIds: [], planned: [] });
    expect(a.q.getByTestId('analysis-summary').textContent).toContain('120');
    expect(a.q.getByTestId('analysis-summary').textContent).not.toContain('100');
  });
});

describe('analysis helpers', () => {
  it('fills insight placeholders in turn and leaves one without a value', () => {
    expect(insightText(t, { code: 'belowRecord', values: ['50', '2 SOL'] })).toBe('You hold 50% of your record 2 SOL — {2} below it.');
    expect(insightText(t, { code: 'neverSold', values: ['3'] })).toBe('Bought 3 times, never sold.');
    expect(insightText(t, { code: 'unknownCode', values: [] })).toBe('unknownCode');
  });

  it.each([
    ['sol', ['SOL']],
    ['OLAN', ['SOL']],
    ['dollar', ['USD']],
    ['', ['SOL', 'USD', 'ETH']],
  ])('searching %j finds %j', (search, found) => {
    expect(searchAssets([sol, usd, eth], search).map((a) => a.symbol)).toEqual(found);
  });
});
