// The trade form: one trade typed or corrected, with the aids that answer questions before the save (what was
// on hand at its moment, the last known price, shares of what is available, look-alikes already recorded, what
// it would overdraw) and the simulator under it. The aids are advisory: their failures only empty their block.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  availableForPair,
  pairPrice,
  previewSpotTrade,
  similarSpotTrades,
  type Decimal,
  type ExchangeBalance,
  type Note,
  type Overdraw,
  type Side,
  type SpotTrade,
} from '../../api';
import { Amount } from '../../components/Amount';
import { ChoiceField, DateField, EntryForm, FormActions, listed, NoteField, OnHand, PairRow, ProblemList, SideSwitch, VenueRow, WarnList } from '../../components/EntryForm';
import { FigureBox, unreadable } from '../../components/FigureBox';
import { entryFormTools, ToolsMenu } from '../../components/ToolsMenu';
import { TradeSim } from '../../components/TradeSim';
import { useDefaultVenue, useVenueNudge } from '../../components/VenueField';
import { asShown, beyondLimit, CORE_MAX_SCALE, display, divide, isPositive, multiply } from '../../decimal';
import { formatTimestamp, toLocalInput } from '../../format';
import { fill, type T } from '../../i18n';
import { useFormKeys } from '../../shortcuts';
import {
  CHECK_DELAY_MS,
  FRACTIONS,
  formProblems,
  isThirdCoin,
  momentOf,
  pairOf,
  payloadOf,
  simInputOf,
  spendable,
  withSide,
  workOut,
  type EditBase,
  type FigureField,
  type FormContext,
  type FormState,
} from './model';

/** What the last save did, shown beside the button until the form changes. */
export interface Receipt {
  edited: boolean;
  side: Side;
  quantity: Decimal;
  base: string;
}

export interface TradeFormProps {
  t: T;
  onError: (failure: unknown) => void;
  form: FormState;
  /** Every change goes through here (the host drops the receipt). */
  change: (next: (form: FormState) => FormState) => void;
  ctx: FormContext;
  edit: EditBase | null;
  attempted: boolean;
  saving: boolean;
  receipt: Receipt | null;
  /** Bumped whenever the list was read again: what was on hand may have moved. */
  listRevision: number;
  notes: readonly Note[];
  onSave: () => void;
  onCancel: () => void;
  /** A pair was made in the pair field: reload the lists, then choose it. */
  onPairCreated: (id: string) => Promise<void>;
  onOpenNotes: () => void;
  onOpenCalc: () => void;
}

interface Checks {
  overdraw: Overdraw[];
  alike: SpotTrade[];
}

function sameLocalDay(a: number, b: number): boolean {
  return toLocalInput(a).slice(0, 10) === toLocalInput(b).slice(0, 10);
}

export function TradeForm(props: TradeFormProps) {
  const { t, onError, form, change, ctx, edit, attempted, saving, receipt, listRevision, notes } = props;
  const [onHand, setOnHand] = useState<ExchangeBalance[] | null>(null);
  const [lastPrice, setLastPrice] = useState<[Decimal, number | null] | null>(null);
  const [checks, setChecks] = useState<Checks | null>(null);
  const seq = useRef({ hand: 0, price: 0, checks: 0 });

  const pair = pairOf(ctx, form);
  const figures = workOut(form);
  const at = momentOf(form, edit);
  const payload = payloadOf(form, ctx, edit);
  const editingId = edit?.trade.id ?? null;
  const third = isThirdCoin(form, pair);
  const labels: Record<FigureField | 'fee', string> = { quantity: t('spot.quantity'), price: t('spot.price'), grossAmount: t('spot.gross'), fee: t('spot.fee') };
  const { draft, blocked } = simInputOf(form, ctx, edit, labels);
  const set = (patch: Partial<FormState>) => change((f) => ({ ...f, ...patch }));

  const venue = useDefaultVenue({
    area: 'spot',
    venue: form.exchangeId,
    setVenue: (value) => change((f) => ({ ...f, exchangeId: value })),
    editing: edit !== null,
    onError,
  });
  const nudged = useVenueNudge(form.pairId, form.exchangeId);
  useFormKeys(props.onSave, edit ? props.onCancel : undefined);

  // What was on hand at the trade's moment, leaving out the trade under edit.
  useEffect(() => {
    const request = ++seq.current.hand;
    if (pair === null || at === null) {
      setOnHand(null);
      return;
    }
    availableForPair(pair.id, at, editingId).then(
      (rows) => {
        if (request === seq.current.hand) setOnHand(rows);
      },
      () => {
        if (request === seq.current.hand) setOnHand(null);
      },
    );
  }, [pair?.id, at, editingId, listRevision]);

  useEffect(() => {
    const request = ++seq.current.price;
    setLastPrice(null);
    if (pair === null) return;
    pairPrice(pair.id).then(
      (answer) => {
        if (request === seq.current.price) setLastPrice(answer);
      },
      () => {
        if (request === seq.current.price) setLastPrice(null);
      },
    );
  }, [pair?.id]);

  // The overdraw and look-alike questions go together, once the payload has stood still for a moment.
  const checkKey = payload === null ? '' : JSON.stringify([payload, editingId]);
  useEffect(() => {
    const request = ++seq.current.checks;
    if (payload === null) {
      setChecks(null);
      return undefined;
    }
    const asked = payload;
    const timer = setTimeout(() => {
      Promise.all([previewSpotTrade(asked, editingId), similarSpotTrades(asked, editingId)]).then(
        ([overdraw, alike]) => {
          if (request === seq.current.checks) setChecks({ overdraw, alike });
        },
        () => {
          if (request === seq.current.checks) setChecks(null);
        },
      );
    }, CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [checkKey]);

  const problems = attempted && payload === null ? formProblems(form, figures, ctx, edit) : [];
  // A box is marked whenever a listed problem is its own: its catalogue text, or a text that names the box.
  const has = (...what: string[]) => listed(problems, ...what);
  const base = pair?.base.symbol ?? '';
  const quote = pair?.quote.symbol ?? '';
  const shown = (value: Decimal | null) => (value === null ? null : display(value).text);

  const fractionChips = (field: 'quantity' | 'grossAmount') => {
    if (pair === null || onHand === null || onHand.length === 0) return null;
    if ((field === 'quantity') !== (form.side === 'Sell')) return null;
    const available = spendable(onHand, pair, form.side, form.exchangeId);
    const usable = isPositive(available);
    return (
      <div class="chips fractions" title={t('spot.fractionWhy')}>
        {FRACTIONS.map(({ share, label }) => (
          <button
            key={share}
            type="button"
            class="chip"
            disabled={!usable}
            onClick={() => {
              // A share of a figure at the core's 28 places would reach past them: the chip offers what the
              // core can keep, never a figure the form itself then refuses.
              const value = multiply(available, share);
              if (value !== null) set({ [field]: beyondLimit(value) ? (divide(value, '1', CORE_MAX_SCALE) ?? value) : value });
            }}
          >
            {label}
          </button>
        ))}
      </div>
    );
  };

  const assetChoices = ctx.assets.map((a) => ({ id: a.id, name: a.symbol }));

  return (
    <EntryForm
      className="trade-form"
      testid="trade-form"
      title={t(edit ? 'spot.editing' : 'spot.new')}
      tools={<ToolsMenu label={t('tools.menu')} items={entryFormTools(t, { calc: props.onOpenCalc, notes: props.onOpenNotes })} />}
      onSubmit={props.onSave}
      after={<TradeSim t={t} draft={draft} blocked={blocked} onError={onError} />}
    >
      <fieldset class="group">
        <legend>{t('spot.groupMarket')}</legend>
        <SideSwitch
          label={t('spot.side')}
          choices={[
            { value: 'Buy', label: t('spot.buy'), tone: 'is-buy' },
            { value: 'Sell', label: t('spot.sell'), tone: 'is-sell' },
          ]}
          value={form.side}
          onPick={(side) => change((f) => withSide(f, side))}
        />
        <PairRow
          t={t}
          id="spot-pair"
          label={t('spot.pair')}
          pairs={ctx.pairs}
          assets={ctx.assets}
          value={form.pairId}
          onChange={(value) => set({ pairId: value })}
          onCreated={props.onPairCreated}
          onError={onError}
          busy={saving}
          problem={has('spot.err.pair')}
          pair={pair}
          notes={notes}
        />
        <VenueRow t={t} label={t('spot.exchange')} venues={ctx.venues} value={form.exchangeId} venue={venue} nudged={nudged} />
        <OnHand t={t} testid="on-hand" rows={onHand ?? []}>
          {at !== null && !sameLocalDay(at, Date.now()) && <p class="hint">{t('spot.onHandWhen')}</p>}
        </OnHand>
      </fieldset>

      <fieldset class="group">
        <legend>{t('spot.groupFigures')}</legend>
        <FigureBox
          id="spot-quantity"
          label={t('spot.quantity')}
          unit={base}
          value={form.quantity}
          placeholder={form.quantity === '' ? (shown(figures.quantity) ?? '0.00') : ''}
          invalid={figures.unreadable.includes('quantity') || has('spot.err.quantity', 'quantity')}
          onValue={(quantity) => set({ quantity })}
        >
          {fractionChips('quantity')}
        </FigureBox>
        <FigureBox
          id="spot-price"
          label={t('spot.price')}
          unit={quote}
          value={form.price}
          placeholder={form.price === '' ? (shown(figures.price) ?? '0.00') : ''}
          invalid={figures.unreadable.includes('price') || has('spot.err.price', 'price')}
          onValue={(price) => set({ price })}
        >
          {lastPrice !== null && (
            <button
              type="button"
              class="link-button last-known"
              title={t('spot.lastKnownWhy')}
              onClick={() => set({ price: asShown(lastPrice[0]) })}
            >
              {t('spot.lastKnown')} {display(lastPrice[0]).text}
              {lastPrice[1] !== null && <span class="dim"> · {formatTimestamp(lastPrice[1])}</span>}
            </button>
          )}
        </FigureBox>
        <FigureBox
          id="spot-gross"
          label={t('spot.gross')}
          unit={quote}
          title={t('spot.grossHint')}
          value={form.grossAmount}
          placeholder={form.grossAmount === '' ? (shown(figures.gross) ?? t('spot.grossAuto')) : ''}
          invalid={figures.unreadable.includes('grossAmount') || has('spot.err.gross', 'gross')}
          onValue={(grossAmount) => set({ grossAmount })}
        >
          {fractionChips('grossAmount')}
        </FigureBox>
      </fieldset>

      <fieldset class="group">
        <legend>{t('spot.groupFee')}</legend>
        <FigureBox
          id="spot-fee"
          label={t('spot.fee')}
          unit=""
          value={form.feeAmount}
          placeholder="0"
          invalid={unreadable(form.feeAmount) || has('spot.err.fee', 'fee')}
          onValue={(feeAmount) => set({ feeAmount })}
        />
        <ChoiceField
          id="spot-fee-asset"
          label={t('spot.feeAsset')}
          value={form.feeAssetId}
          options={assetChoices}
          problem={has('spot.err.feeAsset')}
          onPick={(feeAssetId) => set({ feeAssetId })}
        />
        {third && (
          <FigureBox
            id="spot-fee-value"
            label={fill(t('spot.feeValue'), quote)}
            unit=""
            value={form.feeValue}
            placeholder={quote}
            invalid={unreadable(form.feeValue) || has('feeValue')}
            onValue={(feeValue) => set({ feeValue })}
          >
            <p class="hint">{t('spot.feeValueHint')}</p>
          </FigureBox>
        )}
      </fieldset>

      <fieldset class="group">
        <legend>{t('spot.groupWhen')}</legend>
        <DateField
          id="spot-date"
          label={t('spot.date')}
          value={form.executedAt}
          problem={has('spot.err.date', 'form.err.dateRange')}
          onValue={(executedAt) => set({ executedAt })}
        />
        <NoteField id="spot-note" label={t('spot.note')} value={form.note} onValue={(note) => set({ note })} />
      </fieldset>

      <ProblemList
        t={t}
        problems={problems}
        labels={{ quantity: labels.quantity, price: labels.price, gross: labels.grossAmount, fee: t('spot.fee'), feeValue: fill(t('spot.feeValue'), quote) }}
      />
      <WarnList
        kind="alike"
        title={t('spot.alike')}
        why={t('spot.alikeWhy')}
        items={checks?.alike ?? []}
        line={(a) => (
          <li key={a.id}>
            {formatTimestamp(a.executed_at)}
            {a.external_id !== null && <span class="tag"> {t('spot.alikeImported')}</span>} · <Amount value={a.quantity} suffix={a.base_symbol} /> ·{' '}
            <Amount value={a.price} suffix={a.quote_symbol} />
            {a.exchange_name !== null && <> · {a.exchange_name}</>}
          </li>
        )}
      />
      <WarnList
        kind="overdraw"
        title={t('spot.overdraw')}
        why={t('spot.overdrawWhy')}
        items={checks?.overdraw ?? []}
        line={(o) => (
          <li key={o.asset_id}>
            <strong>{o.symbol}</strong>
            {o.exchange_name !== null && <> · {o.exchange_name}</>} · {t('spot.available')} <Amount value={o.available} /> ·{' '}
            {t('spot.needed')} <Amount value={o.required} /> · {t('spot.shortBy')} <Amount value={o.short_by} />
          </li>
        )}
      />
      <FormActions
        t={t}
        label={t(edit ? 'spot.update' : 'spot.save')}
        busy={saving}
        onCancel={edit ? props.onCancel : undefined}
        saved={receipt && { edited: receipt.edited, what: t(receipt.side === 'Buy' ? 'spot.buy' : 'spot.sell'), amount: receipt.quantity, symbol: receipt.base }}
      />
    </EntryForm>
  );
}
