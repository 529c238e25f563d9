// The Transfers tab: the form that records or corrects one movement, the movements between the user's own venues
// (withdrawals and deposits that look like one movement, and those already paired), and the history of recorded
// movements. The tab owns what they share: the pickers' lists, the form being typed or corrected and the busy
// flag that holds every write button while one command runs. Every rule is checked again by the core.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  createTransfer,
  deleteTransfer,
  linkedTransfers,
  linkProposedTransfers,
  linkTransfers,
  listAssets,
  listExchanges,
  listTransfers,
  proposedTransferPairs,
  unlinkTransfers,
  updateTransfer,
  type Asset,
  type Exchange,
  type LinkedTransfers,
  type ProposedTransferPair,
  type Transfer,
  type TransferKind,
} from '../api';
import { ImportPanel } from '../components/ImportPanel';
import type { ShortfallFill } from '../components/ShortfallBar';
import type { T } from '../i18n';
import { History } from './transfers/History';
import {
  emptyForm,
  formFromTransfer,
  payloadOf,
  prefilledForm,
  settleTwins,
  typedAmount,
  withKind,
  type IdContext,
  type Lead,
  type TransferEdit,
  type TransferFormState,
} from './transfers/model';
import { Movements } from './transfers/Movements';
import { TransferForm, type TransferReceipt } from './transfers/TransferForm';
import './assets.css';
import './transfers/transfers.css';

export interface TransfersProps {
  t: T;
  onError: (failure: unknown) => void;
  onChanged: () => void;
  /** A shortfall handed over from the holdings strip, to be recorded as an opening balance. */
  prefill?: ShortfallFill | null;
  onPrefilled?: () => void;
}

export function Transfers({ t, onError, onChanged, prefill = null, onPrefilled }: TransfersProps) {
  const [assets, setAssets] = useState<Asset[]>([]);
  const [venues, setVenues] = useState<Exchange[]>([]);
  const [rows, setRows] = useState<Transfer[]>([]);
  const [proposals, setProposals] = useState<ProposedTransferPair[]>([]);
  const [links, setLinks] = useState<LinkedTransfers[]>([]);
  const [kindFilter, setKindFilter] = useState<TransferKind | ''>('');
  const [loaded, setLoaded] = useState(false);
  // Only a journal known to hold no asset is sent to the Assets tab; a failed read is not that.
  const [noAssets, setNoAssets] = useState(false);
  const [busy, setBusy] = useState(false);
  const [importing, setImporting] = useState(false);

  const [form, setForm] = useState<TransferFormState>(() => emptyForm(Date.now()));
  const [edit, setEdit] = useState<TransferEdit | null>(null);
  const [attempted, setAttempted] = useState(false);
  const [receipt, setReceipt] = useState<TransferReceipt | null>(null);

  // The latest of everything that async work reads when it lands.
  const hooks = useRef({ onError, onChanged, onPrefilled, kindFilter });
  hooks.current = { onError, onChanged, onPrefilled, kindFilter };
  const generation = useRef(0);
  const usedPrefill = useRef<ShortfallFill | null>(null);
  const formCard = useRef<HTMLDivElement>(null);
  const report = (failure: unknown) => hooks.current.onError(failure);

  /** Lists, proposals and links together, then the history of the filter's kind. What did load is shown. */
  const reload = async () => {
    const gen = ++generation.current;
    const [a, v, p, l] = await Promise.allSettled([listAssets(), listExchanges(), proposedTransferPairs(), linkedTransfers()]);
    if (gen !== generation.current) return;
    let failure: unknown = null;
    const take = <R,>(result: PromiseSettledResult<R>, apply: (value: R) => void) => {
      if (result.status === 'fulfilled') apply(result.value);
      else failure ??= result.reason;
    };
    take(a, (list) => {
      setAssets(list);
      setNoAssets(list.length === 0);
    });
    take(v, setVenues);
    take(p, setProposals);
    take(l, setLinks);
    try {
      const list = await listTransfers({ kind: hooks.current.kindFilter === '' ? null : hooks.current.kindFilter });
      if (gen === generation.current) setRows(list);
    } catch (e) {
      failure ??= e;
    }
    if (gen !== generation.current) return;
    setLoaded(true);
    if (failure !== null) report(failure);
  };

  useEffect(() => {
    void reload();
  }, []);

  const firstFilter = useRef(true);
  useEffect(() => {
    if (firstFilter.current) {
      firstFilter.current = false;
      return;
    }
    void reload();
  }, [kindFilter]);

  // The hand-over waits for the assets, is used once, and only when its symbol names one of them exactly.
  useEffect(() => {
    if (!loaded || prefill === null || usedPrefill.current === prefill) return;
    const next = prefilledForm(prefill, assets, form.occurredAt);
    if (next === null) return;
    usedPrefill.current = prefill;
    setEdit(null);
    setForm(next);
    setAttempted(false);
    setReceipt(null);
    hooks.current.onPrefilled?.();
  }, [loaded, prefill, assets]);

  const change = (next: (f: TransferFormState) => TransferFormState) => {
    setForm((f) => settleTwins(next(f)));
    setReceipt(null);
  };
  const typeAmount = (box: Lead, text: string) => {
    setForm((f) => typedAmount(f, box, text));
    setReceipt(null);
  };
  const onKind = (kind: TransferKind) => setForm((f) => withKind(f, kind));

  const leaveEdit = () => {
    setForm((f) => emptyForm(Date.now(), { kind: f.kind, assetId: f.assetId }));
    setEdit(null);
    setAttempted(false);
  };

  /** Runs one write with every write button held; a refusal goes to the banner. True when it went through. */
  const write = async (work: () => Promise<unknown>, tellShell: boolean): Promise<boolean> => {
    setBusy(true);
    try {
      await work();
    } catch (failure) {
      report(failure);
      // Pairing all stops at the first refusal and keeps the pairs made before it: show what stands.
      await reload();
      setBusy(false);
      return false;
    }
    await reload();
    if (tellShell) hooks.current.onChanged();
    setBusy(false);
    return true;
  };

  // An edited movement may name an asset or venue archived since: it still counts as chosen.
  const idContext: IdContext = {
    assets: edit
      ? [...assets, ...[edit.transfer.asset_id, edit.transfer.fee_asset_id, edit.transfer.cost_basis_asset_id].flatMap((id) => (id === null ? [] : [{ id }]))]
      : assets,
    venues,
  };

  const save = async () => {
    if (busy) return;
    setAttempted(true);
    const payload = payloadOf(form, idContext, edit);
    if (payload === null) return;
    const symbol = assets.find((a) => a.id === payload.asset_id)?.symbol ?? edit?.transfer.asset_symbol ?? '';
    const done: TransferReceipt = { edited: edit !== null, kind: payload.kind, amount: payload.amount, symbol };
    const editing = edit;
    setBusy(true);
    try {
      if (editing) await updateTransfer(editing.transfer.id, payload);
      else await createTransfer(payload);
    } catch (failure) {
      // The form keeps what was typed and an edit stays open.
      report(failure);
      setBusy(false);
      return;
    }
    setForm(
      editing
        ? emptyForm(Date.now(), { kind: form.kind, assetId: form.assetId })
        : emptyForm(Date.now(), { kind: form.kind, assetId: form.assetId, feeAssetId: form.feeAssetId }),
    );
    setEdit(null);
    setAttempted(false);
    setReceipt(done);
    await reload();
    hooks.current.onChanged();
    setBusy(false);
  };

  const startEdit = (r: Transfer) => {
    const f = formFromTransfer(r);
    setForm(f);
    setEdit({ transfer: r, dateText: f.occurredAt });
    setAttempted(false);
    setReceipt(null);
    formCard.current?.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
    // The keyboard follows to the form being edited; the smooth scroll above brings it into view.
    formCard.current?.querySelector<HTMLElement>('#transfer-kind')?.focus({ preventScroll: true });
  };

  const remove = (r: Transfer) =>
    void write(async () => {
      await deleteTransfer(r.id);
      if (edit?.transfer.id === r.id) leaveEdit();
    }, true);

  if (loaded && noAssets) {
    return (
      <section class="tab-view transfers-page" data-tab="transfers">
        <p class="card empty">{t('transfer.noAssets')}</p>
      </section>
    );
  }

  return (
    <section class="tab-view transfers-page" data-tab="transfers">
      <div ref={formCard}>
        <TransferForm
          t={t}
          form={form}
          change={change}
          onKind={onKind}
          typeAmount={typeAmount}
          assets={assets}
          venues={venues}
          idContext={idContext}
          edit={edit}
          attempted={attempted}
          busy={busy}
          receipt={receipt}
          onSave={() => void save()}
          onCancel={leaveEdit}
        />
      </div>
      <Movements
        t={t}
        proposals={proposals}
        links={links}
        busy={busy}
        // Pairs move no balance: the lists are read again, the shell is not told.
        onPair={(p) => void write(() => linkTransfers(p.withdrawal_id, p.deposit_id), false)}
        onPairAll={() => void write(() => linkProposedTransfers(), false)}
        onUnpair={(l) => void write(() => unlinkTransfers(l.id), false)}
      />
      {importing && (
        <ImportPanel
          t={t}
          venues={venues}
          startKind="Deposits"
          onError={report}
          onClose={() => setImporting(false)}
          onImported={() => {
            void reload().then(() => hooks.current.onChanged());
          }}
        />
      )}
      <History
        t={t}
        onImport={() => setImporting(true)}
        importing={importing}
        rows={rows}
        kind={kindFilter}
        onKind={setKindFilter}
        editingId={edit?.transfer.id ?? null}
        busy={busy}
        onEdit={startEdit}
        onDelete={remove}
      />
    </section>
  );
}
