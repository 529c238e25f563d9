// The buy that brings a pair's average cost to a chosen target: the core does the algebra on the pair's trades;
// this widget only asks and says the answer, or why there is none.
import { useState } from 'preact/hooks';
import { targetAverage, type TargetAverage } from '../api';
import { canonical, isPositive } from '../decimal';
import { translateCode, type T } from '../i18n';
import { Amount } from './Amount';

export interface TargetToolProps {
  t: T;
  pairId: number;
  quoteSymbol: string;
  baseSymbol: string;
  onError: (failure: unknown) => void;
}

export function TargetTool({ t, pairId, quoteSymbol, baseSymbol, onError }: TargetToolProps) {
  const [wanted, setWanted] = useState('');
  const [price, setPrice] = useState('');
  const [running, setRunning] = useState(false);
  const [answer, setAnswer] = useState<TargetAverage | null>(null);
  const ready = isPositive(wanted) && isPositive(price) && !running;

  const solve = async () => {
    const target = canonical(wanted);
    const at = canonical(price);
    if (!ready || target === null || at === null) return;
    setRunning(true);
    try {
      setAnswer(await targetAverage(pairId, target, at));
    } catch (failure) {
      onError(failure);
    } finally {
      setRunning(false);
    }
  };

  return (
    <section class="card target-tool" data-testid="target-tool">
      <h3>{t('target.title')}</h3>
      <form
        class="row target-form"
        onSubmit={(e) => {
          e.preventDefault();
          void solve();
        }}
      >
        <label>
          {t('target.wanted')}{' '}
          <input type="text" inputMode="decimal" autocomplete="off" value={wanted} onInput={(e) => setWanted(e.currentTarget.value)} />
        </label>
        <label>
          {t('target.buyingAt')}{' '}
          <input type="text" inputMode="decimal" autocomplete="off" value={price} onInput={(e) => setPrice(e.currentTarget.value)} />
        </label>
        <button type="submit" class="primary" disabled={!ready}>
          {t('target.solve')}
        </button>
      </form>
      {answer !== null && answer.quantity !== null && answer.outlay !== null && (
        <p data-testid="target-answer">
          {t('target.need')} <Amount value={answer.quantity} maxDecimals={4} scaled suffix={baseSymbol} />{' '}
          {t('target.costing')} <Amount value={answer.outlay} maxDecimals={2} scaled suffix={quoteSymbol} />
          {answer.current_average !== null && (
            <>
              {' — '}
              {t('target.from')} <Amount value={answer.current_average} maxDecimals={8} scaled suffix={quoteSymbol} />
            </>
          )}
        </p>
      )}
      {answer !== null && (answer.quantity === null || answer.outlay === null) && (
        <p data-testid="target-answer">{translateCode(t, 'target.reason.', answer.reason ?? 'impossible')}</p>
      )}
    </section>
  );
}
