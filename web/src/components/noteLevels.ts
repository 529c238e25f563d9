// What the three note components share: the levels in their order, each level's catalogue text, and the list
// of notes that reach beyond the panel, fetched once per screen.
import { useEffect, useRef, useState } from 'preact/hooks';
import * as api from '../api';
import type { T, TranslationKey } from '../i18n';

export { IMPORTANCE } from '../api';

/** The levels that show outside the panel: in the hints, and (the first) in the toolbar. */
export const REACHING: readonly api.Importance[] = ['VeryImportant', 'Important'];

export function levelRank(level: api.Importance): number {
  const i = api.IMPORTANCE.indexOf(level);
  return i < 0 ? api.IMPORTANCE.length : i;
}

export function levelKey(level: api.Importance): TranslationKey {
  return `notes.level.${level}`;
}

export function levelName(t: T, level: api.Importance): string {
  return t(levelKey(level));
}

/** Stable: notes on one level keep the order they came in. */
export function byLevel(notes: readonly api.Note[]): api.Note[] {
  return [...notes].sort((a, b) => levelRank(a.importance) - levelRank(b.importance));
}

/**
 * The notes at the levels that reach beyond the panel, loaded when the screen appears and whenever `revision`
 * changes. An answer overtaken by a newer request is dropped. The latest `onError` is kept aside, so a caller
 * that passes a new callback on every render does not start a request each time.
 */
export function useReachingNotes(revision: number, onError: (failure: unknown) => void): api.Note[] {
  const [notes, setNotes] = useState<api.Note[]>([]);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;
  const latest = useRef(0);
  useEffect(() => {
    const request = ++latest.current;
    api.listNotes().then(
      (all) => {
        if (request !== latest.current) return;
        setNotes((Array.isArray(all) ? all : []).filter((n) => REACHING.includes(n.importance)));
      },
      (e) => {
        if (request === latest.current) onErrorRef.current(e);
      },
    );
    return () => {
      // Leaving the screen: whatever is still on its way belongs to no one.
      if (request === latest.current) latest.current++;
    };
  }, [revision]);
  return notes;
}
