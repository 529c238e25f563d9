// The risk widget under the opening form: from what being wrong may cost, an entry and a stop, the core works out
// the size and what follows from it. The widget only asks and shows; its one figure of its own is the contract
// count. It keeps nothing once the tab is left.
import { useEffect, useRef, useState } from 'preact/hooks';
import { contractSize, isApiError, sizeFromRisk, type Decimal, type RiskDraft, type RiskPlan } from '../api';
import { canonical, isValidDecimal } from '../decimal';
import { fillNamed, type T } from '../i18n';
import { Amount } from './Amount';
import './futures-panels.css';
import './widgets.css';

export interface RiskSizeProps {
  t: T;
  /** The opening form's settle asset, pair and venue, each null while not chosen. */
  settleSymbol: string | null;
  baseSymbol: string | null;
  pairId: number | null;
  venueId: number | null;
  onError: (failure: unknown) => void;
}

export interface RiskInputs {
  long: boolean;
  risk: string;
  entry: string;
  stop: string;
  leverage: string;
  feeRate: string;
}

/** An optional box: nothing when blank, canonical when it reads, as typed when not (the core then says why). */
function optional(text: string): Decimal | null {
  if (text.trim() === '') return null;
  return canonical(text) ?? (text as Decimal);
}

/** The question for the core, or null while risk, entry or stop is blank or no number. */
export function riskDraftOf(i: RiskInputs): RiskDraft | null {
  const risk = isValidDecimal(i.risk) ? canonical(i.risk) : null;
  const entry = isValidDecimal(i.entry) ? canonical(i.entry) : null;
  const stop = isValidDecimal(i.stop) ? canonical(i.stop) : null;
  if (risk === null || entry === null || stop === null) return null;
  return { risk, entry, stop, long: i.long, leverage: optional(i.leverage), fee_rate: optional(i.feeRate) };
}

/**
 * The size in the exchange's contracts. Venues count contracts as plain numbers, so this is the page's one sum in
 * floating point, written as the shortest text that reads back as the same number.
 */
export function contractsOf(quantity: Decimal, size: Decimal): string | null {
  const contracts = Number(quantity) / Number(size);
  return Number.isFinite(contracts) ? String(contracts) : null;
}

const EMPTY: RiskInputs = { long: true, risk: '', entry: '', stop: '', leverage: '', feeRate: '' };

export function RiskSize({ t, settleSymbol, baseSymbol, pairId, venueId, onError }: RiskSizeProps) {
  const [inputs, setInputs] = useState<RiskInputs>(EMPTY);
  const [plan, setPlan] = useState<RiskPlan | null>(null);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [size, setSize] = useState<Decimal | null>(null);
  const seq = useRef({ plan: 0, size: 0 });
  const report = useRef(onError);
  report.current = onError;
  const set = (patch: Partial<RiskInputs>) => setInputs((i) => ({ ...i, ...patch }));

  const draft = riskDraftOf(inputs);
  const draftKey = draft === null ? '' : JSON.stringify(draft);
  useEffect(() => {
    const request = ++seq.current.plan;
    if (draft === null) {
      setPlan(null);
      setRefusal(null);
      return;
    }
    sizeFromRisk(draft).then(
      (answer) => {
        if (request !== seq.current.plan) return;
        setPlan(answer);
        setRefusal(null);
      },
      (failure) => {
        if (request !== seq.current.plan) return;
        setPlan(null);
        // A refused question (a stop on the wrong side, most often) is an answer, shown where it was asked.
        if (isApiError(failure) && failure.kind === 'validation') setRefusal(failure.message);
        else {
          setRefusal(null);
          report.current(failure);
        }
      },
    );
  }, [draftKey]);

  useEffect(() => {
    const request = ++seq.current.size;
    setSize(null);
    if (pairId === null) return;
    contractSize(pairId, venueId).then(
      (answer) => {
        if (request === seq.current.size) setSize(answer);
      },
      () => {
        if (request === seq.current.size) setSize(null);
      },
    );
  }, [pairId, venueId]);

  const settle = settleSymbol ?? '';
  const box = (id: keyof Omit<RiskInputs, 'long'>, label: string, extra: { unit?: string; placeholder?: string; hint?: string } = {}) => (
    <div class="field">
      <label for={`risk-${id}`}>
        {label}
        {extra.unit ? <span class="unit"> {extra.unit}</span> : null}
      </label>
      <input
        id={`risk-${id}`}
        type="text"
        inputMode="decimal"
        autocomplete="off"
        spellcheck={false}
        placeholder={extra.placeholder ?? ''}
        value={inputs[id]}
        onInput={(e) => set({ [id]: e.currentTarget.value })}
      />
      {extra.hint && <p class="field-hint">{extra.hint}</p>}
    </div>
  );
  const contracts = plan !== null && size !== null ? contractsOf(plan.quantity, size) : null;

  return (
    <section class="card risk-size" data-testid="risk-size">
      <div class="card-head">
        <h3>{t('risk.title')}</h3>
      </div>
      <p class="lead">{t('risk.lead')}</p>
      <div class="side-switch" role="group" aria-label={t('fut.direction')}>
        {[true, false].map((long) => (
          <button
            key={String(long)}
            type="button"
            class={inputs.long === long ? `side-button ${long ? 'is-buy' : 'is-sell'} is-pressed` : 'side-button'}
            aria-pressed={inputs.long === long}
            onClick={() => set({ long })}
          >
            {t(long ? 'fut.long' : 'fut.short')}
          </button>
        ))}
      </div>
      <div class="risk-fields">
        {box('risk', t('risk.risk'), { unit: settle, placeholder: '0.00' })}
        {box('entry', t('risk.entry'))}
        {box('stop', t('risk.stop'), { hint: t('risk.stopHint') })}
        {box('leverage', t('risk.leverage'), { placeholder: t('transfer.optional'), hint: t('risk.leverageHint') })}
        {box('feeRate', t('risk.feeRate'), { placeholder: t('transfer.optional'), hint: t('risk.feeRateHint') })}
      </div>
      {refusal !== null && (
        <p class="warn-line" role="status" data-testid="risk-refusal">
          {refusal}
        </p>
      )}
      {plan !== null && (
        <div class="risk-plan" data-testid="risk-plan">
          <div class="figure-box is-strong" data-figure="size">
            <span class="figure-label">{t('risk.size')}</span>
            <span class="figure-value">
              <Amount value={plan.quantity} suffix={baseSymbol} />
            </span>
            {contracts !== null && <p data-figure="contracts">{fillNamed(t('risk.inContracts'), { n: contracts })}</p>}
          </div>
          <div class="figure-box" data-figure="notional">
            <span class="figure-label">{t('risk.notional')}</span>
            <Amount value={plan.notional} suffix={settle} />
            <p>{t('risk.notionalWhy')}</p>
          </div>
          {plan.margin !== null && (
            <div class="figure-box" data-figure="margin">
              <span class="figure-label">{t('risk.margin')}</span>
              <Amount value={plan.margin} suffix={settle} />
              <p>{t('risk.marginWhy')}</p>
            </div>
          )}
          <div class="figure-box" data-figure="loss">
            <span class="figure-label">{t('risk.loss')}</span>
            <Amount value={plan.loss_at_stop} suffix={settle} />
            {plan.fees !== null && (
              <p>
                {t('risk.feesWhy')} <Amount value={plan.fees} suffix={settle} />
              </p>
            )}
          </div>
        </div>
      )}
      {plan !== null && plan.liquidation_before_stop && (
        <p class="liquidated-first" data-testid="liquidated-first">
          {t('risk.liquidatedFirst')}
        </p>
      )}
      <p class="hint risk-note">{t('risk.note')}</p>
    </section>
  );
}
