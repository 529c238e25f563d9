// @vitest-environment happy-dom
// The keys of the lists that open from a button, the tools menu, the language menu and the venue filter alike: each row presses
// keys in turn from the button and reads where the keyboard is and whether the list is open.
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LanguagePicker } from './components/LanguagePicker';
import { ToolsMenu } from './components/ToolsMenu';
import { VenueCombo } from './components/VenueCombo';
import { LOCALE_NAMES, translator } from './i18n';
import { listStep } from './listKeys';

afterEach(cleanup);

describe('a step in a group', () => {
  it.each([
    ['ArrowDown', 0, 'vertical', 1],
    ['ArrowDown', 2, 'vertical', 0],
    ['ArrowUp', 0, 'vertical', 2],
    ['ArrowDown', -1, 'vertical', 0],
    ['ArrowUp', -1, 'vertical', 2],
    ['ArrowRight', 1, 'vertical', null],
    ['ArrowRight', 2, 'horizontal', 0],
    ['ArrowLeft', 0, 'horizontal', 2],
    ['ArrowDown', 1, 'horizontal', null],
    ['ArrowDown', 1, 'both', 2],
    ['ArrowLeft', 1, 'both', 0],
    ['Home', 2, 'vertical', 0],
    ['End', 0, 'horizontal', 2],
    ['a', 0, 'vertical', null],
  ] as const)('%s from %d in a %s group of three: %s', (key, at, axis, wanted) => {
    expect(listStep(key, at, 3, axis)).toBe(wanted);
  });

  it('moves nothing in an empty group', () => {
    expect(listStep('Home', -1, 0, 'vertical')).toBeNull();
  });
});

type Press = string | 'click';

interface Row {
  what: string;
  presses: Press[];
  focus: string;
  open: boolean;
}

const TOOLS = ['Calculator', 'Notes', 'Export'];
const MENUS = {
  tools: {
    mount: (onPick: (what: string) => void) => (
      <ToolsMenu label="Tools" items={TOOLS.map((label) => ({ key: label, label, action: () => onPick(label) }))} />
    ),
    role: 'menuitem',
    // The tools menu starts at its first item, the language menu at the chosen language.
    entered: 'Calculator',
    last: 'Export',
    second: 'Notes',
  },
  language: {
    mount: (onPick: (what: string) => void) => <LanguagePicker label="Language" value="hr" onChange={onPick} />,
    role: 'option',
    entered: LOCALE_NAMES.hr,
    last: LOCALE_NAMES.bs,
    second: LOCALE_NAMES.sr,
  },
  venue: {
    mount: (onPick: (what: string) => void) => (
      <VenueCombo
        t={translator('en')}
        venues={[
          { id: 1, uuid: 'v1', name: 'Binance', kind: 'CEX', is_archived: false },
          { id: 2, uuid: 'v2', name: 'Ledger', kind: 'WALLET', is_archived: false },
        ]}
        value="1"
        onChange={onPick}
        allLabel="All venues"
      />
    ),
    role: 'option',
    entered: 'Binance',
    last: 'Ledger',
    second: 'Ledger',
  },
};

function rows(m: (typeof MENUS)[keyof typeof MENUS], first: string): Row[] {
  return [
    { what: 'Enter on the button opens into the list', presses: ['Enter'], focus: m.entered, open: true },
    { what: 'Down on the button opens into the list', presses: ['ArrowDown'], focus: m.entered, open: true },
    { what: 'Up on the button opens on the last item', presses: ['ArrowUp'], focus: m.last, open: true },
    { what: 'Down moves to the next item', presses: ['Enter', 'ArrowDown'], focus: m.second, open: true },
    { what: 'Down from the last item goes round to the first', presses: ['ArrowUp', 'ArrowDown'], focus: first, open: true },
    { what: 'End and Home go to the ends', presses: ['Enter', 'End', 'Home'], focus: first, open: true },
    { what: 'Escape closes onto the button', presses: ['Enter', 'ArrowDown', 'Escape'], focus: 'button', open: false },
    { what: 'Tab closes the list', presses: ['Enter', 'Tab'], focus: 'any', open: false },
    { what: 'a pointer press opens and leaves the keyboard on the button', presses: ['click'], focus: 'button', open: true },
  ];
}

describe.each(Object.entries(MENUS))('the %s menu', (_, menu) => {
  const first = menu === MENUS.tools ? 'Calculator' : menu === MENUS.venue ? 'All venues' : LOCALE_NAMES.en;
  it.each(rows(menu, first))('$what', async ({ presses, focus, open }) => {
    const onPick = vi.fn();
    const view = render(menu.mount(onPick));
    const button = view.container.querySelector<HTMLButtonElement>('.menu-button, .combo-button')!;
    button.focus();
    for (const p of presses) {
      const at = (document.activeElement as HTMLElement) ?? document.body;
      await act(async () => {
        if (p === 'click') fireEvent.click(at, { detail: 1 });
        // A button pressed from the keyboard is clicked with no pointer behind it.
        else if (p === 'Enter' && at === button) fireEvent.click(at, { detail: 0 });
        else fireEvent.keyDown(at, { key: p });
      });
    }
    const list = view.container.querySelector(`[role="${menu.role === 'option' ? 'listbox' : 'menu'}"]`);
    expect(list !== null).toBe(open);
    if (focus === 'button') expect(document.activeElement).toBe(button);
    else if (focus !== 'any') expect(document.activeElement?.getAttribute('role')).toBe(menu.role);
    if (focus !== 'button' && focus !== 'any') expect(document.activeElement?.textContent).toBe(focus);
    expect(onPick).not.toHaveBeenCalled();
  });

  it('Enter on an item chooses it and gives the keyboard back to the button', async () => {
    const onPick = vi.fn();
    const view = render(menu.mount(onPick));
    const button = view.container.querySelector<HTMLButtonElement>('.menu-button, .combo-button')!;
    button.focus();
    await act(async () => {
      fireEvent.click(button, { detail: 0 });
    });
    await act(async () => {
      fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    });
    const item = document.activeElement as HTMLButtonElement;
    await act(async () => {
      fireEvent.click(item, { detail: 0 });
    });
    expect(onPick).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(button);
    expect(view.container.querySelector('[role="menu"], [role="listbox"]')).toBeNull();
  });
});
