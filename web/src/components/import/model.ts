// The import panel's rules, apart from the screen: which kind a freshly chosen file starts as, how many records
// the write button promises, when it may be pressed, and how the outcome reads.
import type { BalanceAfter, FileKind, ImportOutcome, ImportPreview, Mapping, Sniffed } from '../../api';
import { fillNamed, type T, type TranslationKey } from '../../i18n';

/**
 * The mapping a chosen file starts with: its guess, except that the host's kind takes over when nothing in the
 * file argued for a kind (not recognised, guessed as trades, no notes).
 */
export function startingMapping(sniffed: Sniffed, startKind: FileKind | null): Mapping {
  const guess = sniffed.guess;
  const open = sniffed.recognised === null && guess.kind === 'Trades' && sniffed.notes.length === 0;
  return open && startKind !== null ? { ...guess, kind: startKind } : guess;
}

/** The switches of a shown preview. */
export interface Switches {
  agreed: boolean;
  acceptTyped: boolean;
  skipTyped: boolean;
}

/** Typed twins left out of the write while the user keeps them out. */
export function leavingOut(preview: ImportPreview, switches: Switches): number {
  return switches.skipTyped ? preview.typed_twins : 0;
}

/**
 * How many records the write puts in: the ready rows less the twins left out, plus the rows that clash with a
 * movement typed by hand once the user says they are separate (the commit writes those too).
 */
export function willWrite(preview: ImportPreview, switches: Switches): number {
  const accepted = switches.acceptTyped ? preview.typed_clashes.length : 0;
  return preview.ready - leavingOut(preview, switches) + accepted;
}

export function shownBalances(preview: ImportPreview, switches: Switches): BalanceAfter[] {
  return switches.skipTyped ? preview.balances_after_skipping : preview.balances_after;
}

/** The coins the write would create under the switches as they stand: the ones the user agrees to. */
export function shownNewAssets(preview: ImportPreview, switches: Switches): string[] {
  if (switches.skipTyped) return preview.new_assets_skipping;
  if (switches.acceptTyped) return preview.new_assets_accepting;
  return preview.new_assets;
}

export const isMovementKind = (kind: FileKind) => kind === 'Deposits' || kind === 'Withdrawals';

/** A movement is recorded at a venue: without one the write waits. */
export const needsVenue = (kind: FileKind, venue: string) => isMovementKind(kind) && venue === '';

/** Trades and positions may go in without a venue, with a warning. */
export const venuelessTrades = (kind: FileKind, venue: string) => (kind === 'Trades' || kind === 'Positions') && venue === '';

export interface WriteState {
  preview: ImportPreview | null;
  switches: Switches;
  kind: FileKind;
  venue: string;
  busy: boolean;
}

export function canWrite({ preview, switches, kind, venue, busy }: WriteState): boolean {
  if (preview === null || busy || needsVenue(kind, venue)) return false;
  if (shownNewAssets(preview, switches).length > 0 && !switches.agreed) return false;
  return willWrite(preview, switches) > 0;
}

/** The write button's words, by kind, with the count filled in. */
export function writeLabel(t: T, kind: FileKind, count: number, venue: string): string {
  let key: TranslationKey;
  switch (kind) {
    case 'Trades':
      key = venue === '' ? 'import.writeNoVenue' : 'import.write';
      break;
    case 'Positions':
      key = 'import.writePositions';
      break;
    case 'Funding':
      key = 'import.writeFunding';
      break;
    default:
      key = 'import.writeMovements';
  }
  return fillNamed(t(key), { n: count });
}

/** What was imported, by kind. */
export function doneText(t: T, kind: FileKind, outcome: ImportOutcome): string {
  const key: TranslationKey =
    kind === 'Trades'
      ? 'import.done'
      : kind === 'Positions'
        ? 'import.donePositions'
        : kind === 'Funding'
          ? 'import.doneFunding'
          : 'import.doneMovements';
  return fillNamed(t(key), { n: outcome.imported, d: outcome.duplicates });
}

/** The last component of a path, whichever separator it uses. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}
