// Fees paid in a coin the pair does not name, with no cost recorded yet: each is left out of every profit figure
// until it gets a value. The reader records one from a suggestion the journal backs, from the provider's price of
// the trade's own day, or by hand. Nothing is written until a value is saved.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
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
import { memo } from '../memo';
import { Amount } from './Amount';
import { PairName } from './PairName';
import { StackingTable } from './StackingTable';
import { ShowMore, usePage } from './ShowMore';
import './trade-panels.css';

export interface FeeGapsProps {
  t: T;
  onError: (failure: unknown) => void;
  /** Values were saved. */
  onChanged: () => void;
  /** Another screen asked for this panel. */
  summoned?: boolean;
  onSummoned?: () => void;
  /**
   * False while the host's own first reads are still to be sent: the count waits for them, since the core answers
   * one read at a time in the order asked and the host's list is what the reader came for.
   */
  countNow?: boolean;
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

/** The list after some of its gaps were given a value: only those leave, in place; nothing is read again. */
export function withoutAnswered(gaps: readonly FeeGap[], answered: ReadonlySet<number>): FeeGap[] {
  return gaps.filter((g) => !answered.has(g.trade_id));
}

function withoutKeys<V>(record: Readonly<Record<number, V>>, answered: ReadonlySet<number>): Record<number, V> {
  const out = { ...record };
  for (const id of answered) delete out[id];
  return out;
}

interface GapActions {
  type: (id: number, value: string) => void;
  save: (gap: FeeGap) => void;
  ask: (gap: FeeGap) => void;
}

interface GapRowProps {
  t: T;
  gap: FeeGap;
  text: string;
  /** The day of the provider's price for this trade, once asked. */
  day: number | undefined;
  busy: boolean;
  /** The label of the row's "Ask the provider", or null when the row offers none. */
  askLabel: string | null;
  askDisabled: boolean;
  /** The same object on every drawing, so an untouched row compares equal and is left alone. */
  actions: GapActions;
}

const GapRow = memo(function GapRow({ t, gap, text, day, busy, askLabel, askDisabled, actions }: GapRowProps) {
  let from;
  if (gap.source === 'trade' || gap.source === 'price') {
    const template = t(gap.source === 'trade' ? 'feegaps.fromTrade' : 'feegaps.fromPrice');
    from = fill(template, gap.unit_price ?? '', gap.quote_symbol, gap.source_at === null ? '' : formatTimestamp(gap.source_at));
  } else if (day !== undefined) {
    from = fill(t('feegaps.fromProvider'), formatDate(day));
  } else {
    from = (
      <>
        {t('feegaps.nothing')}
        {askLabel !== null && (
          <>
            {' '}
            <button type="button" class="chip" disabled={askDisabled} onClick={() => actions.ask(gap)}>
              {askLabel}
            </button>
          </>
        )}
      </>
    );
  }
  return (
    <tr data-gap={gap.trade_id}>
      <td data-label={t('feegaps.when')}>
        {formatTimestamp(gap.executed_at)} · <PairName base={gap.base_symbol} quote={gap.quote_symbol} />
      </td>
      <td class="num" data-label={t('feegaps.fee')}>
        <Amount value={gap.fee_amount} suffix={gap.fee_symbol} />
      </td>
      <td class="from" data-label={t('feegaps.from')}>
        {from}
      </td>
      <td class="worth">
        <input
          type="text"
          inputMode="decimal"
          autocomplete="off"
          aria-label={`${t('feegaps.worth')} ${gap.trade_id}`}
          placeholder={gap.quote_symbol}
          value={text}
          onInput={(e) => actions.type(gap.trade_id, e.currentTarget.value)}
        />
      </td>
      <td class="actions">
        <button type="button" disabled={busy || !isPositive(text)} onClick={() => actions.save(gap)}>
          {t('common.save')}
        </button>
      </td>
    </tr>
  );
});

export function FeeGaps({ t, onError, onChanged, summoned = false, onSummoned, countNow = true }: FeeGapsProps) {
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
  // A journal whose fees are paid in a third coin can hold thousands of gaps: a page is drawn, the rest on request.
  const [shown, more] = usePage();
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

  const counted = useRef(false);
  useEffect(() => {
    if (!countNow || counted.current) return;
    counted.current = true;
    void loadCount();
  }, [countNow]);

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

  // A saved value takes exactly its gap out of the list: its suggestion, every other gap and every other box
  // stay as they are. Reading the whole list again would cost more than the save, and redraw every row.
  const answer = (answered: ReadonlySet<number>) => {
    if (!alive.current || answered.size === 0) return;
    setGaps((old) => withoutAnswered(old, answered));
    setTyped((old) => withoutKeys(old, answered));
    setFetched((old) => withoutKeys(old, answered));
  };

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
    answer(new Set([gap.trade_id]));
    onChanged();
    if (alive.current) setBusy(false);
  };

  const saveAll = async () => {
    if (busy) return;
    setBusy(true);
    const saved = new Set<number>();
    try {
      for (const gap of gaps) {
        const value = canonical(typed[gap.trade_id] ?? '');
        if (value === null || !isPositive(value)) continue;
        await setFeeValue(gap.trade_id, value);
        saved.add(gap.trade_id);
      }
    } catch (failure) {
      onError(failure);
    }
    if (saved.size > 0) {
      answer(saved);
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

  // Counted over the whole list, not the page drawn; asked again only when the boxes or the list change, never
  // on the cool-down's tick. Each text is read as a figure once: a key typed into one box then costs a look-up
  // per gap, not reading thousands of figures again.
  const positive = useRef(new Map<string, boolean>());
  const ready = useMemo(() => {
    const known = positive.current;
    let n = 0;
    for (const g of gaps) {
      const text = typed[g.trade_id] ?? '';
      let yes = known.get(text);
      if (yes === undefined) {
        yes = isPositive(text);
        known.set(text, yes);
      }
      if (yes) n++;
    }
    return n;
  }, [gaps, typed]);
  const unpriced = useMemo(() => unpricedGaps(gaps, fetched).length, [gaps, fetched]);

  // The rows call the latest handlers through one object that never changes, so a row compares equal to its last
  // drawing unless its own gap, box or state changed.
  const latest: GapActions = {
    type: (id, value) => setTyped((old) => ({ ...old, [id]: value })),
    save: (gap) => void saveOne(gap),
    ask: (gap) => void askOne(gap),
  };
  const handlers = useRef(latest);
  handlers.current = latest;
  const actions = useMemo<GapActions>(
    () => ({
      type: (id, value) => handlers.current.type(id, value),
      save: (gap) => handlers.current.save(gap),
      ask: (gap) => handlers.current.ask(gap),
    }),
    [],
  );

  // Once the rows are read, the count is theirs: a saved gap leaves both at once.
  const total = loaded ? gaps.length : count;
  if (total === null || (total === 0 && !open)) return null;

  const waiting = wait > 0;
  const askLabel = (label: string) => (waiting ? fill(t('feegaps.askWait'), wait) : label);
  const askOneLabel = askLabel(t('feegaps.ask'));
  const drawn = gaps.slice(0, shown);

  return (
    <section class="fee-gaps card" data-testid="fee-gaps" ref={root}>
      <button type="button" class="sim-toggle" aria-expanded={open} title={t('feegaps.hint')} onClick={() => setOpen((o) => !o)}>
        <span>{t('feegaps.title')}</span>
        {total > 0 && <span class="count">{total}</span>}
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
              {drawn.map((gap) => {
                const day = fetched[gap.trade_id];
                const asks = gap.source === null && day === undefined && gap.quote_is_usd_like;
                return (
                  <GapRow
                    key={gap.trade_id}
                    t={t}
                    gap={gap}
                    text={typed[gap.trade_id] ?? ''}
                    day={day}
                    busy={busy}
                    askLabel={asks ? askOneLabel : null}
                    askDisabled={asks && (busy || waiting)}
                    actions={actions}
                  />
                );
              })}
            </tbody>
          </StackingTable>
          <ShowMore t={t} total={gaps.length} shown={shown} onMore={more} testId="fee-gaps-more" />
          <p class="hint">{t('feegaps.floor')}</p>
          <p class="hint">{t('feegaps.askLimit')}</p>
        </div>
      )}
    </section>
  );
}
