// The languages through the real window. On the locked screen a new language redraws the page at once and, since
// the date boxes follow the language the web view started with, the program starts itself again and comes back
// in it; Settings switches at once and only says the dates follow after a restart. Then every offered language
// on the locked screen and the nine tabs, in the dark and the light theme, at the window's default size and at
// its smallest, with a screenshot each and no control whose text is cut; the same for an empty journal. Journals
// are made beforehand with trevla-cmd.
import fs from 'node:fs';
import path from 'node:path';
import { equal, ok } from './lib/assert.mjs';
import { click, core, js, makeJournal, pageState, resize, saveScreenshot, trevlaCmd, unlock, unlockedCmds, waitElement } from './lib/page.mjs';
import { closeWindow, failedWith, freshEnv, isRunning, openWindow, waitFor, waitForPage } from './lib/program.mjs';
import { Driver, sleep } from './lib/webdriver.mjs';

const PASSWORD = 'a long enough test password';
const HOUR = 3_600_000;
const DAY = 24 * HOUR;
const TABS = ['portfolio', 'spot', 'futures', 'transfers', 'charts', 'analysis', 'report', 'assets', 'settings'];
const UNLOCK_BUTTON = '[data-screen="unlock"] button[type="submit"]';

/** Runs requests after an unlock in one trevla-cmd session; every one must succeed. Resolves with their results. */
const cmds = (env, requests) => unlockedCmds(env, PASSWORD, requests);

const idOf = (answer) => (typeof answer === 'number' ? answer : answer.id);

const coin = (symbol, name, extra = {}) => ({
  cmd: 'create_asset',
  args: { asset: { symbol, name, kind: 'Crypto', is_stablecoin: false, pegged_to_id: null, coingecko_id: null, ...extra } },
});

/**
 * A few records of every kind, so that each tab shows its lists, figures and panels: coins, a stablecoin, two
 * venues, spot trades with a link between a buy and a sale, movements in and out and between venues, a closed
 * and an open futures position with a funding payment, prices, a note and a copy.
 */
export async function everyKindJournal(env) {
  await makeJournal(env, PASSWORD, [{ cmd: 'set_app_setting', args: { key: 'update_check', value: '0' } }]);
  const [assets] = await cmds(env, [{ cmd: 'list_assets', args: { includeArchived: true } }]);
  const usd = assets.find((a) => a.symbol === 'USD').id;
  const [btc, eth, usdt, exchange, wallet] = await cmds(env, [
    coin('BTC', 'Bitcoin'),
    coin('ETH', 'Ether'),
    coin('USDT', 'Tether', { is_stablecoin: true, pegged_to_id: usd }),
    { cmd: 'create_exchange', args: { name: 'Kraken', kind: 'CEX' } },
    { cmd: 'create_exchange', args: { name: 'Cold wallet', kind: 'WALLET' } },
  ]);
  const [btcUsdt, ethUsdt] = await cmds(env, [
    { cmd: 'create_pair', args: { baseId: btc.id, quoteId: usdt.id } },
    { cmd: 'create_pair', args: { baseId: eth.id, quoteId: usdt.id } },
    { cmd: 'set_app_setting', args: { key: 'tour.assets', value: '1' } },
  ]);
  const now = Date.now();
  const move = (transfer) => ({ cmd: 'create_transfer', args: { transfer } });
  const trade = (pair_id, side, at, quantity, price, fee = null) => ({
    cmd: 'create_spot_trade',
    args: {
      trade: {
        pair_id,
        exchange_id: exchange,
        side,
        executed_at: at,
        quantity,
        price,
        ...(fee === null ? {} : { fee_amount: fee, fee_asset_id: usdt.id }),
      },
    },
  });
  const [, buy, sell] = await cmds(env, [
    move({ kind: 'Deposit', occurred_at: now - 40 * DAY, asset_id: usdt.id, amount: '20000', to_exchange_id: exchange, cost_basis_price: '1', cost_basis_asset_id: usd }),
    trade(btcUsdt, 'Buy', now - 30 * DAY, '0.2', '40000', '8'),
    trade(btcUsdt, 'Sell', now - 20 * DAY, '0.1', '45000', '4.5'),
    trade(ethUsdt, 'Buy', now - 10 * DAY, '2', '2500'),
    move({ kind: 'Withdrawal', occurred_at: now - 5 * DAY, asset_id: btc.id, amount: '0.05', from_exchange_id: exchange, fee_amount: '0.0001', fee_asset_id: btc.id }),
    move({ kind: 'Deposit', occurred_at: now - 5 * DAY + HOUR, asset_id: btc.id, amount: '0.0499', to_exchange_id: wallet }),
    move({ kind: 'Internal', occurred_at: now - 3 * DAY, asset_id: eth.id, amount: '0.5', from_exchange_id: exchange, to_exchange_id: wallet }),
    move({ kind: 'Airdrop', occurred_at: now - 2 * DAY, asset_id: eth.id, amount: '0.1', to_exchange_id: wallet }),
  ]);
  const position = (direction, opened_at) => ({
    cmd: 'create_position',
    args: { position: { pair_id: btcUsdt, exchange_id: exchange, direction, margin_mode: 'CROSS', leverage: '2', settle_asset_id: usdt.id, opened_at } },
  });
  const [closed, open] = await cmds(env, [
    { cmd: 'link_trades', args: { link: { buy_trade_id: idOf(buy), sell_trade_id: idOf(sell), matched_qty: '0.1', note: null } } },
    position('Long', now - 15 * DAY),
    position('Short', now - 4 * DAY),
  ]).then((r) => r.slice(1));
  const fill = (position_id, kind, executed_at, quantity, price) => ({
    cmd: 'add_fill',
    args: { fill: { position_id, kind, executed_at, quantity, price, fee_amount: '0.5', fee_asset_id: usdt.id } },
  });
  await cmds(env, [
    fill(closed, 'Open', now - 15 * DAY + HOUR, '0.1', '42000'),
    fill(closed, 'Close', now - 12 * DAY, '0.1', '43000'),
    { cmd: 'add_cashflow', args: { cashflow: { position_id: closed, kind: 'Funding', occurred_at: now - 13 * DAY, amount: '-1.5', asset_id: usdt.id } } },
    fill(open, 'Open', now - 4 * DAY + HOUR, '0.05', '46000'),
    { cmd: 'record_manual_price', args: { assetId: btc.id, price: '47000' } },
    { cmd: 'record_manual_price', args: { assetId: eth.id, price: '2600' } },
    { cmd: 'save_note', args: { assetId: btc.id, pairId: null, body: 'Keep the cold wallet topped up.', importance: 'Important' } },
    { cmd: 'create_backup', args: { kind: 'manual' } },
  ]);
}

// --- the page -----------------------------------------------------------------------------------------------

/** The languages the menu offers, in its order (their codes, from each entry's lang attribute). */
async function offeredLanguages(session, menu) {
  await click(session, `${menu} .menu-button`);
  await waitElement(session, `${menu} [role="option"]`);
  const codes = await js(session, `return [...document.querySelectorAll(arguments[0])].map((o) => o.lang)`, [
    `${menu} [role="option"]`,
  ]);
  await click(session, `${menu} .menu-button`);
  return codes;
}

async function chooseLanguage(session, menu, code) {
  await click(session, `${menu} .menu-button`);
  await click(session, `${menu} [role="option"][lang="${code}"]`);
}

const unlockText = (session) =>
  js(session, 'return document.querySelector(arguments[0])?.textContent ?? null', [UNLOCK_BUTTON]);

async function openTab(session, tab) {
  await click(session, `[role="tab"][data-tab="${tab}"]`);
  await waitFor(
    () => js(session, `return document.querySelector('[role="tab"][data-tab="${tab}"]').getAttribute('aria-selected') === 'true'`),
    5000,
    `the ${tab} tab`,
  );
  // The tab's figures arrive from the core a moment after it mounts.
  await sleep(700);
  await js(session, 'window.scrollTo(0, 0)');
}

/**
 * Controls whose text does not fit: tab labels, toolbar controls, buttons and column headings that are wider
 * inside than their box, that an ancestor hiding its overflow cuts off, or that stand beyond the window's right
 * edge with nothing to scroll them into view. Each is named by its tag, class and text.
 */
/**
 * The Spot history's rows at the wide window: each row's Edit and Delete on one line and of one height, and the
 * table within its card's padding. Answers what is wrong, each named.
 */
function spotRowFaults(session) {
  return js(
    session,
    `const out = [];
     const card = document.querySelector('[data-testid="trade-list"]');
     const table = card?.querySelector('table.trade-table');
     if (!card || !table) return ['no trade list'];
     const pad = parseFloat(getComputedStyle(card).paddingRight) + parseFloat(getComputedStyle(card).borderRightWidth);
     const inner = card.getBoundingClientRect().right - pad;
     if (table.getBoundingClientRect().right > inner + 0.5) out.push('table reaches ' + Math.round(table.getBoundingClientRect().right - inner) + ' px into the padding');
     for (const row of card.querySelectorAll('tr.trade-row')) {
       const buttons = [...row.querySelectorAll('td.actions button')].map((b) => b.getBoundingClientRect());
       if (buttons.length < 2) { out.push('row ' + row.dataset.trade + ': ' + buttons.length + ' buttons'); continue; }
       if (new Set(buttons.map((b) => Math.round(b.top))).size > 1) out.push('row ' + row.dataset.trade + ': actions on more than one line');
       if (new Set(buttons.map((b) => Math.round(b.height))).size > 1) out.push('row ' + row.dataset.trade + ': actions of different heights ' + buttons.map((b) => Math.round(b.height)).join('/'));
       const venue = row.querySelector('td.venue');
       if (venue && venue.scrollWidth > venue.clientWidth + 1) out.push('row ' + row.dataset.trade + ': exchange "' + venue.textContent + '" cut');
     }
     return out;`,
  );
}

function clippedControls(session) {
  return js(
    session,
    `const width = window.innerWidth;
     const hides = (s) => ['hidden', 'clip'].includes(s.overflowX);
     const scrolls = (s) => ['auto', 'scroll'].includes(s.overflowX);
     const name = (e) => e.tagName.toLowerCase() + (e.className ? '.' + String(e.className).trim().split(/\\s+/).join('.') : '') +
       ' "' + e.textContent.trim().replace(/\\s+/g, ' ').slice(0, 40) + '"';
     const controls = document.querySelectorAll('[role="tab"], .app-header button, button, th, .menu-button');
     const out = [];
     for (const e of new Set(controls)) {
       if (e.getClientRects().length === 0 || e.closest('[aria-hidden="true"]')) continue;
       const r = e.getBoundingClientRect();
       if (r.width < 2 || r.height < 2 || e.textContent.trim() === '') continue;
       if (e.scrollWidth > e.clientWidth + 1) { out.push(name(e) + ' wider inside than its box'); continue; }
       let scroller = false;
       for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
         const s = getComputedStyle(a);
         if (scrolls(s)) { scroller = true; break; }
         if (hides(s)) {
           const ar = a.getBoundingClientRect();
           if (r.right > ar.right + 1 || r.left < ar.left - 1) { out.push(name(e) + ' cut by ' + name(a).split(' ')[0]); break; }
         }
       }
       if (!scroller && (r.right > width + 1 || r.left < -1)) out.push(name(e) + ' beyond the window');
     }
     return out;`,
  );
}

/** Switches the theme with the toolbar's button unless the page already shows it. */
async function showTheme(session, theme) {
  if ((await js(session, 'return document.documentElement.dataset.theme')) !== theme) await click(session, '.toolbar .theme-button');
  await waitFor(async () => (await js(session, 'return document.documentElement.dataset.theme')) === theme, 5000, `the ${theme} theme`);
}

/**
 * Every offered language in both themes at both sizes: each tab (and, when asked, the locked screen) checked for
 * cut controls and shot as `<prefix>-<code>-<tab>[-light][-420].png`. Answers what was cut. Ends dark and wide.
 */
async function everyScreen(s, prefix, { locked, spotRows }) {
  await openTab(s, 'settings');
  const codes = await offeredLanguages(s, '[data-card="general"] .language-picker');
  ok(codes.length > 0 && codes[0] === 'en', `languages offered: ${codes.join(', ')}`);
  const cut = [];
  for (const theme of ['dark', 'light']) {
    await showTheme(s, theme);
    const look = theme === 'light' ? '-light' : '';
    for (const [width, height, suffix] of [
      [1200, 800, ''],
      [420, 560, '-420'],
    ]) {
      await resize(s, width, height);
      for (const code of codes) {
        await openTab(s, 'settings');
        await chooseLanguage(s, '[data-card="general"] .language-picker', code);
        await waitFor(async () => (await js(s, 'return document.documentElement.lang')) === code, 5000, `the page in ${code}`);
        for (const tab of TABS) {
          await openTab(s, tab);
          for (const c of await clippedControls(s)) cut.push(`${code} ${theme} ${tab} ${width}x${height}: ${c}`);
          if (spotRows && tab === 'spot' && width === 1200) for (const c of await spotRowFaults(s)) cut.push(`${code} ${theme} spot rows: ${c}`);
          await saveScreenshot(s, `${prefix}-${code}-${tab}${look}${suffix}.png`);
        }
        if (!locked) continue;
        await click(s, '.lock-button');
        await waitFor(async () => (await pageState(s)) === 'locked', 10000, 'the locked screen');
        await waitElement(s, UNLOCK_BUTTON);
        await sleep(300);
        for (const c of await clippedControls(s)) cut.push(`${code} ${theme} locked ${width}x${height}: ${c}`);
        await saveScreenshot(s, `${prefix}-${code}-locked${look}${suffix}.png`);
        await unlock(s, PASSWORD);
      }
    }
  }
  await resize(s, 1200, 800);
  await showTheme(s, 'dark');
  return cut;
}

async function withWindow(env, body) {
  const app = await openWindow(env);
  try {
    await body(app);
  } catch (e) {
    throw failedWith(app, e);
  } finally {
    await closeWindow(app);
  }
}

// --- the tests ----------------------------------------------------------------------------------------------

export const tests = [
  {
    name: 'languages: Macedonian on the locked screen restarts into it; Settings switches to Croatian and back',
    async run() {
      const env = freshEnv();
      await makeJournal(env, PASSWORD, [{ cmd: 'set_app_setting', args: { key: 'update_check', value: '0' } }]);
      const app = await openWindow(env);
      const lockFile = path.join(env.XDG_RUNTIME_DIR, 'com.trevla.desktop', 'instance.lock');
      let target = null;
      let again = null;
      try {
        const s = app.session;
        await waitElement(s, UNLOCK_BUTTON);
        equal(await unlockText(s), 'Unlock', 'the locked screen starts in English');
        const offered = await offeredLanguages(s, '.app-header .language-picker');
        ok(offered.includes('mk') && offered.includes('hr'), `Macedonian and Croatian offered: ${offered.join(', ')}`);

        const inspector = fs
          .readFileSync(`/proc/${app.pid}/environ`, 'utf8')
          .split('\0')
          .find((l) => l.startsWith('WEBKIT_INSPECTOR_SERVER='));
        ok(inspector, 'the driver gave the program an inspector address');
        // What the page shows before the program goes is kept where the next page can read it.
        await js(
          s,
          `window.__beforeRestart = true;
           const seen = () => {
             const text = document.querySelector(arguments[0])?.textContent;
             if (text && text !== 'Unlock' && localStorage.getItem('switched-to') === null) localStorage.setItem('switched-to', text);
           };
           new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });`,
          [UNLOCK_BUTTON],
        );
        const startedAt = fs.statSync(lockFile).mtimeMs;
        await sleep(20);
        await chooseLanguage(s, '.app-header .language-picker', 'mk').catch(() => {
          /* the window may already be going */
        });
        await waitFor(() => fs.statSync(lockFile).mtimeMs > startedAt, 15000, 'the program to start again');
        ok(isRunning(app.pid), 'the program runs again under its own process id');

        target = new Driver(env, [`--target=${inspector.split('=')[1]}`]);
        await target.start();
        again = await waitFor(() => target.newSession({}).catch(() => null), 10000, 'a session with the new window');
        await waitForPage(again);
        equal(await js(again, 'return window.__beforeRestart === undefined'), true, 'a fresh page');
        equal(await js(again, "return localStorage.getItem('switched-to')"), 'Отклучи', 'the page switched before the restart');
        await waitFor(async () => (await unlockText(again)) === 'Отклучи', 10000, 'the locked screen in Macedonian');
        equal(await js(again, 'return navigator.language'), 'mk', 'the web view speaks Macedonian to the date boxes');

        await unlock(again, PASSWORD);
        equal((await core(again, 'app_settings')).language, 'mk', "the journal's language setting");

        await openTab(again, 'settings');
        const menu = '[data-card="general"] .language-picker';
        const settingsTab = () => js(again, `return document.querySelector('[role="tab"][data-tab="settings"]').textContent`);
        // The hint stands right under the language menu.
        const hint = () =>
          js(again, `return !!document.querySelector('[data-card="general"] .language-picker').closest('.setting-row').nextElementSibling?.matches('.hint-line')`);
        const inMacedonian = await settingsTab();
        const before = fs.statSync(lockFile).mtimeMs;
        await chooseLanguage(again, menu, 'hr');
        await waitFor(async () => (await js(again, 'return document.documentElement.lang')) === 'hr', 5000, 'the page in Croatian');
        ok((await settingsTab()) !== inMacedonian, 'the tab labels changed with the language');
        await waitFor(hint, 5000, 'the hint that the date boxes follow after a restart');
        equal((await core(again, 'app_settings')).language, 'hr', 'Croatian saved');
        await saveScreenshot(again, 'lang-settings-restart-hint.png');

        await chooseLanguage(again, menu, 'mk');
        await waitFor(async () => (await settingsTab()) === inMacedonian, 5000, 'the page in Macedonian again');
        await waitFor(async () => !(await hint()), 5000, 'the hint to go on the language the program started with');
        equal(fs.statSync(lockFile).mtimeMs, before, 'Settings never restarts the program');
      } catch (e) {
        throw failedWith(app, e);
      } finally {
        // After the restart the window answers to the new session only.
        if (again) {
          await again.closeWindow().catch(() => {});
          await waitFor(() => !isRunning(app.pid), 10000, 'the program to end').catch(() => {});
        }
        if (target) await target.stop();
        await closeWindow(app);
      }
    },
  },
  {
    name: 'languages: every language and both themes on the locked screen and the nine tabs, nothing cut, at 1200 x 800 and 420 x 560',
    async run() {
      const env = freshEnv();
      await everyKindJournal(env);
      await withWindow(env, async ({ session: s }) => {
        await waitElement(s, UNLOCK_BUTTON);
        // The check finds a button narrower than its text and one that a box hiding its overflow cuts off.
        await js(
          s,
          `const probe = document.createElement('div');
           probe.id = 'clip-probe';
           probe.style.cssText = 'position: absolute; top: 0; left: 0; width: 60px; overflow: hidden';
           probe.innerHTML = '<button style="width: 40px; white-space: nowrap; overflow: hidden">A label too long</button>' +
             '<div style="width: 300px"><button style="white-space: nowrap">Another label too long</button></div>';
           document.body.append(probe);`,
        );
        const probed = await clippedControls(s);
        await js(s, "document.getElementById('clip-probe').remove()");
        ok(
          probed.some((c) => c.includes('A label too long') && c.includes('wider inside')) &&
            probed.some((c) => c.includes('Another label too long') && c.includes('cut by')),
          `the clip check finds both probes: ${probed.join('; ')}`,
        );
        await unlock(s, PASSWORD);
        const cut = await everyScreen(s, 'lang', { locked: true, spotRows: true });
        equal(cut, [], 'controls whose text is cut');
      });
    },
  },
  {
    name: 'languages: an empty journal in every language and both themes, nothing cut, at 1200 x 800 and 420 x 560',
    async run() {
      const env = freshEnv();
      await makeJournal(env, PASSWORD, [{ cmd: 'set_app_setting', args: { key: 'update_check', value: '0' } }]);
      await withWindow(env, async ({ session: s }) => {
        await waitElement(s, UNLOCK_BUTTON);
        await unlock(s, PASSWORD);
        const cut = await everyScreen(s, 'empty', { locked: false, spotRows: false });
        equal(cut, [], 'controls whose text is cut');
      });
    },
  },
];
