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
import { NoteHint } from '../../components/NoteHint';
import { PairField } from '../../components/PairField';
import { entryFormTools, ToolsMenu } from '../../components/ToolsMenu';
import { useDefaultVenue, VenueField } from '../../components/VenueField';
import { canonical, isValidDecimal } from '../../decimal';
import { formatTimestamp, fromLocalInput } from '../../format';
import type { T, TranslationKey } from '../../i18n';
import { enterSubmits, useFormKeys } from '../../shortcuts';
import {
  ALIKE_DELAY_MS,
  alikeDraftOf,
  formProblems,
  marginTotal,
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

const DIRECTIONS: readonly Direction[] = ['Long', 'Short'];
const MARGIN_MODES: readonly MarginMode[] = ['CROSS', 'ISOLATED'];

interface BoxProps {
  id: string;
  label: string;
  unit?: string;
  value: string;
  placeholder?: string;
  hint?: string;
  /** A problem the form lists is this box's own. */
  problem?: boolean;
  onValue: (value: string) => void;
}

/** A decimal box; leaving it writes what it holds in canonical form ("1,5" becomes 1.5). */
function FigureBox({ id, label, unit = '', value, placeholder = '0.00', hint, problem = false, onValue }: BoxProps) {
  const invalid = problem || (value.trim() !== '' && !isValidDecimal(value));
  return (
    <div class="field figure">
      <label for={id}>
        {label}
        {unit !== '' && <span class="unit"> {unit}</span>}
      </label>
      <input
        id={id}
        type="text"
        inputMode="decimal"
        autocomplete="off"
        spellcheck={false}
        class={invalid ? 'is-invalid' : undefined}
        aria-invalid={invalid}
        value={value}
        placeholder={placeholder}
        onInput={(e) => onValue(e.currentTarget.value)}
        onBlur={(e) => {
          const text = e.currentTarget.value;
          const written = isValidDecimal(text) ? canonical(text) : null;
          if (written !== null && written !== text) onValue(written);
        }}
      />
      {hint && <p class="field-hint">{hint}</p>}
    </div>
  );
}

export function PositionForm(props: PositionFormProps) {
  const { t, onError, form, change, ctx, attempted, busy, positions, notes } = props;
  const [margin, setMargin] = useState<ExchangeBalance[]>([]);
  const [alike, setAlike] = useState<FuturesPosition[]>([]);
  const pairBox = useRef<HTMLDivElement>(null);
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

  useEffect(() => {
    pairBox.current?.querySelector<HTMLElement>('#fut-pair')?.focus();
  }, []);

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
  const has = (...keys: TranslationKey[]) => keys.some((k) => problems.includes(k));
  const base = pair?.base.symbol ?? '';
  const quote = pair?.quote.symbol ?? '';
  const tone = form.direction === 'Long' ? 'is-long' : 'is-short';

  return (
    <section class={`card trade-form position-form ${tone}`} data-testid="position-form">
      <div class="card-head">
        <h3>{t('fut.new')}</h3>
        <ToolsMenu label={t('tools.menu')} items={entryFormTools(t, { calc: props.onOpenCalc, notes: props.onOpenNotes })} />
      </div>
      <form
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          props.onSubmit();
        }}
        onKeyDown={enterSubmits}
      >
        <fieldset class="group">
          <div class="field">
            <span>{t('fut.direction')}</span>
            <div class="side-switch" role="group" aria-label={t('fut.direction')}>
              {DIRECTIONS.map((d) => (
                <button
                  key={d}
                  type="button"
                  class={form.direction === d ? `side-button ${d === 'Long' ? 'is-buy' : 'is-sell'} is-pressed` : 'side-button'}
                  aria-pressed={form.direction === d}
                  onClick={() => set({ direction: d })}
                >
                  {t(d === 'Long' ? 'fut.long' : 'fut.short')}
                </button>
              ))}
            </div>
          </div>
          <div class="field" ref={pairBox}>
            <label for="fut-pair">{t('fut.pair')}</label>
            <PairField
              t={t}
              id="fut-pair"
              pairs={ctx.pairs}
              assets={ctx.assets}
              value={form.pairId}
              onChange={(value) => set({ pairId: value })}
              onCreated={props.onPairCreated}
              onError={onError}
              busy={busy}
            />
          </div>
          {pair && <NoteHint t={t} notes={notes} pair={pair} />}
          <div class="field asset-field">
            <label for="fut-settle">{t('fut.settle')}</label>
            <select
              id="fut-settle"
              class={has('fut.err.settle') ? 'is-invalid' : undefined}
              aria-invalid={has('fut.err.settle')}
              value={form.settleAssetId} onChange={(e) => set({ settleAssetId: e.currentTarget.value })}>
              <option value="">—</option>
              {ctx.assets.map((a) => (
                <option key={a.id} value={String(a.id)}>
                  {a.symbol}
                </option>
              ))}
            </select>
            <p class="field-hint">{t('fut.settleHint')}</p>
          </div>
          {settle !== null && margin.length > 0 && (
            <div class="on-hand margin" data-testid="margin">
              <span class="field-label">{t('spot.onHand')}</span>
              <strong class="margin-total">
                <Amount value={marginTotal(margin)} maxDecimals={2} suffix={settle.symbol} />
              </strong>
              <ul>
                {margin.map((r) => (
                  <li key={`${r.exchange_id}`}>
                    <span class="clip">{r.exchange_name ?? t('portfolio.noVenue')}</span> <Amount value={r.quantity} maxDecimals={2} />
                  </li>
                ))}
              </ul>
            </div>
          )}
        </fieldset>

        <fieldset class="group">
          <FigureBox
            id="fut-leverage"
            label={t('fut.leverage')}
            value={form.leverage}
            placeholder="1"
            hint={t('fut.leverageHint')}
            problem={has('fut.err.leverage')}
            onValue={(leverage) => set({ leverage })}
          />
          <FigureBox
            id="fut-quantity"
            label={t('fut.entryQuantity')}
            unit={base}
            value={form.entryQuantity}
            problem={has('fut.err.quantity') || (has('fut.err.fillPair') && form.entryQuantity.trim() === '')}
            onValue={(entryQuantity) => set({ entryQuantity })}
          />
          <FigureBox
            id="fut-price"
            label={t('fut.entryPrice')}
            unit={quote}
            value={form.entryPrice}
            hint={t('fut.entryHint')}
            problem={has('fut.err.price') || (has('fut.err.fillPair') && form.entryPrice.trim() === '')}
            onValue={(entryPrice) => set({ entryPrice })}
          />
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
          <VenueField
            t={t}
            label={t('fut.exchange')}
            venues={ctx.venues}
            value={form.exchangeId}
            onPick={venue.pick}
            defaultId={venue.defaultId}
            onDefault={(id) => void venue.setDefault(id)}
            fromDefault={venue.fromDefault}
          />
          <FigureBox
            id="fut-liquidation"
            label={t('fut.liquidation')}
            unit={quote}
            value={form.liquidationPrice}
            placeholder={t('transfer.optional')}
            problem={has('fut.err.liquidation')}
            onValue={(liquidationPrice) => set({ liquidationPrice })}
          />
          <div class="field">
            <label for="fut-opened">{t('fut.openedAt')}</label>
            <input
              id="fut-opened"
              type="datetime-local"
              class={has('fut.err.date') ? 'is-invalid' : undefined}
              aria-invalid={has('fut.err.date')}
              value={form.openedAt} onInput={(e) => set({ openedAt: e.currentTarget.value })} />
          </div>
          <div class="field note-field">
            <label for="fut-note">{t('fut.note')}</label>
            <input id="fut-note" type="text" value={form.note} onInput={(e) => set({ note: e.currentTarget.value })} />
          </div>
        </fieldset>

        {problems.length > 0 && (
          <ul class="problems" data-testid="form-problems">
            {problems.map((key) => (
              <li key={key}>{t(key)}</li>
            ))}
          </ul>
        )}
        {alike.length > 0 && (
          <div class="warn-block alike" data-testid="alike">
            <p>{t('fut.alike')}</p>
            <ul>
              {alike.map((p) => (
                <li key={p.id}>
                  {formatTimestamp(p.opened_at)}
                  {p.exchange_name !== null && <> · {p.exchange_name}</>} · {p.base_symbol}/{p.quote_symbol} ·{' '}
                  <Amount value={p.qty_open_now} suffix={p.base_symbol} />
                </li>
              ))}
            </ul>
            <p class="hint">{t('fut.alikeWhy')}</p>
          </div>
        )}
        <div class="form-actions row">
          <button type="submit" class="primary" disabled={busy}>
            {t('fut.open')}
          </button>
          <span class="hint">{t('fut.openHint')}</span>
        </div>
      </form>
    </section>
  );
}
