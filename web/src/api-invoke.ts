// The one primitive through which the page reaches the core. The window registers a script message handler
// that answers every {cmd, args} message with an envelope, {"ok": result} or {"err": failure}, as JSON text
// that the page parses (so a large answer never holds the window's thread); this module unwraps it, so a
// caller sees the result, or a rejection with the failure exactly as the core sent it (an error record, or
// plain text from the shell).
import type { ApiError } from './api-types';

/** The name the desktop shell registers its command handler under. */
export const MESSAGE_HANDLER = 'trevla';

/** What a command message carries. */
export interface CommandMessage {
  cmd: string;
  args: Record<string, unknown>;
}

/** Sends one message and gives what the shell answered (an envelope, as an object or as JSON text). */
export type Transport = (message: CommandMessage) => Promise<unknown>;

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  }
}

function shellTransport(message: CommandMessage): Promise<unknown> {
  const handler = typeof window === 'undefined' ? undefined : window.webkit?.messageHandlers?.[MESSAGE_HANDLER];
  if (!handler) return Promise.reject(`the command channel is not available (command ${message.cmd})`);
  return handler.postMessage(message);
}

let transport: Transport = shellTransport;

/**
 * Replaces the channel to the shell; null puts the real one back. Only test builds can do this: in the page
 * the shell's channel is the only door.
 */
export function setTransport(next: Transport | null): void {
  if (import.meta.env.MODE !== 'test') throw new Error('the command channel cannot be replaced');
  transport = next ?? shellTransport;
  inFlight.clear();
  // What the old channel still owes is no longer counted.
  channel++;
  pending = 0;
  quietWaiters = [];
}

type Envelope = { ok: unknown } | { err: unknown };

function isEnvelope(value: unknown): value is Envelope {
  return (
    typeof value === 'object' &&
    value !== null &&
    !Array.isArray(value) &&
    Object.keys(value).length === 1 &&
    ('ok' in value || 'err' in value)
  );
}

/** The envelope inside a shell answer: the object itself, or JSON text holding one; else null. */
function envelopeOf(answer: unknown): Envelope | null {
  if (isEnvelope(answer)) return answer;
  if (typeof answer === 'string') {
    try {
      const parsed: unknown = JSON.parse(answer);
      if (isEnvelope(parsed)) return parsed;
    } catch {
      // not JSON: no envelope
    }
  }
  return null;
}

function unwrap<R>(cmd: string, envelope: Envelope | null): R {
  if (envelope === null) throw `invalid answer from the core to command ${cmd}`;
  if ('ok' in envelope) return envelope.ok as R;
  throw envelope.err;
}

/** The text a refused message carries: the shell's own text, or an error's message. */
function refusalText(reason: unknown): unknown {
  if (reason instanceof Error) return reason.message;
  return reason;
}

/** Messages sent and not yet answered, and who waits for there to be none. */
let pending = 0;
let quietWaiters: (() => void)[] = [];
let channel = 0;

function settledOne(): void {
  pending--;
  if (pending > 0 || quietWaiters.length === 0) return;
  const waiting = quietWaiters;
  quietWaiters = [];
  // A read that lands often makes its view send the next one at once: quiet is no message out at the end of a
  // task, not between two reactions of one.
  setTimeout(() => {
    for (const w of waiting) whenQuiet().then(w);
  }, 0);
}

/**
 * Settles once no message to the core is on its way. Work the user did not ask for waits for it, so that it never
 * stands in the core's queue in front of what the window is drawing.
 */
export function whenQuiet(): Promise<void> {
  return new Promise((done) => {
    if (pending === 0) setTimeout(() => (pending === 0 ? done() : quietWaiters.push(done)), 0);
    else quietWaiters.push(done);
  });
}

/** One message to the shell and its answer unwrapped. */
async function send<R>(cmd: string, args: Record<string, unknown>): Promise<R> {
  let answer: unknown;
  const counted = channel;
  pending++;
  try {
    answer = await transport({ cmd, args });
  } catch (reason) {
    // The shell may refuse with the envelope as text when it could not build the answer as a value.
    const text = refusalText(reason);
    const envelope = envelopeOf(text);
    if (envelope === null) throw text;
    return unwrap<R>(cmd, envelope);
  } finally {
    if (counted === channel) settledOne();
  }
  return unwrap<R>(cmd, envelopeOf(answer));
}

/**
 * The shareable reads still in flight, by command and argument map. Views that draw at the same moment often
 * ask the same read (the balance strip and the Portfolio both want the holdings); the core answers it once.
 * Any other command empties the table when it is sent and again when it is answered, so a read asked after a
 * write (or an online command that stores prices) began is never handed an answer read before it.
 */
const inFlight = new Map<string, Promise<unknown>>();

/**
 * Sends a command with its argument map. Resolves with the decoded result; rejects with the core's error
 * record or the shell's plain text, untouched. Adds no queue, retry or time-out: answers arrive in the order
 * the core completes them.
 */
export function invoke<R>(cmd: string, args: Record<string, unknown> = {}): Promise<R> {
  inFlight.clear();
  const asked = send<R>(cmd, args);
  const forget = () => inFlight.clear();
  asked.then(forget, forget);
  return asked;
}

/**
 * A read without effect: joins an identical request still in flight instead of asking the core again. A
 * joiner gets its own copy of the answer, so a caller that sorts or edits what it got changes nobody else's.
 */
export function invokeShared<R>(cmd: string, args: Record<string, unknown> = {}): Promise<R> {
  const key = `${cmd}\u0000${JSON.stringify(args)}`;
  const known = inFlight.get(key) as Promise<R> | undefined;
  if (known) return known.then((answer) => structuredClone(answer));
  const asked = send<R>(cmd, args);
  inFlight.set(key, asked);
  const forget = () => {
    if (inFlight.get(key) === asked) inFlight.delete(key);
  };
  asked.then(forget, forget);
  // The first caller keeps the answer itself (no copy for the common case of nobody joining), but one step
  // later than the joiners: their copies are taken in reactions registered on `asked`, which all run before
  // a reaction on this derived promise, so nothing the first caller does to its answer reaches a joiner.
  return asked.then((answer) => answer);
}

/** True for the core's error record: an object with a `kind` and a `message`; anything else is plain text. */
export function isApiError(value: unknown): value is ApiError {
  return typeof value === 'object' && value !== null && 'kind' in value && 'message' in value;
}
