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

/**
 * A journal as a user keeps one, with figures as long as real ones in every column: five venues (one with a name
 * as long as an institution's branch), balances of eight whole digits, six pairs, 42 trades whose fees are paid in BNB (a third coin on most pairs) or in the quote, some with
 * notes and one buy matched against a sale; fifteen movements of five- to eight-digit amounts with fees, cost bases and
 * notes; three futures positions with fills and funding; prices for every coin and a note. Made through
 * trevla-cmd before the window opens; resolves with the ids the tests need.
 */
export async function realisticJournal(env, password) {
  await makeJournal(env, password, [
    { cmd: 'set_app_setting', args: { key: 'update_check', value: '0' } },
    { cmd: 'set_app_setting', args: { key: 'tour.assets', value: '1' } },
  ]);
  const run = (requests) => unlockedCmds(env, password, requests);
  const [assets] = await run([{ cmd: 'list_assets', args: { includeArchived: true } }]);
  const usd = assets.find((a) => a.symbol === 'USD').id;
  const idOf = (answer) => (typeof answer === 'number' ? answer : answer.id);
  const made = await run([
    newAsset('BTC', { name: 'Bitcoin' }),
    newAsset('ETH', { name: 'Ethereum' }),
    newAsset('BNB', { name: 'BNB' }),
    newAsset('SOL', { name: 'Solana' }),
    newAsset('USDT', { name: 'Tether', is_stablecoin: true, pegged_to_id: usd }),
    newAsset('USDC', { name: 'USD Coin', is_stablecoin: true, pegged_to_id: usd }),
  ]);
  const [btc, eth, bnb, sol, usdt, usdc] = made.map(idOf);
  const venues = (
    await run([
      { cmd: 'create_exchange', args: { name: 'Binance', kind: 'CEX' } },
      { cmd: 'create_exchange', args: { name: 'Kraken', kind: 'CEX' } },
      { cmd: 'create_exchange', args: { name: 'Coinbase Advanced Trade Europe', kind: 'CEX' } },
      { cmd: 'create_exchange', args: { name: 'Bitstamp Europe S.A. Luxembourg Institutional Branch Office', kind: 'CEX' } },
      { cmd: 'create_exchange', args: { name: 'Ledger cold wallet', kind: 'WALLET' } },
    ])
  ).map(idOf);
  const [binance, kraken, coinbase, bitstamp, ledger] = venues;
  const pair = (baseId, quoteId) => ({ cmd: 'create_pair', args: { baseId, quoteId } });
  const pairs = (
    await run([pair(btc, usdt), pair(eth, usdt), pair(bnb, usdt), pair(sol, usdc), pair(eth, btc), pair(btc, usd)])
  ).map(idOf);
  const [btcUsdt, ethUsdt, bnbUsdt, solUsdc, ethBtc, btcUsd] = pairs;

  const HOUR = 3_600_000;
  const now = Date.now();
  const move = (transfer) => ({ cmd: 'create_transfer', args: { transfer } });
  // The money first, so that the trades spend what was there: five-digit deposits valued in dollars.
  await run([
    move({ kind: 'Opening', occurred_at: now - 400 * 24 * HOUR, asset_id: btc, amount: '0.75', to_exchange_id: ledger, cost_basis_price: '28750.5', cost_basis_asset_id: usd, note: 'What the hardware wallet held on the day this journal began' }),
    move({ kind: 'Deposit', occurred_at: now - 300 * 24 * HOUR, asset_id: usdt, amount: '12500', to_exchange_id: binance, fee_amount: '1', fee_asset_id: usdt, cost_basis_price: '1', cost_basis_asset_id: usd }),
    move({ kind: 'Deposit', occurred_at: now - 290 * 24 * HOUR, asset_id: usdt, amount: '80000', to_exchange_id: binance, cost_basis_price: '1.0002', cost_basis_asset_id: usd, note: 'Salary savings of the whole year, sent from the bank in one go' }),
    move({ kind: 'Deposit', occurred_at: now - 280 * 24 * HOUR, asset_id: usdc, amount: '92592575.92592585', to_exchange_id: coinbase, cost_basis_price: '1', cost_basis_asset_id: usd }),
    move({ kind: 'Deposit', occurred_at: now - 275 * 24 * HOUR, asset_id: usd, amount: '25000', to_exchange_id: kraken }),
    move({ kind: 'Deposit', occurred_at: now - 270 * 24 * HOUR, asset_id: bnb, amount: '12.5', to_exchange_id: binance, cost_basis_price: '612.37', cost_basis_asset_id: usd }),
    move({ kind: 'Deposit', occurred_at: now - 299 * 24 * HOUR, asset_id: btc, amount: '1.05', to_exchange_id: kraken, cost_basis_price: '27123.45', cost_basis_asset_id: usd }),
    move({ kind: 'Deposit', occurred_at: now - 298 * 24 * HOUR, asset_id: usdt, amount: '39539906.38', to_exchange_id: bitstamp, cost_basis_price: '1', cost_basis_asset_id: usd }),
    move({ kind: 'Deposit', occurred_at: now - 297 * 24 * HOUR, asset_id: usdc, amount: '39539906.38', to_exchange_id: bitstamp, cost_basis_price: '1', cost_basis_asset_id: usd }),
    move({ kind: 'Withdrawal', occurred_at: now - 200 * 24 * HOUR, asset_id: btc, amount: '0.2498', from_exchange_id: kraken, fee_amount: '0.0002', fee_asset_id: btc, note: 'To cold storage' }),
    move({ kind: 'Deposit', occurred_at: now - 200 * 24 * HOUR + HOUR, asset_id: btc, amount: '0.2498', to_exchange_id: ledger }),
    move({ kind: 'Internal', occurred_at: now - 150 * 24 * HOUR, asset_id: usdt, amount: '12345.678901', from_exchange_id: binance, to_exchange_id: bitstamp, fee_amount: '0.8', fee_asset_id: usdt }),
    move({ kind: 'Airdrop', occurred_at: now - 120 * 24 * HOUR, asset_id: sol, amount: '74074078.82407408', to_exchange_id: coinbase }),
    move({ kind: 'Reward', occurred_at: now - 90 * 24 * HOUR, asset_id: eth, amount: '0.00123456', to_exchange_id: kraken, note: 'Staking reward' }),
    move({ kind: 'Adjustment', occurred_at: now - 60 * 24 * HOUR, asset_id: bnb, amount: '-0.0125', from_exchange_id: binance, note: 'Dust converted by the exchange' }),
  ]);

  // 42 trades over the year on the six pairs, at five venues, with fees in BNB or in the quote and some notes.
  const plan = [
    [btcUsdt, binance, '0.0123', '61234.5', 'BNB', '0.0008'],
    [ethUsdt, binance, '0.7561', '3144.37', 'BNB', '0.00212'],
    [bnbUsdt, binance, '1.25', '598.12', 'BNB', '0.00093'],
    [solUsdc, coinbase, '12.5', '153.6789', 'USDC', '1.920988'],
    [ethBtc, kraken, '1.5', '0.052312', 'BTC', '0.00000785'],
    [btcUsd, kraken, '0.0312', '61567.89', 'USD', '4.99'],
    [btcUsdt, bitstamp, '0.05', '47549.16', 'USDT', '2.377458'],
  ];
  const notes = ['Second tranche of the monthly plan', null, 'Bought the dip after the halving news', null, null, 'Rebalancing into the long-term bag'];
  const assetOf = { BNB: bnb, USDC: usdc, BTC: btc, USD: usd, USDT: usdt };
  const trades = [];
  for (let i = 0; i < 42; i++) {
    const [pairId, venue, quantity, price, feeCoin, fee] = plan[i % plan.length];
    trades.push({
      cmd: 'create_spot_trade',
      args: {
        trade: {
          pair_id: pairId,
          exchange_id: venue,
          side: i % 3 === 2 ? 'Sell' : 'Buy',
          executed_at: now - (250 - i * 5) * 24 * HOUR,
          quantity,
          price,
          fee_amount: fee,
          fee_asset_id: assetOf[feeCoin],
          note: notes[i % notes.length],
        },
      },
    });
  }
  const tradeIds = (await run(trades)).map(idOf);
  // The first buy on BTC/USDT matched against its sale, so the coverage column shows a bar.
  await run([{ cmd: 'link_trades', args: { link: { buy_trade_id: tradeIds[0], sell_trade_id: tradeIds[14], matched_qty: '0.0123', note: null } } }]);

  const position = (pairId, venue, direction, leverage, settle, days, note) => ({
    cmd: 'create_position',
    args: { position: { pair_id: pairId, exchange_id: venue, direction, margin_mode: 'CROSS', leverage, settle_asset_id: settle, opened_at: now - days * 24 * HOUR, note } },
  });
  const positions = (
    await run([
      position(btcUsdt, binance, 'Long', '10', usdt, 40, 'Breakout above the range, stop under the weekly low'),
      position(ethUsdt, binance, 'Short', '5', usdt, 25, null),
      position(solUsdc, coinbase, 'Long', '3', usdc, 10, null),
    ])
  ).map(idOf);
  const fill = (position_id, kind, days, quantity, price, fee, feeAsset) => ({
    cmd: 'add_fill',
    args: { fill: { position_id, kind, executed_at: now - days * 24 * HOUR, quantity, price, fee_amount: fee, fee_asset_id: feeAsset } },
  });
  const funding = (position_id, days, amount, asset) => ({
    cmd: 'add_cashflow',
    args: { cashflow: { position_id, kind: 'Funding', occurred_at: now - days * 24 * HOUR, amount, asset_id: asset } },
  });
  await run([
    fill(positions[0], 'Open', 40, '0.25', '61234.5', '0.0008', bnb),
    fill(positions[0], 'Close', 30, '0.25', '68765.43', '4.298', usdt),
    funding(positions[0], 35, '-12.3456', usdt),
    funding(positions[0], 33, '3.217', usdt),
    fill(positions[1], 'Open', 25, '2.5', '3144.37', '1.9652', usdt),
    funding(positions[1], 20, '-0.98765', usdt),
    fill(positions[2], 'Open', 10, '120', '153.6789', '1.920988', usdc),
    { cmd: 'record_manual_price', args: { assetId: btc, price: '67345.12' } },
    { cmd: 'record_manual_price', args: { assetId: eth, price: '3456.78' } },
    { cmd: 'record_manual_price', args: { assetId: bnb, price: '601.23' } },
    { cmd: 'record_manual_price', args: { assetId: sol, price: '162.4567' } },
    { cmd: 'save_note', args: { assetId: btc, pairId: null, body: 'Keep the cold wallet topped up before the next cycle.', importance: 'Important' } },
    { cmd: 'create_backup', args: { kind: 'manual' } },
  ]);
  return { assets: { btc, eth, bnb, sol, usdt, usdc, usd }, venues, pairs, trades: tradeIds, positions };
}

/**
 * What a user would see wrong in the page's layout at the window's present size, each named:
 * - the page wider than the window (it scrolls sideways; only the tab bar may scroll itself);
 * - a figure drawn on more than one line, anywhere on the page;
 * - a table reaching past its place, or a row's button past its card;
 * - text cut that is a figure, or that is cut without its whole text as a tooltip, anywhere on the page;
 * - in a stacked table, a figure without its column's name in front (the row's heading aside);
 * - two texts drawn over each other (a text cut by its box counts only where it is drawn, inside that box);
 * - two figures side by side closer than a few pixels, which read as one.
 */
export function layoutFaults(session) {
  return js(
    session,
    `const out = [];
     const width = window.innerWidth;
     const shown = (e) => e.getClientRects().length > 0;
     const name = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '') +
       (e.closest('[data-testid]') ? ' in ' + e.closest('[data-testid]').getAttribute('data-testid') : '') +
       ' "' + e.textContent.trim().replace(/\\s+/g, ' ').slice(0, 40) + '"';
     const y = window.scrollY;
     window.scrollTo(10000, y);
     const scrolledX = window.scrollX;
     window.scrollTo(0, y);
     if (document.documentElement.scrollWidth > width || scrolledX !== 0) {
       const wide = [...document.querySelectorAll('body *')]
         .filter((e) => !e.closest('.tabbar') && shown(e) && e.getBoundingClientRect().right > width + 0.5)
         .slice(0, 4).map(name);
       out.push('page ' + document.documentElement.scrollWidth + ' px wide in a ' + width + ' px window: ' + wide.join(', '));
     }
     const lines = (node) => new Set([...node.getClientRects()].filter((r) => r.width > 0.5).map((r) => Math.round(r.top))).size;
     for (const fig of document.querySelectorAll('.amount > .fig')) {
       if (shown(fig) && lines(fig) > 1) out.push('figure on ' + lines(fig) + ' lines: ' + name(fig));
     }
     for (const wrap of document.querySelectorAll('.table-wrap')) {
       if (!shown(wrap)) continue;
       if (wrap.scrollWidth > wrap.clientWidth + 1) out.push('table ' + (wrap.scrollWidth - wrap.clientWidth) + ' px wider than its place: ' + name(wrap.querySelector('table')));
       const card = wrap.closest('.card') ?? wrap;
       const edge = card.getBoundingClientRect().right;
       for (const b of wrap.querySelectorAll('td.actions button')) {
         if (shown(b) && b.getBoundingClientRect().right > edge + 0.5) out.push('button past its card: ' + name(b));
       }
       for (const e of wrap.querySelectorAll('td, td *')) {
         if (!shown(e) || e.scrollWidth <= e.clientWidth + 1) continue;
         const s = getComputedStyle(e);
         if (!['hidden', 'clip'].includes(s.overflowX)) continue;
         if (e.querySelector('.amount') || e.closest('.amount')) out.push('figure cut: ' + name(e));
         else if (!e.closest('[title]')?.getAttribute('title')) out.push('cut without a tooltip: ' + name(e));
       }
       // Stacked, the header is gone: a figure after the row's heading is told apart only by its label.
       if (!wrap.classList.contains('is-stacked')) continue;
       for (const row of wrap.querySelectorAll(':scope > table > tbody > tr')) {
         [...row.cells].forEach((td, i) => {
           if (i === 0 || td.tagName !== 'TD' || !shown(td)) return;
           if (!td.querySelector('.amount') && !(td.classList.contains('num') && td.textContent.trim() !== '')) return;
           const label = getComputedStyle(td, '::before').content;
           if (!label || ['none', 'normal', '""', "''"].includes(label)) out.push('stacked figure without a label: ' + name(td));
         });
       }
     }
     // Cut text outside the tables: a figure is never cut, a name is cut with its whole text as a tooltip.
     for (const e of document.querySelectorAll('body *')) {
       if (e.closest('table, .tabbar, svg') || ['INPUT', 'SELECT', 'TEXTAREA', 'OPTION'].includes(e.tagName)) continue;
       if (!shown(e) || e.scrollWidth <= e.clientWidth + 1) continue;
       if (![...e.childNodes].some((n) => n.nodeType === 3 && n.data.trim() !== '')) continue;
       if (!['hidden', 'clip'].includes(getComputedStyle(e).overflowX)) continue;
       if (e.closest('.amount')) out.push('figure cut: ' + name(e));
       else if (!e.closest('[title]')?.getAttribute('title')) out.push('cut without a tooltip: ' + name(e));
     }

     // Where each text is drawn: its line boxes, each cut to the boxes around it that clip what overflows them.
     window.scrollTo(0, 0);
     const clips = new Map();
     const clipOf = (el) => {
       if (!el || el === document.body || el === document.documentElement) return null;
       if (clips.has(el)) return clips.get(el);
       let r = clipOf(el.parentElement);
       const st = getComputedStyle(el);
       if (st.overflowX !== 'visible' || st.overflowY !== 'visible') {
         const b = el.getBoundingClientRect();
         r = r ? { l: Math.max(r.l, b.left), t: Math.max(r.t, b.top), r: Math.min(r.r, b.right), b: Math.min(r.b, b.bottom) } : { l: b.left, t: b.top, r: b.right, b: b.bottom };
       }
       clips.set(el, r);
       return r;
     };
     const drawn = (rect, el) => {
       const c = clipOf(el);
       const box = { l: rect.left, t: rect.top, r: rect.right, b: rect.bottom };
       if (c) Object.assign(box, { l: Math.max(box.l, c.l), t: Math.max(box.t, c.t), r: Math.min(box.r, c.r), b: Math.min(box.b, c.b) });
       return box.r - box.l > 0.5 && box.b - box.t > 0.5 ? box : null;
     };
     const texts = [];
     const range = document.createRange();
     const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       const el = node.parentElement;
       if (!el || node.data.trim() === '' || el.closest('svg, .tabbar, option, script, style') || !shown(el)) continue;
       const st = getComputedStyle(el);
       if (st.visibility !== 'visible' || Number(st.opacity) === 0) continue;
       range.selectNodeContents(node);
       for (const rect of range.getClientRects()) {
         const box = drawn(rect, el);
         if (box) texts.push({ ...box, node, el });
       }
     }
     texts.sort((a, b) => a.t - b.t);
     const said = new Set();
     for (let i = 0; i < texts.length; i++) {
       const a = texts[i];
       for (let j = i + 1; j < texts.length && texts[j].t < a.b; j++) {
         const b = texts[j];
         if (a.node === b.node) continue;
         const across = Math.min(a.r, b.r) - Math.max(a.l, b.l);
         const down = Math.min(a.b, b.b) - Math.max(a.t, b.t);
         if (across <= 1 || down <= 0.4 * Math.min(a.b - a.t, b.b - b.t)) continue;
         const what = name(a.el) + ' over ' + name(b.el);
         if (!said.has(what)) out.push('texts overlap by ' + Math.round(across) + ' px: ' + what);
         said.add(what);
       }
     }

     // Figures side by side: a gap of a few pixels at least, or two amounts read as one number.
     const figures = [];
     for (const amount of document.querySelectorAll('.amount')) {
       if (!shown(amount) || amount.parentElement.closest('.amount')) continue;
       for (const rect of amount.getClientRects()) {
         const box = drawn(rect, amount);
         if (box) figures.push({ ...box, el: amount });
       }
     }
     figures.sort((a, b) => a.l - b.l);
     for (let i = 0; i < figures.length; i++) {
       const a = figures[i];
       for (let j = i + 1; j < figures.length; j++) {
         const b = figures[j];
         if (b.l - a.r >= 4) break;
         if (a.el === b.el) continue;
         const down = Math.min(a.b, b.b) - Math.max(a.t, b.t);
         if (down <= 0.5 * Math.min(a.b - a.t, b.b - b.t) || b.l < a.l + 0.5 * (a.r - a.l)) continue;
         out.push('figures ' + Math.round(b.l - a.r) + ' px apart: ' + name(a.el) + ' and ' + name(b.el));
       }
     }
     window.scrollTo(0, y);
     return out.slice(0, 20);`,
  );
}
