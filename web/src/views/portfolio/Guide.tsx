// What an empty journal shows instead of empty tables: the three steps to a first trade, each unlocked by the
// one before, and the other ways in.
import { useEffect, useRef, useState } from 'preact/hooks';
import { listAssets, listExchanges, listPairs } from '../../api';
import type { T, TranslationKey } from '../../i18n';
import type { TabKey } from '../../tab-names';

export interface GuideProps {
  t: T;
  onError: (failure: unknown) => void;
  /** Switches to a tab; `focus` names the part of it that takes the keyboard once drawn. */
  onGo: (tab: TabKey, focus?: string) => void;
}

interface Counts {
  assets: number;
  pairs: number;
  venues: number;
}

export function Guide({ t, onError, onGo }: GuideProps) {
  const [counts, setCounts] = useState<Counts>({ assets: 0, pairs: 0, venues: 0 });
  const report = useRef(onError);
  report.current = onError;

  useEffect(() => {
    let current = true;
    Promise.all([listAssets(false), listPairs(false), listExchanges()]).then(
      ([a, p, v]) => {
        if (current) setCounts({ assets: a.length, pairs: p.length, venues: v.length });
      },
      (failure) => {
        if (current) report.current(failure);
      },
    );
    return () => {
      current = false;
    };
  }, []);

  const done1 = counts.assets >= 2;
  const done2 = counts.pairs >= 1 && counts.venues >= 1;
  // Each Go lands the keyboard in the box where its step begins.
  const steps: {
    n: number;
    title: TranslationKey;
    body: TranslationKey;
    to: TabKey;
    focus: string;
    done: boolean;
    lock: TranslationKey | null;
  }[] = [
    { n: 1, title: 'start.step1', body: 'start.step1Body', to: 'assets', focus: '#asset-symbol', done: done1, lock: null },
    { n: 2, title: 'start.step2', body: 'start.step2Body', to: 'assets', focus: '[data-guide="pair.base"]', done: done2, lock: done1 ? null : 'start.locked2' },
    { n: 3, title: 'start.step3', body: 'start.step3Body', to: 'spot', focus: '#spot-pair', done: false, lock: done2 ? null : 'start.locked3' },
  ];
  // The step to take next is where the keyboard lands when this screen appears.
  const next = steps.find((s) => s.lock === null && !s.done) ?? steps.find((s) => s.lock === null);

  return (
    <section class="tab-view portfolio" data-tab="portfolio">
      <section class="card start-guide" data-testid="start-guide">
        <h3>{t('start.title')}</h3>
        <p>
          <strong>{t('start.notWallet')}</strong> {t('start.notWalletBody')}
        </p>
        <p class="hint">{t('start.intro')}</p>
        <ol class="start-steps">
          {steps.map((s) => (
            <li key={s.n} data-testid="start-step" data-done={s.done ? '1' : '0'} class={s.lock ? 'is-locked' : ''}>
              <span class="step-mark" title={s.done ? t('start.done') : undefined}>
                {s.done ? '✓' : s.n}
              </span>
              <div class="step-text">
                <strong>{t(s.title)}</strong>
                <p class="hint">{s.lock ? t(s.lock) : t(s.body)}</p>
              </div>
              <button type="button" disabled={s.lock !== null} data-landing={s === next ? '' : undefined} onClick={() => onGo(s.to, s.focus)}>
                {t('start.go')}
              </button>
            </li>
          ))}
        </ol>
        <p class="hint">
          {t('start.orImport')}{' '}
          <button type="button" class="link" onClick={() => onGo('spot', '[data-testid="spot-import"], [data-testid="spot-import-empty"]')}>
            {t('import.title')}
          </button>
        </p>
        <p class="hint">
          {t('start.alsoTransfers')}{' '}
          <button type="button" class="link" onClick={() => onGo('transfers', '#transfer-kind')}>
            {t('nav.transfers')}
          </button>
        </p>
      </section>
    </section>
  );
}
