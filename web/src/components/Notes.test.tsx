// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from '../api';
import { en, translator } from '../i18n';
import { deferred, installDefaults, mocked } from '../testing/fakeApi';
import { NoteAlert } from './NoteAlert';
import { hintNotes, NoteHint, useReachingNotes } from './NoteHint';
import { Notes, searchNotes } from './Notes';

vi.mock('../api', async (importOriginal) => {
  const { mockFactory } = await import('../testing/fakeApi');
  return mockFactory(await importOriginal());
});

const t = translator('en');

function asset(id: number, symbol: string, archived = false): api.Asset {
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
const ADA = asset(1, 'ADA');
const USDT = asset(2, 'USDT');
const BTC = asset(3, 'BTC');
const OLD = asset(4, 'OLD', true);
const ASSETS = [USDT, BTC, ADA, OLD];
const ADA_USDT: api.TradingPair = { id: 10, uuid: 'p-10', base: ADA, quote: USDT, is_archived: false, uses: 0 };
const PAIRS = [ADA_USDT];

let nextId = 100;
function note(
  importance: api.Importance,
  about: { asset?: api.Asset; pair?: api.TradingPair },
  body: string,
  updated_at = 1_700_000_000_000,
): api.Note {
  const subject = about.pair ? `${about.pair.base.symbol}/${about.pair.quote.symbol}` : about.asset!.symbol;
  return {
    id: nextId++,
    importance,
    asset_id: about.asset?.id ?? null,
    pair_id: about.pair?.id ?? null,
    subject,
    body,
    created_at: updated_at,
    updated_at,
  };
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

function panel(overrides: Partial<Parameters<typeof Notes>[0]> = {}) {
  const props = {
    t,
    pairs: PAIRS,
    assets: ASSETS,
    onPairsChanged: vi.fn(),
    onChanged: vi.fn(),
    onError: vi.fn(),
    onClose: vi.fn(),
    ...overrides,
  };
  const view = render(<Notes {...props} />);
  return { ...view, props };
}

const coinSelect = () => screen.getByRole('combobox', { name: en['notes.coin'] }) as HTMLSelectElement;
const bodyBox = () => screen.getByRole('textbox', { name: en['notes.body'] }) as HTMLTextAreaElement;
const levelOn = () =>
  screen
    .getAllByRole('button', { pressed: true })
    .map((b) => b.textContent)
    .filter((text) => text!.startsWith('✓'));
const btn = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

beforeEach(() => {
  installDefaults(api);
});

afterEach(() => {
  cleanup();
});

describe('notes panel', () => {
  it('offers live coins by symbol and keeps the form shut until a subject is chosen', async () => {
    panel();
    await settle();
    expect([...coinSelect().options].map((o) => o.textContent)).toEqual([en['notes.choose'], 'ADA', 'BTC', 'USDT']);
    expect(bodyBox().disabled).toBe(true);
    expect(bodyBox().placeholder).toBe(en['notes.chooseFirst']);
    expect(btn(`✓ ${en['notes.level.Normal']}`).disabled).toBe(true);
    expect(btn(en['notes.save']).disabled).toBe(true);
    expect(screen.queryByRole('button', { name: en['notes.leave'] })).toBeNull();
    expect(screen.getByText(en['notes.none'])).toBeTruthy();
  });

  it('a chosen coin brings its note; saving sends the text as typed and keeps it on screen', async () => {
    const ada = note('Important', { asset: ADA }, 'watch the unlock');
    mocked(api, 'listNotes').mockResolvedValue([ada]);
    const { props } = panel();
    await settle();
    fireEvent.change(coinSelect(), { target: { value: '1' } });
    expect(bodyBox().value).toBe('watch the unlock');
    expect(levelOn()).toEqual([`✓ ${en['notes.level.Important']}`]);
    fireEvent.input(bodyBox(), { target: { value: '  sell half at 2  ' } });
    fireEvent.click(btn(`${en['notes.level.VeryImportant']}`));
    fireEvent.click(btn(en['notes.save']));
    await settle();
    expect(mocked(api, 'saveNote')).toHaveBeenCalledWith(1, null, '  sell half at 2  ', 'VeryImportant');
    expect(mocked(api, 'listNotes')).toHaveBeenCalledTimes(2);
    expect(props.onChanged).toHaveBeenCalledTimes(1);
    // The reload is not a change of subject: the text stays, and so does the line that says it was saved.
    expect(bodyBox().value).toBe('  sell half at 2  ');
    expect(screen.getByText(en['notes.saved'])).toBeTruthy();
    fireEvent.input(bodyBox(), { target: { value: 'more' } });
    expect(screen.queryByText(en['notes.saved'])).toBeNull();
    // Another subject without a note: an empty page at Normal.
    fireEvent.change(coinSelect(), { target: { value: '3' } });
    expect(bodyBox().value).toBe('');
    expect(levelOn()).toEqual([`✓ ${en['notes.level.Normal']}`]);
  });

  it('a list that arrives after the subject was chosen fills an empty page only', async () => {
    const ada = note('Todo', { asset: ADA }, 'stake it');
    const first = deferred<api.Note[]>();
    mocked(api, 'listNotes').mockReturnValueOnce(first.promise);
    panel();
    fireEvent.change(coinSelect(), { target: { value: '1' } });
    first.resolve([ada]);
    await settle();
    expect(bodyBox().value).toBe('stake it');
    expect(levelOn()).toEqual([`✓ ${en['notes.level.Todo']}`]);
  });

  it('a save that fails keeps the text and reports', async () => {
    const failure = { args: [], kind: 'validation', message: 'a note runs to at most 4000 characters' };
    mocked(api, 'saveNote').mockRejectedValue(failure);
    const { props } = panel();
    await settle();
    fireEvent.change(coinSelect(), { target: { value: '2' } });
    fireEvent.input(bodyBox(), { target: { value: 'x'.repeat(4001) } });
    fireEvent.click(btn(en['notes.save']));
    await settle();
    expect(props.onError).toHaveBeenCalledWith(failure);
    expect(props.onChanged).not.toHaveBeenCalled();
    expect(bodyBox().value.length).toBe(4001);
    expect(screen.queryByText(en['notes.saved'])).toBeNull();
  });

  it('blank text cannot be saved', async () => {
    panel();
    await settle();
    fireEvent.change(coinSelect(), { target: { value: '2' } });
    fireEvent.input(bodyBox(), { target: { value: ' \n\t ' } });
    expect(btn(en['notes.save']).disabled).toBe(true);
  });

  it('throws a note away on the second press; moving away in between withdraws the question', async () => {
    const ada = note('Normal', { asset: ADA }, 'old thought');
    mocked(api, 'listNotes').mockResolvedValue([ada]);
    const { props } = panel();
    await settle();
    fireEvent.change(coinSelect(), { target: { value: '1' } });
    const del = btn(en['notes.delete']);
    fireEvent.click(del);
    expect(del.textContent).toBe(en['common.confirmDelete']);
    fireEvent.blur(del);
    expect(del.textContent).toBe(en['notes.delete']);
    fireEvent.click(del);
    expect(mocked(api, 'deleteNote')).not.toHaveBeenCalled();
    mocked(api, 'listNotes').mockResolvedValue([]);
    fireEvent.click(del);
    await settle();
    expect(mocked(api, 'deleteNote')).toHaveBeenCalledWith(ada.id);
    expect(props.onChanged).toHaveBeenCalledTimes(1);
    expect(bodyBox().value).toBe('');
    expect(levelOn()).toEqual([`✓ ${en['notes.level.Normal']}`]);
    expect(screen.queryByRole('button', { name: en['notes.delete'] })).toBeNull();
  });

  it('the × of a pill asks once too, and names its subject', async () => {
    const ada = note('Normal', { asset: ADA }, 'a');
    mocked(api, 'listNotes').mockResolvedValue([ada]);
    panel();
    await settle();
    const x = btn(fill('Throw away the note on {s}', 'ADA'));
    fireEvent.click(x);
    expect(mocked(api, 'deleteNote')).not.toHaveBeenCalled();
    fireEvent.click(x);
    await settle();
    expect(mocked(api, 'deleteNote')).toHaveBeenCalledWith(ada.id);
  });

  it('ticking a to-do keeps the words and lowers it to Normal', async () => {
    const todo = note('Todo', { pair: ADA_USDT }, 'move to cold storage');
    mocked(api, 'listNotes').mockResolvedValue([todo]);
    const { props } = panel();
    await settle();
    const list = screen.getByTestId('notes-todo');
    expect(list.textContent).toContain('ADA/USDT');
    fireEvent.click(within(list).getByRole('button', { name: /move to cold storage/ }));
    expect(screen.getByRole('button', { name: en['notes.aboutMarket'], pressed: true })).toBeTruthy();
    expect(bodyBox().value).toBe('move to cold storage');
    mocked(api, 'listNotes').mockResolvedValue([{ ...todo, importance: 'Normal' }]);
    fireEvent.click(within(list).getByRole('checkbox', { name: 'Done: ADA/USDT' }));
    await settle();
    expect(mocked(api, 'saveNote')).toHaveBeenCalledWith(null, 10, 'move to cold storage', 'Normal');
    expect(props.onChanged).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId('notes-todo')).toBeNull();
    expect(levelOn()).toEqual([`✓ ${en['notes.level.Normal']}`]);
    expect(bodyBox().value).toBe('move to cold storage');
  });

  it('lists pills in the given order, and searches only from four notes on', async () => {
    const three = [
      note('VeryImportant', { asset: BTC }, 'never sell'),
      note('Todo', { asset: USDT }, 'check the peg'),
      note('Normal', { asset: ADA }, 'bought on a whim'),
    ];
    mocked(api, 'listNotes').mockResolvedValue(three);
    const { container } = panel();
    await settle();
    expect(screen.queryByRole('searchbox', { name: en['notes.search'] })).toBeNull();
    expect([...container.querySelectorAll('.pill-open')].map((p) => p.textContent)).toEqual([
      `BTC ${en['notes.level.VeryImportant']}`,
      `USDT ${en['notes.level.Todo']}`,
      'ADA',
    ]);
    cleanup();

    mocked(api, 'listNotes').mockResolvedValue([...three, note('Normal', { pair: ADA_USDT }, 'thin book')]);
    const four = panel();
    await settle();
    const search = screen.getByRole('searchbox', { name: en['notes.search'] });
    fireEvent.input(search, { target: { value: '  PEG ' } });
    expect([...four.container.querySelectorAll('.pill-open')].map((p) => p.textContent)).toEqual([
      `USDT ${en['notes.level.Todo']}`,
    ]);
    fireEvent.input(search, { target: { value: 'nothing like it' } });
    expect(screen.getByText(en['notes.noneFound'])).toBeTruthy();
  });

  it('closes on the backdrop and Escape, not on a click inside', async () => {
    const { container, props } = panel();
    await settle();
    const dialog = screen.getByRole('dialog', { name: en['notes.title'] });
    expect(dialog.classList.contains('detail')).toBe(true);
    fireEvent.pointerDown(dialog);
    fireEvent.click(dialog);
    expect(props.onClose).not.toHaveBeenCalled();
    const backdrop = container.querySelector('.notes-backdrop')!;
    // A press that began inside the panel and ended outside it is no click on the backdrop.
    fireEvent.pointerDown(dialog);
    fireEvent.click(backdrop);
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(backdrop);
    fireEvent.click(backdrop);
    expect(props.onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });

  it('"Leave it" lets go of the subject and writes nothing', async () => {
    panel();
    await settle();
    fireEvent.change(coinSelect(), { target: { value: '1' } });
    fireEvent.input(bodyBox(), { target: { value: 'draft' } });
    fireEvent.click(btn(en['notes.leave']));
    expect(coinSelect().value).toBe('');
    expect(bodyBox().disabled).toBe(true);
    expect(mocked(api, 'saveNote')).not.toHaveBeenCalled();
  });

  it('a pair made inside the panel is chosen once the host has reloaded its pairs', async () => {
    const made = asset(5, 'DOT');
    const DOT_USDT: api.TradingPair = { id: 11, uuid: 'p-11', base: made, quote: USDT, is_archived: false, uses: 0 };
    function Host() {
      const [pairs, setPairs] = useState<api.TradingPair[]>(PAIRS);
      return (
        <Notes
          t={t}
          pairs={pairs}
          assets={[...ASSETS, made]}
          onPairsChanged={async () => setPairs([...PAIRS, DOT_USDT])}
          onChanged={vi.fn()}
          onError={vi.fn()}
          onClose={vi.fn()}
        />
      );
    }
    render(<Host />);
    await settle();
    fireEvent.click(btn(en['notes.aboutMarket']));
    expect(bodyBox().disabled).toBe(true);
    mocked(api, 'createPair').mockResolvedValue(11);
    fireEvent.click(btn(en['assets.newPair']));
    const [base, quote] = screen.getAllByRole('combobox').filter((c) => c.tagName === 'SELECT') as HTMLSelectElement[];
    fireEvent.change(base!, { target: { value: '5' } });
    fireEvent.change(quote!, { target: { value: '2' } });
    fireEvent.click(btn(en['common.add']));
    await settle();
    expect(mocked(api, 'createPair')).toHaveBeenCalledWith(5, 2);
    expect(bodyBox().disabled).toBe(false);
    fireEvent.input(bodyBox(), { target: { value: 'new listing' } });
    fireEvent.click(btn(en['notes.save']));
    await settle();
    expect(mocked(api, 'saveNote')).toHaveBeenCalledWith(null, 11, 'new listing', 'Normal');
  });
});

function fill(template: string, s: string) {
  return template.replace('{s}', s);
}

describe('searching notes', () => {
  it('matches subject or body, trimmed and in any case', () => {
    const notes = [note('Normal', { asset: ADA }, 'Staking Reward'), note('Normal', { asset: BTC }, 'cold')];
    const cases: [string, string[]][] = [
      ['', ['ADA', 'BTC']],
      ['  ada ', ['ADA']],
      ['REWARD', ['ADA']],
      ['col', ['BTC']],
      ['eth', []],
    ];
    for (const [q, subjects] of cases) expect(searchNotes(notes, q).map((n) => n.subject)).toEqual(subjects);
  });
});

describe('toolbar mark', () => {
  it('shows nothing without a very important note', async () => {
    mocked(api, 'listNotes').mockResolvedValue([note('Important', { asset: ADA }, 'x')]);
    const { container } = render(<NoteAlert t={t} revision={0} onError={vi.fn()} />);
    await settle();
    expect(container.innerHTML).toBe('');
  });

  it('counts the very important notes, lists them on demand and follows the revision', async () => {
    const urgent = note('VeryImportant', { asset: USDT }, 'the exchange <b>halts</b> withdrawals');
    mocked(api, 'listNotes').mockResolvedValue([urgent, note('Normal', { asset: ADA }, 'x')]);
    const onError = vi.fn();
    const { container, rerender } = render(<NoteAlert t={t} revision={0} onError={onError} />);
    await settle();
    const mark = btn(`${en['alert.label']} 1`);
    expect(mark.title).toBe(en['alert.what']);
    fireEvent.click(mark);
    const list = screen.getByRole('dialog');
    expect(list.textContent).toContain('USDT');
    // The user's words are text, never markup.
    expect(list.querySelector('b')).toBeNull();
    expect(list.textContent).toContain('the exchange <b>halts</b> withdrawals');
    expect(list.textContent).toContain(en['alert.how']);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    // A new callback alone fetches nothing; a new revision does.
    rerender(<NoteAlert t={t} revision={0} onError={vi.fn()} />);
    await settle();
    expect(mocked(api, 'listNotes')).toHaveBeenCalledTimes(1);
    mocked(api, 'listNotes').mockResolvedValue([]);
    rerender(<NoteAlert t={t} revision={1} onError={onError} />);
    await settle();
    expect(container.innerHTML).toBe('');
  });
});

describe('hints', () => {
  const pairNote = note('Important', { pair: ADA_USDT }, 'thin book at night');
  const adaNote = note('Important', { asset: ADA }, 'unlock in May');
  const adaUrgent = note('VeryImportant', { asset: ADA }, 'team sold');
  const usdtNote = note('VeryImportant', { asset: USDT }, 'peg wobbles');
  const btcNote = note('VeryImportant', { asset: BTC }, 'not this one');
  const all = [usdtNote, adaNote, btcNote, pairNote, adaUrgent];

  it('a pair shows its own notes, then its base’s, then its quote’s, the higher level first', () => {
    expect(hintNotes(all, ADA_USDT, null).map((n) => n.body)).toEqual([
      'thin book at night',
      'team sold',
      'unlock in May',
      'peg wobbles',
    ]);
    expect(hintNotes(all, null, BTC.id).map((n) => n.body)).toEqual(['not this one']);
    expect(hintNotes(all, null, null)).toEqual([]);
  });

  it('draws nothing with nothing to show, tags in compact form, lines in full form', () => {
    const empty = render(<NoteHint t={t} notes={all} assetId={99} />);
    expect(empty.container.innerHTML).toBe('');
    cleanup();
    const compact = render(<NoteHint t={t} notes={all} assetId={USDT.id} compact />);
    const tag = compact.container.querySelector('.note-tag')!;
    expect(tag.textContent).toBe('peg wobbles');
    expect(tag.getAttribute('title')).toBe(`${en['notes.level.VeryImportant']} — peg wobbles`);
    cleanup();
    const full = render(<NoteHint t={t} notes={all} pair={ADA_USDT} />);
    const first = full.container.querySelector('.note-hint-item')!;
    expect(first.textContent).toBe(`ADA/USDT${en['notes.level.Important']}thin book at night`);
  });

  it('the hook keeps the reaching levels and drops an answer overtaken by a newer request', async () => {
    const slow = deferred<api.Note[]>();
    const fast = deferred<api.Note[]>();
    mocked(api, 'listNotes').mockReturnValueOnce(slow.promise).mockReturnValueOnce(fast.promise);
    let seen: api.Note[] = [];
    function Probe({ revision }: { revision: number }) {
      // A new callback on every draw must not start a request of its own.
      seen = useReachingNotes(revision, () => {});
      return null;
    }
    const { rerender } = render(<Probe revision={0} />);
    rerender(<Probe revision={1} />);
    rerender(<Probe revision={1} />);
    expect(mocked(api, 'listNotes')).toHaveBeenCalledTimes(2);
    fast.resolve([adaNote, note('Todo', { asset: ADA }, 'todo'), note('Normal', { asset: ADA }, 'normal')]);
    await settle();
    slow.resolve([btcNote]);
    await settle();
    expect(seen.map((n) => n.body)).toEqual(['unlock in May']);
  });
});
