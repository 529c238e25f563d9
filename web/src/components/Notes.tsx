// The notes panel: the user's own words about one coin or one market, one note per subject, with a level that
// decides where else the note shows. Notes are counted in no figure, so writing one reloads no records.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import * as api from '../api';
import { Backdrop } from './Backdrop';
import { useDraggable } from '../drag';
import { formatTimestamp } from '../format';
import { fillNamed, type T } from '../i18n';
import { IMPORTANCE, levelName } from './noteLevels';
import { PairField } from './PairField';
import { TwoPress } from './TwoPress';
import './notes.css';

type Side = 'coin' | 'market';

export interface NotesProps {
  t: T;
  pairs: readonly api.TradingPair[];
  assets: readonly api.Asset[];
  /** Reload the pair list after a pair was made inside the panel; awaited before the new pair is chosen. */
  onPairsChanged: () => void | Promise<void>;
  /** A note was written or thrown away. */
  onChanged: () => void;
  onError: (failure: unknown) => void;
  onClose: () => void;
}

/** The note about a subject: by asset for a coin, by pair for a market; none when nothing is chosen. */
export function noteAbout(notes: readonly api.Note[] | null, side: Side, selection: string): api.Note | null {
  if (!notes || selection === '') return null;
  return (
    notes.find((n) =>
      side === 'coin'
        ? n.pair_id === null && n.asset_id !== null && String(n.asset_id) === selection
        : n.asset_id === null && n.pair_id !== null && String(n.pair_id) === selection,
    ) ?? null
  );
}

/** The notes whose subject or body holds the query (trimmed, any case); an empty query keeps them all. */
export function searchNotes(notes: readonly api.Note[], query: string): api.Note[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...notes];
  return notes.filter((n) => n.subject.toLowerCase().includes(q) || n.body.toLowerCase().includes(q));
}

/** With more notes than this, a search box narrows the list. */
export const SEARCH_FROM = 4;

export function Notes({ t, pairs, assets, onPairsChanged, onChanged, onError, onClose }: NotesProps) {
  const [notes, setNotes] = useState<api.Note[] | null>(null);
  const [side, setSide] = useState<Side>('coin');
  const [assetSel, setAssetSel] = useState('');
  const [pairSel, setPairSel] = useState('');
  const [body, setBody] = useState('');
  const [level, setLevel] = useState<api.Importance>('Normal');
  const [saved, setSaved] = useState(false);
  const [busy, setBusy] = useState(false);
  const [armed, setArmed] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const drag = useDraggable<HTMLDivElement>();
  const mounted = useRef(true);
  // What async answers need to see as it is when they arrive, not as it was when they were asked for.
  const live = useRef({ side, assetSel, pairSel, body });
  live.current = { side, assetSel, pairSel, body };
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  const selection = side === 'coin' ? assetSel : pairSel;
  const chosen = selection !== '';
  const existing = noteAbout(notes, side, selection);

  const load = async () => {
    let list: api.Note[];
    try {
      list = await api.listNotes();
    } catch (e) {
      if (mounted.current) onError(e);
      return;
    }
    if (!mounted.current) return;
    list = Array.isArray(list) ? list : [];
    setNotes(list);
    // A subject chosen before the list arrived gets its note, unless the user has started writing.
    const now = live.current;
    const sel = now.side === 'coin' ? now.assetSel : now.pairSel;
    if (sel !== '' && now.body === '') {
      const found = noteAbout(list, now.side, sel);
      if (found) {
        setBody(found.body);
        setLevel(found.importance);
      }
    }
  };

  useEffect(() => {
    mounted.current = true;
    void load();
    return () => {
      mounted.current = false;
    };
  }, []);
  // Attached before the panel is painted: it takes the focus at once, so an Escape pressed before the next frame
  // must already close it.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onCloseRef.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  /** A new subject brings its own note, or an empty page at level Normal. */
  const applySubject = (nextSide: Side, nextSel: string) => {
    const found = noteAbout(notes, nextSide, nextSel);
    setBody(found ? found.body : '');
    setLevel(found ? found.importance : 'Normal');
    setSaved(false);
    setArmed(null);
  };

  const chooseSide = (nextSide: Side) => {
    if (nextSide === side) return;
    setSide(nextSide);
    applySubject(nextSide, nextSide === 'coin' ? assetSel : pairSel);
  };

  const chooseAsset = (value: string) => {
    setAssetSel(value);
    applySubject('coin', value);
  };

  const choosePair = (value: string) => {
    setPairSel(value);
    applySubject('market', value);
  };

  const openNote = (n: api.Note) => {
    if (n.asset_id !== null) {
      setSide('coin');
      setAssetSel(String(n.asset_id));
    } else if (n.pair_id !== null) {
      setSide('market');
      setPairSel(String(n.pair_id));
    }
    setBody(n.body);
    setLevel(n.importance);
    setSaved(false);
    setArmed(null);
  };

  const leave = () => {
    setAssetSel('');
    setPairSel('');
    setBody('');
    setLevel('Normal');
    setSaved(false);
    setArmed(null);
  };

  /** Runs one write with the panel busy; failures go to the banner and leave the text as typed. */
  const write = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      if (mounted.current) onError(e);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const subjectIds = (): [number | null, number | null] | null => {
    if (side === 'coin') {
      const id = existing?.asset_id ?? assets.find((a) => String(a.id) === assetSel)?.id;
      return id === undefined || id === null ? null : [id, null];
    }
    const id = existing?.pair_id ?? pairs.find((p) => String(p.id) === pairSel)?.id;
    return id === undefined || id === null ? null : [null, id];
  };

  const canSave = chosen && body.trim() !== '' && !busy;
  const saveNote = () =>
    write(async () => {
      const ids = subjectIds();
      if (!canSave || ids === null) return;
      await api.saveNote(ids[0], ids[1], body, level);
      await load();
      onChanged();
      if (mounted.current) setSaved(true);
    });

  const pressDelete = (key: string, note: api.Note) => {
    if (armed !== key) {
      setArmed(key);
      return;
    }
    setArmed(null);
    void write(async () => {
      await api.deleteNote(note.id);
      const shown = noteAbout(notes, live.current.side, live.current.side === 'coin' ? live.current.assetSel : live.current.pairSel);
      if (mounted.current && shown?.id === note.id) {
        setBody('');
        setLevel('Normal');
      }
      await load();
      onChanged();
    });
  };

  const tickDone = (note: api.Note) =>
    write(async () => {
      await api.saveNote(note.asset_id, note.pair_id, note.body, 'Normal');
      if (mounted.current && existing?.id === note.id) setLevel('Normal');
      await load();
      onChanged();
    });

  const disarm = (key: string) => () => setArmed((a) => (a === key ? null : a));

  const coinChoices = [...assets]
    .filter((a) => !a.is_archived || String(a.id) === assetSel)
    .sort((a, b) => (a.symbol < b.symbol ? -1 : a.symbol > b.symbol ? 1 : 0));
  const assetMissing = assetSel !== '' && !coinChoices.some((a) => String(a.id) === assetSel);

  const todos = (notes ?? []).filter((n) => n.importance === 'Todo');
  const all = notes ?? [];
  const listed = all.length >= SEARCH_FROM ? searchNotes(all, search) : all;

  return (
    <Backdrop class="notes-backdrop" onClose={onClose}>
      <div
        class="notes-panel detail"
        role="dialog"
        aria-label={t('notes.title')}
        ref={drag.ref}
        style={drag.style}
      >
        <div class={`notes-head ${drag.handleProps.class}`} onPointerDown={drag.handleProps.onPointerDown} title={t('tools.drag')}>
          <span class="grab-bar" aria-hidden="true" />
          <h2>{t('notes.title')}</h2>
          <button type="button" class="strip-close" aria-label={t('common.close')} title={t('common.close')} onClick={onClose}>
            ×
          </button>
        </div>
        <p class="hint-line">{t('notes.lead')}</p>

        <div class="notes-form">
          <div class="row" role="group" aria-label={t('notes.about')}>
            <span class="setting-label">{t('notes.about')}</span>
            <button type="button" class={side === 'coin' ? 'seg is-on' : 'seg'} aria-pressed={side === 'coin'} onClick={() => chooseSide('coin')}>
              {t('notes.aboutCoin')}
            </button>
            <button
              type="button"
              class={side === 'market' ? 'seg is-on' : 'seg'}
              aria-pressed={side === 'market'}
              onClick={() => chooseSide('market')}
            >
              {t('notes.aboutMarket')}
            </button>
          </div>

          {side === 'coin' ? (
            <label class="field-stack">
              <span class="setting-label">{t('notes.coin')}</span>
              <select value={assetSel} disabled={busy} onChange={(e) => chooseAsset(e.currentTarget.value)}>
                <option value="">{t('notes.choose')}</option>
                {assetMissing && existing && <option value={assetSel}>{existing.subject}</option>}
                {coinChoices.map((a) => (
                  <option key={a.id} value={String(a.id)}>
                    {a.symbol}
                  </option>
                ))}
              </select>
            </label>
          ) : (
            <div class="field-stack">
              <span class="setting-label">{t('notes.market')}</span>
              <PairField
                t={t}
                pairs={pairs}
                assets={assets}
                value={pairSel}
                onChange={choosePair}
                onCreated={async (id) => {
                  await onPairsChanged();
                  if (!mounted.current) return;
                  setSide('market');
                  choosePair(id);
                }}
                onError={onError}
                busy={busy}
              />
            </div>
          )}

          <div class="field-stack">
            <span class="setting-label">{t('notes.importance')}</span>
            <div class="row level-buttons">
              {IMPORTANCE.map((lvl) => (
                <button
                  key={lvl}
                  type="button"
                  class={`level-button level-${lvl}${level === lvl ? ' is-on' : ''}`}
                  aria-pressed={level === lvl}
                  disabled={!chosen}
                  onClick={() => {
                    setLevel(lvl);
                    setSaved(false);
                  }}
                >
                  {level === lvl && '✓ '}
                  {levelName(t, lvl)}
                </button>
              ))}
            </div>
          </div>

          <label class="field-stack notes-body">
            <span class="setting-label">{t('notes.body')}</span>
            <textarea
              rows={8}
              disabled={!chosen}
              placeholder={chosen ? t('notes.placeholder') : t('notes.chooseFirst')}
              value={body}
              onInput={(e) => {
                setBody(e.currentTarget.value);
                setSaved(false);
              }}
            />
          </label>

          <div class="row">
            <button type="button" class="primary" disabled={!canSave} onClick={() => void saveNote()}>
              {t('notes.save')}
            </button>
            {existing && (
              <TwoPress
                armed={armed === 'form'}
                label={t('notes.delete')}
                armedLabel={t('common.confirmDelete')}
                class="danger"
                disabled={busy}
                onPress={() => pressDelete('form', existing)}
                onDisarm={disarm('form')}
              />
            )}
            {chosen && (
              <button type="button" onClick={leave}>
                {t('notes.leave')}
              </button>
            )}
            {existing && (
              <span class="dim">
                {t('notes.changed')} {formatTimestamp(existing.updated_at)}
              </span>
            )}
            {saved && <span class="ok-inline">{t('notes.saved')}</span>}
          </div>
        </div>

        {todos.length > 0 && (
          <div class="notes-todo" data-testid="notes-todo">
            <h3>
              {t('notes.todo')} <span class="note-count">{todos.length}</span>
            </h3>
            {todos.map((n) => (
              <div class="todo-row" key={n.id}>
                <label class="check-row">
                  <input
                    type="checkbox"
                    checked={false}
                    disabled={busy}
                    aria-label={fillNamed(t('notes.done'), { s: n.subject })}
                    onChange={() => void tickDone(n)}
                  />
                  <span aria-hidden="true">{t('notes.doneShort')}</span>
                </label>
                <button type="button" class="link todo-open" onClick={() => openNote(n)}>
                  <strong>{n.subject}</strong> <span class="note-body">{n.body}</span>
                </button>
              </div>
            ))}
            <p class="hint-line">{t('notes.todoHint')}</p>
          </div>
        )}

        <div class="notes-written">
          <h3>{t('notes.written')}</h3>
          {all.length >= SEARCH_FROM && (
            <input
              type="search"
              class="notes-search"
              aria-label={t('notes.search')}
              placeholder={t('notes.search')}
              value={search}
              onInput={(e) => setSearch(e.currentTarget.value)}
            />
          )}
          {notes !== null && all.length === 0 && <p class="dim">{t('notes.none')}</p>}
          {all.length > 0 && listed.length === 0 && <p class="dim">{t('notes.noneFound')}</p>}
          <div class="note-pills">
            {listed.map((n) => {
              const key = `pill:${n.id}`;
              const deleteLabel = fillNamed(t('notes.deleteOne'), { s: n.subject });
              return (
                <span key={n.id} class={`note-pill level-${n.importance}${existing?.id === n.id ? ' is-current' : ''}`} data-note={n.id}>
                  <button type="button" class="pill-open" title={n.body} aria-current={existing?.id === n.id} onClick={() => openNote(n)}>
                    {n.subject}
                    {n.importance !== 'Normal' && <span class="note-level"> {levelName(t, n.importance)}</span>}
                  </button>
                  <TwoPress
                    armed={armed === key}
                    label="×"
                    armedLabel={t('common.confirmDelete')}
                    name={deleteLabel}
                    keepRoom={false}
                    class="pill-delete"
                    title={deleteLabel}
                    disabled={busy}
                    onPress={() => pressDelete(key, n)}
                    onDisarm={disarm(key)}
                  />
                </span>
              );
            })}
          </div>
        </div>
      </div>
    </Backdrop>
  );
}
