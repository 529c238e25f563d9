// The opening form: one position typed with its entry fill, the margin on hand in what it settles in, and the
// open positions it may duplicate. The two aids are advisory: their failures only empty their block.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  availableForAsset,
  similarPositions,
  type Direction,
  type ExchangeBalance,
  type FuturesPosition,
  type MarginMode,
  type Note,
} from '../../api';
import { Amount } from '../../components/Amount';
import { ChoiceField, DateField, EntryForm, FormActions, listed, NoteField, OnHand, PairRow, ProblemList, SideSwitch, VenueRow, WarnList } from '../../components/EntryForm';
import { FigureBox, unreadable } from '../../components/FigureBox';
import { entryFormTools, ToolsMenu } from '../../components/ToolsMenu';
import { useDefaultVenue } from '../../components/VenueField';
import { formatTimestamp, fromLocalInput } from '../../format';
import type { T } from '../../i18n';
import { useFormKeys } from '../../shortcuts';
import {
  ALIKE_DELAY_MS,
  alikeDraftOf,
  formProblems,
  pairOf,
  settleOf,
  type FormContext,
  type PositionForm as FormState,
} from './model';

export interface PositionFormProps {
  t: T;
  onError: (failure: unknown) => void;
  form: FormState;
  change: (next: (form: FormState) => FormState) => void;
  ctx: FormContext;
  attempted: boolean;
  busy: boolean;
  /** The listed positions, null until the first list is in: a change of them may have moved the margin on hand. */
  positions: readonly FuturesPosition[] | null;
  notes: readonly Note[];
  onSubmit: () => void;
  /** A pair was made in the pair field: reload the lists, then choose it. */
  onPairCreated: (id: string) => Promise<void>;
  onOpenNotes: () => void;
  onOpenCalc: () => void;
}

const MARGIN_MODES: readonly MarginMode[] = ['CROSS', 'ISOLATED'];

export function PositionForm(props: PositionFormProps) {
  const { t, onError, form, change, ctx, attempted, busy, positions, notes } = props;
  const [margin, setMargin] = useState<ExchangeBalance[]>([]);
  const [alike, setAlike] = useState<FuturesPosition[]>([]);
  const seq = useRef({ margin: 0, alike: 0 });
  const set = (patch: Partial<FormState>) => change((f) => ({ ...f, ...patch }));

  const pair = pairOf(ctx, form);
  const settle = settleOf(ctx, form);
  const openedAt = fromLocalInput(form.openedAt);

  const venue = useDefaultVenue({
    area: 'futures',
    venue: form.exchangeId,
    setVenue: (value) => change((f) => ({ ...f, exchangeId: value })),
    editing: false,
    onError,
  });
  useFormKeys(props.onSubmit);

  // Margin is what a position needs, so only the settle asset is asked about, at the opening moment. The
  // question waits for the first list of positions, whose arrival would otherwise ask it a second time.
  useEffect(() => {
    const request = ++seq.current.margin;
    if (positions === null) return;
    if (settle === null || openedAt === null) {
      setMargin([]);
      return;
    }
    availableForAsset(settle.id, openedAt).then(
      (rows) => {
        if (request === seq.current.margin) setMargin(rows);
      },
      () => {
        if (request === seq.current.margin) setMargin([]);
      },
    );
  }, [settle?.id, openedAt, positions]);

  const draft = alikeDraftOf(form, ctx);
  const draftKey = draft === null ? '' : JSON.stringify(draft);
  useEffect(() => {
    const request = ++seq.current.alike;
    if (draft === null) {
      setAlike([]);
      return undefined;
    }
    const asked = draft;
    const timer = setTimeout(() => {
      similarPositions(asked, null).then(
        (list) => {
          if (request === seq.current.alike) setAlike(list);
        },
        () => {
          if (request === seq.current.alike) setAlike([]);
        },
      );
    }, ALIKE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [draftKey]);

  const problems = attempted ? formProblems(form) : [];
  // A box is marked whenever a listed problem is its own: its catalogue text, or a text that names the box.
  const has = (...what: string[]) => listed(problems, ...what);
  const base = pair?.base.symbol ?? '';
  const quote = pair?.quote.symbol ?? '';
  const tone = form.direction === 'Long' ? 'is-long' : 'is-short';

  return (
    <EntryForm
      className={`trade-form position-form ${tone}`}
      testid="position-form"
      title={t('fut.new')}
      tools={<ToolsMenu label={t('tools.menu')} items={entryFormTools(t, { calc: props.onOpenCalc, notes: props.onOpenNotes })} />}
      onSubmit={props.onSubmit}
    >
      <fieldset class="group">
        <SideSwitch<Direction>
          label={t('fut.direction')}
          choices={[
            { value: 'Long', label: t('fut.long'), tone: 'is-buy' },
            { value: 'Short', label: t('fut.short'), tone: 'is-sell' },
          ]}
          value={form.direction}
          onPick={(direction) => set({ direction })}
        />
        <PairRow
          t={t}
          id="fut-pair"
          label={t('fut.pair')}
          pairs={ctx.pairs}
          assets={ctx.assets}
          value={form.pairId}
          onChange={(value) => set({ pairId: value })}
          onCreated={props.onPairCreated}
          onError={onError}
          busy={busy}
          problem={has('fut.err.pair')}
          pair={pair}
          notes={notes}
        />
        <ChoiceField
          id="fut-settle"
          className="asset-field"
          label={t('fut.settle')}
          value={form.settleAssetId}
          options={ctx.assets.map((a) => ({ id: a.id, name: a.symbol }))}
          problem={has('fut.err.settle')}
          onPick={(settleAssetId) => set({ settleAssetId })}
        >
          <p class="field-hint">{t('fut.settleHint')}</p>
        </ChoiceField>
        {settle !== null && <OnHand t={t} testid="margin" rows={margin} maxDecimals={2} />}
      </fieldset>

      <fieldset class="group">
        <FigureBox
          id="fut-leverage"
          label={t('fut.leverage')}
          unit=""
          value={form.leverage}
          placeholder="1"
          invalid={unreadable(form.leverage) || has('fut.err.leverage', 'leverage')}
          onValue={(leverage) => set({ leverage })}
        >
          <p class="field-hint">{t('fut.leverageHint')}</p>
        </FigureBox>
        <FigureBox
          id="fut-quantity"
          label={t('fut.entryQuantity')}
          unit={base}
          value={form.entryQuantity}
          placeholder="0.00"
          invalid={unreadable(form.entryQuantity) || has('fut.err.quantity', 'quantity') || (has('fut.err.fillPair') && form.entryQuantity.trim() === '')}
          onValue={(entryQuantity) => set({ entryQuantity })}
        />
        <FigureBox
          id="fut-price"
          label={t('fut.entryPrice')}
          unit={quote}
          value={form.entryPrice}
          placeholder="0.00"
          invalid={unreadable(form.entryPrice) || has('fut.err.price', 'price') || (has('fut.err.fillPair') && form.entryPrice.trim() === '')}
          onValue={(entryPrice) => set({ entryPrice })}
        >
          <p class="field-hint">{t('fut.entryHint')}</p>
        </FigureBox>
        <div class="field asset-field">
          <label for="fut-margin">{t('fut.marginMode')}</label>
          <select id="fut-margin" value={form.marginMode} onChange={(e) => set({ marginMode: e.currentTarget.value as MarginMode })}>
            {MARGIN_MODES.map((m) => (
              <option key={m} value={m}>
                {t(m === 'CROSS' ? 'fut.cross' : 'fut.isolated')}
              </option>
            ))}
          </select>
        </div>
      </fieldset>

      <fieldset class="group">
        <VenueRow t={t} label={t('fut.exchange')} venues={ctx.venues} value={form.exchangeId} venue={venue} />
        <FigureBox
          id="fut-liquidation"
          label={t('fut.liquidation')}
          unit={quote}
          value={form.liquidationPrice}
          placeholder={t('transfer.optional')}
          invalid={unreadable(form.liquidationPrice) || has('fut.err.liquidation', 'liquidation')}
          onValue={(liquidationPrice) => set({ liquidationPrice })}
        />
        <DateField
          id="fut-opened"
          label={t('fut.openedAt')}
          value={form.openedAt}
          problem={has('fut.err.date', 'form.err.dateRange')}
          onValue={(openedAt) => set({ openedAt })}
        />
        <NoteField id="fut-note" label={t('fut.note')} value={form.note} onValue={(note) => set({ note })} />
      </fieldset>

      <ProblemList
        t={t}
        problems={problems}
        labels={{ leverage: t('fut.leverage'), liquidation: t('fut.liquidation'), quantity: t('fut.entryQuantity'), price: t('fut.entryPrice') }}
      />
      <WarnList
        kind="alike"
        title={t('fut.alike')}
        why={t('fut.alikeWhy')}
        items={alike}
        line={(p) => (
          <li key={p.id}>
            {formatTimestamp(p.opened_at)}
            {p.exchange_name !== null && <> · {p.exchange_name}</>} · {p.base_symbol}/{p.quote_symbol} ·{' '}
            <Amount value={p.qty_open_now} suffix={p.base_symbol} />
          </li>
        )}
      />
      <FormActions t={t} label={t('fut.open')} busy={busy}>
        <span class="hint">{t('fut.openHint')}</span>
      </FormActions>
    </EntryForm>
  );
}
