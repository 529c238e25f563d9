// A stand-in for the core behind the command channel: each command answered by a handler of the test, every
// message kept in order. Handlers may throw an error record, which reaches the page as the core's refusal.
import { setTransport, type CommandMessage } from '../api-invoke';
import type { Asset, AssetKind, Exchange, TradingPair } from '../api';

export type Handler = (args: Record<string, any>) => unknown;

export interface FakeCore {
  sent: CommandMessage[];
  /** The messages of one command, oldest first. */
  calls(cmd: string): Record<string, any>[];
  on(cmd: string, handler: Handler): void;
}

export function fakeCore(handlers: Record<string, Handler> = {}): FakeCore {
  const table = { ...handlers };
  const sent: CommandMessage[] = [];
  setTransport(async (message) => {
    sent.push(message);
    const handler = table[message.cmd];
    if (!handler) return { err: `Command ${message.cmd} not found` };
    try {
      return { ok: await handler(message.args) };
    } catch (failure) {
      return { err: failure };
    }
  });
  return {
    sent,
    calls: (cmd) => sent.filter((m) => m.cmd === cmd).map((m) => m.args),
    on: (cmd, handler) => {
      table[cmd] = handler;
    },
  };
}

export function asset(id: number, symbol: string, extra: Partial<Asset> = {}): Asset {
  return {
    id,
    uuid: `a-${id}`,
    symbol,
    name: null,
    kind: 'Crypto' as AssetKind,
    is_stablecoin: false,
    pegged_to_id: null,
    precision: 8,
    coingecko_id: null,
    is_archived: false,
    icon: null,
    ...extra,
  };
}

export function pair(id: number, base: Asset, quote: Asset, extra: Partial<TradingPair> = {}): TradingPair {
  return { id, uuid: `p-${id}`, base, quote, is_archived: false, uses: 0, ...extra };
}

export function venue(id: number, name: string, kind = 'CEX'): Exchange {
  return { id, uuid: `v-${id}`, name, kind, is_archived: false };
}
