import { useCallback, useState } from 'preact/hooks';
import type { T } from '../i18n';
import './widgets.css';

function readFlag(key: string): boolean {
  try {
    return window.localStorage.getItem(key) === '1';
  } catch {
    return false; // site data blocked: never frozen
  }
}

/**
 * A panel's remembered "frozen" flag: true only when local storage holds "1" under `key`. Read once when the
 * host appears; a write that fails keeps the flag for this run of the page.
 */
export function usePinned(key: string): [boolean, (pinned: boolean) => void] {
  const [pinned, setPinned] = useState(() => readFlag(key));
  const set = useCallback(
    (next: boolean) => {
      setPinned(next);
      try {
        window.localStorage.setItem(key, next ? '1' : '0');
      } catch {
        // kept for this run only
      }
    },
    [key],
  );
  return [pinned, set];
}

export interface PinToggleProps {
  t: T;
  checked: boolean;
  onChange: (checked: boolean) => void;
  /** The host's own explanation; the general one otherwise. */
  title?: string;
}

/** The check box that freezes a panel in place while the rest scrolls. */
export function PinToggle({ t, checked, onChange, title }: PinToggleProps) {
  return (
    <label class="pin-toggle" title={title ?? t('panel.freezeWhy')}>
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.currentTarget.checked)} />
      <span>{t('panel.freeze')}</span>
    </label>
  );
}
