// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bounds, DAYS30_MS } from '../period';
import { clampOffset, KEEP_VISIBLE, useDraggable } from '../drag';
import { LOCALE_NAMES, translator } from '../i18n';
import { Amount, formatAmount } from './Amount';
import { AssetIcon } from './AssetIcon';
import { LanguagePicker } from './LanguagePicker';
import { PinToggle, usePinned } from './PinToggle';
import { entryFormTools, ToolsMenu } from './ToolsMenu';
import { isVenueKind, VenueIcon, venueKindLabel } from './VenueIcon';

// Signs and dates must not follow the machine's locale.
vi.mock('../locale', () => ({ defaultLocale: () => 'en-GB' }));

const t = translator('en');
const NNBSP = '\u202F';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('Amount', () => {
  it.each<[string, string, Parameters<typeof formatAmount>[1], string, boolean, string]>([
    ['padded money', '1234.5', { minDecimals: 2 }, `1${NNBSP}234.50`, false, `1${NNBSP}234.50`],
    ['padding adds the point', '7', { minDecimals: 2 }, '7.00', false, '7'],
    ['a tiny figure keeps three significant digits', '0.000000006291', { maxDecimals: 4 }, '0.00000000629', true, '0.000000006291'],
    ['a signed figure with its suffix', '-20.82', { suffix: 'USD' }, '-20.82 USD', false, '-20.82 USD'],
    ['rounded half away from zero', '-1.123456785', {}, '-1.12345679', true, '-1.123456785'],
    ['scaled, pad ignored', '1234567890', { scaled: true, minDecimals: 4 }, `1.23${NNBSP}B`, true, `1${NNBSP}234${NNBSP}567${NNBSP}890`],
    ['not a decimal: as it stands', 'n/a', { minDecimals: 2, suffix: 'EUR' }, 'n/a EUR', false, 'n/a EUR'],
  ])('%s', (_, value, options, text, rounded, full) => {
    const shown = formatAmount(value, options);
    expect(shown.text).toBe(text);
    expect(shown.rounded).toBe(rounded);
    if (rounded) expect(shown.full).toBe(full);
  });

  it('marks a rounded figure and puts the full value with the suffix in its tooltip', () => {
    const { container } = render(<Amount value="1234567890" scaled suffix="USD" />);
    const span = container.querySelector('span')!;
    expect(span.classList.contains('is-rounded')).toBe(true);
    expect(span.title).toBe(`1${NNBSP}234${NNBSP}567${NNBSP}890 USD`);
    expect(span.textContent).toBe(`1.23${NNBSP}B USD`);
  });

  it('draws an exact figure plainly', () => {
    const { container } = render(<Amount value="1234.5" minDecimals={2} />);
    const span = container.querySelector('span')!;
    expect(span.classList.contains('is-rounded')).toBe(false);
    expect(span.hasAttribute('title')).toBe(false);
  });
});

describe('AssetIcon', () => {
  const logo = 'data:image/png;base64,iVBORw0KGgo=';
  it.each<[string, { symbol: string; icon?: string | null; fiat?: boolean }, string]>([
    ['a logo wins, even for fiat', { symbol: 'EUR', icon: logo, fiat: true }, 'img'],
    ['fiat without a logo shows its sign', { symbol: 'EUR', fiat: true }, 'sign'],
    ['a crypto ticker spelling a currency code gets no sign', { symbol: 'EUR' }, 'empty'],
    ['fiat the locale has no sign for', { symbol: 'XYZ', fiat: true }, 'empty'],
    ['an icon that is not inline image data is not loaded', { symbol: 'BTC', icon: 'https://example.com/b.png' }, 'empty'],
  ])('%s', (_, props, drawn) => {
    const { container } = render(<AssetIcon {...props} />);
    const mark = container.firstElementChild as HTMLElement;
    expect(mark.getAttribute('aria-hidden')).toBe('true');
    if (drawn === 'img') {
      expect(mark.tagName).toBe('IMG');
      expect(mark.getAttribute('src')).toBe(logo);
    } else if (drawn === 'sign') {
      expect(mark.textContent).toBe('€');
      expect(mark.dataset.len).toBe('1');
      expect(mark.title).toBe('EUR');
    } else {
      expect(mark.classList.contains('is-empty')).toBe(true);
      expect(mark.textContent).toBe('');
      expect(mark.title).toBe(props.symbol);
    }
  });
});

describe('VenueIcon', () => {
  it.each<[string | null | undefined, string, string]>([
    ['CEX', 'CEX', 'Exchange'],
    ['WALLET', 'WALLET', 'Wallet'],
    ['cex', 'OTHER', 'Other'],
    ['SPACESHIP', 'OTHER', 'Other'],
    [null, 'OTHER', 'Other'],
    [undefined, 'OTHER', 'Other'],
  ])('%s is drawn as %s', (kind, drawn, label) => {
    const { container } = render(<VenueIcon kind={kind} t={t} />);
    const mark = container.firstElementChild as HTMLElement;
    expect(mark.dataset.kind).toBe(drawn);
    expect(mark.title).toBe(label);
    expect(mark.getAttribute('aria-hidden')).toBe('true');
    expect(venueKindLabel(kind, t)).toBe(label);
    expect(isVenueKind(kind)).toBe(drawn === kind);
  });
});

describe('menus', () => {
  it('language menu: lists languages with names, closes on Escape and on an outside press without a change', () => {
    const onChange = vi.fn();
    const { getByRole, queryByRole } = render(<LanguagePicker value="en" onChange={onChange} label="Language" />);
    const button = getByRole('button', { name: 'Language' });
    expect(button.textContent).toContain(LOCALE_NAMES.en);

    fireEvent.click(button);
    expect(getByRole('option', { name: LOCALE_NAMES.en }).getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(queryByRole('listbox')).toBeNull();

    fireEvent.click(button);
    fireEvent.pointerDown(getByRole('listbox'));
    expect(queryByRole('listbox')).not.toBeNull();
    fireEvent.pointerDown(document.body);
    expect(queryByRole('listbox')).toBeNull();
    expect(onChange).not.toHaveBeenCalled();

    fireEvent.click(button);
    fireEvent.click(getByRole('option', { name: LOCALE_NAMES.en }));
    expect(onChange).toHaveBeenCalledWith('en');
    expect(queryByRole('listbox')).toBeNull();
  });

  it('tools menu: closes before the chosen tool runs', () => {
    const seen: boolean[] = [];
    const calc = vi.fn(() => seen.push(document.querySelector('[role="menu"]') !== null));
    const notes = vi.fn();
    const { getByRole, queryByRole } = render(
      <ToolsMenu label={t('tools.menu')} items={entryFormTools(t, { calc, notes })} />,
    );
    fireEvent.click(getByRole('button', { name: /Tools/ }));
    expect(getByRole('menuitem', { name: 'Notes' })).toBeTruthy();
    fireEvent.click(getByRole('menuitem', { name: 'Percentage calculator' }));
    expect(calc).toHaveBeenCalledTimes(1);
    expect(queryByRole('menu')).toBeNull();
    expect(notes).not.toHaveBeenCalled();

    fireEvent.click(getByRole('button', { name: /Tools/ }));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(queryByRole('menu')).toBeNull();
  });
});

describe('freeze flag', () => {
  function Host({ storageKey }: { storageKey: string }) {
    const [pinned, setPinned] = usePinned(storageKey);
    return <PinToggle t={t} checked={pinned} onChange={setPinned} />;
  }
  const box = (r: ReturnType<typeof render>) => r.getByRole('checkbox') as HTMLInputElement;

  it.each<[string | null, boolean]>([
    ['1', true],
    ['0', false],
    ['true', false],
    [null, false],
  ])('stored %j starts %s', (stored, checked) => {
    if (stored !== null) localStorage.setItem('trevla.charts.pinned', stored);
    expect(box(render(<Host storageKey="trevla.charts.pinned" />)).checked).toBe(checked);
  });

  it('writes "1" and "0" and labels itself', () => {
    const r = render(<Host storageKey="trevla.value.pinned" />);
    expect(r.getByText('Freeze')).toBeTruthy();
    expect(r.container.querySelector('label')!.title).toBe('Keeps this panel on screen while the rest scrolls.');
    fireEvent.click(box(r));
    expect(localStorage.getItem('trevla.value.pinned')).toBe('1');
    fireEvent.click(box(r));
    expect(localStorage.getItem('trevla.value.pinned')).toBe('0');
  });

  it('reads false when storage cannot be read, and keeps the flag when it cannot be written', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('blocked');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('blocked');
    });
    const r = render(<Host storageKey="trevla.charts.pinned" />);
    expect(box(r).checked).toBe(false);
    fireEvent.click(box(r));
    expect(box(r).checked).toBe(true);
  });
});

describe('period bounds', () => {
  // The zone is pinned for the test run (Europe/Zagreb).
  const now = new Date(2024, 2, 15, 10, 0).getTime();
  it.each<[Parameters<typeof bounds>[0], number | null]>([
    ['month', new Date(2024, 2, 1, 0, 0).getTime()],
    ['year', new Date(2024, 0, 1, 0, 0).getTime()],
    ['days30', now - DAYS30_MS],
    ['all', null],
    ['custom', null],
  ])('%s', (period, from) => {
    expect(bounds(period, now)).toEqual({ from, to: null });
  });

  it('month starts at local midnight across a daylight-saving change', () => {
    const april = new Date(2024, 3, 2, 12, 0).getTime();
    expect(new Date(bounds('month', april).from!).getHours()).toBe(0);
    expect(bounds('days30', 5_000_000_000).from).toBe(5_000_000_000 - 2_592_000_000);
  });
});

describe('dragging', () => {
  const view = { width: 1000, height: 800 };
  const box = { left: 100, top: 50, width: 300, height: 200 };
  it.each<[string, { x: number; y: number }, { x: number; y: number }]>([
    ['inside the window: as wanted', { x: 50, y: 40 }, { x: 50, y: 40 }],
    ['far right: 80 px stay inside', { x: 5000, y: 0 }, { x: 1000 - 100 - KEEP_VISIBLE, y: 0 }],
    ['far left: 80 px stay inside', { x: -5000, y: 0 }, { x: KEEP_VISIBLE - 100 - 300, y: 0 }],
    ['upward: the top stops at the window top', { x: 0, y: -500 }, { x: 0, y: -50 }],
    ['downward: 80 px stay inside', { x: 0, y: 5000 }, { x: 0, y: 800 - 50 - KEEP_VISIBLE }],
  ])('%s', (_, want, placed) => {
    expect(clampOffset(want, { x: 0, y: 0 }, box, view)).toEqual(placed);
  });

  it('measures from the natural place of a panel already moved', () => {
    // Drawn at left 300 after a move of 200: its natural left is 100.
    const moved = { ...box, left: 300 };
    expect(clampOffset({ x: 5000, y: 0 }, { x: 200, y: 0 }, moved, view).x).toBe(1000 - 100 - KEEP_VISIBLE);
  });

  it('places a panel without a box unclamped', () => {
    expect(clampOffset({ x: 9999, y: -9999 }, { x: 0, y: 0 }, null, view)).toEqual({ x: 9999, y: -9999 });
    expect(clampOffset({ x: 9999, y: 1 }, { x: 0, y: 0 }, { left: 0, top: 0, width: 0, height: 0 }, view).x).toBe(9999);
  });

  function Panel({ onClose }: { onClose: () => void }) {
    const drag = useDraggable<HTMLDivElement>();
    return (
      <div ref={drag.ref} style={drag.style} data-testid="panel">
        <header {...drag.handleProps} data-testid="head">
          Notes
          <button type="button" onClick={onClose}>
            ×
          </button>
        </header>
      </div>
    );
  }

  function mount() {
    vi.stubGlobal('innerWidth', 1000);
    vi.stubGlobal('innerHeight', 800);
    const onClose = vi.fn();
    const r = render(<Panel onClose={onClose} />);
    const panel = r.getByTestId('panel');
    // Where the panel is drawn follows its translation, as in a real layout.
    vi.spyOn(panel, 'getBoundingClientRect').mockImplementation(() => {
      const m = /translate\((-?[\d.]+)px, (-?[\d.]+)px\)/.exec(panel.style.transform);
      const [dx, dy] = m ? [Number(m[1]), Number(m[2])] : [0, 0];
      return { left: 100 + dx, top: 50 + dy, width: 300, height: 200, right: 0, bottom: 0, x: 0, y: 0, toJSON() {} } as DOMRect;
    });
    return { ...r, panel, onClose };
  }

  it('follows the pointer over the window, clamps, and ends on release', () => {
    const { panel, getByTestId } = mount();
    const head = getByTestId('head');
    expect(panel.style.transform).toBe('');
    fireEvent.pointerDown(head, { button: 0, clientX: 200, clientY: 60 });
    expect(head.classList.contains('is-dragging')).toBe(true);
    fireEvent.pointerMove(window, { clientX: 260, clientY: 100 });
    expect(panel.style.transform).toBe('translate(60px, 40px)');
    fireEvent.pointerMove(window, { clientX: 9000, clientY: -900 });
    expect(panel.style.transform).toBe(`translate(${1000 - 100 - KEEP_VISIBLE}px, -50px)`);
    fireEvent.pointerUp(window);
    expect(head.classList.contains('is-dragging')).toBe(false);
    fireEvent.pointerMove(window, { clientX: 0, clientY: 0 });
    expect(panel.style.transform).toBe(`translate(${1000 - 100 - KEEP_VISIBLE}px, -50px)`);
  });

  it('brings a parked panel back when the window narrows', () => {
    const { panel, getByTestId } = mount();
    fireEvent.pointerDown(getByTestId('head'), { button: 0, clientX: 0, clientY: 0 });
    fireEvent.pointerMove(window, { clientX: 820, clientY: 0 });
    fireEvent.pointerUp(window);
    expect(panel.style.transform).toBe('translate(820px, 0px)');
    vi.stubGlobal('innerWidth', 600);
    act(() => {
      window.dispatchEvent(new Event('resize'));
    });
    expect(panel.style.transform).toBe(`translate(${600 - 100 - KEEP_VISIBLE}px, 0px)`);
  });

  it('never starts a drag from the close button', () => {
    const { panel, getByRole, onClose } = mount();
    const close = getByRole('button');
    fireEvent.pointerDown(close, { button: 0, clientX: 390, clientY: 60 });
    fireEvent.pointerMove(window, { clientX: 500, clientY: 300 });
    fireEvent.click(close);
    expect(panel.style.transform).toBe('');
    expect(onClose).toHaveBeenCalled();
  });
});
