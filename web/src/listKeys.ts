// The keys of the page's list-like groups: a menu, a list of options, a tab bar. Arrows step through the group's
// items (round from the last to the first), Home and End go to its ends; a list that opens from a button opens
// from the keyboard into its items and closes back onto the button. Every such group takes its keys from here.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

/** Which arrows step through a group: up and down in a list, left and right along a bar, all four in rows that wrap. */
export type ListAxis = 'vertical' | 'horizontal' | 'both';

/**
 * The item a key moves to among `count` items from the one at `at` (-1 when none of them has the focus), or null
 * when the key moves nothing in the group.
 */
export function listStep(key: string, at: number, count: number, axis: ListAxis): number | null {
  if (count === 0) return null;
  const forth = (axis !== 'horizontal' && key === 'ArrowDown') || (axis !== 'vertical' && key === 'ArrowRight');
  const back = (axis !== 'horizontal' && key === 'ArrowUp') || (axis !== 'vertical' && key === 'ArrowLeft');
  if (forth) return at < 0 ? 0 : (at + 1) % count;
  if (back) return at < 0 ? count - 1 : (at - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}

/** The group's items that take the focus, in order: its elements with `role`, disabled ones left out. */
export function listItems(group: Element, role: string): HTMLElement[] {
  return [...group.querySelectorAll<HTMLElement>(`[role="${role}"]`)].filter((el) => !(el as HTMLButtonElement).disabled);
}

/**
 * The key handler of a group whose items have `role`: arrows, Home and End put the focus on the item they name.
 * Keys with a modifier are left alone, so Ctrl with a digit still changes the tab from inside a group.
 */
export function listKeys(role: string, axis: ListAxis) {
  return (e: KeyboardEvent) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const items = listItems(e.currentTarget as Element, role);
    const next = listStep(e.key, items.indexOf(document.activeElement as HTMLElement), items.length, axis);
    if (next === null) return;
    e.preventDefault();
    items[next]!.focus();
  };
}

/** Where the keyboard goes as a list opens from its button: its first item, its last, or the chosen one. */
type Entry = 'first' | 'last' | 'chosen';

/** The item a list opened from the keyboard gives the focus to. */
function entryItem(list: Element | null, role: string, wanted: Entry): HTMLElement | undefined {
  const items = list ? listItems(list, role) : [];
  if (wanted === 'last') return items[items.length - 1];
  if (wanted === 'chosen') return items.find((i) => i.getAttribute('aria-selected') === 'true') ?? items[0];
  return items[0];
}

export interface PopupListKeys {
  /** The button's press: opens or closes the list; pressed from the keyboard, it opens into the list. */
  onButtonClick: (e: MouseEvent) => void;
  /** The button's keys: Down and Up open the list into its first or last item. */
  onButtonKey: (e: KeyboardEvent) => void;
  /** The open list's keys. */
  onListKey: (e: KeyboardEvent) => void;
}

/**
 * The keys of a list that opens from a button (a menu, a list of options). Enter or Space on the button (a press
 * with no pointer behind it) and Down open the list with the focus on its first item, or on the chosen one in a list
 * of options; Up opens it on its last. In the list, arrows, Home and End move, Enter and Space press the item (it
 * is a button), and Tab closes the list as the focus moves on. Escape and a press outside are `useDismiss`'s.
 */
export function usePopupList(
  open: boolean,
  setOpen: (open: boolean) => void,
  list: RefObject<HTMLElement | null>,
  role: string,
): PopupListKeys {
  const entry = useRef<Entry | null>(null);
  // Before the list is painted: a key pressed right after the opening one already finds the focus in the list.
  useLayoutEffect(() => {
    const wanted = entry.current;
    entry.current = null;
    if (open && wanted !== null) entryItem(list.current, role, wanted)?.focus();
  }, [open]);
  const first: Entry = role === 'option' ? 'chosen' : 'first';
  const enter = (into: Entry) => {
    // An open list is entered as it stands; a closed one opens, and is entered once it is drawn.
    if (open) {
      entryItem(list.current, role, into)?.focus();
      return;
    }
    entry.current = into;
    setOpen(true);
  };
  const moves = listKeys(role, 'vertical');
  return {
    onButtonClick: (e) => {
      if (open) setOpen(false);
      else if (e.detail === 0) enter(first);
      else setOpen(true);
    },
    onButtonKey: (e) => {
      if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      e.preventDefault();
      enter(e.key === 'ArrowUp' ? 'last' : first);
    },
    onListKey: (e) => {
      if (e.key === 'Tab') {
        setOpen(false);
        return;
      }
      moves(e);
    },
  };
}
