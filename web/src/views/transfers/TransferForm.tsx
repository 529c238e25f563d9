// The transfer form: one movement typed or corrected. The two amounts of a movement with a fee follow each
// other as the user types; what is missing shows only once a save was tried; movements already recorded that
// look much like this one are shown beside it, as a question and never a refusal.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { similarTransfers, type Asset, type Decimal, type Exchange, type Transfer, type TransferKind } from '../../api';
import { Amount } from '../../components/Amount';
import { ChoiceField, DateField, EntryForm, FormActions, listed, NoteField, ProblemList, WarnList, type ChoiceFieldProps } from '../../components/EntryForm';
import { FigureBox, unreadable } from '../../components/FigureBox';
import { formatTimestamp } from '../../format';
import { composeKey, fill, type T } from '../../i18n';
import { useFormKeys } from '../../shortcuts';
import {
  ALIKE_DELAY_MS,
  KINDS,
  alikeArgument,
  amountLabelKey,
  costBasisTotal,
  formProblems,
  fromLabelKey,
  isArriving,
  shownAmount,
  showsFrom,
  showsTo,
  toLabelKey,
  twinFamily,
  venueName,
  type IdContext,
  type Lead,
  type TransferEdit,
  type TransferFormState,
} from './model';

/** What the last save did, shown beside the button until a field other than the kind changes. */
export interface TransferReceipt {
  edited: boolean;
  kind: TransferKind;
  amount: Decimal;
  symbol: string;
}

export interface TransferFormProps {
  t: T;
  form: TransferFormState;
  /** A change of any box but the kind and the two amounts. */
  change: (next: (form: TransferFormState) => TransferFormState) => void;
  onKind: (kind: TransferKind) => void;
  /** Text typed into one of the two amounts. */
  typeAmount: (box: Lead, text: string) => void;
  assets: readonly Asset[];
  venues: readonly Exchange[];
  /** The ids the boxes may name, the edited movement's own included. */
  idContext: IdContext;
  edit: TransferEdit | null;
  attempted: boolean;
  busy: boolean;
  receipt: TransferReceipt | null;
  onSave: () => void;
  onCancel: () => void;
}

export function kindLabel(t: T, kind: TransferKind): string {
  const key = composeKey('transfer.kind.', kind);
  return key ? t(key) : kind;
}

/** The entries of a picker: the live ones, and the one already chosen even when it has since been archived. */
function choices<R extends { id: number; is_archived: boolean }>(list: readonly R[], chosen: string): R[] {
  return list.filter((r) => !r.is_archived || String(r.id) === chosen);
}

/** A choice whose value names nothing listed (a record since gone) shows the empty entry. */
function Picker(props: ChoiceFieldProps) {
  const known = props.value === '' || props.options.some((o) => String(o.id) === props.value);
  return <ChoiceField {...props} value={known ? props.value : ''} />;
}

export function TransferForm(props: TransferFormProps) {
  const { t, form, change, typeAmount, assets, venues, idContext, edit, attempted, busy, receipt } = props;
  const [alike, setAlike] = useState<Transfer[]>([]);
  const kindBox = useRef<HTMLSelectElement>(null);
  const asked = useRef(0);
  const set = (patch: Partial<TransferFormState>) => change((f) => ({ ...f, ...patch }));
  useFormKeys(props.onSave, edit ? props.onCancel : undefined);

  useEffect(() => {
    kindBox.current?.focus();
  }, []);

  // Asked again only when kind, moment, coin or amount change, a moment after the last of them did.
  const editingId = edit?.transfer.id ?? null;
  const argument = alikeArgument(form, idContext, edit);
  const alikeKey = argument === null ? '' : JSON.stringify([argument, editingId]);
  useEffect(() => {
    const request = ++asked.current;
    if (argument === null) {
      setAlike([]);
      return undefined;
    }
    const question = argument;
    const timer = setTimeout(() => {
      similarTransfers(question, editingId).then(
        (rows) => {
          if (request === asked.current) setAlike(rows);
        },
        () => {
          if (request === asked.current) setAlike([]);
        },
      );
    }, ALIKE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [alikeKey]);

  const family = twinFamily(form.kind);
  const problems = attempted ? formProblems(form, edit) : [];
  // A box is marked whenever a listed problem is its own: its catalogue text, or a text that names the box.
  const has = (...what: string[]) => listed(problems, ...what);
  // The amount's problems belong to the box the reader typed the figure into.
  const amountProblem = has('transfer.err.amount', 'transfer.err.amountZero', 'amount');
  const coin = assets.find((a) => String(a.id) === form.assetId)?.symbol ?? (edit && String(edit.transfer.asset_id) === form.assetId ? edit.transfer.asset_symbol : '');
  const assetOptions = choices(assets, form.assetId).map((a) => ({ id: a.id, name: a.symbol }));
  if (edit && form.assetId === String(edit.transfer.asset_id) && !assetOptions.some((a) => a.id === edit.transfer.asset_id)) {
    assetOptions.push({ id: edit.transfer.asset_id, name: edit.transfer.asset_symbol });
  }
  const venueOptions = choices(venues, '').map((v) => ({ id: v.id, name: v.name }));
  const withChosen = (id: string) => {
    const chosen = venues.find((v) => String(v.id) === id);
    return chosen && chosen.is_archived ? [...venueOptions, { id: chosen.id, name: chosen.name }] : venueOptions;
  };
  const allAssets = assets.map((a) => ({ id: a.id, name: a.symbol }));
  const total = costBasisTotal(form);
  const costSymbol = assets.find((a) => String(a.id) === form.costBasisAssetId)?.symbol ?? '';

  // The two amounts of a movement with a fee: the one typed leads, the other is worked out from it.
  const amountBox = (box: Lead, label: string, value: string, placeholder: string, children?: ComponentChildren) => (
    <FigureBox
      id={`transfer-${box}`}
      label={label}
      unit={coin}
      value={value}
      placeholder={placeholder}
      invalid={form.lead === box && (unreadable(form[box]) || amountProblem)}
      derived={family !== null && form.lead !== box}
      onValue={(text) => typeAmount(box, text)}
    >
      {children}
    </FigureBox>
  );
  const amountLabel = t(amountLabelKey(form.kind));
  const typedBox = amountBox(
    'amount',
    amountLabel,
    shownAmount(form),
    form.kind === 'Adjustment' ? '-0.00' : '0.00',
    form.kind === 'Adjustment' && <p class="hint">{t('transfer.signedHint')}</p>,
  );
  let twinBox = null;
  let twinLabel = '';
  if (family !== null) {
    const name = venueName(venues, family === 'leaving' ? form.fromExchangeId : form.toExchangeId);
    const label =
      family === 'leaving'
        ? name === null
          ? t('transfer.amountGross')
          : fill(t('transfer.amountGross.venue'), name)
        : name === null
          ? t('transfer.amountLanded')
          : fill(t('transfer.amountLanded.venue'), name);
    twinLabel = label;
    twinBox = amountBox('twin', label, form.twin, '0.00');
  }

  return (
    <EntryForm className="transfer-form" testid="transfer-form" title={t(edit ? 'transfer.editing' : 'transfer.new')} onSubmit={props.onSave}>
      <fieldset class="group">
        <div class="field">
          <label for="transfer-kind">{t('transfer.kind')}</label>
          <select ref={kindBox} id="transfer-kind" value={form.kind} onChange={(e) => props.onKind(e.currentTarget.value as TransferKind)}>
            {KINDS.map((k) => (
              <option key={k} value={k}>
                {kindLabel(t, k)}
              </option>
            ))}
          </select>
          <p class="hint" data-testid="kind-hint">
            {t(composeKey('transfer.hint.', form.kind) ?? 'transfer.kind')}
          </p>
        </div>
        <Picker
          id="transfer-asset"
          label={t('transfer.asset')}
          value={form.assetId}
          options={assetOptions}
          problem={has('transfer.err.asset')}
          onPick={(assetId) => set({ assetId })}
        />
        {showsFrom(form.kind) && (
          <Picker
            id="transfer-from"
            label={t(fromLabelKey(form.kind))}
            value={form.fromExchangeId}
            options={withChosen(form.fromExchangeId)}
            problem={has('transfer.err.from', 'transfer.err.sameVenue')}
            onPick={(fromExchangeId) => set({ fromExchangeId })}
          />
        )}
        {showsTo(form.kind) && (
          <Picker
            id="transfer-to"
            label={t(toLabelKey(form.kind))}
            value={form.toExchangeId}
            options={withChosen(form.toExchangeId)}
            problem={has('transfer.err.to', 'transfer.err.sameVenue')}
            onPick={(toExchangeId) => set({ toExchangeId })}
          />
        )}
      </fieldset>

      <fieldset class="group">
        {family === 'leaving' && twinBox}
        {typedBox}
        {family === 'landing' && twinBox}
        <FigureBox
          id="transfer-fee"
          label={t('transfer.fee')}
          unit=""
          value={form.feeAmount}
          placeholder="0"
          invalid={unreadable(form.feeAmount) || has('transfer.err.fee', 'transfer.err.feeExceedsGross', 'transfer.err.feeExceedsAmount', 'fee')}
          onValue={(feeAmount) => set({ feeAmount })}
        />
        <Picker
          id="transfer-fee-asset"
          label={t('transfer.feeAsset')}
          value={form.feeAssetId}
          options={allAssets}
          problem={has('transfer.err.feeAsset')}
          onPick={(feeAssetId) => set({ feeAssetId })}
        />
      </fieldset>

      {isArriving(form.kind) && (
        <fieldset class="group">
          <FigureBox
            id="transfer-cost"
            label={t('transfer.costBasis')}
            unit=""
            value={form.costBasisPrice}
            placeholder={t('transfer.optional')}
            invalid={unreadable(form.costBasisPrice) || has('transfer.err.costBasis', 'cost')}
            onValue={(costBasisPrice) => set({ costBasisPrice })}
          >
            <p class="hint">{t('transfer.costBasisHint')}</p>
          </FigureBox>
          <Picker
            id="transfer-cost-asset"
            label={t('transfer.costBasisAsset')}
            value={form.costBasisAssetId}
            options={allAssets}
            problem={has('transfer.err.costBasisAsset')}
            onPick={(costBasisAssetId) => set({ costBasisAssetId })}
          />
          {total !== null && (
            <p class="cost-total" data-testid="cost-total">
              {t('transfer.costBasisTotal')} <Amount value={total} suffix={costSymbol} />
            </p>
          )}
        </fieldset>
      )}

      <fieldset class="group">
        <DateField
          id="transfer-date"
          label={t('transfer.date')}
          value={form.occurredAt}
          problem={has('transfer.err.date', 'form.err.dateRange')}
          onValue={(occurredAt) => set({ occurredAt })}
        />
        <NoteField id="transfer-note" label={t('transfer.note')} value={form.note} onValue={(note) => set({ note })} />
      </fieldset>

      <ProblemList
        t={t}
        problems={problems}
        labels={{ amount: form.lead === 'twin' ? twinLabel : amountLabel, fee: t('transfer.fee'), cost: t('transfer.costBasis') }}
      />
      <WarnList
        kind="alike"
        title={t('transfer.alike')}
        why={t('transfer.alikeWhy')}
        items={alike}
        line={(r) => (
          <li key={r.id}>
            {formatTimestamp(r.occurred_at)}
            {r.recorded_by === 'Import' && <span class="tag"> {t('transfer.alikeImported')}</span>} · <Amount value={r.amount} suffix={r.asset_symbol} />
            {r.from_exchange_name !== null && <> · {r.from_exchange_name}</>}
            {r.to_exchange_name !== null && <> → {r.to_exchange_name}</>}
          </li>
        )}
      />
      <FormActions
        t={t}
        label={t(edit ? 'transfer.update' : 'transfer.save')}
        busy={busy}
        onCancel={edit ? props.onCancel : undefined}
        saved={receipt && { edited: receipt.edited, what: kindLabel(t, receipt.kind), amount: receipt.amount, symbol: receipt.symbol }}
      />
    </EntryForm>
  );
}
