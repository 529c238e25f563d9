// The toolbar's standing mark for the notes marked very important. It cannot be waved away: it goes when the
// level is lowered or the note is thrown away.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import * as api from '../api';
import { formatTimestamp } from '../format';
import type { T } from '../i18n';
import { useDismiss } from './useDismiss';
import './notes.css';

export interface NoteAlertProps {
  t: T;
  /** The note revision: the mark reads the notes again whenever it changes. */
  revision: number;
  onError: (failure: unknown) => void;
}

export function NoteAlert({ t, revision, onError }: NoteAlertProps) {
  const [urgent, setUrgent] = useState<api.Note[]>([]);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, root, close);

  useEffect(() => {
    let current = true;
    api.listNotes().then(
      (all) => {
        if (current) setUrgent((Array.isArray(all) ? all : []).filter((n) => n.importance === 'VeryImportant'));
      },
      (e) => {
        if (current) onErrorRef.current(e);
      },
    );
    return () => {
      current = false;
    };
  }, [revision]);

  if (urgent.length === 0) return null;

  return (
    <div class="note-alert" ref={root}>
      <button
        type="button"
        class="note-alert-button"
        title={t('alert.what')}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span class="note-dot" aria-hidden="true" />
        {t('alert.label')} <span class="note-count">{urgent.length}</span>
      </button>
      {open && (
        <div class="note-alert-panel" role="dialog" aria-label={t('alert.label')}>
          {urgent.map((n) => (
            <div key={n.id} class="note-alert-item">
              <div class="note-alert-head">
                <strong class="note-subject">{n.subject}</strong>
                <span class="dim">{formatTimestamp(n.updated_at)}</span>
              </div>
              <p class="note-body">{n.body}</p>
            </div>
          ))}
          <p class="hint-line">{t('alert.how')}</p>
        </div>
      )}
    </div>
  );
}
