// The Futures tab: the opening form with the risk widget under it, the recorded positions and the panel of the
// one being managed. The tab owns what they share: the pickers' lists, the form being typed and the listed
// positions. Every figure comes from the core; the tab only sums the margin on hand.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  addFill,
  createPosition,
  deletePosition,
  errorText,
  listAssets,
  listExchanges,
  listPairs,
  listPositions,
  type Asset,
  type Exchange,
  type FuturesPosition,
  type TradingPair,
} from '../api';
import { ImportPanel } from '../components/ImportPanel';
import { useReachingNotes } from '../components/NoteHint';
import { PositionDetail, type UnsentFill } from '../components/PositionDetail';
import { RiskSize } from '../components/RiskSize';
import { Notes } from '../components/Notes';
import { PriceCalc } from '../components/pricecalc/PriceCalc';
import { fill, type T } from '../i18n';
import {
  defaultSettle,
  emptyForm,
  pairOf,
  settleOf,
  entryFillOf,
  positionOf,
  SCROLL_DELAY_MS,
  type FormContext,
  type PositionForm as FormState,
  type StatusFilter,
} from './futures/model';
import { PositionForm } from './futures/PositionForm';
import { PositionList } from './futures/PositionList';
import './assets.css';
import './spot/spot.css';
import './futures/futures.css';

export interface FuturesProps {
  t: T;
  onError: (failure: unknown) => void;
  onChanged: () => void;
  onNotesChanged?: () => void;
}

export function Futures({ t, onError, onChanged, onNotesChanged }: FuturesProps) {
  const [pairs, setPairs] = useState<TradingPair[]>([]);
  const [assets, setAssets] = useState<Asset[]>([]);
  const [venues, setVenues] = useState<Exchange[]>([]);
  const [positions, setPositions] = useState<FuturesPosition[]>([]);
  const [status, setStatus] = useState<StatusFilter>('');
  const [selected, setSelected] = useState<number | null>(null);
  const [unsentFill, setUnsentFill] = useState<UnsentFill | null>(null);
  const [form, setForm] = useState<FormState>(() => emptyForm(Date.now()));
  const [attempted, setAttempted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [notesOpen, setNotesOpen] = useState(false);
  const [importing, setImporting] = useState(false);
  // The calculator measures against what is open now, whatever the list below is filtered to.
  const [calcPositions, setCalcPositions] = useState<FuturesPosition[] | null>(null);
  const openCalc = async () => {
    try {
      setCalcPositions(await listPositions({ status: null }));
    } catch (failure) {
      report(failure);
    }
  };
  const [noteRevision, setNoteRevision] = useState(0);

  // The latest of everything that async work reads when it lands.
  const hooks = useRef({ onError, onChanged, onNotesChanged, status });
  hooks.current = { onError, onChanged, onNotesChanged, status };
  const panel = useRef<HTMLDivElement>(null);
  const report = (failure: unknown) => hooks.current.onError(failure);
  // A new position's panel is brought to the top of the view, smoothly, once it has something drawn: scrolled to
  // while still empty, the page would not be long enough to get there.
  const bring = useRef({ pending: false, due: false });
  const bringPanelUp = () => {
    const slot = panel.current;
    if (!bring.current.pending || !bring.current.due || slot === null || slot.getBoundingClientRect().height === 0) return;
    bring.current = { pending: false, due: false };
    const header = document.querySelector('.app-header')?.getBoundingClientRect().bottom ?? 0;
    window.scrollTo({ top: slot.getBoundingClientRect().top + window.scrollY - Math.max(header, 0) - 8, behavior: 'smooth' });
  };

  const notes = useReachingNotes(noteRevision, report);
  const ctx: FormContext = { pairs, assets, venues };

  const loadLists = async () => {
    const [p, a, v] = await Promise.all([listPairs(), listAssets(), listExchanges()]);
    setPairs(p);
    setAssets(a);
    setVenues(v);
  };

  const refresh = async () => {
    try {
      await loadLists();
      const filter = hooks.current.status;
      setPositions(await listPositions({ status: filter === '' ? null : filter }));
    } catch (failure) {
      report(failure);
    }
    setLoaded(true);
  };

  useEffect(() => {
    void refresh();
  }, [status]);

  // The settle asset starts as the first stablecoin (else the first asset), once, into an empty box.
  const settleDefaulted = useRef(false);
  useEffect(() => {
    if (settleDefaulted.current || assets.length === 0) return;
    settleDefaulted.current = true;
    const first = defaultSettle(assets);
    if (first !== null) setForm((f) => (f.settleAssetId === '' ? { ...f, settleAssetId: String(first.id) } : f));
  }, [assets]);

  const submit = async () => {
    if (busy) return;
    setAttempted(true);
    const position = positionOf(form, ctx);
    if (position === null) return;
    setBusy(true);
    let id: number;
    try {
      id = await createPosition(position);
    } catch (failure) {
      report(failure);
      setBusy(false);
      return;
    }
    const entry = entryFillOf(form, id, position.opened_at);
    let unsent: UnsentFill | null = null;
    if (entry !== null) {
      try {
        await addFill(entry);
      } catch (failure) {
        // The form's checks passed, so this is a refusal they could not foresee. The position is recorded without
        // its entry, and the reader is told so in as many words. The form must not stay filled: a second press
        // would record the same position twice. The panel of the new one gets the entry to add instead.
        report(fill(t('fut.fillFailed'), errorText(failure, t)));
        unsent = { positionId: id, quantity: entry.quantity, price: entry.price, executedAt: entry.executed_at };
      }
    }
    setUnsentFill(unsent);
    setForm((f) => emptyForm(Date.now(), { pairId: f.pairId, settleAssetId: f.settleAssetId, exchangeId: f.exchangeId }));
    setAttempted(false);
    await refresh();
    hooks.current.onChanged();
    setSelected(id);
    bring.current = { pending: true, due: false };
    setTimeout(() => {
      bring.current.due = true;
      bringPanelUp();
    }, SCROLL_DELAY_MS);
    setBusy(false);
  };

  const remove = async (position: FuturesPosition) => {
    setBusy(true);
    try {
      await deletePosition(position.id);
    } catch (failure) {
      report(failure);
      setBusy(false);
      return;
    }
    setSelected((s) => (s === position.id ? null : s));
    await refresh();
    hooks.current.onChanged();
    setBusy(false);
  };

  if (loaded && pairs.length === 0) {
    return (
      <section class="tab-view futures-page" data-tab="futures">
        <p class="card empty">{t('fut.noPairs')}</p>
      </section>
    );
  }

  return (
    <section class="tab-view futures-page" data-tab="futures">
      <PositionForm
        t={t}
        onError={report}
        form={form}
        change={setForm}
        ctx={ctx}
        attempted={attempted}
        busy={busy}
        positions={loaded ? positions : null}
        notes={notes}
        onSubmit={() => void submit()}
        onPairCreated={async (id) => {
          try {
            await loadLists();
          } catch (failure) {
            report(failure);
            return;
          }
          setForm((f) => ({ ...f, pairId: id }));
        }}
        onOpenNotes={() => setNotesOpen(true)}
        onOpenCalc={() => void openCalc()}
      />
      <RiskSize
        t={t}
        settleSymbol={settleOf(ctx, form)?.symbol ?? null}
        baseSymbol={pairOf(ctx, form)?.base.symbol ?? null}
        pairId={pairOf(ctx, form)?.id ?? null}
        venueId={venues.find((v) => String(v.id) === form.exchangeId)?.id ?? null}
        onError={report}
      />
      {importing && (
        <ImportPanel
          t={t}
          venues={venues}
          startKind="Positions"
          onError={report}
          onClose={() => setImporting(false)}
          onImported={() => {
            void refresh().then(() => hooks.current.onChanged());
          }}
        />
      )}
      <PositionList
        t={t}
        onImport={() => setImporting(true)}
        importing={importing}
        positions={positions}
        assets={assets}
        status={status}
        onStatus={setStatus}
        selected={selected}
        onManage={setSelected}
        onDelete={remove}
        busy={busy}
      />
      <div ref={panel} class="position-panel-slot">
        {selected !== null && (
          <PositionDetail
            t={t}
            positionId={selected}
            unsentFill={unsentFill?.positionId === selected ? unsentFill : null}
            assets={assets}
            onError={report}
            onChanged={() => {
              void refresh().then(() => hooks.current.onChanged());
            }}
            onShown={bringPanelUp}
          />
        )}
      </div>
      {calcPositions !== null && (
        <PriceCalc
          t={t}
          pairs={pairs}
          assets={assets}
          positions={calcPositions}
          onPairsChanged={async () => {
            try {
              await loadLists();
            } catch (failure) {
              report(failure);
            }
          }}
          onError={report}
          onClose={() => setCalcPositions(null)}
        />
      )}
      {notesOpen && (
        <Notes
          t={t}
          pairs={pairs}
          assets={assets}
          onPairsChanged={async () => {
            try {
              await loadLists();
            } catch (failure) {
              report(failure);
            }
          }}
          onChanged={() => {
            setNoteRevision((n) => n + 1);
            hooks.current.onNotesChanged?.();
          }}
          onError={report}
          onClose={() => setNotesOpen(false)}
        />
      )}
    </section>
  );
}
