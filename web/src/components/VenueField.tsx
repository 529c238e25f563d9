import { useCallback, useEffect, useId, useRef, useState } from 'preact/hooks';
import { appSettings, setAppSetting, type Exchange } from '../api';
import type { T } from '../i18n';
import './widgets.css';

export interface VenueFieldProps {
  t: T;
  label: string;
  venues: readonly Exchange[];
  /** The chosen venue's id as text, or empty. */
  value: string;
  /** A venue picked by hand (also the same one again). */
  onPick: (value: string) => void;
  defaultId: number | null;
  /** Makes the given venue the default, or clears the default with null. */
  onDefault: (id: number | null) => void;
  /** The venue on the form arrived as the default and nobody has touched the field since. */
  fromDefault: boolean;
  nudged?: boolean;
}

/** Keys that only move the focus through the form: passing through the box is not acting on it. */
const PASSING_KEYS = new Set(['Tab', 'Shift', 'Alt', 'Control', 'Meta']);

/** The venue of a new entry, with the star that makes it (or stops it being) the default. */
export function VenueField({ t, label, venues, value, onPick, defaultId, onDefault, fromDefault, nudged = false }: VenueFieldProps) {
  const id = useId();
  const chosen = value === '' ? undefined : venues.find((v) => String(v.id) === value);
  const isDefault = chosen !== undefined && defaultId !== null && chosen.id === defaultId;
  const marked = fromDefault && isDefault;

  const classes = ['venue-select'];
  if (marked) classes.push('is-from-default');
  if (nudged) classes.push('is-nudged');

  // Choosing the entry already shown fires no change, so touching the box counts as picking what it holds.
  const touch = (event: Event) => onPick((event.currentTarget as HTMLSelectElement).value);

  return (
    <div class="field venue-field">
      <label class="field-label" for={id}>
        {label}
      </label>
      <div class="venue-field-row">
        <select
          id={id}
          class={classes.join(' ')}
          value={chosen ? value : ''}
          onChange={(e) => onPick(e.currentTarget.value)}
          onPointerDown={touch}
          onKeyDown={(e) => {
            if (!PASSING_KEYS.has(e.key)) touch(e);
          }}
        >
          <option value="">—</option>
          {venues.map((v) => (
            <option key={v.id} value={String(v.id)}>
              {v.name}
            </option>
          ))}
        </select>
        {chosen &&
          (isDefault ? (
            <button
              type="button"
              class="link-button venue-star is-pressed"
              aria-pressed="true"
              title={t('venue.clearDefaultWhy')}
              onClick={() => onDefault(null)}
            >
              ★ {t('venue.isDefault')}
            </button>
          ) : (
            <button
              type="button"
              class="link-button venue-star"
              aria-pressed="false"
              title={t('venue.makeDefaultWhy')}
              onClick={() => onDefault(chosen.id)}
            >
              ☆ {t('venue.makeDefault')}
            </button>
          ))}
      </div>
      {marked && <p class="field-hint venue-hint">{t('venue.fromDefault')}</p>}
    </div>
  );
}

export type VenueArea = 'spot' | 'futures';

export interface DefaultVenueOptions {
  area: VenueArea;
  /** The form's venue box (id as text, or empty). */
  venue: string;
  setVenue: (value: string) => void;
  /** The form shows a recorded entry for editing: its venue is never replaced and never marked. */
  editing: boolean;
  onError: (failure: unknown) => void;
}

export interface DefaultVenue {
  defaultId: number | null;
  fromDefault: boolean;
  /** For `VenueField.onPick`. */
  pick: (value: string) => void;
  /** For `VenueField.onDefault`. */
  setDefault: (id: number | null) => Promise<void>;
}

/**
 * How an entry form uses its default venue: read the default once, fill an empty box with it, mark the venue
 * as coming from the default until the user acts on the field, and keep the star's choice in the settings.
 */
export function useDefaultVenue({ area, venue, setVenue, editing, onError }: DefaultVenueOptions): DefaultVenue {
  const [defaultId, setDefaultId] = useState<number | null>(null);
  const [pickedByHand, setPickedByHand] = useState(editing);
  // Only a venue the default really put in the box is marked as coming from it.
  const [filled, setFilled] = useState(false);
  const live = useRef({ venue, editing, setVenue, onError });
  live.current = { venue, editing, setVenue, onError };

  useEffect(() => {
    let wanted = true;
    appSettings().then(
      (settings) => {
        if (!wanted) return;
        const id = area === 'spot' ? settings.default_venue_spot : settings.default_venue_futures;
        setDefaultId(id);
        // A venue already chosen, or that of a record being edited, is never overwritten.
        const now = live.current;
        if (id !== null && now.venue === '' && !now.editing) {
          now.setVenue(String(id));
          setFilled(true);
        }
      },
      () => {
        // Without the settings the form simply has no default.
      },
    );
    return () => {
      wanted = false;
    };
  }, [area]);

  useEffect(() => {
    if (editing) setPickedByHand(true);
  }, [editing]);

  const pick = useCallback((value: string) => {
    setPickedByHand(true);
    live.current.setVenue(value);
  }, []);

  const setDefault = useCallback(
    async (id: number | null) => {
      try {
        await setAppSetting(`default_venue.${area}`, id === null ? '' : String(id));
        setDefaultId(id);
        setPickedByHand(true);
      } catch (failure) {
        live.current.onError(failure);
      }
    },
    [area],
  );

  return { defaultId, fromDefault: filled && !pickedByHand, pick, setDefault };
}

/** How long the venue box glows: two pulses of 0.9 s. */
export const NUDGE_MS = 1800;

/**
 * Draws the eye to an empty venue box: whenever the pair or the venue changes and the form then has a pair
 * but no venue, the box glows for NUDGE_MS. A trade may still be saved without a venue.
 */
export function useVenueNudge(pair: string, venue: string): boolean {
  const [nudged, setNudged] = useState(false);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return undefined;
    }
    if (pair === '' || venue !== '') {
      setNudged(false);
      return undefined;
    }
    setNudged(true);
    const timer = window.setTimeout(() => setNudged(false), NUDGE_MS);
    return () => window.clearTimeout(timer);
  }, [pair, venue]);
  return nudged;
}
