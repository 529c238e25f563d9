// The pair list: pills grouped by quote, each with its uses; a pair is hidden (with an undo line right after)
// or, while no trade uses it, deleted with two presses. Hidden pairs wait behind a counted tick box.
import { useMemo, useState } from 'preact/hooks';
import { archivePair, deletePair, type TradingPair } from '../../api';
import { fillNamed } from '../../i18n';
import { groupByQuote, pairLabel, visiblePairs } from './model';
import type { Work } from './work';

export type PairList = ReturnType<typeof usePairList>;

/** Whether hidden pairs are shown, and the pair just hidden, which the undo line offers to show again. */
export function usePairList() {
  const [showHidden, setShowHidden] = useState(false);
  const [justHidden, setJustHidden] = useState<{ id: number; label: string } | null>(null);
  return { showHidden, setShowHidden, justHidden, setJustHidden };
}

export interface PairListProps {
  work: Work;
  pairs: readonly TradingPair[];
  query: string;
  state: PairList;
}

export function PairListCard({ work, pairs, query, state }: PairListProps) {
  const { t, busy, run, alive, deleteButton } = work;
  const { showHidden, justHidden, setJustHidden } = state;
  const shown = useMemo(() => visiblePairs(pairs, query, showHidden), [pairs, query, showHidden]);
  const hiddenCount = pairs.filter((p) => p.is_archived).length;

  return (
    <section class="card pair-list" data-testid="pair-list">
      <div class="card-head">
        <h3>{t('assets.pairs')}</h3>
        {hiddenCount > 0 && (
          <label class="tick">
            <input
              type="checkbox"
              checked={showHidden}
              onChange={(e) => {
                const on = e.currentTarget.checked;
                state.setShowHidden(on);
                if (on) setJustHidden(null);
              }}
            />{' '}
            {t('assets.showArchivedPairs')} ({hiddenCount})
          </label>
        )}
      </div>
      {justHidden && !showHidden && (
        <p class="undo-line" data-testid="pair-hidden">
          {fillNamed(t('assets.pairHidden'), { pair: justHidden.label })}{' '}
          <button
            type="button"
            disabled={busy}
            onClick={() => {
              const { id } = justHidden;
              void run(() => archivePair(id, false)).then((ok) => {
                if (ok && alive.current) setJustHidden(null);
              });
            }}
          >
            {t('common.undo')}
          </button>
        </p>
      )}
      {shown.length === 0 ? (
        <p class="dim empty">{query.trim() !== '' ? t('assets.noMatch') : t('assets.noPairs')}</p>
      ) : (
        groupByQuote(shown).map((g) => (
          <div class="pair-group" key={g.quote} data-quote={g.quote}>
            <h4 class="clip" title={g.quote}>
              {g.quote}
            </h4>
            <div class="pills">
              {g.pairs.map((p) => (
                <span class={p.is_archived ? 'pill is-hidden' : 'pill'} key={p.id} data-pair={pairLabel(p)}>
                  <strong class="clip" title={pairLabel(p)}>
                    {pairLabel(p)}
                  </strong>
                  <span class="dim" title={p.uses > 0 ? t('assets.pairInUse') : undefined}>
                    {p.uses === 0 ? t('assets.unused') : fillNamed(t('assets.uses'), { n: p.uses })}
                  </span>
                  <button
                    type="button"
                    class="pill-button"
                    disabled={busy}
                    onClick={() => {
                      const hide = !p.is_archived;
                      void run(() => archivePair(p.id, hide)).then((ok) => {
                        if (!ok || !alive.current) return;
                        setJustHidden(hide ? { id: p.id, label: pairLabel(p) } : null);
                      });
                    }}
                  >
                    {p.is_archived ? t('assets.showPair') : t('assets.hidePair')}
                  </button>
                  {p.uses === 0 && deleteButton(`pair-${p.id}`, '×', '?', () => deletePair(p.id), undefined, 'pill-button pill-x')}
                </span>
              ))}
            </div>
          </div>
        ))
      )}
    </section>
  );
}
