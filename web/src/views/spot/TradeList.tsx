// The trade history: filters, pages of trades exactly as the core sent them, the matches under a row, and a
// selection with its running tally from which one trade is matched against others.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  selectionSummary,
  type Exchange,
  type SelectionSummary,
  type SpotTrade,
  type TradeCoverage,
  type TradingPair,
} from '../../api';
import { Amount } from '../../components/Amount';
import { CoverageBar, coverageLook } from '../../components/CoverageBar';
import { LinkPanel } from '../../components/LinkPanel';
import { PairCombo } from '../../components/PairCombo';
import { PairName } from '../../components/PairName';
import { TwoPress } from '../../components/TwoPress';
import { VenueCombo } from '../../components/VenueCombo';
import { signOf } from '../../decimal';
import { formatTimestamp } from '../../format';
import { fillNamed, type T } from '../../i18n';
import { memo } from '../../memo';
import { PERIODS, periodLabelKey } from '../../period';
import {
  COVERAGE_CHIPS,
  coverageLabelKey,
  isNarrowed,
  matchPlan,
  NO_FILTERS,
  tallyOf,
  withPeriod,
  type MatchPlan,
  type SpotFilters,
} from './model';
import { StackingTable } from '../../components/StackingTable';

export interface TradeListProps {
  t: T;
  onError: (failure: unknown) => void;
  filters: SpotFilters;
  onFilters: (next: SpotFilters) => void;
  pairs: readonly TradingPair[];
  venues: readonly Exchange[];
  rows: readonly SpotTrade[];
  more: boolean;
  loadingOlder: boolean;
  onOlder: () => void;
  coverage: ReadonlyMap<number, TradeCoverage>;
  /** False when this build has no coverage to give: the column is left out. */
  editingId: number | null;
  onEdit: (trade: SpotTrade) => void;
  onDelete: (trade: SpotTrade) => Promise<void>;
  onUnlink: (linkId: number) => Promise<void>;
  /** Read the list again (after matching). */
  onRefresh: () => Promise<void>;
  /** Opens the import panel; the button is held while it is open. */
  onImport?: () => void;
  importing?: boolean;
  /** The import panel, drawn under the filters. */
  importPanel?: ComponentChildren;
  /** Asks for the automatic matching of what is listed; offered only while trades are listed. */
  onFifo?: () => void;
  fifoBusy?: boolean;
}

function sideWord(t: T, side: SpotTrade['side']): string {
  return t(side === 'Buy' ? 'spot.buy' : 'spot.sell');
}

function Signed({ value, suffix }: { value: string; suffix: string }) {
  const sign = signOf(value);
  return (
    <span class={sign < 0 ? 'neg' : 'pos'}>
      {sign > 0 ? '+' : ''}
      <Amount value={value} suffix={suffix} />
    </span>
  );
}

function Tally({ t, summary }: { t: T; summary: SelectionSummary }) {
  const tally = tallyOf(summary);
  const b = summary.base_symbol;
  const q = summary.quote_symbol;
  const line = (side: 'Buy' | 'Sell', l: NonNullable<typeof tally.buy>) => (
    <p class="tally-line" data-side={side}>
      <span class={side === 'Buy' ? 'side is-buy' : 'side is-sell'}>{sideWord(t, side)}</span> <Amount value={l.quantity} suffix={b} />{' '}
      {t('spot.tallyAt')} <Amount value={l.average} suffix={q} /> · <Amount value={l.money} suffix={q} />
    </p>
  );
  return (
    <div class="tally" data-testid="tally">
      {tally.buy && line('Buy', tally.buy)}
      {tally.sell && line('Sell', tally.sell)}
      {tally.difference && (
        <>
          <p class="tally-line" data-side="gap">
            {t('spot.tallyGap')} <Signed value={tally.difference.gap} suffix={q} />
            {tally.difference.percent !== null && (
              <>
                {' ('}
                <Amount value={tally.difference.percent} maxDecimals={2} minDecimals={2} suffix="%" />)
              </>
            )}{' '}
            · {t('spot.tallyOverlap')} <Amount value={tally.difference.overlap} suffix={b} />: <Signed value={tally.difference.money} suffix={q} />
          </p>
          <p class="hint">{t('calc.worthHint')}</p>
        </>
      )}
    </div>
  );
}

function Band({ t, trade, coverage, onHide, onUnlink, busy }: {
  t: T;
  trade: SpotTrade;
  coverage: TradeCoverage;
  onHide: () => void;
  onUnlink: (linkId: number) => void;
  busy: boolean;
}) {
  const q = trade.quote_symbol;
  return (
    <div class="band" data-testid="band">
      <p class="band-head">
        <span>
          {trade.base_symbol}/{q} · {sideWord(t, trade.side)} <Amount value={trade.quantity} suffix={trade.base_symbol} /> ·{' '}
          {formatTimestamp(trade.executed_at)}
        </span>
        <button type="button" class="link-button" onClick={onHide}>
          {t('spot.coverageHide')}
        </button>
      </p>
      {coverage.links.length === 0 ? (
        <p class="dim">{t('spot.noLinks')}</p>
      ) : (
        <table class="list band-table">
          <thead>
            <tr>
              <th>{t('spot.matchedWith')}</th>
              <th class="num">{t('spot.price')}</th>
              <th class="num">{t('spot.linkQty')}</th>
              <th class="num">{t('spot.realized')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {coverage.links.map((l) => (
              <tr key={l.link_id}>
                <td>
                  {sideWord(t, l.counterpart_side)} · {formatTimestamp(l.counterpart_at)} ·{' '}
                  <span class="dim">{t(l.counterpart_closes ? 'spot.closesThis' : 'spot.closedByThis')}</span>
                </td>
                <td class="num">
                  <Amount value={l.counterpart_price} suffix={q} />
                </td>
                <td class="num">
                  <Amount value={l.matched_qty} suffix={trade.base_symbol} />
                </td>
                <td class="num">
                  <Signed value={l.net_pnl} suffix={q} />
                  {l.fees_outside_quote && (
                    <span class="tag warn" title={t('spot.feesOutsideWhy')}>
                      {' '}
                      {t('spot.feesOutside')}
                    </span>
                  )}
                </td>
                <td class="actions">
                  <button type="button" disabled={busy} onClick={() => onUnlink(l.link_id)}>
                    {t('spot.unlink')}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <p class="band-foot">
        {t('spot.realized')} <Signed value={coverage.net_pnl} suffix={q} />
        {coverage.fees_outside_quote && (
          <span class="tag warn" title={t('spot.feesOutsideWhy')}>
            {' '}
            {t('spot.feesOutside')}
          </span>
        )}{' '}
        · {t('spot.remaining')} <Amount value={coverage.remaining_qty} suffix={trade.base_symbol} />
      </p>
    </div>
  );
}

interface RowActions {
  tick: (trade: SpotTrade) => void;
  band: (id: number) => void;
  edit: (trade: SpotTrade) => void;
  /** The delete button's press: the first arms it, the second deletes. */
  remove: (trade: SpotTrade) => void;
  disarm: (id: number) => void;
  unlink: (linkId: number) => void;
}

interface TradeRowProps {
  t: T;
  trade: SpotTrade;
  /** Missing while the answer has not come. */
  coverage: TradeCoverage | undefined;
  ticked: boolean;
  /** The matches band is asked for; it opens once the coverage is known. */
  expanded: boolean;
  armed: boolean;
  busy: boolean;
  editing: boolean;
  /** The same object on every drawing. */
  actions: RowActions;
}

const TradeRow = memo(function TradeRow({ t, trade: r, coverage: cov, ticked, expanded, armed, busy, editing, actions }: TradeRowProps) {
  const closed = cov !== undefined && coverageLook(cov.percent) === 'closed';
  const open = expanded && cov !== undefined;
  const classes = ['trade-row'];
  if (closed) classes.push('is-closed');
  if (editing) classes.push('is-editing');
  return (
    <>
      <tr class={classes.join(' ')} data-trade={r.id}>
        <td class="tick">
          <input type="checkbox" aria-label={t('spot.selectRow')} checked={ticked} onChange={() => actions.tick(r)} />
        </td>
        <td class="date">{formatTimestamp(r.executed_at)}</td>
        <td class="pair-cell">
          <PairName base={r.base_symbol} quote={r.quote_symbol} />
        </td>
        <td class={r.side === 'Buy' ? 'side is-buy' : 'side is-sell'}>
          {sideWord(t, r.side)}
          {r.recorded_by === 'Hand' && (
            <span class="tag" title={t('record.byHandWhy')}>
              {' '}
              {t('record.byHand')}
            </span>
          )}
        </td>
        <td class="num qty" data-label={t('spot.quantity')}>
          <Amount value={r.quantity} suffix={r.base_symbol} />
        </td>
        <td class="num price" data-label={t('spot.price')}>
          <Amount value={r.price} />
        </td>
        <td class="num gross" data-label={t('spot.gross')}>
          <Amount value={r.gross_amount} suffix={r.quote_symbol} />
        </td>
        <td class="num fee" data-label={t('spot.fee')}>
          {signOf(r.fee_amount) === 0 ? '—' : <Amount value={r.fee_amount} suffix={r.fee_symbol ?? ''} />}
        </td>
        <td class="matched">
          <CoverageBar t={t} coverage={cov} expanded={open} onToggle={() => actions.band(r.id)} />
        </td>
        <td class="venue clip" title={r.exchange_name ?? undefined}>
          {r.exchange_name ?? '—'}
        </td>
        <td class="note clip" title={r.note ?? undefined}>
          {r.note ?? ''}
        </td>
        <td class="actions">
          <button type="button" disabled={busy} onClick={() => actions.edit(r)}>
            {t('common.edit')}
          </button>
          <TwoPress
            armed={armed}
            label={t('common.delete')}
            armedLabel={t('common.confirmDelete')}
            class="danger"
            disabled={busy}
            data-delete={`trade-${r.id}`}
            onPress={() => actions.remove(r)}
            onDisarm={() => actions.disarm(r.id)}
          />
        </td>
      </tr>
      {open && (
        <tr class="band-row">
          <td colSpan={12}>
            <Band t={t} trade={r} coverage={cov} busy={busy} onHide={() => actions.band(r.id)} onUnlink={actions.unlink} />
          </td>
        </tr>
      )}
    </>
  );
});

export function TradeList(props: TradeListProps) {
  const { t, onError, filters, onFilters, pairs, venues, rows, coverage, editingId } = props;
  const [selected, setSelected] = useState<Map<number, SpotTrade>>(new Map());
  const [summary, setSummary] = useState<SelectionSummary | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(new Set());
  const [armed, setArmed] = useState<number | null>(null);
  const [matching, setMatching] = useState<MatchPlan | null>(null);
  const [busy, setBusy] = useState(false);
  const headTick = useRef<HTMLInputElement>(null);
  const live = useRef(props);
  live.current = props;
  const summarySeq = useRef(0);

  const listedTicked = rows.filter((r) => selected.has(r.id)).length;
  const allListed = rows.length > 0 && listedTicked === rows.length;
  const someListed = listedTicked > 0 && !allListed;
  useEffect(() => {
    if (headTick.current) headTick.current.indeterminate = someListed;
  }, [someListed]);

  // A row read again replaces what the selection holds of it; a trade no longer in the journal leaves it.
  useEffect(() => {
    setSelected((old) => {
      let changed = false;
      const next = new Map(old);
      for (const r of rows) {
        if (next.has(r.id) && next.get(r.id) !== r) {
          next.set(r.id, r);
          changed = true;
        }
      }
      return changed ? next : old;
    });
  }, [rows]);

  const ticked = [...selected.values()];
  const onePair = ticked.length > 0 && ticked.every((r) => r.pair_id === ticked[0]!.pair_id) ? ticked[0]!.pair_id : null;
  const selectionKey = ticked.map((r) => r.id).sort((a, b) => a - b).join(',');

  useEffect(() => {
    const request = ++summarySeq.current;
    setSummary(null);
    if (onePair === null) return;
    const ids = ticked.map((r) => r.id).sort((a, b) => a - b);
    selectionSummary(onePair, ids, [], []).then(
      (answer) => {
        if (request === summarySeq.current) setSummary(answer);
      },
      (failure) => {
        if (request === summarySeq.current) onError(failure);
      },
    );
  }, [selectionKey, onePair]);

  const toggleRow = (trade: SpotTrade) =>
    setSelected((old) => {
      const next = new Map(old);
      if (next.has(trade.id)) next.delete(trade.id);
      else next.set(trade.id, trade);
      return next;
    });

  const toggleListed = () =>
    setSelected((old) => {
      const next = new Map(old);
      if (allListed) for (const r of rows) next.delete(r.id);
      else for (const r of rows) next.set(r.id, r);
      return next;
    });

  const clearSelection = () => {
    setSelected(new Map());
    setMatching(null);
  };

  const toggleBand = (id: number) =>
    setExpanded((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const plan = matchPlan(rows, new Set(selected.keys()), coverage);
  const pairOfTally = onePair === null ? null : pairs.find((p) => p.id === onePair);

  const remove = async (trade: SpotTrade) => {
    setArmed(null);
    setBusy(true);
    try {
      await live.current.onDelete(trade);
      setSelected((old) => {
        if (!old.has(trade.id)) return old;
        const next = new Map(old);
        next.delete(trade.id);
        return next;
      });
    } finally {
      setBusy(false);
    }
  };

  const unlink = async (linkId: number) => {
    setBusy(true);
    try {
      await live.current.onUnlink(linkId);
    } finally {
      setBusy(false);
    }
  };

  // The rows call the latest handlers through one object that never changes, so a row compares equal to its last
  // drawing unless what it shows changed: a new page draws only its own rows.
  const latest: RowActions = {
    tick: toggleRow,
    band: toggleBand,
    edit: (trade) => live.current.onEdit(trade),
    remove: (trade) => (armed === trade.id ? void remove(trade) : setArmed(trade.id)),
    disarm: (id) => setArmed((a) => (a === id ? null : a)),
    unlink: (id) => void unlink(id),
  };
  const handlers = useRef(latest);
  handlers.current = latest;
  const actions = useMemo<RowActions>(
    () => ({
      tick: (trade) => handlers.current.tick(trade),
      band: (id) => handlers.current.band(id),
      edit: (trade) => handlers.current.edit(trade),
      remove: (trade) => handlers.current.remove(trade),
      disarm: (id) => handlers.current.disarm(id),
      unlink: (id) => handlers.current.unlink(id),
    }),
    [],
  );
  // Typing in the form above draws the tab again; the list's rows are not even compared then.
  const body = useMemo(
    () =>
      rows.map((r) => (
        <TradeRow
          key={r.id}
          t={t}
          trade={r}
          coverage={coverage.get(r.id)}
          ticked={selected.has(r.id)}
          expanded={expanded.has(r.id)}
          armed={armed === r.id}
          busy={busy}
          editing={r.id === editingId}
          actions={actions}
        />
      )),
    [rows, coverage, selected, expanded, armed, busy, editingId, t, actions],
  );

  const narrowed = isNarrowed(filters);
  const set = (patch: Partial<SpotFilters>) => onFilters({ ...filters, ...patch });

  return (
    <section class="card trade-list" data-testid="trade-list">
      <div class="card-head">
        <h3>{t('spot.history')}</h3>
      </div>
      <div class="filters">
        <div class="row">
          <PairCombo t={t} pairs={pairs} value={filters.pair} onChange={(pair) => set({ pair })} allLabel={t('spot.allPairs')} />
          <VenueCombo t={t} venues={venues} value={filters.venue} onChange={(venue) => set({ venue })} allLabel={t('spot.allVenues')} />
          {props.onImport && (
            <button type="button" data-testid="spot-import" disabled={props.importing} onClick={props.onImport}>
              {t('import.choose2')}
            </button>
          )}
          {props.onFifo && rows.length > 0 && (
            <button type="button" data-testid="spot-fifo" disabled={props.fifoBusy} onClick={props.onFifo}>
              {t('spot.fifo')}
            </button>
          )}
        </div>
        <div class="chips" role="group" aria-label={t('spot.date')}>
          {PERIODS.map((p) => (
            <button
              key={p}
              type="button"
              class={filters.period === p ? 'chip is-pressed' : 'chip'}
              aria-pressed={filters.period === p}
              onClick={() => onFilters(withPeriod(filters, p, Date.now()))}
            >
              {t(periodLabelKey(p))}
            </button>
          ))}
        </div>
        {filters.period === 'custom' && (
          <div class="row custom-window">
            <label class="field">
              <span>{t('report.from')}</span>
              <input type="datetime-local" value={filters.from} onChange={(e) => set({ from: e.currentTarget.value })} />
            </label>
            <label class="field">
              <span>{t('report.to')}</span>
              <input type="datetime-local" value={filters.to} onChange={(e) => set({ to: e.currentTarget.value })} />
            </label>
          </div>
        )}
        <div class="chips" role="group" aria-label={t('spot.coverage')}>
          {COVERAGE_CHIPS.map((c) => (
            <button
              key={c}
              type="button"
              class={filters.coverage === c ? 'chip is-pressed' : 'chip'}
              aria-pressed={filters.coverage === c}
              onClick={() => set({ coverage: c })}
            >
              {t(coverageLabelKey(c))}
            </button>
          ))}
          {narrowed && (
            <button type="button" class="link-button" onClick={() => onFilters(NO_FILTERS)}>
              {t('spot.clearFilters')}
            </button>
          )}
        </div>
      </div>
      {props.importPanel}

      {selected.size > 0 && (
        <div class="selection-bar" data-testid="selection-bar">
          <div class="row">
            <strong>
              {selected.size} {t('spot.selected')}
            </strong>
            {pairOfTally && (
              <span>
                {pairOfTally.base.symbol}/{pairOfTally.quote.symbol}
              </span>
            )}
            {plan !== null ? (
              <button type="button" class="primary" disabled={matching !== null} onClick={() => setMatching(plan)}>
                {t('spot.link')}
              </button>
            ) : (
              <span class="hint">{t('spot.cannotLink')}</span>
            )}
            <button type="button" onClick={clearSelection}>
              {t('spot.clearSelection')}
            </button>
          </div>
          {summary !== null && <Tally t={t} summary={summary} />}
        </div>
      )}

      {matching !== null && (
        <LinkPanel
          t={t}
          anchor={matching.anchor}
          anchorCoverage={coverage.get(matching.anchor.id)!}
          counterparts={matching.counterparts.map((trade) => ({ trade, coverage: coverage.get(trade.id)! }))}
          onError={onError}
          onDone={async () => {
            setMatching(null);
            setSelected(new Map());
            await props.onRefresh();
          }}
        />
      )}

      {rows.length === 0 ? (
        <p class="empty dim">{t(narrowed ? 'spot.emptyFiltered' : 'spot.empty')}</p>
      ) : (
        <StackingTable look="rows" class="list trade-table">
          <thead>
            <tr>
              <th class="tick">
                <input
                  ref={headTick}
                  type="checkbox"
                  checked={allListed}
                  aria-label={allListed ? t('spot.clearSelection') : `${t('spot.selectAll')} (${rows.length})`}
                  title={allListed ? t('spot.clearSelection') : `${t('spot.selectAll')} (${rows.length})`}
                  onChange={toggleListed}
                />
              </th>
              <th>{t('spot.date')}</th>
              <th>{t('spot.pair')}</th>
              <th>{t('spot.side')}</th>
              <th class="num">{t('spot.quantity')}</th>
              <th class="num">{t('spot.price')}</th>
              <th class="num">{t('spot.gross')}</th>
              <th class="num">{t('spot.fee')}</th>
              <th>{t('spot.coverage')}</th>
              <th>{t('spot.exchange')}</th>
              <th>{t('spot.note')}</th>
              <th />
            </tr>
          </thead>
          <tbody>{body}</tbody>
        </StackingTable>
      )}

      {(props.more || rows.length > 0) && (
        <div class="row paging">
          {props.more && (
            <button type="button" disabled={props.loadingOlder} onClick={props.onOlder}>
              {t(props.loadingOlder ? 'spot.loading' : 'spot.loadMore')}
            </button>
          )}
          {props.more && <span class="dim">{fillNamed(t('spot.soFar'), { n: rows.length })}</span>}
        </div>
      )}
    </section>
  );
}

