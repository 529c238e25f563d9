import type { JSX } from 'preact';
import { translateCode, type T } from '../i18n';
import './widgets.css';

/** The venue kinds the journal allows, in this order. */
export const VENUE_KINDS = ['CEX', 'DEX', 'WALLET', 'BANK', 'OTHER'] as const;
export type VenueKind = (typeof VENUE_KINDS)[number];

export function isVenueKind(kind: unknown): kind is VenueKind {
  return typeof kind === 'string' && (VENUE_KINDS as readonly string[]).includes(kind);
}

/** A kind as drawn: anything unknown (or missing) counts as OTHER. */
export function venueKindOf(kind: string | null | undefined): VenueKind {
  return isVenueKind(kind) ? kind : 'OTHER';
}

/** The translated label of a venue kind. */
export function venueKindLabel(kind: string | null | undefined, t: T): string {
  return translateCode(t, 'venue.', venueKindOf(kind));
}

// Line drawings on a 16-unit grid, stroked in the current colour.
const DRAWINGS: Record<VenueKind, JSX.Element> = {
  CEX: (
    <>
      <line x1="3.2" y1="12.5" x2="3.2" y2="8.2" />
      <line x1="8" y1="12.5" x2="8" y2="3.5" />
      <line x1="12.8" y1="12.5" x2="12.8" y2="6.4" />
    </>
  ),
  DEX: (
    <>
      <circle cx="8" cy="3.6" r="1.5" />
      <circle cx="3.6" cy="11.8" r="1.5" />
      <circle cx="12.4" cy="11.8" r="1.5" />
      <line x1="8" y1="4.4" x2="4" y2="11.2" />
      <line x1="8" y1="4.4" x2="12" y2="11.2" />
      <line x1="4" y1="11.2" x2="12" y2="11.2" />
    </>
  ),
  WALLET: (
    <>
      <circle cx="5.6" cy="5.6" r="2.6" />
      <line x1="7.5" y1="7.5" x2="13" y2="13" />
      <line x1="11.2" y1="11.2" x2="9.7" y2="12.7" />
    </>
  ),
  BANK: (
    <>
      <polyline points="2.4,6.2 8,3.2 13.6,6.2" />
      <line x1="4.4" y1="7.6" x2="4.4" y2="11.6" />
      <line x1="8" y1="7.6" x2="8" y2="11.6" />
      <line x1="11.6" y1="7.6" x2="11.6" y2="11.6" />
      <line x1="2.8" y1="12.8" x2="13.2" y2="12.8" />
    </>
  ),
  OTHER: (
    <>
      <circle cx="4" cy="8" r="1.05" fill="currentColor" stroke="none" />
      <circle cx="8" cy="8" r="1.05" fill="currentColor" stroke="none" />
      <circle cx="12" cy="8" r="1.05" fill="currentColor" stroke="none" />
    </>
  ),
};

export interface VenueIconProps {
  kind: string | null | undefined;
  t: T;
}

/** The mark before a venue's name: its kind, never a brand's logo. */
export function VenueIcon({ kind, t }: VenueIconProps) {
  const k = venueKindOf(kind);
  return (
    <span class="venue-icon" data-kind={k} title={venueKindLabel(k, t)} aria-hidden="true">
      <svg
        viewBox="0 0 16 16"
        width="12"
        height="12"
        fill="none"
        stroke="currentColor"
        stroke-width="1.6"
        stroke-linecap="round"
        stroke-linejoin="round"
      >
        {DRAWINGS[k]}
      </svg>
    </span>
  );
}
