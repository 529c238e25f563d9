#!/usr/bin/env node
// How the real window copes with a journal of the size the product is for: 100,000 spot trades over two
// venues, 20,000 deposits, 5,000 closed futures positions with 10,000 funding payments and 219,000 daily
// prices (200 coins over three years), all written through trevla-cmd and the import commands.
//
//   node tests/perf/whale.mjs [build folder, default build/test] [--runs 3, 0: only make the journal] [--cap-mb 6000] [--tabs spot,report]
//                             [--presses 10: "Show older" presses on the Spot history] [--out file.json: the raw figures]
//                             [--log: each step's commands with their timings] [--small: a journal a fiftieth the size]
//                             [--journal folder: where the journal is made and kept, default <build>/whale]
//
// The journal is made once, into <build>/whale/ (or --journal), and reused while that folder is there (delete it
// to make it again); two builds timed on one --journal folder open the same journal. It is made with the test
// flavour's trevla-cmd (the build's own, else build/test's), whose clock can be set: after the imports it takes one
// value snapshot a day over the three years, each at 09:00 UTC as an unlock that morning would, so the value
// curve has as many points as a user's after three years of daily use. (Each day values the journal's final
// holdings at that day's prices: the curve's size is a user's, its shape is not.) About one trade in twelve pays its fee in BNB, as a Binance export does, so the Spot tab's panel of
// fees with no cost recorded holds thousands of rows. Each run starts the program on a fresh copy of the journal,
// times unlock and then each tab from its click to its data painted, and on Spot also the presses of "Show
// older", the opening of that fee panel and the saving of one fee value. It samples the resident memory of the
// program and every process under it (the web processes). The figures are printed as min / median / max over the
// runs, with the machine's load beside each run. Not part of CI: it takes minutes.
//
// "Painted" is read from the page itself: once every command the page sent has been answered and nothing has
// changed for a while, the moment of the second animation frame after the last change to the document (the
// first frame lays out and paints that change; the second begins once it is on screen). Beside it, the longest
// stretch the page was held during the step: from long-task entries where the engine reports them, else (WebKitGTK
// 2.50 lists no "longtask" entry type and reports none) the longest gap between two animation frames, which also
// counts the layout and paint that script work brings about. A run whose processes pass --cap-mb is stopped
// there and its step marked, so a runaway answer cannot take the machine down.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '../..');

function parseArgs(argv) {
  const o = { log: false, small: false, build: 'build/test', runs: 3, capMb: 6000, tabs: null, quietMs: 800, stepMs: 180_000, presses: 10, out: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--small') o.small = true;
    else if (a === '--log') o.log = true;
    else if (a === '--runs') o.runs = Number(argv[++i]);
    else if (a === '--cap-mb') o.capMb = Number(argv[++i]);
    else if (a === '--tabs') o.tabs = argv[++i].split(',').filter(Boolean);
    else if (a === '--quiet-ms') o.quietMs = Number(argv[++i]);
    else if (a === '--step-ms') o.stepMs = Number(argv[++i]);
    else if (a === '--presses') o.presses = Number(argv[++i]);
    else if (a === '--out') o.out = path.resolve(argv[++i]);
    else if (a === '--journal') o.journal = path.resolve(argv[++i]);
    else if (!a.startsWith('--')) o.build = a;
    else throw new Error(`unknown option ${a}`);
  }
  return o;
}

const opts = parseArgs(process.argv.slice(2));
const build = path.resolve(ROOT, opts.build);
const program = path.join(build, 'core/src/platform/gtk/trevla');
// The release flavour has no trevla-cmd: the test flavour's makes the journal (and pins its clock for the snapshots).
const cmdTool = [build, path.join(ROOT, 'build/test')].map((b) => path.join(b, 'core/tools/trevla-cmd')).find((f) => fs.existsSync(f)) ?? path.join(build, 'core/tools/trevla-cmd');

// The window needs a display and a session bus: start them once around this very script.
if (!process.env.WHALE_INNER) {
  // --runs 0 only makes the journal.
  for (const f of opts.runs > 0 ? [program, cmdTool] : [cmdTool]) {
    if (!fs.existsSync(f)) {
      console.error(`whale: ${f} is missing; build the flavour to time and the test flavour first`);
      process.exit(1);
    }
  }
  const r = spawnSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1600x1000x24 -nolisten tcp', 'dbus-run-session', '--', process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)],
    { stdio: 'inherit', env: { ...process.env, WHALE_INNER: '1', NO_AT_BRIDGE: '1' } },
  );
  process.exit(r.status ?? 1);
}

process.env.TREVLA_PROGRAM = program;
process.env.TREVLA_CMD = cmdTool;
process.env.TREVLA_SCREENS = path.join(build, 'whale-screens');
const { closeWindow, freshEnv, openWindow, removeTemporaryFolders, waitFor } = await import('../e2e/lib/program.mjs');
const { click, js, trevlaCmd, type } = await import('../e2e/lib/page.mjs');

const PASSWORD = 'whale journal password';
const DAY = 86_400_000;
const START = Date.UTC(2023, 0, 1);
// --small makes a journal a fiftieth of the size, to try the script itself quickly.
const SCALE = opts.small ? 50 : 1;
const DAYS = Math.floor(1095 / (opts.small ? 10 : 1));
const COINS = 200 / (opts.small ? 5 : 1);
const MARKETS = 20;
// Trades in a thousand whose fee is paid in BNB: about 8,600 of 100,000.
const BNB_SHARE_PER_MILLE = 86;

// ---- the journal ------------------------------------------------------------------------------------------

/** A small seeded generator, so every journal made is the same. */
function generator(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** Canonical decimal text of units / 10^scale. */
function decimal(units, scale) {
  const neg = units < 0n;
  let digits = (neg ? -units : units).toString().padStart(scale + 1, '0');
  let whole = digits.slice(0, digits.length - scale);
  let frac = digits.slice(digits.length - scale).replace(/0+$/, '');
  if (whole === '0' && frac === '' ) return '0';
  return `${neg ? '-' : ''}${whole}${frac ? '.' + frac : ''}`;
}

const utcText = (ms) => new Date(ms).toISOString().slice(0, 19).replace('T', ' ');
const coinSymbol = (i) => `W${i}`;

/** Each coin's price at noon UTC of each day, in cents: a walk from a start between 1 and 50,000 USD. */
function dayPrices() {
  const rnd = generator(7);
  const out = [];
  for (let c = 0; c < COINS; c++) {
    let p = Math.floor(100 + rnd() * 5_000_000);
    const row = [];
    for (let d = 0; d < DAYS; d++) {
      p = Math.max(1, Math.round(p * (1 + (rnd() - 0.5) * 0.06)));
      row.push(p);
    }
    out.push(row);
  }
  return out;
}

function writeBinanceFile(file, n, seed, prices) {
  const rnd = generator(seed);
  const lines = ['Time,Pair,Side,Price,Executed,Amount,Fee'];
  for (let i = 0; i < n; i++) {
    const at = START + Math.floor((i / n) * DAYS * DAY) + Math.floor(rnd() * 60_000);
    const c = Math.floor(rnd() * COINS);
    const day = Math.min(DAYS - 1, Math.floor((at - START) / DAY));
    const cents = BigInt(Math.max(1, Math.round(prices[c][day] * (0.98 + rnd() * 0.04))));
    const qty = BigInt(1 + Math.floor(rnd() * 100_000_000)); // 10^-8
    const gross = cents * qty; // 10^-10
    const fee = gross / 1000n;
    const side = rnd() < 0.55 ? 'BUY' : 'SELL';
    const sym = coinSymbol(c);
    // One trade in twelve pays its fee in BNB, as Binance's fee discount has it: a coin the pair does not name,
    // so the trade waits for its fee's value (the same 0.1 %, at a BNB price of 300 USDT). Chosen by position,
    // so the other columns come out as they always did.
    const bnb = fee !== 0n && (i * 7919) % 1000 < BNB_SHARE_PER_MILLE;
    const feeText = fee === 0n ? '0' : bnb ? `${decimal(fee / 300n, 10)}BNB` : `${decimal(fee, 10)}USDT`;
    lines.push(`${utcText(at)},${sym}USDT,${side},${decimal(cents, 2)},${decimal(qty, 8)}${sym},${decimal(gross, 10)}USDT,${feeText}`);
  }
  fs.writeFileSync(file, lines.join('\n') + '\n');
}

function writeDepositFile(file, n, seed, prefix, first = []) {
  const rnd = generator(seed);
  const lines = ['time,coin,amount,fee,id', ...first];
  for (let i = 0; i < n; i++) {
    const at = START + Math.floor((i / n) * DAYS * DAY) + Math.floor(rnd() * 3_600_000);
    const usdt = i % 4 === 0;
    const coin = usdt ? 'USDT' : coinSymbol(Math.floor(rnd() * COINS));
    const amount = usdt ? decimal(BigInt(1 + Math.floor(rnd() * 5_000_000)), 2) : decimal(BigInt(1 + Math.floor(rnd() * 10_000_000_000)), 8);
    const fee = i % 3 ? decimal(BigInt(1 + Math.floor(rnd() * 10_000)), 8) : '';
    lines.push(`${at},${coin},${amount},${fee},${prefix}-${i}`);
  }
  fs.writeFileSync(file, lines.join('\n') + '\n');
}

/** Closed positions one after another in each market, never two open at once; returns their spans. */
function writePositionFile(file, n, seed) {
  const rnd = generator(seed);
  const lines = ['pair,side,opened,closed,entry,exit,qty,fee,pnl'];
  const spans = [];
  const first = START + 400 * DAY;
  for (let i = 0; i < n; i++) {
    const market = `${coinSymbol(i % MARKETS)}USDT`;
    const opened = first + Math.floor(i / MARKETS) * 4 * 3_600_000 + Math.floor(rnd() * 3_600_000);
    const closed = opened + 3_600_000 + Math.floor(rnd() * 3_600_000);
    const long = rnd() < 0.5;
    const entry = BigInt(100_000 + Math.floor(rnd() * 10_000_000));
    let exit = BigInt(100_000 + Math.floor(rnd() * 10_000_000));
    if (exit === entry) exit += 1n;
    const qty = BigInt(1 + Math.floor(rnd() * 1000));
    const fee = BigInt(1 + Math.floor(rnd() * 10_000));
    const move = long ? exit - entry : entry - exit;
    const stated = move * qty * 100n - fee * 100n;
    lines.push(
      `${market},${long ? 'Long' : 'Short'},${opened},${closed},${decimal(entry, 2)},${decimal(exit, 2)},${decimal(qty, 2)},${decimal(fee, 4)},${decimal(stated, 6)}`,
    );
    spans.push({ market, opened, closed });
  }
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return spans;
}

function writeFundingFile(file, spans, perPosition, seed) {
  const rnd = generator(seed);
  const lines = ['time,market,type,amount'];
  for (const p of spans) {
    for (let k = 0; k < perPosition; k++) {
      const at = p.opened + Math.floor(((p.closed - p.opened) * k) / perPosition) + 1;
      let units = BigInt(Math.floor(rnd() * 200_000) - 100_000);
      if (units === 0n) units = 1n;
      lines.push(`${at},${p.market},Funding fee,${decimal(units, 6)}`);
    }
  }
  fs.writeFileSync(file, lines.join('\n') + '\n');
}

async function cmds(env, requests) {
  const answers = await trevlaCmd(env, [{ cmd: 'unlock', args: { password: PASSWORD } }, ...requests]);
  answers.forEach((a, i) => {
    if (!('ok' in a)) throw new Error(`${i === 0 ? 'unlock' : requests[i - 1].cmd}: ${JSON.stringify(a).slice(0, 400)}`);
  });
  return answers.slice(1).map((a) => a.ok);
}

/** Makes the journal under <build>/whale/appdata once; later calls find it there. */
async function ensureJournal() {
  const home = opts.journal ?? path.join(build, opts.small ? 'whale-small' : 'whale');
  // A journal made before it had its daily snapshots is made again.
  const done = path.join(home, 'made with snapshots');
  if (fs.existsSync(done)) return home;
  fs.rmSync(home, { recursive: true, force: true });
  const files = path.join(home, 'files');
  for (const d of ['appdata', 'home', 'runtime', 'files']) fs.mkdirSync(path.join(home, d), { recursive: true, mode: 0o700 });
  const env = { ...process.env, HOME: path.join(home, 'home'), APPDATA: path.join(home, 'appdata'), XDG_RUNTIME_DIR: path.join(home, 'runtime') };
  const began = Date.now();
  const step = (what) => console.log(`journal: ${what} (${((Date.now() - began) / 1000).toFixed(0)} s)`);

  const [code] = await trevlaCmd(env, [{ cmd: 'new_recovery_key', args: {} }]);
  const [made] = await trevlaCmd(env, [{ cmd: 'create_database', args: { password: PASSWORD, recovery: code.ok, hint: null } }]);
  if (!('ok' in made)) throw new Error(`create_database: ${JSON.stringify(made)}`);
  const [, , assets] = await cmds(env, [
    { cmd: 'set_app_setting', args: { key: 'update_check', value: '0' } },
    { cmd: 'set_app_setting', args: { key: 'refresh_on_start', value: '0' } },
    { cmd: 'list_assets', args: { includeArchived: true } },
  ]);
  const usd = assets.find((a) => a.symbol === 'USD').id;
  const asset = (symbol, extra = {}) => ({
    cmd: 'create_asset',
    args: { asset: { symbol, name: symbol, kind: 'Crypto', is_stablecoin: false, pegged_to_id: null, coingecko_id: null, ...extra } },
  });
  const created = await cmds(env, [
    asset('USDT', { is_stablecoin: true, pegged_to_id: usd }),
    ...Array.from({ length: COINS }, (_, i) => asset(coinSymbol(i))),
    { cmd: 'create_exchange', args: { name: 'Whale One', kind: 'CEX' } },
    { cmd: 'create_exchange', args: { name: 'Whale Two', kind: 'CEX' } },
    asset('BNB'),
  ]);
  const coinIds = created.slice(1, 1 + COINS).map((a) => a.id);
  const [venueA, venueB] = created.slice(1 + COINS, 3 + COINS);
  step('assets and venues');

  const prices = dayPrices();
  const priceRequests = [];
  for (let c = 0; c < COINS; c++) {
    for (let d = 0; d < DAYS; d++) {
      priceRequests.push({
        cmd: 'record_price',
        args: { assetId: coinIds[c], quoteAssetId: usd, ts: START + d * DAY + DAY / 2, price: decimal(BigInt(prices[c][d]), 2) },
      });
    }
  }
  await cmds(env, priceRequests);
  step(`${priceRequests.length} daily prices`);

  const deposits = [path.join(files, 'deposits-a.csv'), path.join(files, 'deposits-b.csv')];
  // The BNB that pays the fees arrives first, as a Binance user keeps some for the discount.
  writeDepositFile(deposits[0], 10_000 / SCALE, 31, 'a', [`${START},BNB,1000,,a-bnb`]);
  writeDepositFile(deposits[1], 10_000 / SCALE, 32, 'b');
  const depositMapping = { kind: 'Deposits', roles: ['Time', 'Asset', 'Quantity', 'Fee', 'ExternalId'], shapes: Array(5).fill('Plain'), time_format: 'EpochMillis', offset_minutes: 0 };
  const mapped = (file, mapping, venue) => ({
    cmd: 'commit_mapped_import',
    args: { path: file, mapping, exchangeId: venue, createMissing: false, acceptTyped: false, skipTyped: false },
  });
  await cmds(env, [mapped(deposits[0], depositMapping, venueA), mapped(deposits[1], depositMapping, venueB)]);
  step(`${(20_000 / SCALE).toLocaleString('en')} deposits`);

  const trades = [path.join(files, 'binance-a.csv'), path.join(files, 'binance-b.csv')];
  writeBinanceFile(trades[0], 50_000 / SCALE, 11, prices);
  writeBinanceFile(trades[1], 50_000 / SCALE, 12, prices);
  for (const [i, file] of trades.entries()) {
    await cmds(env, [{ cmd: 'commit_import', args: { path: file, exchangeId: i ? venueB : venueA, offsetMinutes: 0, createMissing: true, skipTyped: false } }]);
  }
  step(`${(100_000 / SCALE).toLocaleString('en')} trades`);

  const positions = path.join(files, 'positions.csv');
  const funding = path.join(files, 'funding.csv');
  const spans = writePositionFile(positions, 5_000 / SCALE, 37);
  writeFundingFile(funding, spans, 2, 41);
  await cmds(env, [
    mapped(positions, { kind: 'Positions', roles: ['Pair', 'Side', 'Time', 'ClosedAt', 'Price', 'ExitPrice', 'Quantity', 'Fee', 'RealizedPnl'], shapes: Array(9).fill('Plain'), time_format: 'EpochMillis', offset_minutes: 0 }, venueA),
  ]);
  await cmds(env, [
    mapped(funding, { kind: 'Funding', roles: ['Time', 'Pair', 'FlowType', 'Quantity'], shapes: Array(4).fill('Plain'), time_format: 'EpochMillis', offset_minutes: 0 }, venueA),
  ]);
  step(`${(5_000 / SCALE).toLocaleString('en')} positions and ${(10_000 / SCALE).toLocaleString('en')} funding payments`);

  // One snapshot a day through the command the page sends at unlock, with the clock set to that morning.
  const snapshots = [];
  for (let d = 0; d <= DAYS; d++) snapshots.push({ test_clock: START + d * DAY + 9 * 3_600_000 }, { cmd: 'take_snapshot', args: {} });
  snapshots.push({ test_clock: null });
  const written = (await cmds(env, snapshots)).filter((n) => typeof n === 'number');
  step(`${written.length} daily snapshots, ${written.reduce((a, b) => a + b, 0).toLocaleString('en')} rows`);

  // The imports' safety copies are not part of the journal a user opens.
  for (const d of fs.readdirSync(env.APPDATA, { recursive: true })) {
    if (/backups?$/i.test(path.basename(String(d)))) fs.rmSync(path.join(env.APPDATA, String(d)), { recursive: true, force: true });
  }
  fs.writeFileSync(done, new Date().toISOString() + '\n');
  step('done');
  return home;
}

// ---- memory -----------------------------------------------------------------------------------------------

/** Resident kB of the process and every process under it. */
function treeRssKb(root) {
  const parent = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      /* gone */
    }
  }
  let kb = 0;
  for (const pid of parent.keys()) {
    let p = pid;
    for (let depth = 0; p > 1 && depth < 20; depth++) {
      if (p === root) {
        try {
          const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
          if (m) kb += Number(m[1]);
        } catch {
          /* gone */
        }
        break;
      }
      p = parent.get(p) ?? 0;
    }
  }
  return kb;
}

// ---- one run ----------------------------------------------------------------------------------------------

// Counts the commands in flight; notes each change to the document and the second animation frame after it, the
// last click, and every stretch the page's script thread was held: long-task entries where the engine reports
// them, else every gap of more than 50 ms between animation frames.
const PROBE = `
  if (window.__whale) return window.__whale.longBy;
  const w = (window.__whale = { inflight: 0, lastChange: performance.now(), lastAnswer: 0, clickAt: 0, asked: new Map(), log: [],
    changes: 0, paintedChange: 0, paintedAt: 0, long: [], longBy: null });
  const handler = window.webkit.messageHandlers.trevla;
  const post = handler.postMessage.bind(handler);
  w.handler = handler;
  let n = 0;
  handler.postMessage = (m) => {
    w.inflight++;
    const id = ++n;
    w.asked.set(id, m.cmd);
    const p = post(m);
    const sent = performance.now();
    const done = () => { w.inflight--; w.asked.delete(id); w.lastAnswer = performance.now(); w.log.push([m.cmd, Math.round(sent), Math.round(w.lastAnswer - sent)]); };
    p.then(done, done);
    return p;
  };
  // The frame after a change lays it out and paints it; the one after that starts once it is on screen.
  const changed = () => {
    const k = ++w.changes;
    w.lastChange = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      if (k > w.paintedChange) { w.paintedChange = k; w.paintedAt = performance.now(); }
    }));
  };
  new MutationObserver(changed).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
  document.addEventListener('click', () => { w.clickAt = performance.now(); changed(); }, true);
  const types = (typeof PerformanceObserver !== 'undefined' && PerformanceObserver.supportedEntryTypes) || [];
  if (types.includes('longtask')) {
    w.longBy = 'longtask';
    new PerformanceObserver((list) => { for (const e of list.getEntries()) w.long.push([e.startTime, e.duration]); })
      .observe({ type: 'longtask', buffered: true });
  } else {
    w.longBy = 'frame gaps';
    let prev = performance.now();
    const tick = () => {
      const now = performance.now();
      if (now - prev > 50) w.long.push([prev, now - prev]);
      prev = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }
  return w.longBy;`;

const TABS = ['spot', 'futures', 'transfers', 'analysis', 'report', 'assets', 'settings', 'portfolio', 'charts'];

class OverCap extends Error {}

/** With --log: every command the page sent since the click, its moment after the click and how long it took. */
async function printLog(session, clickAt) {
  const log = await js(session, 'const l = window.__whale.log; window.__whale.log = []; return l;').catch(() => []);
  for (const [cmd, sent, ms] of log) if (sent >= clickAt - 1) console.log(`    ${cmd.padEnd(24)} at ${((sent - clickAt) / 1000).toFixed(2)} s, ${ms} ms`);
}

const READ_STATE = `const w = window.__whale;
  return { now: performance.now(), inflight: w.inflight, lastChange: w.lastChange, lastAnswer: w.lastAnswer, clickAt: w.clickAt,
           changes: w.changes, paintedChange: w.paintedChange, paintedAt: w.paintedAt, asked: [...w.asked.values()] };`;

// The longest stretch that overlaps the step; the list starts empty for the next one.
const READ_LONGEST = `const [from, to] = arguments; const w = window.__whale;
  let most = 0;
  for (const [start, ms] of w.long) if (start + ms > from && start < to) most = Math.max(most, ms);
  w.long = [];
  return most;`;

/** Waits for the step to end; its times from the click (painted, and the last change) and its longest stretch. */
async function settled(session, sampler) {
  const deadline = Date.now() + opts.stepMs;
  let last = null;
  for (;;) {
    if (sampler.killed) throw new OverCap(`over ${opts.capMb} MB: the program was stopped`);
    let s = null;
    try {
      s = await js(session, READ_STATE);
      last = s;
    } catch {
      /* busy page: ask again */
    }
    if (s && s.inflight === 0 && s.now - Math.max(s.lastChange, s.lastAnswer) >= opts.quietMs && s.paintedChange === s.changes) {
      if (opts.log) await printLog(session, s.clickAt);
      const longest = await js(session, READ_LONGEST, [s.clickAt, s.paintedAt]);
      return { s: (s.paintedAt - s.clickAt) / 1000, change: (s.lastChange - s.clickAt) / 1000, long: longest };
    }
    if (Date.now() > deadline) {
      if (opts.log) await printLog(session, last?.clickAt ?? 0);
      const why = last === null ? 'the page never answered' : `waiting for ${JSON.stringify(last.asked)}, last change ${((last.now - last.lastChange) / 1000).toFixed(1)} s before`;
      throw new Error(`not drawn within ${opts.stepMs / 1000} s (${why})`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

function startSampler(pid) {
  const s = { peakKb: 0, stepPeakKb: 0, timer: null, killed: false };
  const tick = () => {
    const kb = treeRssKb(pid);
    s.peakKb = Math.max(s.peakKb, kb);
    s.stepPeakKb = Math.max(s.stepPeakKb, kb);
    if (kb > opts.capMb * 1024 && !s.killed) {
      // Ended here, by its own id: the page may be too busy to answer the driver.
      s.killed = true;
      process.kill(pid, 'SIGKILL');
    }
  };
  tick();
  s.timer = setInterval(tick, 200);
  return s;
}

const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');

const rowsShown = (session) => js(session, `return document.querySelectorAll('[data-testid="trade-list"] tr[data-trade]').length`);

async function oneRun(journalHome, figures, run) {
  const env = freshEnv({});
  fs.cpSync(path.join(journalHome, 'appdata'), env.APPDATA, { recursive: true });
  const app = await openWindow(env);
  const sampler = startSampler(app.pid);
  const record = (name, result) => {
    const f = (figures[name] ??= { s: [], change: [], long: [], mb: [] });
    f.s.push(result?.s ?? Number.NaN);
    f.change.push(result?.change ?? Number.NaN);
    f.long.push(result?.long ?? Number.NaN);
    f.mb.push(sampler.stepPeakKb / 1024);
    sampler.stepPeakKb = 0;
  };
  let killed = false;
  try {
    const s = app.session;
    run.longBy = await js(s, PROBE);
    await type(s, '#password', PASSWORD);
    sampler.stepPeakKb = 0;
    /** One timed step: the action, then the wait for its painted frame; false once the run cannot go on. */
    const step = async (name, act) => {
      try {
        await act();
        const r = await settled(s, sampler);
        record(name, r);
        if (opts.log) console.log(`  ${name}: ${r.s.toFixed(2)} s, longest ${Math.round(r.long)} ms`);
        return true;
      } catch (e) {
        record(name, null);
        console.log(`  ${name}: ${e.message}`);
        if (e instanceof OverCap || sampler.killed) {
          if (!sampler.killed) process.kill(app.pid, 'SIGKILL');
          killed = true;
          return false;
        }
        return true;
      }
    };
    if (!(await step('unlock → Portfolio', () => click(s, '[data-screen="unlock"] button[type="submit"]')))) return;
    for (const tab of opts.tabs ?? TABS) {
      if (!(await step(tab, () => click(s, `[role="tab"][data-tab="${tab}"]`)))) break;
      if (tab === 'spot') {
        let going = false;
        try {
          going = await spotSteps(s, step, sampler);
        } catch (e) {
          console.log(`  Spot steps: ${e.message}`);
        }
        if (!going) break;
      }
    }
  } finally {
    clearInterval(sampler.timer);
    (figures['whole run, peak'] ??= { s: [], change: [], long: [], mb: [] }).mb.push(sampler.peakKb / 1024);
    if (killed) await app.driver.stop().catch(() => {});
    else await closeWindow(app).catch((e) => console.log(`  close: ${e.message}`));
    removeTemporaryFolders();
  }
}

/**
 * On the Spot tab: the fee panel opened and one fee value saved, the panel closed again (not timed), then the
 * presses of "Show older". Each is measured on its own: the presses never lay out the fee rows as well.
 */
async function spotSteps(s, step, sampler) {
  const toggle = '[data-testid="fee-gaps"] button[aria-expanded]';
  if (!(await step('Spot: fee gaps opened', () => click(s, toggle)))) return false;
  const gaps = await js(s, `return document.querySelector('[data-testid="fee-gaps"] .count')?.textContent ?? null`);
  console.log(`  fee gaps: ${gaps}`);
  // Typing the value is not timed; the save is.
  const untimed = async (what, act) => {
    try {
      await act();
      await settled(s, sampler);
      return true;
    } catch (e) {
      console.log(`  ${what}: ${e.message}`);
      return !(e instanceof OverCap);
    }
  };
  if (!(await untimed('typing a fee value', () => type(s, '[data-testid="fee-gaps"] tr[data-gap] input', '0.5')))) return false;
  if (!(await step('Spot: one fee saved', () => click(s, '[data-testid="fee-gaps"] tr[data-gap] button', 'Save')))) return false;
  if (!(await untimed('closing the fee panel', () => click(s, toggle)))) return false;
  for (let k = 1; k <= opts.presses; k++) {
    const before = await rowsShown(s);
    const ok = await step(`Spot: Show older, press ${k}`, () => click(s, '[data-testid="trade-list"] button', 'Show older'));
    if (!ok) return false;
    if (opts.log) console.log(`    rows ${before} → ${await rowsShown(s)}`);
  }
  console.log(`  Spot history: ${await rowsShown(s)} rows after ${opts.presses} presses`);
  return true;
}

function stats(values) {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  const failed = values.length - v.length;
  if (v.length === 0) return { text: 'failed', failed };
  const med = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return { min: v[0], med, max: v[v.length - 1], failed };
}

function printTable(figures, runs, longBy) {
  const three = (values, d, runsText = true) => {
    if (values.length === 0) return '';
    const t = stats(values);
    if (t.text) return t.text;
    return `${t.min.toFixed(d)} / ${t.med.toFixed(d)} / ${t.max.toFixed(d)}${runsText && t.failed ? ` (${t.failed} of ${runs} failed)` : ''}`;
  };
  const longName = longBy === 'longtask' ? 'longest long task, ms' : 'longest frame (gap between animation frames), ms';
  console.log(`\n| step | painted after click, s | last DOM change, s (median) | ${longName} | peak resident MB, program + web processes |`);
  console.log('|---|---|---|---|---|');
  for (const [name, f] of Object.entries(figures)) {
    const change = stats(f.change);
    console.log(`| ${name} | ${three(f.s, 2)} | ${f.change.length && !change.text ? change.med.toFixed(2) : ''} | ${three(f.long, 0, false)} | ${three(f.mb, 0, false)} |`);
  }
  console.log('(min / median / max over the runs)');
}

function commitOf() {
  const r = spawnSync('git', ['-C', ROOT, 'rev-parse', '--short', 'HEAD'], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : null;
}

const journal = await ensureJournal();
console.log(`journal: ${journal} (${os.cpus().length} cores), commit ${commitOf()}`);
const figures = {};
const runs = [];
for (let r = 1; r <= opts.runs; r++) {
  const run = { run: r, loadBefore: load(), startedAt: new Date().toISOString() };
  runs.push(run);
  console.log(`run ${r} of ${opts.runs} (load ${run.loadBefore})`);
  await oneRun(journal, figures, run);
  run.loadAfter = load();
  console.log(`  load after the run: ${run.loadAfter}`);
}
const longBy = runs.find((r) => r.longBy)?.longBy ?? null;
console.log(`\nscript stretches measured by: ${longBy}`);
printTable(figures, opts.runs, longBy);
if (opts.out) {
  fs.mkdirSync(path.dirname(opts.out), { recursive: true });
  fs.writeFileSync(opts.out, JSON.stringify({ commit: commitOf(), build: opts.build, runs, figures, longBy }, null, 1) + '\n');
  console.log(`figures written to ${opts.out}`);
}
