// The user's important notes beside a pair or an asset, so that what they wanted to remember is in view while
// they record something about it.
import type * as api from '../api';
import type { T } from '../i18n';
import { byLevel, levelName } from './noteLevels';
import './notes.css';

export { useReachingNotes } from './noteLevels';

export interface NoteHintProps {
  t: T;
  /** From `useReachingNotes`: the notes that reach beyond the panel. */
  notes: readonly api.Note[];
  /** The pair being worked on; its own notes come first, then its base's, then its quote's. */
  pair?: api.TradingPair | null;
  /** A single asset, when there is no pair. */
  assetId?: number | null;
  /** One line of tags, for a table cell. */
  compact?: boolean;
}

/** The notes a hint shows, in the order it shows them. */
export function hintNotes(
  notes: readonly api.Note[],
  pair: api.TradingPair | null | undefined,
  assetId: number | null | undefined,
): api.Note[] {
  if (pair) {
    return [
      ...byLevel(notes.filter((n) => n.pair_id === pair.id)),
      ...byLevel(notes.filter((n) => n.asset_id !== null && n.asset_id === pair.base.id)),
      ...byLevel(notes.filter((n) => n.asset_id !== null && n.asset_id === pair.quote.id)),
    ];
  }
  if (assetId !== null && assetId !== undefined) return byLevel(notes.filter((n) => n.asset_id === assetId));
  return [];
}

export function NoteHint({ t, notes, pair, assetId, compact = false }: NoteHintProps) {
  const shown = hintNotes(notes, pair, assetId);
  if (shown.length === 0) return null;
  if (compact) {
    return (
      <span class="note-hint is-compact">
        {shown.map((n) => (
          <span
            key={n.id}
            class={`note-tag level-${n.importance}`}
            data-level={n.importance}
            title={`${levelName(t, n.importance)} — ${n.body}`}
          >
            {n.body}
          </span>
        ))}
      </span>
    );
  }
  return (
    <div class="note-hint">
      {shown.map((n) => (
        <div key={n.id} class={`note-hint-item level-${n.importance}`} data-level={n.importance}>
          <span class="note-subject">{n.subject}</span>
          <span class="note-level">{levelName(t, n.importance)}</span>
          <span class="note-body">{n.body}</span>
        </div>
      ))}
    </div>
  );
}
