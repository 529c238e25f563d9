import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import * as api from './api';
import { setTransport, type CommandMessage } from './api-invoke';
import { asDecimal } from './decimal';
import { translator } from './i18n';

interface Arg {
  key: string;
  type: string;
  optional: boolean;
}
interface Command {
  name: string;
  args: Arg[];
  wrapper: {
    name: string;
    form: 'positional' | 'options';
    params: string[];
    defaults: Record<string, unknown>;
    absent: 'null' | 'omit';
  };
}

const LIST: { commands: Command[] } = JSON.parse(
  readFileSync(new URL('../../core/commands.json', import.meta.url), 'utf8'),
);

/** Records every message and answers each with {"ok": null}. */
function recordCalls(answer: unknown = { ok: null }) {
  const sent: CommandMessage[] = [];
  setTransport(async (message) => {
    sent.push(message);
    return answer;
  });
  return sent;
}

type AnyFn = (...args: unknown[]) => Promise<unknown>;
const wrapperOf = (name: string) => (api as unknown as Record<string, AnyFn | undefined>)[name];

afterEach(() => setTransport(null));

describe('wrappers against the core command list', () => {
  it('lists 145 commands, each with one wrapper', () => {
    expect(LIST.commands).toHaveLength(145);
    expect(api.COMMAND_NAMES).toEqual(LIST.commands.map((c) => c.name));
  });

  it.each(LIST.commands.map((c) => [c.name, c] as const))(
    '%s: name, every key in order, defaults and left-out values',
    async (_, command) => {
      const fn = wrapperOf(command.wrapper.name);
      expect(typeof fn).toBe('function');
      const w = command.wrapper;
      const optional = (key: string) =>
        command.args.find((a) => a.key === key)!.optional || Object.hasOwn(w.defaults, key);

      // Every parameter given a value of its own: each arrives under its key, in declaration order.
      const given = Object.fromEntries(w.params.map((key, i) => [key, `value-${i}`]));
      let sent = recordCalls();
      await (w.form === 'options' ? fn!(given) : fn!(...w.params.map((k) => given[k])));
      expect(sent).toHaveLength(1);
      expect(sent[0]!.cmd).toBe(command.name);
      expect(Object.keys(sent[0]!.args)).toEqual(w.params);
      expect(sent[0]!.args).toEqual(given);

      // Only what cannot be left out: defaults fill in, the rest becomes null or stays out of the map.
      const trailing = w.params.map((_, i) => w.params.slice(i).every(optional));
      const required = w.params.filter((key, i) => (w.form === 'options' ? !optional(key) : !trailing[i]));
      const expected: Record<string, unknown> = {};
      for (const key of w.params) {
        if (required.includes(key)) expected[key] = given[key];
        else if (Object.hasOwn(w.defaults, key)) expected[key] = w.defaults[key];
        else if (w.absent === 'null') expected[key] = null;
      }
      sent = recordCalls();
      if (w.form === 'options') await fn!(Object.fromEntries(required.map((k) => [k, given[k]])));
      else await fn!(...required.map((k) => given[k]));
      expect(Object.keys(sent[0]!.args)).toEqual(Object.keys(expected));
      expect(sent[0]!.args).toEqual(expected);
    },
  );
});

describe('arguments the views rely on', () => {
  it.each<[string, () => Promise<unknown>, Record<string, unknown>]>([
    ['list_assets', () => api.listAssets(), { includeArchived: false }],
    ['list_pairs', () => api.listPairs(), { includeArchived: false }],
    ['create_exchange', () => api.createExchange('Kraken'), { name: 'Kraken', kind: 'CEX' }],
    ['valuation', () => api.valuation(), { fiatAssetId: null }],
    ['create_backup', () => api.createBackup(), { kind: null }],
    ['consolidated_pnl', () => api.consolidatedPnl(), {}],
    ['set_look', () => api.setLook({ language: 'mk' }), { language: 'mk', theme: null }],
    [
      'change_password',
      () => api.changePassword({ recovery: 'RECOVERY-AAAAA', next: 'new secret' }),
      { current: null, recovery: 'RECOVERY-AAAAA', next: 'new secret' },
    ],
    ['list_spot_trades', () => api.listSpotTrades(), { query: {} }],
    ['list_positions', () => api.listPositions(), {}],
    ['list_transfers', () => api.listTransfers(), {}],
    ['list_transfers', () => api.listTransfers({ kind: 'Deposit', limit: 50 }), { kind: 'Deposit', limit: 50 }],
    [
      'selection_summary',
      () => api.selectionSummary(3, [1, 2], []),
      { pairId: 3, spotTradeIds: [1, 2], transferIds: [], planned: [] },
    ],
    [
      'record_price',
      () => api.recordPrice(1, 2, 1_700_000_000_000, asDecimal('0.000000000000000001')),
      { assetId: 1, quoteAssetId: 2, ts: 1_700_000_000_000, price: '0.000000000000000001' },
    ],
  ])('%s sends exactly the expected map', async (cmd, call, args) => {
    const sent = recordCalls();
    await call();
    expect(sent).toEqual([{ cmd, args }]);
  });

  it('hands a decimal result over as the exact text', async () => {
    recordCalls({ ok: ['123456789012345678901234.000000001', null] });
    await expect(api.pairPrice(7)).resolves.toEqual(['123456789012345678901234.000000001', null]);
  });
});

describe('invoke', () => {
  const failure = { args: ['Kraken'], kind: 'in_use', message: 'Kraken is used by 3 rows' };

  it.each<[string, unknown, 'resolves' | 'rejects', unknown]>([
    ['an ok envelope', { ok: { id: 4 } }, 'resolves', { id: 4 }],
    ['an ok envelope holding null', { ok: null }, 'resolves', null],
    ['an ok envelope as JSON text', '{"ok":["1.10",5]}', 'resolves', ['1.10', 5]],
    ['an error record', { err: failure }, 'rejects', failure],
    ['an error record as JSON text', JSON.stringify({ err: failure }), 'rejects', failure],
    [
      'a plain-text failure',
      { err: 'invalid args `id` for command `delete_note`: expected integer' },
      'rejects',
      'invalid args `id` for command `delete_note`: expected integer',
    ],
    ['an answer that is no envelope', { result: 1 }, 'rejects', 'invalid answer from the core to command app_version'],
    ['text that is no envelope', 'hello', 'rejects', 'invalid answer from the core to command app_version'],
  ])('unwraps %s', async (_, answer, outcome, value) => {
    setTransport(async () => answer);
    if (outcome === 'resolves') await expect(api.invoke('app_version')).resolves.toEqual(value);
    else await expect(api.invoke('app_version')).rejects.toEqual(value);
  });

  it.each<[string, unknown, unknown]>([
    ['the envelope text', JSON.stringify({ err: failure }), failure],
    ['an error whose message is the envelope', new Error(JSON.stringify({ err: 'Command nope not found' })), 'Command nope not found'],
    ['plain text', 'the page is closing', 'the page is closing'],
    ['an error', new Error('channel closed'), 'channel closed'],
  ])('passes on a refusal carrying %s', async (_, reason, value) => {
    setTransport(() => Promise.reject(reason));
    await expect(api.invoke('look')).rejects.toEqual(value);
  });

  it('posts {cmd, args} to the shell handler', async () => {
    const postMessage = vi.fn(async () => ({ ok: true }));
    vi.stubGlobal('window', { webkit: { messageHandlers: { [api.MESSAGE_HANDLER]: { postMessage } } } });
    try {
      await expect(api.setAlwaysOnTop(true)).resolves.toBe(true);
      expect(postMessage).toHaveBeenCalledWith({ cmd: 'set_always_on_top', args: { enabled: true } });
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('fails with plain text when there is no shell', async () => {
    vi.stubGlobal('window', {});
    try {
      await expect(api.isUnlocked()).rejects.toMatch(/command channel is not available/);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('keeps answers apart when several calls are pending', async () => {
    const pending: ((v: unknown) => void)[] = [];
    setTransport(() => new Promise((resolve) => pending.push(resolve)));
    const first = api.getDisplayFiat();
    const second = api.appVersion();
    await Promise.resolve();
    pending[1]!({ ok: '1.0.6' });
    pending[0]!({ ok: 3 });
    await expect(Promise.all([first, second])).resolves.toEqual([3, '1.0.6']);
  });
});

describe('reads shared while in flight', () => {
  /** A transport that holds every answer until the test gives it; `sent` lists the messages in order. */
  function heldAnswers() {
    const sent: CommandMessage[] = [];
    const answer: ((envelope: unknown) => void)[] = [];
    setTransport(
      (message) =>
        new Promise((resolve) => {
          sent.push(message);
          answer.push(resolve);
        }),
    );
    return { sent, answer };
  }

  it('asks an identical read once and gives every caller its own copy of the answer', async () => {
    const { sent, answer } = heldAnswers();
    const first = api.listPairs(true);
    const second = api.listPairs(true);
    const other = api.listPairs(false);
    expect(sent.map((m) => [m.cmd, m.args])).toEqual([
      ['list_pairs', { includeArchived: true }],
      ['list_pairs', { includeArchived: false }],
    ]);
    answer[0]!({ ok: [{ id: 1 }] });
    answer[1]!({ ok: [] });
    const [a, b] = await Promise.all([first, second]);
    expect(a).toEqual([{ id: 1 }]);
    expect(b).toEqual([{ id: 1 }]);
    expect(b).not.toBe(a);
    await expect(other).resolves.toEqual([]);

    // Answered, it is asked again.
    const again = api.listPairs(true);
    expect(sent).toHaveLength(3);
    answer[2]!({ ok: [{ id: 2 }] });
    await expect(again).resolves.toEqual([{ id: 2 }]);
  });

  it('keeps a joiner copy apart from what the first caller does to its answer as soon as it has it', async () => {
    const { sent, answer } = heldAnswers();
    const first = (async () => {
      const rows = await api.holdings();
      rows.reverse();
      return rows;
    })();
    const joiners = [api.holdings(), api.holdings()];
    expect(sent).toHaveLength(1);
    answer[0]!({ ok: [1, 2, 3] });
    await expect(first).resolves.toEqual([3, 2, 1]);
    await expect(Promise.all(joiners)).resolves.toEqual([
      [1, 2, 3],
      [1, 2, 3],
    ]);
  });

  it('hands one failure to every caller that shared the read', async () => {
    const { sent, answer } = heldAnswers();
    const failure = { kind: 'database', message: 'database error: busy', args: [] };
    const both = Promise.allSettled([api.holdings(), api.holdings()]);
    answer[0]!({ err: failure });
    expect(sent).toHaveLength(1);
    expect((await both).map((r) => (r.status === 'rejected' ? r.reason : r.value))).toEqual([failure, failure]);
  });

  it('never hands a read asked after a write began an answer read before it', async () => {
    const { sent, answer } = heldAnswers();
    const before = api.holdings();
    const write = api.deleteSpotTrade(7);
    const during = api.holdings();
    expect(sent.map((m) => m.cmd)).toEqual(['holdings', 'delete_spot_trade', 'holdings']);

    answer[0]!({ ok: ['before'] });
    answer[1]!({ ok: null });
    await write;
    // The write has landed: the next revision's read goes to the core even though one is still in flight.
    const after = api.holdings();
    expect(sent.map((m) => m.cmd)).toEqual(['holdings', 'delete_spot_trade', 'holdings', 'holdings']);
    answer[2]!({ ok: ['during'] });
    answer[3]!({ ok: ['after'] });
    await expect(Promise.all([before, during, after])).resolves.toEqual([['before'], ['during'], ['after']]);
  });

  it('lets a read that has effects (a snapshot, a stored price) go to the core every time', async () => {
    const { sent, answer } = heldAnswers();
    void api.takeSnapshot();
    void api.takeSnapshot();
    expect(sent.map((m) => m.cmd)).toEqual(['take_snapshot', 'take_snapshot']);
    answer.forEach((a) => a({ ok: null }));
  });
});

describe('whenQuiet', () => {
  it('waits while any command is on its way, also one sent as another lands, and fails with none', async () => {
    const answers: ((v: unknown) => void)[] = [];
    setTransport((message) => new Promise((resolve) => answers.push(() => resolve({ ok: message.cmd }))));
    const tick = async () => {
      for (let i = 0; i < 4; i++) await new Promise((done) => setTimeout(done, 0));
    };
    let quiet = false;
    const first = api.invoke('holdings');
    void api.whenQuiet().then(() => (quiet = true));
    // The answer's reaction sends the next read within the same task.
    void first.then(() => api.invoke('average_prices'));
    await tick();
    expect(quiet).toBe(false);
    answers[0]!(undefined);
    await tick();
    await tick();
    expect(quiet).toBe(false);
    answers[1]!(undefined);
    await tick();
    await tick();
    expect(quiet).toBe(true);
    // A failure counts as answered too.
    setTransport(() => Promise.reject('gone'));
    await api.invoke('holdings').catch(() => undefined);
    quiet = false;
    void api.whenQuiet().then(() => (quiet = true));
    await tick();
    await tick();
    expect(quiet).toBe(true);
  });
});

describe('isApiError', () => {
  it.each<[unknown, boolean]>([
    [{ kind: 'io', message: 'disk full', args: [] }, true],
    [{ kind: 'io', message: 'disk full' }, true],
    [{ kind: 'io' }, false],
    [{ message: 'x' }, false],
    ['validation error: amount is empty', false],
    [null, false],
    [undefined, false],
    [new Error('boom'), false],
  ])('%j → %s', (value, expected) => {
    expect(api.isApiError(value)).toBe(expected);
  });
});

describe('errorText', () => {
  const t = translator('en');
  it.each<[string, unknown, string]>([
    [
      'in_use with the venue name',
      { args: ['Kraken'], kind: 'in_use', message: 'Kraken is used by 12 rows' },
      'Kraken appears in recorded entries, so it cannot be deleted. Archive instead: it disappears from the lists and the history stays.',
    ],
    [
      'validation',
      { args: [], kind: 'validation', message: 'validation error: amount is empty' },
      'Check the entered values: validation error: amount is empty',
    ],
    [
      'bad_password',
      { args: [], kind: 'bad_password', message: 'database is locked or the password is wrong' },
      'Wrong password: database is locked or the password is wrong',
    ],
    [
      'in_use without args falls back to the heading',
      { kind: 'in_use', message: 'in use' },
      `${t('error.in_use')}: in use`,
    ],
    ['a kind the page does not know', { kind: 'strange', message: 'odd' }, 'strange: odd'],
    ['plain text, exactly as received', 'Command nope not found', 'Command nope not found'],
    ['a thrown error', new Error('network down'), 'network down'],
  ])('%s', (_, failure, expected) => {
    expect(api.errorText(failure, t)).toBe(expected);
  });
});
