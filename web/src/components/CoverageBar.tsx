// How much of a trade is matched by trade links, as a small bar on its row; the bar opens the row's matches.
import type { TradeCoverage } from '../api';
import { compare } from '../decimal';
import type { T } from '../i18n';
import './trade-panels.css';

export type CoverageLook = 'open' | 'part' | 'closed';

/** Open at 0 % or less, closed at 100 % or more, partly matched between. */
export function coverageLook(percent: string): CoverageLook {
  if ((compare(percent, '0') ?? 0) <= 0) return 'open';
  if ((compare(percent, '100') ?? 0) >= 0) return 'closed';
  return 'part';
}

export interface CoverageBarProps {
  t: T;
  /** Missing while the answer has not come. */
  coverage?: TradeCoverage;
  expanded: boolean;
  onToggle: () => void;
}

export function CoverageBar({ t, coverage, expanded, onToggle }: CoverageBarProps) {
  if (!coverage) return <span class="coverage-none">—</span>;
  const look = coverageLook(coverage.percent);
  const label = look === 'open' ? t('spot.open') : look === 'closed' ? t('spot.closed') : `${coverage.percent}%`;
  // The percent is decimal text already: it goes into the width as written, never through a float.
  const width = look === 'open' ? '0%' : look === 'closed' ? '100%' : `${coverage.percent}%`;
  return (
    <button
      type="button"
      class={`coverage-bar is-${look}`}
      aria-expanded={expanded}
      aria-label={`${label} — ${t('spot.matchedWith')}`}
      title={t(expanded ? 'spot.coverageHide' : 'spot.coverageShow')}
      onClick={onToggle}
    >
      <span class="coverage-track" aria-hidden="true">
        <span class="coverage-fill" style={{ width }} />
      </span>
      <span class="coverage-label">{label}</span>
      <span class="caret" aria-hidden="true">
        {expanded ? '▴' : '▾'}
      </span>
    </button>
  );
}
