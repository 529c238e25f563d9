// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FeeGap } from '../api';
import { setTransport } from '../api-invoke';
import { asDecimal } from '../decimal';
import { formatDate, formatTimestamp } from '../format';
import { en, fill, translator } from '../i18n';
import { apiError } from '../testing/fakeApi';
import { fakeCore, type Handler } from '../testing/fakeCore';
import { FeeGaps, mergeTyped, waitSeconds } from './FeeGaps';
import { TABLE_PAGE } from './ShowMore';

// Every drawing of a gap's row formats its trade's moment once: the calls say which rows were drawn.
vi.mock('../format', async (importOriginal) => {
  const real = await importOriginal<typeof import('../format')>();
  return { ...real, formatTimestamp: vi.fn(real.formatTimestamp) };
});
const drawnMoments = vi.mocked(formatTimestamp);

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

function gap(id: number, patch: Partial<FeeGap> = {}): FeeGap {
  return {
    trade_id: id,
    executed_at: 1_700_000_000_000 - id * 60_000,
    base_symbol: 'SOL',
    quote_symbol: 'USDT',
    fee_amount: asDecimal('0.002'),
    fee_symbol: 'BNB',
    fee_asset_id: 3,
    quote_is_usd_like: true,
    suggested: null,
    unit_price: null,
    source: null,
    source_at: null,
    ...patch,
  };
}

const suggested = (id: number, value: string) =>
  gap(id, { suggested: asDecimal(value), unit_price: asDecimal('600'), source: 'trade', source_at: 1_699_000_000_000 });

async function mount(gaps: FeeGap[], handlers: Record<string, Handler> = {}, props: { summoned?: boolean } = {}) {
  let list = gaps;
  const core = fakeCore({
    fee_gaps: () => list,
    fee_gap_count: () => list.length,
    fee_price_cooldown: () => 0,
    set_fee_value: (args) => {
      list = list.filter((g) => g.trade_id !== args.tradeId);
      return null;
    },
    ...handlers,
  });
  const onError = vi.fn();
  const onChanged = vi.fn();
  const onSummoned = vi.fn();
  const view = render(<FeeGaps t={t} onError={onError} onChanged={onChanged} summoned={props.summoned} onSummoned={onSummoned} />);
  await settle();
  const root = () => view.container.querySelector<HTMLElement>('[data-testid="fee-gaps"]');
  const click = async (el: Element) => {
    fireEvent.click(el);
    await settle();
  };
  const open = async () => click(within(root()!).getByRole('button', { name: new RegExp(en['feegaps.title']) }));
  const box = (id: number) => root()!.querySelector<HTMLInputElement>(`tr[data-gap="${id}"] input`)!;
  const type = async (id: number, value: string) => {
    fireEvent.input(box(id), { target: { value } });
    await settle();
  };
  const rowIds = () => [...root()!.querySelectorAll('tr[data-gap]')].map((r) => Number(r.getAttribute('data-gap')));
  const saveOf = (id: number) => within(root()!.querySelector<HTMLElement>(`tr[data-gap="${id}"]`)!).getByRole('button', { name: en['common.save'] });
  return { core, onError, onChanged, onSummoned, root, click, open, box, type, saveOf, rowIds };
}

it('rounds a cool-down up to whole seconds', () => {
  expect([42_500, 1, 60_000, 0, -5].map(waitSeconds)).toEqual([43, 1, 60, 0, 0]);
});

it('merges a new list into the boxes without overwriting one', () => {
  const typed = { 1: '1.3', 2: 'typed', 9: 'answered' };
  expect(mergeTyped(typed, [suggested(1, '1.2'), gap(2), suggested(3, '0.5'), gap(4)])).toEqual({ 1: '1.3', 2: 'typed', 3: '0.5' });
});

describe('the panel', () => {
  it('is not there without gaps, and says all is priced once the last gap of an open panel is saved', async () => {
    const none = await mount([]);
    expect(none.root()).toBeNull();
    cleanup();
    const s = await mount([suggested(1, '1.2')]);
    await s.open();
    await s.click(s.saveOf(1));
    expect(s.core.calls('set_fee_value')).toEqual([{ tradeId: 1, value: '1.2' }]);
    expect(s.onChanged).toHaveBeenCalledTimes(1);
    expect(s.root()!.textContent).toContain(en['feegaps.allPriced']);
  });

  it('keeps a changed box across the reload that follows saving another row', async () => {
    const s = await mount([suggested(1, '1.2'), suggested(2, '0.7')]);
    await s.open();
    expect(s.box(1).value).toBe('1.2');
    await s.type(1, '1,3');
    await s.click(s.saveOf(2));
    expect(s.box(1).value).toBe('1,3');
    await s.click(s.saveOf(1));
    expect(s.core.calls('set_fee_value').at(-1)).toEqual({ tradeId: 1, value: '1.3' });
  });

  it('saves all positive boxes in list order, skipping the rest, and stops at the first refusal', async () => {
    let calls = 0;
    const s = await mount([gap(1), gap(2), gap(3), gap(4)], {
      set_fee_value: () => {
        if (++calls === 2) throw apiError('validation', 'refused');
        return null;
      },
    });
    await s.open();
    await s.type(1, '2');
    await s.type(2, '0');
    await s.type(3, '5');
    await s.type(4, '6');
    expect(s.saveOf(2).hasAttribute('disabled')).toBe(true);
    await s.click(within(s.root()!).getByRole('button', { name: fill(en['feegaps.saveAll'], 3) }));
    expect(s.core.calls('set_fee_value')).toEqual([
      { tradeId: 1, value: '2' },
      { tradeId: 3, value: '5' },
    ]);
    expect(s.onError).toHaveBeenCalledWith(apiError('validation', 'refused'));
    expect(s.onChanged).toHaveBeenCalledTimes(1);
    // What was typed stays where it was.
    expect(s.box(4).value).toBe('6');
  });

  it('asks the provider only for a dollar-like quote without a suggestion, for the trade\'s own day', async () => {
    const s = await mount([gap(1), gap(2, { quote_is_usd_like: false }), suggested(3, '1')], {
      fee_price_on_day: () => ({ price: '612.5', on: 1_699_920_000_000 }),
    });
    await s.open();
    const ask = (id: number) => within(s.root()!.querySelector<HTMLElement>(`tr[data-gap="${id}"]`)!).queryByRole('button', { name: en['feegaps.ask'] });
    expect([!!ask(1), !!ask(2), !!ask(3)]).toEqual([true, false, false]);
    expect(s.root()!.textContent).toContain(fill(en['feegaps.askAll'], 1));
    await s.click(ask(1)!);
    expect(s.core.calls('fee_price_on_day')).toEqual([{ assetId: 3, at: gap(1).executed_at }]);
    expect(s.box(1).value).toBe('1.225');
    expect(s.root()!.textContent).toContain(fill(en['feegaps.fromProvider'], formatDate(1_699_920_000_000)));
    expect(s.core.calls('fee_price_cooldown')).toHaveLength(2);
    expect(s.root()!.textContent).not.toContain(fill(en['feegaps.askAll'], 1));
  });

  it('fills the boxes from a batch and says what it did; an empty batch changes nothing', async () => {
    let answer: unknown = { symbol: 'BNB', proposals: [{ trade_id: 2, value: '1.1', priced_on: 1 }], unanswered: 1, other_coins: 2 };
    const s = await mount([gap(1), gap(2)], { price_fee_batch: () => answer });
    await s.open();
    await s.click(within(s.root()!).getByRole('button', { name: fill(en['feegaps.askAll'], 2) }));
    expect([s.box(1).value, s.box(2).value]).toEqual(['', '1.1']);
    expect(s.root()!.textContent).toContain(fill(en['feegaps.batchDone'], 1, 'BNB', 1, 2));
    answer = null;
    await s.click(within(s.root()!).getByRole('button', { name: fill(en['feegaps.askAll'], 1) }));
    expect([s.box(1).value, s.box(2).value]).toEqual(['', '1.1']);
  });

  it('counts the provider cool-down down by itself, and a failed read locks nothing', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const s = await mount([gap(1)], { fee_price_cooldown: () => 42_500 });
    await s.open();
    const askAll = () => within(s.root()!.querySelector<HTMLElement>('.fee-gaps-actions')!).getByRole('button');
    expect(askAll().textContent).toBe(fill(en['feegaps.askWait'], 43));
    expect(askAll().hasAttribute('disabled')).toBe(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(askAll().textContent).toBe(fill(en['feegaps.askWait'], 42));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(42_000);
    });
    expect(askAll().textContent).toBe(fill(en['feegaps.askAll'], 1));
    expect(askAll().hasAttribute('disabled')).toBe(false);
    vi.useRealTimers();
    cleanup();

    const broken = await mount([gap(1)], {
      fee_price_cooldown: () => {
        throw apiError('database', 'locked');
      },
    });
    await broken.open();
    expect(within(broken.root()!).getByRole('button', { name: fill(en['feegaps.askAll'], 1) }).hasAttribute('disabled')).toBe(false);
    expect(broken.onError).not.toHaveBeenCalled();
  });

  it('shows the count closed and asks for the rows only when opened', async () => {
    const s = await mount([gap(1), gap(2), gap(3)]);
    expect(s.core.sent.map((m) => m.cmd)).toEqual(['fee_gap_count']);
    expect(s.root()!.querySelector('.count')!.textContent).toBe('3');
    expect(s.root()!.querySelector('tr[data-gap]')).toBeNull();
    await s.open();
    expect(s.core.calls('fee_gaps')).toHaveLength(1);
    expect([...s.root()!.querySelectorAll('tr[data-gap]')].map((r) => r.getAttribute('data-gap'))).toEqual(['1', '2', '3']);
    // Closed and opened again: the rows already read are shown, not asked for again.
    await s.open();
    await s.open();
    expect(s.core.calls('fee_gaps')).toHaveLength(1);
  });

  it('opens once when summoned and says so', async () => {
    const s = await mount([gap(1)], {}, { summoned: true });
    // Opened on the count, then its rows are asked.
    await act(async () => {
      for (let i = 0; i < 30; i++) await Promise.resolve();
    });
    expect(s.root()!.textContent).toContain(en['feegaps.why']);
    expect(s.onSummoned).toHaveBeenCalledTimes(1);
  });

  describe('with thousands of gaps', () => {
    const many = (n: number) => Array.from({ length: n }, (_, i) => gap(i + 1));
    const more = (root: HTMLElement) => root.querySelector<HTMLElement>('[data-testid="fee-gaps-more"]');

    it('draws a page at a time and reaches every gap through Show more', async () => {
      const s = await mount(many(TABLE_PAGE + 30));
      await s.open();
      expect(s.rowIds()).toEqual(many(TABLE_PAGE).map((g) => g.trade_id));
      expect(more(s.root()!)!.textContent).toBe(fill(en['common.showMore'], 30));
      // The counts above the table are over every gap, not the page drawn.
      expect(s.root()!.querySelector('.count')!.textContent).toBe(String(TABLE_PAGE + 30));
      expect(within(s.root()!).getByRole('button', { name: fill(en['feegaps.askAll'], TABLE_PAGE + 30) })).toBeTruthy();
      await s.click(more(s.root()!)!);
      expect(s.rowIds()).toEqual(many(TABLE_PAGE + 30).map((g) => g.trade_id));
      expect(more(s.root()!)).toBeNull();
      expect(s.core.calls('fee_gaps')).toHaveLength(1);
    });

    it('a save takes out its row and one from the count, reads nothing again and keeps the other rows as drawn', async () => {
      const s = await mount(many(2 * TABLE_PAGE));
      await s.open();
      await s.type(7, '12');
      await s.type(3, '0.5');
      const before = new Map([...s.root()!.querySelectorAll('tr[data-gap]')].map((r) => [r.getAttribute('data-gap'), r]));
      await s.click(s.saveOf(3));
      expect(s.core.calls('set_fee_value')).toEqual([{ tradeId: 3, value: '0.5' }]);
      expect(s.core.calls('fee_gaps')).toHaveLength(1);
      expect(s.onChanged).toHaveBeenCalledTimes(1);
      expect(s.root()!.querySelector('.count')!.textContent).toBe(String(2 * TABLE_PAGE - 1));
      // The page closes up: the first hidden gap moves into it, one fewer is hidden.
      expect(s.rowIds()).toEqual([...many(TABLE_PAGE + 1)].map((g) => g.trade_id).filter((id) => id !== 3));
      expect(more(s.root()!)!.textContent).toBe(fill(en['common.showMore'], TABLE_PAGE - 1));
      for (const row of s.root()!.querySelectorAll('tr[data-gap]')) {
        const id = row.getAttribute('data-gap');
        if (id !== String(TABLE_PAGE + 1)) expect(before.get(id)).toBe(row);
      }
      expect(s.box(7).value).toBe('12');
      expect(within(s.root()!).getByRole('button', { name: fill(en['feegaps.saveAll'], 1) })).toBeTruthy();

      // Save all answers what it saved in the same way.
      await s.click(within(s.root()!).getByRole('button', { name: fill(en['feegaps.saveAll'], 1) }));
      expect(s.core.calls('fee_gaps')).toHaveLength(1);
      expect(s.rowIds()).not.toContain(7);
      expect(s.root()!.querySelector('.count')!.textContent).toBe(String(2 * TABLE_PAGE - 2));
    });

    it('typing in one box draws only that row again', async () => {
      const s = await mount(many(2 * TABLE_PAGE));
      await s.open();
      drawnMoments.mockClear();
      await s.type(5, '1.5');
      expect(drawnMoments.mock.calls.map(([ms]) => ms)).toEqual([gap(5).executed_at]);
      expect(s.saveOf(5).hasAttribute('disabled')).toBe(false);
    });
  });
});
