// Fees paid in a coin the pair does not name, with no cost recorded yet: each is left out of every profit figure
// until it gets a value. The reader records one from a suggestion the journal backs, from the provider's price of
// the trade's own day, or by hand. Nothing is written until a value is saved.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  feeGapCount,
  feeGaps,
  feePriceCooldown,
  feePriceOnDay,
  priceFeeBatch,
  setFeeValue,
  type FeeGap,
  type PricedFees,
} from '../api';
import { canonical, isPositive, multiply } from '../decimal';
import { formatDate, formatTimestamp } from '../format';
import { fill, type T } from '../i18n';
import { Amount } from './Amount';
import { PairName } from './PairName';
import { StackingTable } from './StackingTable';
import './trade-panels.css';

export interface FeeGapsProps {
  t: T;
  onError: (failure: unknown) => void;
  /** Values were saved. */
  onChanged: () => void;
  /** Another screen asked for this panel. */
  summoned?: boolean;
  onSummoned?: () => void;
}

/** Whole seconds of a cool-down, rounded up: 42,500 ms is 43 s. */
export function waitSeconds(ms: number): number {
  return ms > 0 ? Math.ceil(ms / 1000) : 0;
}

/**
 * The boxes after a new list: answered gaps lose their box, new gaps with a suggestion start from it, and a box
 * that exists is never overwritten.
 */
export function mergeTyped(typed: Readonly<Record<number, string>>, gaps: readonly FeeGap[]): Record<number, string> {
  const out: Record<number, string> = {};
  for (const gap of gaps) {
    if (Object.prototype.hasOwnProperty.call(typed, gap.trade_id)) out[gap.trade_id] = typed[gap.trade_id]!;
    else if (gap.suggested !== null) out[gap.trade_id] = gap.suggested;
  }
  return out;
}

/** Gaps the provider could price: no suggestion, a dollar-like quote, no answer yet. */
export function unpricedGaps(gaps: readonly FeeGap[], fetched: Readonly<Record<number, number>>): FeeGap[] {
  return gaps.filter((g) => g.suggested === null && g.quote_is_usd_like && fetched[g.trade_id] === undefined);
}

export function FeeGaps({ t, onError, onChanged, summoned = false, onSummoned }: FeeGapsProps) {
  const [open, setOpen] = useState(false);
  // Until the panel is opened only the count is asked: the rows can be thousands.
  const [count, setCount] = useState<number | null>(null);
  const [gaps, setGaps] = useState<FeeGap[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [typed, setTyped] = useState<Record<number, string>>({});
  const [fetched, setFetched] = useState<Record<number, number>>({});
  const [busy, setBusy] = useState(false);
  const [wait, setWait] = useState(0);
  const [lastBatch, setLastBatch] = useState<PricedFees | null>(null);
  const root = useRef<HTMLElement>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const load = async () => {
    let list: FeeGap[];
    try {
      list = await feeGaps();
    } catch (failure) {
      onError(failure);
      return;
    }
    if (!alive.current) return;
    setGaps(list);
    setCount(list.length);
    setTyped((old) => mergeTyped(old, list));
    setLoaded(true);
  };

  const loadCount = async () => {
    let n: number;
    try {
      n = await feeGapCount();
    } catch (failure) {
      onError(failure);
      return;
    }
    if (alive.current) setCount(n);
  };

  // A failed read never locks the buttons: the core refuses an early call by itself.
  const readCooldown = async () => {
    let ms = 0;
    try {
      ms = await feePriceCooldown();
    } catch {
      ms = 0;
    }
    if (alive.current) setWait(waitSeconds(ms));
  };

  useEffect(() => {
    void loadCount();
  }, []);

  useEffect(() => {
    if (!open) return;
    if (!loaded) void load();
    void readCooldown();
  }, [open]);

  // One tick a second while anything is left to wait; the interval lives as long as the count runs.
  const counting = wait > 0;
  useEffect(() => {
    if (!counting) return undefined;
    const timer = setInterval(() => setWait((w) => Math.max(0, w - 1)), 1000);
    return () => clearInterval(timer);
  }, [counting]);

  // A summons opens the panel once and brings it into view; coming back to the tab later does not.
  const [summons, setSummons] = useState(0);
  useEffect(() => {
    if (!summoned || count === null) return;
    setOpen(true);
    setSummons((n) => n + 1);
    onSummoned?.();
  }, [summoned, count !== null]);

  useEffect(() => {
    if (summons > 0) root.current?.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
  }, [summons]);

  const saveOne = async (gap: FeeGap) => {
    const value = canonical(typed[gap.trade_id] ?? '');
    if (value === null || !isPositive(value) || busy) return;
    setBusy(true);
    try {
      await setFeeValue(gap.trade_id, value);
    } catch (failure) {
      onError(failure);
      if (alive.current) setBusy(false);
      return;
    }
    await load();
    onChanged();
    if (alive.current) setBusy(false);
  };

  const saveAll = async () => {
    if (busy) return;
    setBusy(true);
    let saved = 0;
    try {
      for (const gap of gaps) {
        const value = canonical(typed[gap.trade_id] ?? '');
        if (value === null || !isPositive(value)) continue;
        await setFeeValue(gap.trade_id, value);
        saved++;
      }
    } catch (failure) {
      onError(failure);
    }
    if (saved > 0) {
      await load();
      onChanged();
    }
    if (alive.current) setBusy(false);
  };

  const askOne = async (gap: FeeGap) => {
    if (busy || wait > 0) return;
    setBusy(true);
    try {
      const day = await feePriceOnDay(gap.fee_asset_id, gap.executed_at);
      const value = multiply(gap.fee_amount, day.price);
      if (alive.current && value !== null) {
        setTyped((old) => ({ ...old, [gap.trade_id]: value }));
        setFetched((old) => ({ ...old, [gap.trade_id]: day.on }));
      }
    } catch (failure) {
      onError(failure);
    }
    await readCooldown();
    if (alive.current) setBusy(false);
  };

  const askAll = async () => {
    if (busy || wait > 0) return;
    setBusy(true);
    try {
      const batch = await priceFeeBatch();
      if (alive.current && batch !== null) {
        setTyped((old) => {
          const next = { ...old };
          for (const p of batch.proposals) next[p.trade_id] = p.value;
          return next;
        });
        setFetched((old) => {
          const next = { ...old };
          for (const p of batch.proposals) next[p.trade_id] = p.priced_on;
          return next;
        });
        setLastBatch(batch);
      }
    } catch (failure) {
      onError(failure);
    }
    await readCooldown();
    if (alive.current) setBusy(false);
  };

  if (count === null || (count === 0 && !open)) return null;

  const ready = gaps.filter((g) => isPositive(typed[g.trade_id] ?? '')).length;
  const unpriced = unpricedGaps(gaps, fetched).length;
  const waiting = wait > 0;
  const askLabel = (label: string) => (waiting ? fill(t('feegaps.askWait'), wait) : label);

  const fromCell = (gap: FeeGap) => {
    if (gap.source === 'trade' || gap.source === 'price') {
      const template = t(gap.source === 'trade' ? 'feegaps.fromTrade' : 'feegaps.fromPrice');
      return fill(template, gap.unit_price ?? '', gap.quote_symbol, gap.source_at === null ? '' : formatTimestamp(gap.source_at));
    }
    const day = fetched[gap.trade_id];
    if (day !== undefined) return fill(t('feegaps.fromProvider'), formatDate(day));
    return (
      <>
        {t('feegaps.nothing')}
        {gap.quote_is_usd_like && (
          <>
            {' '}
            <button type="button" class="chip" disabled={busy || waiting} onClick={() => void askOne(gap)}>
              {askLabel(t('feegaps.ask'))}
            </button>
          </>
        )}
      </>
    );
  };

  return (
    <section class="fee-gaps card" data-testid="fee-gaps" ref={root}>
      <button type="button" class="sim-toggle" aria-expanded={open} title={t('feegaps.hint')} onClick={() => setOpen((o) => !o)}>
        <span>{t('feegaps.title')}</span>
        {count > 0 && <span class="count">{count}</span>}
        <span class="caret" aria-hidden="true">
          {open ? '▴' : '▾'}
        </span>
      </button>
      {open && loaded && gaps.length === 0 && <p class="ok-line">{t('feegaps.allPriced')}</p>}
      {open && loaded && gaps.length > 0 && (
        <div class="fee-gaps-body">
          <p class="hint">{t('feegaps.why')}</p>
          <div class="row fee-gaps-actions">
            {ready > 0 && (
              <button type="button" class="primary" disabled={busy} onClick={() => void saveAll()}>
                {fill(t('feegaps.saveAll'), ready)}
              </button>
            )}
            {unpriced > 0 && (
              <button type="button" disabled={busy || waiting} onClick={() => void askAll()}>
                {askLabel(fill(t('feegaps.askAll'), unpriced))}
              </button>
            )}
          </div>
          {lastBatch !== null && (
            <p class="hint">
              {fill(t('feegaps.batchDone'), lastBatch.proposals.length, lastBatch.symbol, lastBatch.unanswered, lastBatch.other_coins)}
            </p>
          )}
          <StackingTable class="list fee-gap-table">
            <thead>
              <tr>
                <th>{t('feegaps.when')}</th>
                <th class="num">{t('feegaps.fee')}</th>
                <th>{t('feegaps.from')}</th>
                <th>{t('feegaps.worth')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {gaps.map((gap) => {
                const text = typed[gap.trade_id] ?? '';
                return (
                  <tr key={gap.trade_id} data-gap={gap.trade_id}>
                    <td data-label={t('feegaps.when')}>
                      {formatTimestamp(gap.executed_at)} · <PairName base={gap.base_symbol} quote={gap.quote_symbol} />
                    </td>
                    <td class="num" data-label={t('feegaps.fee')}>
                      <Amount value={gap.fee_amount} suffix={gap.fee_symbol} />
                    </td>
                    <td class="from" data-label={t('feegaps.from')}>
                      {fromCell(gap)}
                    </td>
                    <td class="worth">
                      <input
                        type="text"
                        inputMode="decimal"
                        autocomplete="off"
                        aria-label={`${t('feegaps.worth')} ${gap.trade_id}`}
                        placeholder={gap.quote_symbol}
                        value={text}
                        onInput={(e) => {
                          const value = e.currentTarget.value;
                          setTyped((old) => ({ ...old, [gap.trade_id]: value }));
                        }}
                      />
                    </td>
                    <td class="actions">
                      <button type="button" disabled={busy || !isPositive(text)} onClick={() => void saveOne(gap)}>
                        {t('common.save')}
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </StackingTable>
          <p class="hint">{t('feegaps.floor')}</p>
          <p class="hint">{t('feegaps.askLimit')}</p>
        </div>
      )}
    </section>
  );
}
