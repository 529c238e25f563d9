// The panel of one futures position: its replayed figures, its note, a valuation at a mark price the reader
// types, the liquidation mark, and its fills and cashflows. Nothing here edits a figure: a fill or cashflow is
// added or deleted and the core replays the position, after which the panel reads it again.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  addCashflow,
  addFill,
  deleteCashflow,
  deleteFill,
  getPosition,
  listCashflows,
  listFills,
  markLiquidated,
  pairPrice,
  setPositionNote,
  valuePosition,
  type Asset,
  type CashflowKind,
  type Decimal,
  type FillKind,
  type FuturesCashflow,
  type FuturesFill,
  type FuturesPosition,
  type NewFuturesFill,
  type PositionValuation,
} from '../api';
import { canonical, isNonNegative, isPositive, isValidDecimal, isZero, raw, signOf } from '../decimal';
import { formatTimestamp, fromLocalInput, toLocalInput } from '../format';
import { translateCode, type T, type TranslationKey } from '../i18n';
import { Amount } from './Amount';
import { ChoiceField, DateField, dateProblem, digitsProblems, listed, listedAt, ProblemList, productProblems, type BoxLabels, type Problem } from './EntryForm';
import { FigureBox } from './FigureBox';
import { enterSubmits } from '../shortcuts';
import { AssetIcon } from './AssetIcon';
import { TwoPress } from './TwoPress';
import { StackingTable } from './StackingTable';
import './futures-panels.css';
import './trade-panels.css';
import './widgets.css';

export interface PositionDetailProps {
  t: T;
  positionId: number;
  /** For the icon, the fee asset and the cashflow asset. */
  assets: readonly Asset[];
  onError: (failure: unknown) => void;
  /** A fill, cashflow, note or mark was written: the host reads its list again and tells the shell. */
  onChanged: () => void;
  /** The panel has drawn a newly shown position. */
  onShown?: () => void;
  /** An entry fill the opening form could not record: the fill form starts with it. */
  unsentFill?: UnsentFill | null;
}

/** The entry fill of an opening that the core refused after the position itself was recorded. */
export interface UnsentFill {
  positionId: number;
  quantity: string;
  price: string;
  executedAt: number;
}

export const CASHFLOW_KINDS: readonly CashflowKind[] = ['Funding', 'Fee', 'MarginAdd', 'MarginRemove', 'Adjustment'];

/** Negative figures in the negative colour, other non-zero ones in the positive colour, zero in neither. */
export function signedClass(value: string): string {
  if (!isValidDecimal(value) || isZero(value)) return '';
  return value.trimStart().startsWith('-') ? 'neg' : 'pos';
}

export interface FillForm {
  kind: FillKind;
  quantity: string;
  price: string;
  fee: string;
  /** Asset id as text, or empty for none. */
  feeAssetId: string;
  date: string;
}

/**
 * What keeps a fill from being added. Its figures are judged as the core will: each one it must be able to
 * keep, and quantity × price too, which the position's replay works out.
 */
export function fillProblems(f: FillForm): Problem[] {
  const problems: Problem[] = [];
  if (!isPositive(f.quantity)) problems.push('fut.err.quantity');
  if (!isPositive(f.price)) problems.push('fut.err.price');
  if (f.fee.trim() !== '') {
    if (!isNonNegative(f.fee)) problems.push('fut.err.fee');
    else if (isPositive(f.fee) && f.feeAssetId === '') problems.push('fut.err.feeAsset');
  }
  problems.push(
    ...digitsProblems([
      ['quantity', f.quantity],
      ['price', f.price],
      ['fee', f.fee],
    ]),
    ...productProblems([[['quantity', f.quantity], ['price', f.price]]]),
  );
  const date = dateProblem(fromLocalInput(f.date), 'fut.err.date');
  if (date !== null) problems.push(date);
  return problems;
}

/** The fill to send; with a blank fee box no fee key goes at all, so the core's own default stands. */
export function fillOf(f: FillForm, positionId: number, assets: readonly Asset[]): NewFuturesFill | null {
  if (fillProblems(f).length > 0) return null;
  const executedAt = fromLocalInput(f.date)!;
  const sent: NewFuturesFill = {
    position_id: positionId,
    kind: f.kind,
    executed_at: executedAt,
    quantity: canonical(f.quantity)!,
    price: canonical(f.price)!,
  };
  if (f.fee.trim() !== '') {
    sent.fee_amount = canonical(f.fee);
    sent.fee_asset_id = assets.find((a) => String(a.id) === f.feeAssetId)?.id ?? null;
  }
  return sent;
}

export interface CashflowForm {
  kind: CashflowKind;
  amount: string;
  assetId: string;
  date: string;
}

export function cashflowProblems(f: CashflowForm): Problem[] {
  const problems: Problem[] = [];
  if (!isValidDecimal(f.amount)) problems.push('fut.err.amount');
  else if (isZero(canonical(f.amount)!)) problems.push('fut.err.amountZero');
  problems.push(...digitsProblems([['amount', f.amount]]));
  const date = dateProblem(fromLocalInput(f.date), 'fut.err.date');
  if (date !== null) problems.push(date);
  return problems;
}

interface Loaded {
  position: FuturesPosition;
  fills: FuturesFill[];
  cashflows: FuturesCashflow[];
}

function Figure({ label, value, suffix, tone = false, strong = false }: { label: string; value: string; suffix?: string; tone?: boolean; strong?: boolean }) {
  const cls = ['figure-box', tone ? signedClass(value) : '', strong ? 'is-strong' : ''].filter(Boolean).join(' ');
  return (
    <div class={cls}>
      <span class="figure-label">{label}</span>
      <span class="figure-value">
        <Amount value={value} suffix={suffix} />
      </span>
    </div>
  );
}

// The fill form and the cashflow form are one shape: a heading, their boxes, the list of what is still wrong
// and an add button that stays off while anything is.
interface DetailFormProps {
  t: T;
  /** Names the form's class and test id: "fill" gives `fill-form`. */
  name: string;
  title: TranslationKey;
  problems: readonly Problem[];
  /** The labels of the boxes a problem may name. */
  labels: BoxLabels;
  busy: boolean;
  onSend: () => void;
  children: ComponentChildren;
}

function DetailForm({ t, name, title, problems, labels, busy, onSend, children }: DetailFormProps) {
  return (
    <form
      class={`detail-form ${name}-form`}
      data-testid={`${name}-form`}
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        onSend();
      }}
      onKeyDown={enterSubmits}
    >
      <h4>{t(title)}</h4>
      <div class="detail-fields">{children}</div>
      <ProblemList t={t} problems={problems} labels={labels} />
      <button type="submit" class="primary" disabled={busy || problems.length > 0}>
        {t('common.add')}
      </button>
    </form>
  );
}

/** One text box of a form: its value and how a new value is written back. */
interface Box {
  value: string;
  onValue: (value: string) => void;
}

/** A form kept as one record in one state: the answer binds one of its text fields to a box. */
function boxOf<F extends object>(form: F, setForm: (update: (f: F) => F) => void) {
  return <K extends { [P in keyof F]: F[P] extends string ? P : never }[keyof F]>(key: K): Box => ({
    value: form[key] as string,
    onValue: (value) => setForm((f) => ({ ...f, [key]: value })),
  });
}

export function PositionDetail({ t, positionId, assets, onError, onChanged, onShown, unsentFill = null }: PositionDetailProps) {
  const [data, setData] = useState<Loaded | null>(null);
  const [busy, setBusy] = useState(false);
  const [armed, setArmed] = useState<string | null>(null);
  const [mark, setMark] = useState('');
  const [lastPrice, setLastPrice] = useState<[Decimal, number | null] | null>(null);
  const [valuation, setValuation] = useState<PositionValuation | null>(null);
  const [note, setNote] = useState('');
  const [noteSaved, setNoteSaved] = useState(false);
  const [fillForm, setFillForm] = useState<FillForm>(() => ({ kind: 'Open', quantity: '', price: '', fee: '', feeAssetId: '', date: toLocalInput(Date.now()) }));
  useEffect(() => {
    if (unsentFill === null) return;
    const { quantity, price, executedAt } = unsentFill;
    setFillForm((f) => ({ ...f, kind: 'Open', quantity, price, date: toLocalInput(executedAt) }));
  }, [unsentFill]);
  const [cashForm, setCashForm] = useState<CashflowForm>(() => ({ kind: 'Funding', amount: '', assetId: '', date: toLocalInput(Date.now()) }));
  const live = useRef({ onError, onChanged, onShown, positionId });
  live.current = { onError, onChanged, onShown, positionId };
  const seq = useRef({ load: 0, price: 0 });

  /** The three reads; the answers of a panel since moved to another position are dropped. */
  const read = async (id: number, first: boolean) => {
    const request = ++seq.current.load;
    const [position, fills, cashflows] = await Promise.all([getPosition(id), listFills(id), listCashflows(id)]);
    if (request !== seq.current.load || live.current.positionId !== id) return null;
    setData({ position, fills, cashflows });
    if (first) {
      setNote(position.note ?? '');
      setCashForm((f) => ({ ...f, assetId: String(position.settle_asset_id) }));
    }
    const asked = ++seq.current.price;
    pairPrice(position.pair_id).then(
      (answer) => {
        if (asked === seq.current.price) setLastPrice(answer);
      },
      () => {
        if (asked === seq.current.price) setLastPrice(null);
      },
    );
    return position;
  };

  useEffect(() => {
    setData(null);
    setValuation(null);
    setMark('');
    setNoteSaved(false);
    setLastPrice(null);
    setArmed(null);
    read(positionId, true).catch((failure) => live.current.onError(failure));
  }, [positionId]);

  const shownId = data?.position.id;
  useEffect(() => {
    if (shownId !== undefined) live.current.onShown?.();
  }, [shownId]);

  /** Every action: busy, the command, the three reads again, then the host is told. */
  const act = async (command: () => Promise<unknown>): Promise<boolean> => {
    setBusy(true);
    try {
      await command();
      await read(positionId, false);
      live.current.onChanged();
      return true;
    } catch (failure) {
      live.current.onError(failure);
      return false;
    } finally {
      setBusy(false);
    }
  };

  const deleteLink = (key: string, remove: () => Promise<unknown>) => (
    <TwoPress
      armed={armed === key}
      label={t('common.delete')}
      armedLabel={t('common.confirmDelete')}
      class="link-button danger"
      disabled={busy}
      keepRoom={false}
      data-delete={key}
      onPress={() => {
        if (armed !== key) {
          setArmed(key);
          return;
        }
        setArmed(null);
        void act(remove);
      }}
      onDisarm={() => setArmed((a) => (a === key ? null : a))}
    />
  );

  // A long-running position has thousands of fills: its rows are built again only when they can have changed,
  // not when an answer elsewhere in the panel (the last price, a valuation, a keystroke) arrives.
  const fills = data?.fills;
  const fillRows = useMemo(
    () =>
      (fills ?? []).map((f) => (
        <tr key={f.id} data-fill={f.id}>
          <td class="date">{formatTimestamp(f.executed_at)}</td>
          <td class={f.kind === 'Open' ? 'pos' : 'neg'}>{t(f.kind === 'Open' ? 'fut.fill.Open' : 'fut.fill.Close')}</td>
          <td class="num" data-label={t('fut.quantity')}>
            <Amount value={f.quantity} />
          </td>
          <td class="num" data-label={t('fut.price')}>
            <Amount value={f.price} />
          </td>
          <td class="num" data-label={t('fut.fee')}>
            {signOf(f.fee_amount) === 0 ? '—' : <Amount value={f.fee_amount} suffix={f.fee_symbol} />}
          </td>
          <td class="actions">{deleteLink(`fill-${f.id}`, () => deleteFill(f.id))}</td>
        </tr>
      )),
    [fills, armed, busy, t],
  );

  if (data === null || fills === undefined) return null;
  const { position: p, cashflows } = data;
  const settle = p.settle_symbol;
  const baseAsset = assets.find((a) => a.symbol === p.base_symbol);
  const storedNote = p.note ?? '';
  const openNow = !isZero(p.qty_open_now);
  const markReady = isPositive(mark);

  const saveNote = async () => {
    const trimmed = note.trim();
    if (await act(() => setPositionNote(p.id, trimmed === '' ? null : trimmed))) {
      setNote(trimmed);
      setNoteSaved(true);
    }
  };

  const value = async () => {
    const price = canonical(mark);
    if (price === null || !markReady) return;
    try {
      setValuation(await valuePosition(p.id, price));
    } catch (failure) {
      onError(failure);
    }
  };

  const sendFill = async () => {
    const sent = fillOf(fillForm, p.id, assets);
    if (sent === null || busy) return;
    if (await act(() => addFill(sent))) {
      setFillForm((f) => ({ ...f, quantity: '', price: '', fee: '', date: toLocalInput(Date.now()) }));
    }
  };

  const sendCashflow = async () => {
    if (cashflowProblems(cashForm).length > 0 || busy) return;
    const asset = assets.find((a) => String(a.id) === cashForm.assetId);
    const amount = canonical(cashForm.amount);
    const at = fromLocalInput(cashForm.date);
    if (asset === undefined || amount === null || at === null) return;
    const sent = { position_id: p.id, kind: cashForm.kind, occurred_at: at, amount, asset_id: asset.id };
    if (await act(() => addCashflow(sent))) {
      setCashForm((f) => ({ ...f, amount: '', date: toLocalInput(Date.now()) }));
    }
  };

  const fillIssues = fillProblems(fillForm);
  const cashIssues = cashflowProblems(cashForm);
  const fillBox = boxOf(fillForm, setFillForm);
  const cashBox = boxOf(cashForm, setCashForm);
  // The small forms list their problems as they are typed: a box is marked as soon as it holds one of its own.
  const fillMarked = (key: keyof FillForm, ...what: string[]) => listedAt(fillIssues, String(fillForm[key]), ...what);
  const cashMarked = (key: keyof CashflowForm, ...what: string[]) => listedAt(cashIssues, String(cashForm[key]), ...what);
  const assetChoices = assets.map((a) => ({ id: a.id, name: a.symbol }));

  return (
    <section class="card position-detail" data-testid="position-detail" data-position={p.id}>
      <div class="card-head detail-head">
        <h3>
          <AssetIcon symbol={p.base_symbol} icon={baseAsset?.icon} fiat={baseAsset?.kind === 'Fiat'} /> {p.base_symbol}
          <span class="dim">/{p.quote_symbol}</span>{' '}
          <span class={p.direction === 'Long' ? 'side is-buy' : 'side is-sell'}>{t(p.direction === 'Long' ? 'fut.long' : 'fut.short')}</span>{' '}
          <span class="leverage">{p.leverage}×</span>
        </h3>
        <span class="tag status" data-status={p.status}>
          {translateCode(t, 'fut.status.', p.status)}
        </span>
      </div>

      <div class="figures">
        <Figure label={t('fut.qtyOpened')} value={p.qty_opened} />
        <Figure label={t('fut.qtyClosed')} value={p.qty_closed} />
        <Figure label={t('fut.openNow')} value={p.qty_open_now} />
        <Figure label={t('fut.avgEntry')} value={p.avg_entry_price} />
        <Figure label={t('fut.avgExit')} value={p.avg_exit_price} />
        <Figure label={t('fut.fees')} value={p.fees_total} suffix={settle} />
        <Figure label={t('fut.funding')} value={p.funding_total} suffix={settle} tone />
        <Figure label={t('fut.realizedNet')} value={p.realized_pnl} suffix={settle} tone strong />
      </div>

      <div class="field detail-note">
        <label for={`pos-note-${p.id}`}>{t('fut.note')}</label>
        <textarea
          id={`pos-note-${p.id}`}
          rows={2}
          disabled={busy}
          placeholder={t('fut.notePlaceholder')}
          value={note}
          onInput={(e) => {
            setNote(e.currentTarget.value);
            setNoteSaved(false);
          }}
        />
        <div class="row">
          <button type="button" disabled={busy || note === storedNote} onClick={() => void saveNote()}>
            {t('fut.noteSave')}
          </button>
          {noteSaved && <span class="ok-line">{t('fut.noteSaved')}</span>}
        </div>
      </div>

      {openNow && (
        <div class="field mark-block" data-testid="mark-block">
          <label for={`pos-mark-${p.id}`}>{t('fut.markPrice')}</label>
          <input
            id={`pos-mark-${p.id}`}
            type="text"
            inputMode="decimal"
            autocomplete="off"
            placeholder="0.00"
            value={mark}
            onInput={(e) => setMark(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void value();
              }
            }}
          />
          <div class="chips">
            {lastPrice !== null && (
              <button type="button" class="chip last-price" title={t('fut.lastPriceWhy')} onClick={() => setMark(raw(lastPrice[0]))}>
                {t('fut.useLastPrice')}{' '}
                {lastPrice[1] !== null ? `${t('fut.lastPriceFrom')} ${formatTimestamp(lastPrice[1])}` : t('fut.lastPriceUndated')}
              </button>
            )}
            <button type="button" class="chip value-it" disabled={!markReady} onClick={() => void value()}>
              {t('fut.value')}
            </button>
          </div>
          {valuation !== null && (
            <p class="valuation" data-testid="valuation">
              {t('fut.unrealized')}:{' '}
              <span class={signedClass(valuation.unrealized_pnl)}>
                <Amount value={valuation.unrealized_pnl} suffix={valuation.settle_symbol} />
              </span>
            </p>
          )}
        </div>
      )}

      {!openNow && !isZero(p.qty_opened) && p.status !== 'Liquidated' && (
        <button type="button" class="liquidation" disabled={busy} onClick={() => void act(() => markLiquidated(p.id, true))}>
          {t('fut.markLiquidated')}
        </button>
      )}
      {p.status === 'Liquidated' && (
        <button type="button" class="liquidation" disabled={busy} onClick={() => void act(() => markLiquidated(p.id, false))}>
          {t('fut.unmarkLiquidated')}
        </button>
      )}
      {openNow && p.status === 'Open' && <p class="hint close-first">{t('fut.closeFirst')}</p>}

      <DetailForm
        t={t}
        name="fill"
        title="fut.addFill"
        problems={fillIssues}
        labels={{ quantity: t('fut.quantity'), price: t('fut.price'), fee: t('fut.fee') }}
        busy={busy}
        onSend={() => void sendFill()}
      >
        <div class="field">
          <span>{t('fut.fillKind')}</span>
          <div class="side-switch" role="group" aria-label={t('fut.fillKind')}>
            {(['Open', 'Close'] as const).map((k) => (
              <button
                key={k}
                type="button"
                class={fillForm.kind === k ? `side-button ${k === 'Open' ? 'is-buy' : 'is-sell'} is-pressed` : 'side-button'}
                aria-pressed={fillForm.kind === k}
                onClick={() => setFillForm((f) => ({ ...f, kind: k }))}
              >
                {t(k === 'Open' ? 'fut.fill.Open' : 'fut.fill.Close')}
              </button>
            ))}
          </div>
        </div>
        <FigureBox id="fill-quantity" name="quantity" label={t('fut.quantity')} unit="" placeholder="0.00" invalid={fillMarked('quantity', 'fut.err.quantity', 'quantity')} {...fillBox('quantity')} />
        <FigureBox id="fill-price" name="price" label={t('fut.price')} unit="" placeholder="0.00" invalid={fillMarked('price', 'fut.err.price', 'price')} {...fillBox('price')} />
        <FigureBox id="fill-fee" name="fee" label={t('fut.fee')} unit="" placeholder="0" invalid={fillMarked('fee', 'fut.err.fee', 'fee')} {...fillBox('fee')} />
        <ChoiceField
          id="fill-fee-asset"
          name="feeAsset"
          label={t('fut.feeAsset')}
          value={fillForm.feeAssetId}
          options={assetChoices}
          problem={listed(fillIssues, 'fut.err.feeAsset')}
          onPick={fillBox('feeAssetId').onValue}
        />
        <DateField id="fill-date" name="date" label={t('fut.fillDate')} problem={fillMarked('date', 'fut.err.date', 'form.err.dateRange')} {...fillBox('date')} />
      </DetailForm>

      {fills.length > 0 && (
        <StackingTable class="list detail-table fills" data-testid="fills">
            <thead>
              <tr>
                <th>{t('fut.fillDate')}</th>
                <th>{t('fut.fillKind')}</th>
                <th class="num">{t('fut.quantity')}</th>
                <th class="num">{t('fut.price')}</th>
                <th class="num">{t('fut.fee')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {fillRows}
            </tbody>
        </StackingTable>
      )}

      <DetailForm
        t={t}
        name="cashflow"
        title="fut.addCashflow"
        problems={cashIssues}
        labels={{ amount: t('transfer.amount') }}
        busy={busy}
        onSend={() => void sendCashflow()}
      >
        <label class="field">
          <span>{t('fut.cashflowKind')}</span>
          <select name="kind" value={cashForm.kind} onChange={(e) => setCashForm((f) => ({ ...f, kind: e.currentTarget.value as CashflowKind }))}>
            {CASHFLOW_KINDS.map((k) => (
              <option key={k} value={k}>
                {translateCode(t, 'fut.cashflow.', k)}
              </option>
            ))}
          </select>
          <span class="field-hint">{translateCode(t, 'fut.cashflowHint.', cashForm.kind)}</span>
        </label>
        <FigureBox
          id="cashflow-amount"
          name="amount"
          label={t('transfer.amount')}
          unit=""
          placeholder="-0.00"
          invalid={cashMarked('amount', 'fut.err.amount', 'fut.err.amountZero', 'amount')}
          {...cashBox('amount')}
        >
          <span class="field-hint">{t('fut.cashflowSignHint')}</span>
        </FigureBox>
        <ChoiceField id="cashflow-asset" name="asset" label={t('transfer.asset')} value={cashForm.assetId} options={assetChoices} blank={false} onPick={cashBox('assetId').onValue} />
        <DateField id="cashflow-date" name="date" label={t('fut.fillDate')} problem={cashMarked('date', 'fut.err.date', 'form.err.dateRange')} {...cashBox('date')} />
      </DetailForm>

      {cashflows.length > 0 && (
        <StackingTable class="list detail-table cashflows" data-testid="cashflows">
            <thead>
              <tr>
                <th>{t('fut.fillDate')}</th>
                <th>{t('fut.cashflowKind')}</th>
                <th class="num">{t('transfer.amount')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {cashflows.map((c) => (
                <tr key={c.id} data-cashflow={c.id}>
                  <td class="date">{formatTimestamp(c.occurred_at)}</td>
                  <td>{translateCode(t, 'fut.cashflow.', c.kind)}</td>
                  <td class="num" data-label={t('transfer.amount')}>
                    <Amount value={c.amount} suffix={c.asset_symbol} />
                  </td>
                  <td class="actions">{deleteLink(`cashflow-${c.id}`, () => deleteCashflow(c.id))}</td>
                </tr>
              ))}
            </tbody>
        </StackingTable>
      )}
    </section>
  );
}
