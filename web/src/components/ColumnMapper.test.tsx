// @vitest-environment happy-dom
import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Mapping, Sniffed } from '../api';
import { en, translator } from '../i18n';
import { ColumnMapper, zoneLabel } from './ColumnMapper';

const t = translator('en');

afterEach(cleanup);

const mapping = (patch: Partial<Mapping> = {}): Mapping => ({
  kind: 'Trades',
  roles: ['Time', 'Pair', 'Gross', 'Ignore'],
  shapes: ['Plain', 'Plain', 'Plain', 'Plain'],
  time_format: { Pattern: '%Y-%m-%d %H:%M:%S' },
  offset_minutes: 0,
  ...patch,
});

const sniffed = (patch: Partial<Sniffed> = {}): Sniffed => ({
  recognised: null,
  headers: ['Date(UTC)', 'Market', 'Amount', '', 'Fee'],
  samples: [
    ['2024-01-05 10:00:00', 'ETHUSDT', '', 'x'],
    ['2024-01-06 11:00:00', 'ETHUSDT', '0.5'],
    ['2024-01-07 12:00:00', 'ETHBTC', '9'],
  ],
  guess: mapping(),
  notes: [],
  ...patch,
});

function mount(m: Mapping, s: Sniffed = sniffed()) {
  const onChange = vi.fn();
  const view = render(<ColumnMapper t={t} sniffed={s} mapping={m} onChange={onChange} />);
  const row = (i: number) => view.container.querySelector<HTMLTableRowElement>(`tr[data-column="${i}"]`)!;
  return { q: view.container, onChange, row };
}

describe('zoneLabel', () => {
  it.each([
    [330, 'UTC+5:30'],
    [-300, 'UTC-5'],
    [0, 'UTC+0'],
    [120, 'UTC+2'],
    [-210, 'UTC-3:30'],
    [-720, 'UTC-12'],
    [45, 'UTC+0:45'],
  ])('%i minutes read %s', (minutes, label) => {
    expect(zoneLabel(minutes)).toBe(label);
  });
});

describe('ColumnMapper', () => {
  it('shows each column by name or position, its first two samples, and dims what is ignored', () => {
    const s = mount(mapping());
    expect(s.row(0).querySelector('.mapper-header')!.textContent).toBe('Date(UTC)');
    expect(s.row(3).querySelector('.mapper-header')!.textContent).toBe('#4');
    // Empty cells and rows too short for the column are left out; the third sample row is not shown.
    expect(s.row(2).querySelector('.mapper-sample')!.textContent).toBe('0.5');
    expect(s.row(1).querySelector('.mapper-sample')!.textContent).toBe('ETHUSDT · ETHUSDT');
    expect(s.row(3).classList.contains('is-ignored')).toBe(true);
    // A column the mapping has no entry for reads as ignored.
    expect(s.row(4).querySelector<HTMLSelectElement>('[data-role-of="4"]')!.value).toBe('Ignore');
    expect(s.row(0).classList.contains('is-ignored')).toBe(false);
  });

  it('offers the roles of the kind in order, and a shape only for amounts', () => {
    const options = (q: Element) => [...q.querySelectorAll<HTMLOptionElement>('[data-role-of="0"] option')].map((o) => o.value);
    expect(options(mount(mapping()).q)).toEqual(['Ignore', 'Time', 'Pair', 'Base', 'Quote', 'Side', 'Price', 'Quantity', 'Gross', 'Fee', 'FeeAsset', 'ExternalId']);
    cleanup();
    expect(options(mount(mapping({ kind: 'Funding' })).q)).toEqual(['Ignore', 'Time', 'Pair', 'Asset', 'FlowType', 'Quantity']);
    cleanup();
    const s = mount(mapping());
    expect(s.row(2).querySelector('[data-shape-of="2"]')).not.toBeNull();
    expect(s.row(1).querySelector('[data-shape-of="1"]')).toBeNull();
    expect(s.row(1).textContent).toContain('—');
    expect([...s.q.querySelectorAll('[data-testid="mapper-zone"] option')].map((o) => o.textContent)).toEqual([
      'UTC-12', 'UTC-8', 'UTC-5', 'UTC-3', 'UTC+0', 'UTC+1', 'UTC+2', 'UTC+3', 'UTC+4', 'UTC+5:30', 'UTC+8', 'UTC+9', 'UTC+10',
    ]);
    expect(s.q.textContent).toContain(en['mapper.zoneWhy']);
  });

  it('reports every edit as a whole new mapping and changes nothing itself', () => {
    const m = mapping();
    const s = mount(m);
    fireEvent.change(s.q.querySelector('[data-role-of="2"]')!, { target: { value: 'Quantity' } });
    // A column past the end of the lists is filled up to its place.
    fireEvent.change(s.q.querySelector('[data-role-of="4"]')!, { target: { value: 'Fee' } });
    fireEvent.change(s.q.querySelector('[data-shape-of="2"]')!, { target: { value: 'NumberAndSymbol' } });
    fireEvent.click(s.q.querySelector('[data-kind="Positions"]')!);
    fireEvent.change(s.q.querySelector('[data-testid="mapper-zone"]')!, { target: { value: '330' } });
    expect(s.onChange.mock.calls.map(([next]) => next)).toEqual([
      { ...m, roles: ['Time', 'Pair', 'Quantity', 'Ignore'] },
      { ...m, roles: ['Time', 'Pair', 'Gross', 'Ignore', 'Fee'] },
      { ...m, shapes: ['Plain', 'Plain', 'NumberAndSymbol', 'Plain'] },
      // Roles the new kind does not offer stay.
      { ...m, kind: 'Positions' },
      { ...m, offset_minutes: 330 },
    ]);
    expect(m.roles).toEqual(['Time', 'Pair', 'Gross', 'Ignore']);
  });

  it('words the notes, a missing role by its label, and draws file texts as text', () => {
    const s = mount(
      mapping(),
      sniffed({
        headers: ['<b>Side</b>', 'Market'],
        notes: [
          { code: 'missing', values: ['asset'] },
          { code: 'notADirection', values: ['<b>Side</b>', 'Type'] },
        ],
      }),
    );
    const notes = [...s.q.querySelectorAll('[data-testid="mapper-notes"] li')].map((li) => li.textContent);
    expect(notes).toEqual(['No column was recognised as the coin.', '‘<b>Side</b>’ does not hold buys and sells, so ‘Type’ was taken as the side.']);
    expect(s.q.querySelector('b')).toBeNull();
    expect(s.row(0).querySelector('.mapper-header')!.textContent).toBe('<b>Side</b>');
    expect(s.q.querySelector('[aria-pressed="true"]')!.textContent).toBe('trades');
  });
});
