// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AppSettings, Asset, Exchange, TradingPair } from '../api';
import { setTransport, type CommandMessage } from '../api-invoke';
import { translator } from '../i18n';
import { PairCombo } from './PairCombo';
import { PairField } from './PairField';
import { VenueCombo } from './VenueCombo';
import { NUDGE_MS, useDefaultVenue, useVenueNudge, VenueField, type VenueArea } from './VenueField';

const t = translator('en');

function asset(id: number, symbol: string, archived = false): Asset {
  return {
    id,
    uuid: `a-${id}`,
    symbol,
    name: null,
    kind: 'Crypto',
    is_stablecoin: false,
    pegged_to_id: null,
    precision: 8,
    coingecko_id: null,
    is_archived: archived,
    icon: null,
  };
}
const A = {
  BTC: asset(1, 'BTC'),
  ETH: asset(2, 'ETH'),
  SOL: asset(3, 'SOL'),
  USDT: asset(4, 'USDT'),
  USD: asset(5, 'USD'),
  EUR: asset(6, 'EUR'),
  OLD: asset(7, 'OLD', true),
};
function pair(id: number, base: Asset, quote: Asset): TradingPair {
  return { id, uuid: `p-${id}`, base, quote, is_archived: false, uses: 0 };
}
// In the core's order: most used first.
const PAIRS = [
  pair(10, A.BTC, A.USDT),
  pair(11, A.ETH, A.EUR),
  pair(12, A.SOL, A.USDT),
  pair(13, A.SOL, A.EUR),
  pair(14, A.ETH, A.USD),
  pair(15, A.SOL, A.BTC),
];
const VENUES: Exchange[] = [
  { id: 1, uuid: 'v1', name: 'Binance', kind: 'CEX', is_archived: false },
  { id: 2, uuid: 'v2', name: 'Ledger', kind: 'WALLET', is_archived: false },
  { id: 3, uuid: 'v3', name: 'Odd place', kind: 'MOON', is_archived: false },
];

/** A fake core: answers each command from the table and records every message. */
function fakeCore(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const sent: CommandMessage[] = [];
  setTransport(async (message) => {
    sent.push(message);
    const answer = answers[message.cmd];
    if (!answer) return { err: `Command ${message.cmd} not found` };
    try {
      return { ok: await answer(message.args) };
    } catch (failure) {
      return { err: failure };
    }
  });
  return sent;
}

afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
});

describe('PairCombo', () => {
  function Host(props: { allLabel?: string; pairs?: TradingPair[]; initial?: string }) {
    const [value, setValue] = useState(props.initial ?? '');
    return (
      <>
        <PairCombo t={t} pairs={props.pairs ?? PAIRS} value={value} onChange={setValue} allLabel={props.allLabel} />
        <output data-testid="value">{value}</output>
      </>
    );
  }
  const setup = (props: Parameters<typeof Host>[0] = {}) => {
    const r = render(<Host {...props} />);
    const button = r.container.querySelector('.combo-button') as HTMLButtonElement;
    const open = () => fireEvent.click(button);
    const search = () => r.getByRole('searchbox') as HTMLInputElement;
    const type = (text: string) => fireEvent.input(search(), { target: { value: text } });
    const options = () => r.queryAllByRole('option').map((o) => o.textContent);
    const groups = () => [...r.container.querySelectorAll('.combo-group-head')].map((g) => g.textContent);
    const value = () => r.getByTestId('value').textContent;
    return { ...r, button, open, search, type, options, groups, value };
  };

  it('starts with nothing chosen and the search focused on opening', () => {
    const c = setup();
    expect(c.button.textContent).toContain('Choose a pair');
    expect(c.button.classList.contains('is-placeholder')).toBe(true);
    c.open();
    expect(document.activeElement).toBe(c.search());
    expect(c.search().placeholder).toBe('Type to filter');
    expect(c.groups()).toEqual(['USDT', 'EUR', 'USD', 'BTC']);
    expect(c.options()).toEqual(['BTC/USDT', 'SOL/USDT', 'ETH/EUR', 'SOL/EUR', 'ETH/USD', 'SOL/BTC']);
  });

  it.each<[string, string[], string[]]>([
    ['sol', ['SOL/USDT', 'SOL/EUR', 'SOL/BTC'], ['USDT', 'EUR', 'BTC']],
    ['  SOL/us ', ['SOL/USDT'], ['USDT']],
    ['usd', ['BTC/USDT', 'SOL/USDT', 'ETH/USD'], ['USDT', 'USD']],
    ['btc', ['BTC/USDT', 'SOL/BTC'], ['USDT', 'BTC']],
  ])('typing %j finds the pairs on either side, grouped by quote', (text, pairs, groups) => {
    const c = setup();
    c.open();
    c.type(text);
    expect(c.options()).toEqual(pairs);
    expect(c.groups()).toEqual(groups);
  });

  it('Enter chooses the only match, and does nothing with several or none', () => {
    const c = setup();
    c.open();
    c.type('sol');
    fireEvent.keyDown(c.search(), { key: 'Enter' });
    expect(c.value()).toBe('');
    c.type('zzz');
    expect(c.getByText('No pair matches.')).toBeTruthy();
    fireEvent.keyDown(c.search(), { key: 'Enter' });
    expect(c.value()).toBe('');
    c.type('sol/eu');
    fireEvent.keyDown(c.search(), { key: 'Enter' });
    expect(c.value()).toBe('13');
    expect(c.queryByRole('searchbox')).toBeNull();
    expect(c.button.textContent).toContain('SOL/EUR');
  });

  it('reopens with an empty search and the full list; the choice stays', () => {
    const c = setup({ initial: '10' });
    c.open();
    c.type('eth');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(c.queryByRole('searchbox')).toBeNull();
    c.open();
    expect(c.search().value).toBe('');
    expect(c.options()).toHaveLength(PAIRS.length);
    expect(c.getByRole('option', { name: 'BTC/USDT' }).getAttribute('aria-selected')).toBe('true');
    fireEvent.pointerDown(document.body);
    expect(c.queryByRole('searchbox')).toBeNull();
    expect(c.value()).toBe('10');
  });

  it('as a filter offers its every-pair entry only while nothing is typed', () => {
    const c = setup({ allLabel: 'All pairs', initial: '12' });
    expect(c.button.textContent).toContain('SOL/USDT');
    c.open();
    expect(c.options()[0]).toBe('All pairs');
    c.type('s');
    expect(c.options()).not.toContain('All pairs');
    c.type(' ');
    expect(c.options()[0]).toBe('All pairs');
    fireEvent.click(c.getByRole('option', { name: 'All pairs' }));
    expect(c.value()).toBe('');
    expect(c.button.textContent).toContain('All pairs');
    expect(c.button.classList.contains('is-placeholder')).toBe(false);
  });

  it('an empty filter list shows only the no-match line; an unknown value shows as nothing chosen', () => {
    const c = setup({ allLabel: 'All pairs', pairs: [] });
    c.open();
    expect(c.getByText('No pair matches.')).toBeTruthy();
    expect(c.options()).toEqual([]);
    cleanup();
    expect(setup({ initial: '999' }).button.textContent).toContain('Choose a pair');
  });
});

describe('PairField', () => {
  function Host({ onError }: { onError: (e: unknown) => void }) {
    const [pairs, setPairs] = useState<TradingPair[]>(PAIRS.slice(0, 2));
    const [value, setValue] = useState('');
    const onCreated = async (id: string) => {
      // The host reloads its list first, then selects the pair.
      const fresh = [...PAIRS];
      setPairs(fresh);
      setValue(id);
    };
    return (
      <>
        <PairField t={t} pairs={pairs} assets={Object.values(A)} value={value} onChange={setValue} onCreated={onCreated} onError={onError} />
        <output data-testid="value">{value}</output>
      </>
    );
  }
  const setup = () => {
    const onError = vi.fn();
    const r = render(<Host onError={onError} />);
    const plus = r.getByRole('button', { name: 'New pair' });
    const base = () => r.getByLabelText('Base') as HTMLSelectElement;
    const quote = () => r.getByLabelText('Quote') as HTMLSelectElement;
    const add = () => r.getByRole('button', { name: 'Add' }) as HTMLButtonElement;
    const choose = (select: HTMLSelectElement, id: number) => fireEvent.change(select, { target: { value: String(id) } });
    return { ...r, onError, plus, base, quote, add, choose };
  };

  it('offers only live assets and refuses the same asset twice', () => {
    const f = setup();
    fireEvent.click(f.plus);
    expect(f.plus.getAttribute('aria-pressed')).toBe('true');
    const symbols = [...f.base().options].map((o) => o.textContent);
    expect(symbols).toEqual(['', 'BTC', 'ETH', 'SOL', 'USDT', 'USD', 'EUR']);
    expect(f.add().disabled).toBe(true);
    f.choose(f.base(), 3);
    f.choose(f.quote(), 3);
    expect(f.getByText('Base and quote must differ.')).toBeTruthy();
    expect(f.add().disabled).toBe(true);
    f.choose(f.quote(), 4);
    expect(f.queryByText('Base and quote must differ.')).toBeNull();
    expect(f.add().disabled).toBe(false);
  });

  it('makes the pair, closes the form and lets the host select it', async () => {
    const sent = fakeCore({ create_pair: () => 12 });
    const f = setup();
    fireEvent.click(f.plus);
    f.choose(f.base(), 3);
    f.choose(f.quote(), 4);
    fireEvent.click(f.add());
    await waitFor(() => expect(f.getByTestId('value').textContent).toBe('12'));
    expect(sent).toEqual([{ cmd: 'create_pair', args: { baseId: 3, quoteId: 4 } }]);
    expect(f.queryByLabelText('Base')).toBeNull();
    expect(f.container.querySelector('.combo-button')!.textContent).toContain('SOL/USDT');
    fireEvent.click(f.plus);
    expect(f.base().value).toBe('');
    expect(f.onError).not.toHaveBeenCalled();
  });

  it('on failure reports it and keeps the form with its choices', async () => {
    const failure = { args: [], kind: 'validation', message: 'validation error: base and quote must differ' };
    fakeCore({
      create_pair: () => {
        throw failure;
      },
    });
    const f = setup();
    fireEvent.click(f.plus);
    f.choose(f.base(), 1);
    f.choose(f.quote(), 6);
    fireEvent.click(f.add());
    await waitFor(() => expect(f.onError).toHaveBeenCalledWith(failure));
    expect(f.base().value).toBe('1');
    expect(f.quote().value).toBe('6');
    await waitFor(() => expect(f.add().disabled).toBe(false));
  });

  it('Cancel and the "+" both close the form and clear it', () => {
    const f = setup();
    fireEvent.click(f.plus);
    f.choose(f.base(), 1);
    fireEvent.click(f.getByRole('button', { name: 'Cancel' }));
    expect(f.queryByLabelText('Base')).toBeNull();
    fireEvent.click(f.plus);
    expect(f.base().value).toBe('');
    f.choose(f.base(), 2);
    fireEvent.click(f.plus);
    expect(f.queryByLabelText('Base')).toBeNull();
    fireEvent.click(f.plus);
    expect(f.base().value).toBe('');
  });
});

describe('VenueCombo', () => {
  it('lists the every-venue entry, then every venue with its kind mark, without a search box', () => {
    const onChange = vi.fn();
    const r = render(<VenueCombo t={t} venues={VENUES} value="" onChange={onChange} allLabel="All venues" />);
    const button = r.container.querySelector('.combo-button') as HTMLButtonElement;
    expect(button.textContent).toContain('All venues');
    fireEvent.click(button);
    expect(r.queryByRole('searchbox')).toBeNull();
    const options = r.getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['All venues', 'Binance', 'Ledger', 'Odd place']);
    expect(options[0]!.getAttribute('aria-selected')).toBe('true');
    expect(options.slice(1).map((o) => o.querySelector('.venue-icon')!.getAttribute('data-kind'))).toEqual([
      'CEX',
      'WALLET',
      'OTHER',
    ]);
    fireEvent.click(options[2]!);
    expect(onChange).toHaveBeenCalledWith('2');
    expect(r.queryByRole('listbox')).toBeNull();
  });
});

describe('default venue', () => {
  function settings(spot: number | null, futures: number | null = null): AppSettings {
    return {
      language: 'en',
      theme: 'light',
      backup_on_start: false,
      backup_after_entry: false,
      backup_keep: 5,
      refresh_on_start: false,
      update_check: null,
      price_sources: [],
      calc_steps: [],
      calc_solid: 0,
      calc_blur: 0,
      lock_after: 0,
      default_venue_spot: spot,
      default_venue_futures: futures,
      assets_tour_seen: false,
    };
  }

  function Form({ area = 'spot', editing = false, initial = '', onError }: { area?: VenueArea; editing?: boolean; initial?: string; onError: (e: unknown) => void }) {
    const [venue, setVenue] = useState(initial);
    const [pair, setPair] = useState('');
    const d = useDefaultVenue({ area, venue, setVenue, editing, onError });
    const nudged = useVenueNudge(pair, venue);
    return (
      <>
        <button type="button" onClick={() => setPair('10')}>
          pick pair
        </button>
        <VenueField
          t={t}
          label="Exchange"
          venues={VENUES}
          value={venue}
          onPick={d.pick}
          defaultId={d.defaultId}
          onDefault={(id) => void d.setDefault(id)}
          fromDefault={d.fromDefault}
          nudged={nudged}
        />
      </>
    );
  }
  const setup = (props: Omit<Parameters<typeof Form>[0], 'onError'> = {}) => {
    const onError = vi.fn();
    const r = render(<Form {...props} onError={onError} />);
    const select = () => r.getByLabelText('Exchange') as HTMLSelectElement;
    const hint = () => r.queryByText('Filled in as your default - check it is the right one.');
    return { ...r, onError, select, hint };
  };

  it('fills an empty box with the default and marks it until the field is touched', async () => {
    const sent = fakeCore({ app_settings: () => settings(2) });
    const f = setup();
    await waitFor(() => expect(f.select().value).toBe('2'));
    expect(sent.map((m) => m.cmd)).toEqual(['app_settings']);
    expect(f.select().classList.contains('is-from-default')).toBe(true);
    expect(f.hint()).not.toBeNull();
    const star = f.getByRole('button', { name: /Default/ });
    expect(star.textContent).toBe('★ Default');
    expect(star.title).toBe('Click so new entries no longer start here');
    // Picking the very same venue again is acting on the field.
    fireEvent.pointerDown(f.select());
    expect(f.hint()).toBeNull();
    expect(f.select().classList.contains('is-from-default')).toBe(false);
    expect(f.select().value).toBe('2');
  });

  it.each<[string, { editing?: boolean; initial?: string }, string]>([
    ['a venue already chosen', { initial: '1' }, '1'],
    ['the venue of a record being edited', { editing: true, initial: '3' }, '3'],
    ['an edited record without a venue', { editing: true }, ''],
  ])('never replaces %s, and never marks it', async (_, props, kept) => {
    fakeCore({ app_settings: () => settings(1) });
    const f = setup(props);
    await waitFor(() => expect(f.getAllByRole('option').length).toBe(4));
    await act(async () => {});
    expect(f.select().value).toBe(kept);
    expect(f.hint()).toBeNull();
  });

  it('uses the futures default on the futures form, and stays silent when the settings fail', async () => {
    fakeCore({ app_settings: () => settings(1, 3) });
    const f = setup({ area: 'futures' });
    await waitFor(() => expect(f.select().value).toBe('3'));
    cleanup();
    fakeCore({
      app_settings: () => {
        throw { args: [], kind: 'bad_password', message: 'database is locked or the password is wrong' };
      },
    });
    const g = setup();
    await act(async () => {});
    expect(g.select().value).toBe('');
    expect(g.onError).not.toHaveBeenCalled();
  });

  it('the star writes the default, and clearing it writes an empty value', async () => {
    const stored: Record<string, string> = {};
    const sent = fakeCore({
      app_settings: () => settings(stored['default_venue.spot'] ? 1 : null),
      set_app_setting: (args) => {
        stored[args.key as string] = args.value as string;
        return null;
      },
    });
    const f = setup();
    await act(async () => {});
    fireEvent.change(f.select(), { target: { value: '1' } });
    const make = f.getByRole('button', { name: /Make default/ });
    expect(make.textContent).toBe('☆ Make default');
    expect(make.title).toBe('New entries will start on this venue');
    fireEvent.click(make);
    await waitFor(() => expect(f.getByRole('button', { name: /Default/ }).getAttribute('aria-pressed')).toBe('true'));
    expect(f.hint()).toBeNull();
    fireEvent.click(f.getByRole('button', { name: /Default/ }));
    await waitFor(() => f.getByRole('button', { name: /Make default/ }));
    expect(sent.filter((m) => m.cmd === 'set_app_setting').map((m) => m.args)).toEqual([
      { key: 'default_venue.spot', value: '1' },
      { key: 'default_venue.spot', value: '' },
    ]);
    // The next new form starts empty.
    cleanup();
    const next = setup();
    await act(async () => {});
    expect(next.select().value).toBe('');
  });

  it('a refused star is reported and the default stays', async () => {
    const failure = { args: [], kind: 'database', message: 'disk I/O error' };
    fakeCore({
      app_settings: () => settings(2),
      set_app_setting: () => {
        throw failure;
      },
    });
    const f = setup();
    await waitFor(() => expect(f.select().value).toBe('2'));
    fireEvent.change(f.select(), { target: { value: '1' } });
    fireEvent.click(f.getByRole('button', { name: /Make default/ }));
    await waitFor(() => expect(f.onError).toHaveBeenCalledWith(failure));
    fireEvent.change(f.select(), { target: { value: '2' } });
    expect(f.getByRole('button', { name: /Default/ }).getAttribute('aria-pressed')).toBe('true');
  });

  it('an empty venue box glows for 1.8 s once a pair is chosen, and not when a venue is set', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fakeCore({ app_settings: () => settings(null) });
    const f = setup();
    await act(async () => {});
    expect(f.select().classList.contains('is-nudged')).toBe(false);
    fireEvent.click(f.getByRole('button', { name: 'pick pair' }));
    expect(f.select().classList.contains('is-nudged')).toBe(true);
    act(() => {
      vi.advanceTimersByTime(NUDGE_MS - 1);
    });
    expect(f.select().classList.contains('is-nudged')).toBe(true);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(f.select().classList.contains('is-nudged')).toBe(false);
    cleanup();

    const g = setup({ initial: '1' });
    await act(async () => {});
    fireEvent.click(g.getByRole('button', { name: 'pick pair' }));
    expect(g.select().classList.contains('is-nudged')).toBe(false);
  });
});
