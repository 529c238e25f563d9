// Driving the page of a running window: journals made beforehand through trevla-cmd, elements found by
// selector and text, clicks, typing, key presses and screenshots.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { equal, ok } from './assert.mjs';
import { SCREENS, waitFor } from './program.mjs';

const CMD = process.env.TREVLA_CMD;
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const ENTER = '\uE007';

/** Runs requests through trevla-cmd with the test's environment; resolves with the answers in order. */
export function trevlaCmd(env, requests) {
  return new Promise((resolve, reject) => {
    const child = spawn(CMD, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('exit', (code) => {
      if (code !== 0) return reject(new Error(`trevla-cmd ended with ${code}: ${err}`));
      resolve(out.trim().split('\n').map((l) => JSON.parse(l)));
    });
    child.stdin.end(requests.map((r) => JSON.stringify(r)).join('\n') + '\n');
  });
}

/** A journal with the given password, made before the window opens; `then` are requests run after unlocking it. */
export async function makeJournal(env, password, then = []) {
  const [code] = await trevlaCmd(env, [{ cmd: 'new_recovery_key', args: {} }]);
  const answers = await trevlaCmd(env, [
    { cmd: 'create_database', args: { password, recovery: code.ok, hint: null } },
    ...then,
  ]);
  for (const [i, a] of answers.entries()) ok('ok' in a, `request ${i} answered: ${JSON.stringify(a)}`);
  return answers.slice(1).map((a) => a.ok);
}

/** A journal made as makeJournal makes it that never asks about updates, so no strip arrives late in a test. */
export function makeQuietJournal(env, password) {
  return makeJournal(env, password, [{ cmd: 'set_app_setting', args: { key: 'update_check', value: '0' } }]);
}

/** The request that records a crypto asset; `extra` sets more of its fields (a stablecoin and its peg). */
export const newAsset = (symbol, extra = {}) => ({
  cmd: 'create_asset',
  args: { asset: { symbol, name: null, kind: 'Crypto', is_stablecoin: false, pegged_to_id: null, coingecko_id: null, ...extra } },
});

export function js(session, body, args = []) {
  return session.execute(body, args);
}

/** The first element matching the selector whose text holds `text` (any, when text is null). */
export async function find(session, selector, text = null) {
  const ref = await js(
    session,
    `const [sel, text] = arguments;
     return [...document.querySelectorAll(sel)].find((e) => text === null || e.textContent.includes(text)) ?? null;`,
    [selector, text],
  );
  return ref && typeof ref === 'object' ? ref[ELEMENT] : null;
}

export async function waitElement(session, selector, text = null, what = `${selector} ${text ?? ''}`) {
  try {
    return await waitFor(() => find(session, selector, text), 15000, what);
  } catch (e) {
    const page = await js(session, 'return document.body.innerText').catch(() => '(unreadable)');
    throw new Error(`${e.message}; the page reads: ${String(page).slice(0, 600)}`);
  }
}

/** A click through the driver where the control is on screen now; it scrolls it into view only when asked. */
export async function click(session, selector, text = null, { bringIntoView = true } = {}) {
  const id = await waitElement(session, selector, text);
  // The header sticks to the top: a control scrolled just under it would take no click.
  if (bringIntoView) await js(session, `arguments[0].scrollIntoView({ block: 'center' })`, [{ [ELEMENT]: id }]);
  await session.cmd('POST', `/element/${id}/click`, {});
}

export async function type(session, selector, value) {
  const id = await waitElement(session, selector);
  await session.cmd('POST', `/element/${id}/value`, { text: value });
}

/**
 * Replaces what a box holds by typing over it, as a hand does: everything selected, then the keys. The driver's own
 * clear empties the box behind the page's back, so a redraw arriving before the first key put the old text back and
 * the keys were appended to it.
 */
export async function retype(session, selector, value) {
  const id = await waitElement(session, selector);
  await js(session, `arguments[0].scrollIntoView({ block: 'center' }); arguments[0].focus(); arguments[0].select();`, [{ [ELEMENT]: id }]);
  await typeKeys(session, value);
  await waitFor(() => js(session, `return document.querySelector(arguments[0]).value === arguments[1]`, [selector, value]), 5000, `${selector} to read ${value}`);
}

/**
 * Picks an entry of a select box by its value. The driver cannot click an entry of a closed native list, so the
 * choice is made as the list makes it: the value set and a change event sent.
 */
export async function choose(session, selector, value) {
  await waitElement(session, selector);
  await js(
    session,
    `const [sel, value] = arguments;
     const box = document.querySelector(sel);
     box.scrollIntoView({ block: 'center' });
     box.focus();
     box.value = value;
     box.dispatchEvent(new Event('change', { bubbles: true }));`,
    [selector, value],
  );
  await waitFor(() => js(session, `return document.querySelector(arguments[0]).value === arguments[1]`, [selector, value]), 5000, `${selector} = ${value}`);
}

/** Keys typed wherever the focus is, as a user types without clicking first. */
export async function typeKeys(session, text) {
  const keys = [...text].flatMap((c) => [
    { type: 'keyDown', value: c },
    { type: 'keyUp', value: c },
  ]);
  await session.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: keys }] });
  await session.cmd('DELETE', '/actions');
}

export const pageState = (session) =>
  js(session, "return document.querySelector('[data-state]')?.getAttribute('data-state') ?? null");

export const screenName = (session) =>
  js(session, "return document.querySelector('[data-screen]')?.getAttribute('data-screen') ?? null");

export const bannerText = (session) => js(session, "return document.querySelector('[role=alert] .error-text')?.textContent ?? null");

export async function dismissBanner(session) {
  if ((await bannerText(session)) === null) return;
  await click(session, '[role=alert] button[aria-label="Dismiss"]', null, { bringIntoView: false });
  await waitFor(async () => (await bannerText(session)) === null, 5000, 'the banner to close');
}

/** Unlocks through the password prompt and waits until the after-unlock strips have settled. */
export async function unlock(session, password) {
  await type(session, '#password', password);
  await click(session, '[data-screen="unlock"] button[type="submit"]');
  await waitFor(async () => (await pageState(session)) === 'open', 15000, 'the journal to open');
  // The update question is the last strip to arrive on a fresh journal; answered "No", nothing moves any more.
  const asked = await waitFor(
    () => js(session, "return !!document.querySelector('[data-strip=update-ask]')"),
    3000,
    'the update question',
  ).catch(() => false);
  if (asked) {
    await click(session, '[data-strip=update-ask] button:nth-of-type(2)');
    await waitFor(
      () => js(session, "return !document.querySelector('[data-strip=update-ask]')"),
      10000,
      'the update question to go',
    );
  }
}

/** Sets the window to the given size and waits until the page has taken it. */
export async function resize(session, width, height) {
  await session.setWindowRect({ width, height });
  await waitFor(() => js(session, 'return window.innerWidth === arguments[0];', [width]), 5000, `a ${width} px wide page`);
  const rect = await session.windowRect();
  equal([rect.width, rect.height], [width, height], 'the window size');
}

export async function saveScreenshot(session, name) {
  const png = Buffer.from(await session.screenshot(), 'base64');
  ok(png.subarray(1, 4).toString() === 'PNG', `${name} is a PNG`);
  fs.mkdirSync(SCREENS, { recursive: true });
  fs.writeFileSync(path.join(SCREENS, name), png);
}

/**
 * The page-side handler for an answer of the shell: the envelope's JSON text parsed, as the page's client does;
 * an answer that is not text comes back as {notText} so that a test sees it.
 */
export const PARSE_ANSWER = "(v) => (typeof v === 'string' ? JSON.parse(v) : { notText: v })";

/** One command through the page's own channel, as the page sends it: its answer parsed, {ok} or {err}, or {rejected}. */
export function invoke(session, cmd, args = {}) {
  return session.executeAsync(
    `const [cmd, args, done] = arguments;
     window.webkit.messageHandlers.trevla.postMessage({cmd, args}).then(${PARSE_ANSWER}).then(done, (e) => done({rejected: String(e)}));`,
    [cmd, args],
  );
}

/** One command through the page's own channel; resolves with its result, throws on a refusal. */
export async function core(session, cmd, args = {}) {
  const answer = await invoke(session, cmd, args);
  if (!answer || !('ok' in answer)) throw new Error(`${cmd} failed: ${JSON.stringify(answer)}`);
  return answer.ok;
}

/** Commands sent by trevla-cmd after unlocking with `password`; each must succeed; resolves with their results. */
export async function unlockedCmds(env, password, requests) {
  const answers = await trevlaCmd(env, [{ cmd: 'unlock', args: { password } }, ...requests]);
  answers.forEach((a, i) => ok('ok' in a, `${i === 0 ? 'unlock' : requests[i - 1].cmd}: ${JSON.stringify(a)}`));
  return answers.slice(1).map((a) => a.ok);
}

/**
 * Words, figures, symbols and pairs in the tables on view that are drawn on more than one line: every run of
 * text between plain blanks (a grouped figure is one run, its groups joined by no-break spaces) whose pieces
 * lie on different lines. Each is named with its table's nearest test id or class.
 */
export function brokenInTables(session) {
  return js(
    session,
    `const out = [];
     const range = document.createRange();
     for (const table of document.querySelectorAll('table')) {
       if (table.getClientRects().length === 0) continue;
       const where = table.closest('[data-testid]')?.getAttribute('data-testid') ?? table.className;
       const walker = document.createTreeWalker(table, NodeFilter.SHOW_TEXT);
       for (let node = walker.nextNode(); node; node = walker.nextNode()) {
         const word = /[^ \\t\\n]+/g;
         for (let m = word.exec(node.data); m; m = word.exec(node.data)) {
           range.setStart(node, m.index);
           range.setEnd(node, m.index + m[0].length);
           const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0.5).map((r) => Math.round(r.top)));
           if (tops.size > 1) out.push(where + ': "' + m[0] + '" on ' + tops.size + ' lines');
         }
       }
     }
     return out.slice(0, 12);`,
  );
}
