import { useEffect, useRef, useState } from 'preact/hooks';
import { createPair, type Asset, type TradingPair } from '../api';
import { landOn } from '../focus';
import type { T } from '../i18n';
import { PairCombo } from './PairCombo';
import './widgets.css';

export interface PairFieldProps {
  t: T;
  pairs: readonly TradingPair[];
  assets: readonly Asset[];
  value: string;
  onChange: (value: string) => void;
  /** Called with a made pair's id; the host reloads its pairs and then selects it. Awaited. */
  onCreated: (id: string) => void | Promise<void>;
  onError: (failure: unknown) => void;
  busy?: boolean;
  id?: string;
  /** The form lists a problem of the pair: the box is marked. */
  invalid?: boolean;
}

/**
 * The pair of a form, with a "+" that makes a missing pair on the spot from two existing assets. Making a pair
 * that exists already gives that pair (an archived one comes back), exactly as on the Assets tab.
 */
export function PairField({ t, pairs, assets, value, onChange, onCreated, onError, busy = false, id, invalid = false }: PairFieldProps) {
  const [formOpen, setFormOpen] = useState(false);
  const [base, setBase] = useState('');
  const [quote, setQuote] = useState('');
  const [saving, setSaving] = useState(false);
  const mounted = useRef(true);
  const field = useRef<HTMLDivElement>(null);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const closeForm = () => {
    setFormOpen(false);
    setBase('');
    setQuote('');
  };

  const same = base !== '' && base === quote;
  const canAdd = base !== '' && quote !== '' && !same && !saving && !busy;
  const usable = assets.filter((a) => !a.is_archived);

  const add = async () => {
    if (!canAdd) return;
    const baseId = usable.find((a) => String(a.id) === base)?.id;
    const quoteId = usable.find((a) => String(a.id) === quote)?.id;
    if (baseId === undefined || quoteId === undefined) return;
    setSaving(true);
    try {
      const pairId = await createPair(baseId, quoteId);
      if (mounted.current) closeForm();
      await onCreated(String(pairId));
      // The small form is gone with its button: the pair control, now showing the new pair, takes the keyboard.
      landOn(field.current?.querySelector<HTMLElement>('.combo-button'), field.current);
    } catch (failure) {
      onError(failure);
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const assetSelect = (label: string, selected: string, set: (v: string) => void) => (
    <label class="field">
      <span class="field-label">{label}</span>
      <select value={selected} disabled={saving} onChange={(e) => set(e.currentTarget.value)}>
        <option value="" />
        {usable.map((a) => (
          <option key={a.id} value={String(a.id)}>
            {a.symbol}
          </option>
        ))}
      </select>
    </label>
  );

  return (
    <div class="pair-field" ref={field}>
      <div class="pair-field-row">
        <PairCombo t={t} pairs={pairs} value={value} onChange={onChange} id={id} disabled={busy} invalid={invalid} />
        <button
          type="button"
          class={formOpen ? 'icon-button is-pressed' : 'icon-button'}
          title={t('assets.newPair')}
          aria-label={t('assets.newPair')}
          aria-pressed={formOpen}
          aria-expanded={formOpen}
          disabled={busy}
          onClick={() => (formOpen ? closeForm() : setFormOpen(true))}
        >
          +
        </button>
      </div>
      {formOpen && (
        <div class="new-pair-form">
          {assetSelect(t('assets.base'), base, setBase)}
          {assetSelect(t('assets.quote'), quote, setQuote)}
          {same && <p class="field-problem">{t('assets.samePair')}</p>}
          <div class="form-actions">
            <button type="button" class="primary" disabled={!canAdd} onClick={() => void add()}>
              {t('common.add')}
            </button>
            <button
              type="button"
              onClick={() => {
                field.current?.querySelector<HTMLElement>('.icon-button')?.focus();
                closeForm();
              }}
            >
              {t('common.cancel')}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
