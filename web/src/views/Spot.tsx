// The Spot tab: the trade form with its aids and the simulator, the fee-gap panel, and the trade history. The
// tab owns what they share: the pickers' lists, the form being typed or corrected, and the pages of trades read
// under one query with their coverage. Every stored figure comes from the core.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  createSpotTrade,
  deleteSpotTrade,
  fifoPlan,
  listAssets,
  listExchanges,
  listPairs,
  listSpotTrades,
  tradesCoverage,
  unlinkTrades,
  updateSpotTrade,
  type Asset,
  type Exchange,
  type ProposedLink,
  type SpotTrade,
  type TradeCoverage,
  type TradeQuery,
  type TradingPair,
} from '../api';
import { CycleMeter } from '../components/CycleMeter';
import { FeeGaps } from '../components/FeeGaps';
import { FifoPanel } from '../components/FifoPanel';
import { ImportPanel } from '../components/ImportPanel';
import { useReachingNotes } from '../components/NoteHint';
import { Notes } from '../components/Notes';
import { PriceCalc } from '../components/pricecalc/PriceCalc';
import { toLocalInput } from '../format';
import type { T } from '../i18n';
import {
  emptyForm,
  formFromTrade,
  idIn,
  listQuery,
  NO_FILTERS,
  olderQuery,
  pairOf,
  payloadOf,
  type EditBase,
  type FormContext,
  type FormState,
  type SpotFilters,
} from './spot/model';
import { TradeForm, type Receipt } from './spot/TradeForm';
import { TradeList } from './spot/TradeList';
import './assets.css';
import './spot/spot.css';

export { NO_FILTERS, type SpotFilters };

export interface SpotProps {
  t: T;
  onError: (failure: unknown) => void;
  onChanged: () => void;
  onNotesChanged?: () => void;
  /** The list's narrowing, kept by the shell across tab changes. */
  filters?: SpotFilters;
  onFilters?: (next: SpotFilters) => void;
  /** A badge elsewhere asked for the fee-gap panel. */
  openFeeGaps?: boolean;
  onFeeGapsOpened?: () => void;
}

function withCoverage(held: ReadonlyMap<number, TradeCoverage>, list: readonly TradeCoverage[]): ReadonlyMap<number, TradeCoverage> {
  const next = new Map(held);
  for (const c of list) next.set(c.trade_id, c);
  return next;
}

export function Spot({ t, onError, onChanged, onNotesChanged, filters: shellFilters, onFilters: shellOnFilters, openFeeGaps, onFeeGapsOpened }: SpotProps) {
  const [pairs, setPairs] = useState<TradingPair[]>([]);
  const [venues, setVenues] = useState<Exchange[]>([]);
  const [assets, setAssets] = useState<Asset[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [ownFilters, setOwnFilters] = useState<SpotFilters>(NO_FILTERS);
  const filters = shellFilters ?? ownFilters;
  const onFilters = shellOnFilters ?? setOwnFilters;

  const [rows, setRows] = useState<SpotTrade[]>([]);
  const [more, setMore] = useState(false);
  const [loadingOlder, setLoadingOlder] = useState(false);
  const [coverage, setCoverage] = useState<ReadonlyMap<number, TradeCoverage>>(new Map());
  const [listRevision, setListRevision] = useState(0);

  const [form, setForm] = useState<FormState>(() => emptyForm(Date.now()));
  const [edit, setEdit] = useState<EditBase | null>(null);
  const [attempted, setAttempted] = useState(false);
  const [receipt, setReceipt] = useState<Receipt | null>(null);
  const [saving, setSaving] = useState(false);

  // The FIFO proposals while their panel is open, with the pair filter they were asked under.
  const [fifo, setFifo] = useState<{ plan: ProposedLink[]; pairId: number | null } | null>(null);
  const [fifoAsking, setFifoAsking] = useState(false);
  const [feeRevision, setFeeRevision] = useState(0);
  // The fee-gap count is asked once the first page of the history and its coverage have been.
  const [firstAsked, setFirstAsked] = useState(false);

  // Where the import panel was opened from: the empty screen stays until a panel opened there is closed.
  const [importFrom, setImportFrom] = useState<'empty' | 'list' | null>(null);

  const [notesOpen, setNotesOpen] = useState(false);
  const [calcOpen, setCalcOpen] = useState(false);
  const [noteRevision, setNoteRevision] = useState(0);

  // The latest of everything that async work reads when it lands.
  const hooks = useRef({ onError, onChanged, onNotesChanged, filters });
  hooks.current = { onError, onChanged, onNotesChanged, filters };
  const lists = useRef<{ pairs: TradingPair[]; venues: Exchange[] }>({ pairs: [], venues: [] });
  const generation = useRef(0);
  const query = useRef<TradeQuery | null>(null);
  const formCard = useRef<HTMLDivElement>(null);
  const report = (failure: unknown) => hooks.current.onError(failure);

  const notes = useReachingNotes(noteRevision, report);
  const ctx: FormContext = { pairs, venues, assets };

  const loadLists = async () => {
    try {
      const [p, v, a] = await Promise.all([listPairs(), listExchanges(), listAssets()]);
      lists.current = { pairs: p, venues: v };
      setPairs(p);
      setVenues(v);
      setAssets(a);
      setLoaded(true);
    } catch (failure) {
      report(failure);
    }
  };

  const loadTrades = async () => {
    const gen = ++generation.current;
    const asked = listQuery(hooks.current.filters, Date.now(), lists.current.pairs, lists.current.venues);
    try {
      const page = await listSpotTrades(asked);
      if (gen !== generation.current) return;
      // The first page comes in with its coverage, in one drawing, as an older page does. Drawn first and covered
      // after, the rows were laid out and painted twice, and the coverage's answer (a fraction of that) could not
      // land until the first drawing was done. Without coverage the rows still come.
      let covered: readonly TradeCoverage[] = [];
      if (page.trades.length > 0) {
        const asking = tradesCoverage(page.trades.map((r) => r.id));
        setFirstAsked(true);
        try {
          covered = await asking;
        } catch (failure) {
          if (gen === generation.current) report(failure);
        }
        if (gen !== generation.current) return;
      }
      query.current = asked;
      setRows(page.trades);
      setMore(page.more);
      setCoverage(withCoverage(new Map(), covered));
      setListRevision((r) => r + 1);
    } catch (failure) {
      if (gen === generation.current) report(failure);
    } finally {
      setFirstAsked(true);
    }
  };

  const refresh = async () => {
    await loadLists();
    await loadTrades();
  };

  const older = async () => {
    const last = rows[rows.length - 1];
    const asked = query.current;
    if (!last || asked === null || loadingOlder) return;
    const gen = generation.current;
    setLoadingOlder(true);
    try {
      const page = await listSpotTrades(olderQuery(asked, last));
      if (gen !== generation.current) return;
      // The page comes in with its coverage, in one drawing: the table only grows, and is laid out once for the
      // page instead of once for its rows and again for their bars. Without coverage the rows still come.
      let covered: readonly TradeCoverage[] = [];
      if (page.trades.length > 0) {
        try {
          covered = await tradesCoverage(page.trades.map((r) => r.id));
        } catch (failure) {
          if (gen === generation.current) report(failure);
        }
        if (gen !== generation.current) return;
      }
      setRows((old) => [...old, ...page.trades]);
      setMore(page.more);
      if (covered.length > 0) setCoverage((old) => withCoverage(old, covered));
    } catch (failure) {
      report(failure);
    } finally {
      setLoadingOlder(false);
    }
  };

  useEffect(() => {
    void refresh();
  }, []);

  // A change of narrowing reads the list again under the new terms (the first reading comes with the lists).
  const filterKey = JSON.stringify(filters);
  const firstFilters = useRef(true);
  useEffect(() => {
    if (firstFilters.current) {
      firstFilters.current = false;
      return;
    }
    void loadTrades();
  }, [filterKey]);

  const change = (next: (f: FormState) => FormState) => {
    setForm(next);
    setReceipt(null);
  };

  const leaveEdit = () => {
    setForm((f) => emptyForm(Date.now(), { pairId: f.pairId, exchangeId: f.exchangeId }));
    setEdit(null);
    setAttempted(false);
  };

  const save = async () => {
    if (saving) return;
    setAttempted(true);
    const payload = payloadOf(form, ctx, edit);
    const pair = pairOf(ctx, form);
    if (payload === null || pair === null) return;
    setSaving(true);
    const done: Receipt = { edited: edit !== null, side: form.side, quantity: payload.quantity, base: pair.base.symbol };
    try {
      if (edit) await updateSpotTrade(edit.trade.id, payload);
      else await createSpotTrade(payload);
    } catch (failure) {
      report(failure);
      setSaving(false);
      return;
    }
    // A run of similar fills keeps its market and fee coin; a correction keeps only the market.
    setForm(
      edit
        ? emptyForm(Date.now(), { pairId: form.pairId, exchangeId: form.exchangeId })
        : emptyForm(Date.now(), { pairId: form.pairId, exchangeId: form.exchangeId, side: form.side, feeAssetId: form.feeAssetId }),
    );
    setEdit(null);
    setAttempted(false);
    setReceipt(done);
    await refresh();
    hooks.current.onChanged();
    setSaving(false);
  };

  const startEdit = (trade: SpotTrade) => {
    setForm(formFromTrade(trade));
    setEdit({ trade, dateText: toLocalInput(trade.executed_at) });
    setAttempted(false);
    setReceipt(null);
    formCard.current?.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
    // The keyboard follows to the form being edited; the smooth scroll above brings it into view.
    formCard.current?.querySelector<HTMLElement>('#spot-pair')?.focus({ preventScroll: true });
  };

  const remove = async (trade: SpotTrade) => {
    try {
      await deleteSpotTrade(trade.id);
    } catch (failure) {
      report(failure);
      return;
    }
    if (edit?.trade.id === trade.id) leaveEdit();
    await refresh();
    hooks.current.onChanged();
  };

  const unlink = async (linkId: number) => {
    try {
      await unlinkTrades(linkId);
    } catch (failure) {
      report(failure);
      return;
    }
    // Links move no balance: the list is read again, the shell is not told.
    await loadTrades();
  };

  const askFifo = async () => {
    if (fifoAsking || fifo !== null) return;
    const pairId = idIn(pairs, filters.pair);
    setFifoAsking(true);
    try {
      setFifo({ plan: await fifoPlan(pairId), pairId });
    } catch (failure) {
      report(failure);
    } finally {
      setFifoAsking(false);
    }
  };

  const closeFifo = async () => {
    setFifo(null);
    await loadTrades();
  };

  const importPanel =
    importFrom === null ? null : (
      <ImportPanel
        t={t}
        venues={venues}
        onError={report}
        onClose={() => setImportFrom(null)}
        onImported={() => {
          void refresh().then(() => hooks.current.onChanged());
        }}
      />
    );

  if (loaded && (pairs.length === 0 || importFrom === 'empty')) {
    return (
      <section class="tab-view spot-page" data-tab="spot">
        <p class="card empty">{t('spot.noPairs')}</p>
        <p class="spot-import-lead">
          {t('spot.noPairsImport')}{' '}
          <button type="button" class="link" data-testid="spot-import-empty" disabled={importFrom !== null} onClick={() => setImportFrom('empty')}>
            {t('import.title')}
          </button>
        </p>
        {importPanel}
      </section>
    );
  }

  return (
    <section class="tab-view spot-page" data-tab="spot">
      <div ref={formCard}>
        <TradeForm
          t={t}
          onError={report}
          form={form}
          change={change}
          ctx={ctx}
          edit={edit}
          attempted={attempted}
          saving={saving}
          receipt={receipt}
          listRevision={listRevision}
          notes={notes}
          onSave={() => void save()}
          onCancel={leaveEdit}
          onPairCreated={async (id) => {
            await loadLists();
            change((f) => ({ ...f, pairId: id }));
          }}
          onOpenNotes={() => setNotesOpen(true)}
          onOpenCalc={() => setCalcOpen(true)}
        />
      </div>
      {calcOpen && (
        <PriceCalc t={t} pairs={pairs} assets={assets} onPairsChanged={loadLists} onError={report} onClose={() => setCalcOpen(false)} />
      )}
      {notesOpen && (
        <Notes
          t={t}
          pairs={pairs}
          assets={assets}
          onPairsChanged={loadLists}
          onChanged={() => {
            setNoteRevision((n) => n + 1);
            hooks.current.onNotesChanged?.();
          }}
          onError={report}
          onClose={() => setNotesOpen(false)}
        />
      )}
      <FeeGaps
        t={t}
        onError={report}
        onChanged={() => {
          setFeeRevision((r) => r + 1);
          hooks.current.onChanged();
        }}
        summoned={openFeeGaps}
        onSummoned={onFeeGapsOpened}
        countNow={firstAsked}
      />
      {/* A fee given its cost changes what the round trips made: the meter starts again, closed. */}
      <CycleMeter key={feeRevision} t={t} pairs={pairs} onError={report} />
      {fifo !== null && <FifoPanel t={t} plan={fifo.plan} pairId={fifo.pairId} onError={report} onDone={closeFifo} />}
      <TradeList
        t={t}
        onError={report}
        filters={filters}
        onFilters={onFilters}
        pairs={pairs}
        venues={venues}
        rows={rows}
        more={more}
        loadingOlder={loadingOlder}
        onOlder={() => void older()}
        coverage={coverage}
        editingId={edit?.trade.id ?? null}
        onEdit={startEdit}
        onDelete={remove}
        onUnlink={unlink}
        onRefresh={loadTrades}
        onImport={() => setImportFrom('list')}
        importing={importFrom !== null}
        importPanel={importPanel}
        onFifo={() => void askFifo()}
        fifoBusy={saving || fifoAsking || fifo !== null}
      />
    </section>
  );
}
