// The recovery code as the user must see it once: big, grouped, copyable as a whole and printable on a sheet
// of its own. Shared by the first-run screen and the password pane of Settings.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { fill, type T } from '../i18n';

/**
 * A typed-back group read the way the core reads a code: case and separators do not matter, and the letters
 * that look like digits (I, L, O) count as those digits.
 */
export function normalizeGroup(text: string): string {
  return text
    .toUpperCase()
    .replace(/[^0-9A-Z]/g, '')
    .replace(/[IL]/g, '1')
    .replace(/O/g, '0');
}

/** The six groups of a code, without its prefix. */
export function recoveryGroups(code: string): string[] {
  return code.split('-').slice(1);
}

export interface RecoveryKeyPanelProps {
  t: T;
  code: string;
  children?: ComponentChildren;
}

export function RecoveryKeyPanel({ t, code, children }: RecoveryKeyPanelProps) {
  const [copied, setCopied] = useState(false);
  const [prefix, ...groups] = code.split('-');

  const copy = () => {
    const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
    if (!clipboard) return;
    // A failed copy stays quiet: the code is on screen to be written down.
    clipboard.writeText(code).then(
      () => setCopied(true),
      () => {},
    );
  };

  return (
    <div class="recovery-panel">
      <div class="note framed">
        <strong>{t('app.recoveryTitle')}</strong>
        <p>{t('app.recoveryBody')}</p>
      </div>
      <div class="recovery-sheet print-sheet" data-testid="recovery-sheet">
        <p class="print-only">{t('app.recoverySheet')}</p>
        {/* The group numbers come from the style sheet, so a hand selection copies the code and nothing else.
            Each part travels with the hyphen after it and never splits: a narrow window wraps the code between
            groups, with every number above its own group and a hyphen ending the line, never starting one. */}
        <div class="recovery-code" data-testid="recovery-code">
          <span class="recovery-part recovery-prefix">{prefix}-</span>
          {groups.map((g, i) => (
            <span key={i} class="recovery-part">
              <span class="recovery-group" data-group={String(i + 1)}>
                {g}
              </span>
              {i < groups.length - 1 ? '-' : ''}
            </span>
          ))}
        </div>
      </div>
      <p class="dim">{t('app.recoveryWhole')}</p>
      <div class="row">
        <button type="button" onClick={copy}>
          {t('app.recoveryCopy')}
        </button>
        <button type="button" onClick={() => window.print()}>
          {t('app.recoveryPrint')}
        </button>
      </div>
      {copied && <p class="ok-line">{t('app.recoveryCopied')}</p>}
      {children}
    </div>
  );
}

export interface GroupCheckProps {
  t: T;
  id: string;
  /** Zero-based index of the group the user must type back. */
  askGroup: number;
  value: string;
  onInput: (value: string) => void;
  wrong: boolean;
}

// The one group typed back to show the code was written down; the create screen and the
// settings' new recovery code ask it the same way.
export function GroupCheck({ t, id, askGroup, value, onInput, wrong }: GroupCheckProps) {
  return (
    <>
      <label for={id}>{fill(t('app.recoveryCheck'), askGroup + 1)}</label>
      <input
        id={id}
        class="mono group-box"
        type="text"
        maxLength={5}
        autoComplete="off"
        spellcheck={false}
        autoCapitalize="off"
        value={value}
        onInput={(e) => onInput(e.currentTarget.value)}
      />
      {wrong && <p class="warn-line">{fill(t('app.recoveryCheckWrong'), askGroup + 1)}</p>}
    </>
  );
}

// Which of the six groups the user is asked to type back.
export function randomGroupIndex(): number {
  const c = typeof crypto === 'undefined' ? undefined : crypto;
  if (c?.getRandomValues) {
    const b = new Uint8Array(1);
    // Rejection keeps the six groups equally likely.
    do c.getRandomValues(b);
    while (b[0]! >= 252);
    return b[0]! % 6;
  }
  return Math.floor(Math.random() * 6);
}
