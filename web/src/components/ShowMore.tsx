// Long tables drawn a page at a time: a whale's journal has hundreds of coins, and drawing every row of every
// table at once holds the window for longer than a reader waits. The first page is drawn; the rest wait for
// "Show more", which says how many are still hidden.
import { useState } from 'preact/hooks';
import { fill, type T } from '../i18n';

/** Rows drawn at first and added by each press of "Show more". */
export const TABLE_PAGE = 100;

/** How many rows of a table to draw, and the press that draws a page more. */
export function usePage(page = TABLE_PAGE): [number, () => void] {
  const [shown, setShown] = useState(page);
  return [shown, () => setShown((n) => n + page)];
}

export interface ShowMoreProps {
  t: T;
  /** Rows there are, and rows drawn now. */
  total: number;
  shown: number;
  onMore: () => void;
  testId?: string;
}

/** The press under a paged table; nothing when every row is drawn. */
export function ShowMore({ t, total, shown, onMore, testId }: ShowMoreProps) {
  if (total <= shown) return null;
  return (
    <button type="button" class="more" data-testid={testId} onClick={onMore}>
      {fill(t('common.showMore'), total - shown)}
    </button>
  );
}
