// The pair form: a base and a quote among the active assets; the same asset on both sides is refused here.
import { useRef, useState } from 'preact/hooks';
import { createPair, type Asset } from '../../api';
import { landOn } from '../../focus';
import type { TranslationKey } from '../../i18n';
import { enterSubmits } from '../../shortcuts';
import type { MarkProps } from './Guide';
import { idIn, type GuideMark } from './model';
import type { Work } from './work';

export type PairForm = ReturnType<typeof usePairForm>;

export function usePairForm(activeAssets: readonly Asset[], { busy, run }: Work) {
  const [base, setBase] = useState('');
  const [quote, setQuote] = useState('');
  const card = useRef<HTMLFormElement>(null);
  const canAdd = base !== '' && quote !== '' && base !== quote && !busy;
  const add = () => {
    if (!canAdd) return;
    const b = idIn(activeAssets, base);
    const q = idIn(activeAssets, quote);
    setBase('');
    setQuote('');
    if (b === null || q === null) return;
    // The emptied form disables Add: the keyboard goes back to the base box, for the next pair.
    void run(() => createPair(b, q)).then(() => landOn(card.current?.querySelector('select'), card.current));
  };
  return { base, setBase, quote, setQuote, canAdd, add, card };
}

export interface PairFormProps {
  work: Work;
  activeAssets: readonly Asset[];
  state: PairForm;
  mark: MarkProps;
}

export function PairFormCard({ work: { t }, activeAssets, state, mark }: PairFormProps) {
  const { base, quote } = state;
  // Base and quote offer the same choices: the active assets.
  const side = (label: TranslationKey, m: GuideMark, value: string, choose: (id: string) => void) => (
    <label class="field">
      <span>{t(label)}</span>
      <select {...mark(m)} value={value} onChange={(e) => choose(e.currentTarget.value)}>
        <option value="">—</option>
        {activeAssets.map((a) => (
          <option key={a.id} value={String(a.id)}>
            {a.symbol}
          </option>
        ))}
      </select>
    </label>
  );
  return (
    <form
      class="card pair-form"
      data-testid="pair-form"
      ref={state.card}
      onSubmit={(e) => {
        e.preventDefault();
        state.add();
      }}
      onKeyDown={enterSubmits}
    >
      <h3>{t('assets.newPair')}</h3>
      <div class="row">
        {side('assets.base', 'pair.base', base, state.setBase)}
        {side('assets.quote', 'pair.quote', quote, state.setQuote)}
        <button type="submit" {...mark('pair.add', 'primary')} disabled={!state.canAdd}>
          {t('common.add')}
        </button>
      </div>
      {base !== '' && base === quote && <p class="hint warn">{t('assets.samePair')}</p>}
    </form>
  );
}
