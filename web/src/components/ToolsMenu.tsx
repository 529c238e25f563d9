import { useCallback, useRef, useState } from 'preact/hooks';
import type { T } from '../i18n';
import { usePopupList } from '../listKeys';
import { useDismiss } from './useDismiss';
import './widgets.css';

export interface ToolItem {
  key: string;
  label: string;
  action: () => void;
}

export interface ToolsMenuProps {
  label: string;
  items: readonly ToolItem[];
}

/** A small menu of tools that record nothing. */
export function ToolsMenu({ label, items }: ToolsMenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, root, close, button);
  const keys = usePopupList(open, setOpen, list, 'menuitem');

  return (
    <div class="menu tools-menu" ref={root}>
      <button ref={button} type="button" class="menu-button" aria-haspopup="menu" aria-expanded={open} onClick={keys.onButtonClick} onKeyDown={keys.onButtonKey}>
        <span>{label}</span>
        <span class="caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div ref={list} class="menu-list" role="menu" aria-label={label} onKeyDown={keys.onListKey}>
          {items.map((item) => (
            <button
              key={item.key}
              type="button"
              role="menuitem"
              tabIndex={-1}
              class="menu-item"
              onClick={() => {
                setOpen(false);
                // The menu's button holds the focus while the tool is open, so closing the tool brings it back here.
                button.current?.focus();
                item.action();
              }}
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

/** The two tools beside the spot and futures entry forms. */
export function entryFormTools(t: T, open: { calc: () => void; notes: () => void }): ToolItem[] {
  return [
    { key: 'calc', label: t('calc.title'), action: open.calc },
    { key: 'notes', label: t('notes.title'), action: open.notes },
  ];
}
