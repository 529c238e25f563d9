// The window at its smallest, 420 by 560: every screen fits its width (only the tab bar scrolls sideways), long
// names are cut with the full text in a tooltip, and the row buttons stay within reach. Then the two-press
// delete: arming it never swallows the next click on a neighbour in its row.
import fs from 'node:fs';
import path from 'node:path';
import { equal, ok } from './lib/assert.mjs';
import {
  brokenInTables,
  choose,
  core,
  js,
  layoutFaults,
  realisticJournal,
  resize,
  saveScreenshot,
  trevlaCmd,
  unlock,
} from './lib/page.mjs';
import { freshEnv, SCREENS, waitFor, withWindow } from './lib/program.mjs';
import { sleep } from './lib/webdriver.mjs';

const PASSWORD = 'a long enough test password';
const NEXT_PASSWORD = 'another long enough password';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const LONG_SYMBOL = 'SUPERCALIFRAGILISTICEXPIALIDOCIOUS';
const LONG_NAME = 'An Extraordinarily Long Coin Name That Nobody Could Ever Read In One Glance';
const LONG_GECKO = 'an-extraordinarily-long-coin-name-that-nobody-could-ever-read';
const LONG_STABLE = 'STABLEDOLLARWITHAVERYVERYLONGTICKERTHATNEVERSEEMSTOEND';
const LONG_VENUE = 'The Remarkably Long Named Exchange Incorporated International Holdings Limited';
const LONG_HINT = 'thereminderisonelongwordwithoutanyblankorhyphensoitcannotwrapanywhereatall';

/** Runs the requests in one trevla-cmd session; every one must succeed. Resolves with their results. */
async function cmds(env, requests) {
  const answers = await trevlaCmd(env, requests);
  answers.forEach((a, i) => ok('ok' in a, `${requests[i].cmd}: ${JSON.stringify(a)}`));
  return answers.map((a) => a.ok);
}

const asset = (symbol, name, kind, extra = {}) => ({
  cmd: 'create_asset',
  args: {
    asset: { symbol, name, kind, is_stablecoin: false, pegged_to_id: null, coingecko_id: null, ...extra },
  },
});

/**
 * A journal with long names everywhere a name is shown: assets (one archived), pairs, venues, two copies and a
 * long password reminder. Returns its recovery code and ids.
 */
export async function filledJournal(env) {
  const [recovery] = await cmds(env, [{ cmd: 'new_recovery_key', args: {} }]);
  await cmds(env, [{ cmd: 'create_database', args: { password: PASSWORD, recovery, hint: LONG_HINT } }]);
  const unlock = { cmd: 'unlock', args: { password: PASSWORD } };
  const [, assets] = await cmds(env, [unlock, { cmd: 'list_assets', args: { includeArchived: true } }]);
  const usd = assets.find((a) => a.symbol === 'USD').id;
  const [, long, stable, btc, eur, old] = await cmds(env, [
    unlock,
    asset(LONG_SYMBOL, LONG_NAME, 'Crypto', { coingecko_id: LONG_GECKO }),
    asset(LONG_STABLE, 'A stablecoin whose name is also far longer than any column', 'Crypto', {
      is_stablecoin: true,
      pegged_to_id: usd,
    }),
    asset('BTC', 'Bitcoin', 'Crypto'),
    asset('EUR', 'Euro', 'Fiat'),
    asset('OLDCOINWITHALONGSYMBOLTOO', 'Retired', 'Crypto'),
  ]);
  const [, venue, wallet, longPair, btcEur] = await cmds(env, [
    unlock,
    { cmd: 'create_exchange', args: { name: LONG_VENUE, kind: 'CEX' } },
    { cmd: 'create_exchange', args: { name: 'Cold wallet', kind: 'WALLET' } },
    { cmd: 'create_pair', args: { baseId: long.id, quoteId: stable.id } },
    { cmd: 'create_pair', args: { baseId: btc.id, quoteId: eur.id } },
    { cmd: 'archive_asset', args: { id: old.id, archived: true } },
    { cmd: 'set_app_setting', args: { key: 'tour.assets', value: '1' } },
    { cmd: 'set_app_setting', args: { key: 'update_check', value: '0' } },
    { cmd: 'create_backup', args: { kind: 'manual' } },
    {
      cmd: 'save_note',
      args: { assetId: long.id, pairId: null, body: `Remember: ${LONG_GECKO.replaceAll('-', '')}`, importance: 'VeryImportant' },
    },
  ]);
  // Trades on the long pair at the long venue: a long note, a sale, and a fee in a third coin for the fee gaps.
  const hour = 3_600_000;
  const spotTrade = (i, extra = {}) => ({
    cmd: 'create_spot_trade',
    args: {
      trade: {
        pair_id: longPair,
        exchange_id: venue,
        side: 'Buy',
        executed_at: Date.now() - (i + 1) * hour,
        quantity: '123456789.123456789',
        price: '0.000012345678',
        ...extra,
      },
    },
  });
  await cmds(env, [
    unlock,
    spotTrade(0, { note: `${LONG_NAME} ${LONG_HINT}` }),
    spotTrade(1, { side: 'Sell', quantity: '1000.5' }),
    spotTrade(2, { fee_amount: '0.000123456789', fee_asset_id: btc.id }),
  ]);
  // The long coin leaving the long venue and arriving in the wallet: a pair on offer, a fee, a worth and a long note.
  const movement = (transfer) => ({ cmd: 'create_transfer', args: { transfer: { asset_id: long.id, ...transfer } } });
  await cmds(env, [
    unlock,
    movement({ kind: 'Withdrawal', occurred_at: Date.now() - 5 * hour, amount: '1000.123456789', from_exchange_id: venue, fee_amount: '0.5', fee_asset_id: long.id, note: LONG_HINT }),
    movement({ kind: 'Deposit', occurred_at: Date.now() - 4 * hour, amount: '999.623456789', to_exchange_id: wallet, cost_basis_price: '0.000012345678', cost_basis_asset_id: stable.id }),
  ]);
  // A second copy a moment later, in a folder of its own.
  await sleep(1100);
  await cmds(env, [unlock, { cmd: 'create_backup', args: { kind: 'manual' } }]);
  return { recovery, ids: { long: long.id, btc: btc.id, venue, wallet, longPair, btcEur } };
}

// --- driving the page ---------------------------------------------------------------------------------------

const idOf = (ref) => (ref && typeof ref === 'object' ? ref[ELEMENT] : null);

async function find(session, selector, text = null) {
  return idOf(
    await session.execute(
      `const [sel, text] = arguments;
       return [...document.querySelectorAll(sel)].find((e) => text === null || e.textContent.includes(text)) ?? null;`,
      [selector, text],
    ),
  );
}

async function waitElement(session, selector, text = null, ms = 15000) {
  try {
    return await waitFor(() => find(session, selector, text), ms, `${selector} ${text ?? ''}`);
  } catch (e) {
    const page = await session.execute('return document.body.innerText').catch(() => '(unreadable)');
    throw new Error(`${e.message}; the page reads: ${String(page).slice(0, 600)}`);
  }
}

async function waitGone(session, selector, ms = 10000) {
  await waitFor(() => session.execute('return !document.querySelector(arguments[0])', [selector]), ms, `${selector} to go`);
}

/** Brings the element to the middle of the view (the header sticks over the top), then clicks it once. */
async function click(session, selector, text = null) {
  const id = await waitElement(session, selector, text);
  await session.execute(`arguments[0].scrollIntoView({ block: 'center' })`, [{ [ELEMENT]: id }]);
  await session.cmd('POST', `/element/${id}/click`, {});
}

/**
 * A click as a hand makes it: the button is pressed, held for a moment and let go, so whatever the press sets
 * off (the focus moving, the page redrawing) happens before the release, as it does under a real mouse.
 */
async function handClick(session, selector, text = null) {
  const id = await waitElement(session, selector, text);
  await session.execute(`arguments[0].scrollIntoView({ block: 'center' })`, [{ [ELEMENT]: id }]);
  await session.cmd('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'hand',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: { [ELEMENT]: id }, x: 0, y: 0, duration: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pause', duration: 150 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await session.cmd('DELETE', '/actions');
}

async function type(session, selector, value) {
  const id = await waitElement(session, selector);
  // A line break is typed as the Enter key: the driver drops a bare "\n".
  await session.cmd('POST', `/element/${id}/value`, { text: value.replaceAll('\n', '\uE007') });
}

function screenOf(session) {
  return session.execute(`return document.querySelector('[data-screen]')?.getAttribute('data-screen') ?? null`);
}

function stateOf(session) {
  return session.execute(`return document.querySelector('[data-state]')?.getAttribute('data-state') ?? null`);
}

async function shoot(session, name) {
  const png = Buffer.from(await session.screenshot(), 'base64');
  ok(png.subarray(1, 4).toString() === 'PNG', `${name} is a PNG`);
  fs.mkdirSync(SCREENS, { recursive: true });
  fs.writeFileSync(path.join(SCREENS, name), png);
}

/** Scrolls the element's top to just under the sticky header, for a screenshot of it. */
async function scrollUnderHeader(session, selector) {
  await session.execute(
    `const e = document.querySelector(arguments[0]);
     const header = document.querySelector('.app-header')?.getBoundingClientRect().height ?? 0;
     window.scrollTo(0, e.getBoundingClientRect().top + window.scrollY - header - 8);`,
    [selector],
  );
  await sleep(150);
}

/** The window at its minimum size; resolves once the page has taken the new width. */
async function narrow(session) {
  await session.setWindowRect({ width: 420, height: 560 });
  await waitFor(() => session.execute('return window.innerWidth === 420 && window.innerHeight <= 560'), 5000, 'a 420 px wide page');
  // Let the window draw at its new size before anything is measured or shot.
  await sleep(500);
}

/**
 * The page is no wider than the window: nothing but the tab bar reaches past its right edge. On failure the
 * message names the elements that stick out.
 */
async function fits(session, where) {
  const seen = await session.execute(`
    const width = window.innerWidth;
    window.scrollTo(10000, window.scrollY);
    const scrolledX = window.scrollX;
    window.scrollTo(0, window.scrollY);
    const out = [...document.querySelectorAll('body *')]
      .filter((e) => !e.closest('.tabbar') && e.getClientRects().length > 0)
      .filter((e) => e.getBoundingClientRect().right > width + 0.5 ||
        (getComputedStyle(e).overflowX === 'visible' && e.getBoundingClientRect().left + e.scrollWidth > width + 0.5))
      .slice(0, 6)
      .map((e) => e.tagName.toLowerCase() + (e.className ? '.' + String(e.className).split(' ').join('.') : '') +
        ' ' + Math.round(e.getBoundingClientRect().right) + (e.closest('[data-testid]') ? ' in ' + e.closest('[data-testid]').getAttribute('data-testid') : ''));
    return { width, scrollWidth: document.documentElement.scrollWidth, scrolledX, out };
  `);
  // What did not fit is kept as a picture beside the other screenshots.
  if (seen.scrollWidth > seen.width || seen.scrolledX !== 0) await shoot(session, `failed-fit-${where.replaceAll(/[^a-z0-9]+/gi, '-')}.png`);
  ok(
    seen.scrollWidth <= seen.width && seen.scrolledX === 0,
    `${where}: page ${seen.scrollWidth} px wide in a ${seen.width} px window; sticking out: ${seen.out.join(', ')}`,
  );
}

/** Every matching element (a row button, a panel) lies within the window from left to right. */
async function inReach(session, selector, atLeast, where) {
  const boxes = await session.execute(
    `return [...document.querySelectorAll(arguments[0])].map((b) => {
       const r = b.getBoundingClientRect();
       return { text: b.textContent, left: Math.round(r.left), right: Math.round(r.right) };
     });`,
    [selector],
  );
  ok(boxes.length >= atLeast, `${where}: at least ${atLeast} found, ${boxes.length}`);
  const width = await session.execute('return window.innerWidth');
  const outside = boxes.filter((b) => b.left < 0 || b.right > width);
  equal(outside, [], `${where}: outside the ${width} px window`);
}

async function openTab(session, tab) {
  await click(session, `[role="tab"][data-tab="${tab}"]`);
  await waitFor(
    () => session.execute(`return document.querySelector('[role="tab"][data-tab="${tab}"]').getAttribute('aria-selected') === 'true'`),
    5000,
    `the ${tab} tab`,
  );
  await sleep(300);
}

/** The full text a cut name keeps for its tooltip, for the element whose title is `text`. */
function clippedWithTitle(session, text) {
  return session.execute(
    `const e = [...document.querySelectorAll('[title]')].find((e) => e.getAttribute('title') === arguments[0]);
     if (!e) return null;
     return { cut: e.scrollWidth > e.clientWidth, ellipsis: getComputedStyle(e).textOverflow };`,
    [text],
  );
}

// --- a realistic journal at every width ----------------------------------------------------------------------

const TABS = ['portfolio', 'spot', 'futures', 'transfers', 'charts', 'analysis', 'report', 'assets', 'settings'];
const SIZES = [
  [1600, 900],
  [1200, 800],
  [1000, 700],
  [800, 700],
  [420, 560],
];
/** The languages and widths whose screens are kept as pictures, to be looked at. */
const SHOWN_LANGUAGES = new Set(['en', 'mk', 'sr-Latn']);
const SHOWN_WIDTHS = new Set([1600, 1200, 1000, 800, 420]);
/** What each tab's pictures show: its top, and the lists further down. */
const SHOTS = {
  portfolio: [null, '[data-testid="valuation"]'],
  spot: ['[data-testid="trade-list"]', '[data-testid="fee-gaps"]'],
  futures: [null, '[data-testid="position-list"]', '[data-testid="position-detail"]'],
  transfers: ['[data-testid="transfer-list"]'],
  charts: [null, '[data-testid="history"]'],
  analysis: [null],
  report: [null, '[data-testid="report-export"]'],
  assets: [null],
  settings: [null],
};

/** Opens what a tab keeps folded, so its tables are measured too: the fee gaps and a trade's matches; a position. */
async function unfold(s, tab, journal) {
  if (tab === 'spot') {
    await waitElement(s, '[data-testid="trade-list"] tr.trade-row');
    await click(s, '[data-testid="fee-gaps"] .sim-toggle');
    await waitElement(s, '[data-testid="fee-gaps"] tr[data-gap]');
    await click(s, `[data-testid="trade-list"] tr[data-trade="${journal.trades[0]}"] button.coverage-bar`);
    await waitElement(s, '[data-testid="band"] table');
  }
  if (tab === 'futures') {
    await click(s, '[data-testid="position-list"] tr.trade-row td.actions button');
    await waitElement(s, '[data-testid="position-detail"] [data-testid="fills"] tbody tr');
  }
}

async function pictures(s, tab, name) {
  for (const [i, selector] of SHOTS[tab].entries()) {
    if (selector === null) await js(s, 'window.scrollTo(0, 0)');
    else if (await find(s, selector)) await scrollUnderHeader(s, selector);
    else continue;
    await sleep(120);
    await saveScreenshot(s, `${name}${i === 0 ? '' : `-${i + 1}`}.png`);
  }
  await js(s, 'window.scrollTo(0, 0)');
}

/** Every tab at every size in the language the page shows: what is wrong, each named, with pictures where asked. */
async function everyWidth(s, journal, code, theme, { tabs = TABS, sizes = SIZES } = {}) {
  const faults = [];
  for (const tab of tabs) {
    await resize(s, 1200, 800);
    await openTab(s, tab);
    await sleep(500); // the tab's figures arrive a moment after it mounts
    await unfold(s, tab, journal);
    for (const [width, height] of sizes) {
      await resize(s, width, height);
      await sleep(250);
      // Under load the page may answer the new width later than that: a table decides whether it stacks when the
      // width reaches it, so the page is measured only after two more frames have been drawn.
      await s.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));', []);
      const where = `${code} ${theme} ${tab} ${width}`;
      // The history keeps its columns where they fit and stacks where they cannot: measured, not guessed.
      if (tab === 'spot' && code === 'en' && (width === 1600 || width === 420)) {
        const stacked = await js(s, `return document.querySelector('[data-testid="trade-list"] .table-wrap').classList.contains('is-stacked')`);
        if (stacked !== (width === 420)) faults.push(`${where}: the history ${stacked ? 'stacks' : 'keeps its columns'}`);
      }
      for (const f of await layoutFaults(s)) faults.push(`${where}: ${f}`);
      for (const b of await brokenInTables(s)) faults.push(`${where}: broken ${b}`);
      if (SHOWN_LANGUAGES.has(code) && SHOWN_WIDTHS.has(width)) await pictures(s, tab, `wide-${code}-${tab}-${width}${theme === 'light' ? '-light' : ''}`);
    }
  }
  return faults;
}

export const tests = [
  {
    name: 'layout: a realistic journal in every language at 1600, 1200, 1000, 800 and 420 px: no sideways scroll, no broken figure, lists within their cards',
    async run() {
      const env = freshEnv();
      const journal = await realisticJournal(env, PASSWORD);
      await withWindow(env, async (s) => {
        await unlock(s, PASSWORD);
        // First the check itself: it finds a figure broken over two lines, a table wider than its place, a stacked
        // figure with no label, a text drawn over another, two figures run together and a name cut with no tooltip.
        await js(
          s,
          `const probe = document.createElement('div');
           probe.id = 'layout-probe';
           probe.innerHTML = '<span class="amount" style="display: inline-block; width: 30px"><span class="fig" style="white-space: normal; overflow-wrap: anywhere">12\u202f500</span></span>' +
             '<div class="table-wrap" style="width: 100px"><table class="list"><tr><td style="white-space: nowrap">a cell far wider than the place it is given</td></tr></table></div>' +
             '<div class="table-wrap is-stacked"><table class="list"><tbody><tr><td>BTC</td><td class="num"><span class="amount"><span class="fig">1\u202f234\u202f567.89</span></span></td></tr></tbody></table></div>' +
             '<div style="display: flex; width: 120px"><span style="flex: none; width: 40px; white-space: nowrap">39\u202f539\u202f906.38</span><span>Margin</span></div>' +
             '<div><span class="amount"><span class="fig">74\u202f074\u202f078.82407408</span></span><span class="amount" style="margin-left: 1px"><span class="fig">92\u202f592\u202f575.92592585</span></span></div>' +
             '<div class="clip" style="width: 60px">Bitstamp Europe S.A. Luxembourg Institutional Branch Office</div>';
           document.querySelector('.content').prepend(probe);`,
        );
        const probed = await layoutFaults(s);
        await js(s, "document.getElementById('layout-probe').remove()");
        for (const fault of ['figure on 2 lines', 'table ', 'stacked figure without a label', 'texts overlap', 'figures ', 'cut without a tooltip']) {
          ok(probed.some((f) => f.startsWith(fault)), `the layout check finds "${fault}" in its probe: ${probed.join('; ')}`);
        }

        await openTab(s, 'settings');
        await click(s, '[data-card="general"] .language-picker .menu-button');
        const codes = await js(s, `return [...document.querySelectorAll('[data-card="general"] .language-picker [role="option"]')].map((o) => o.lang)`);
        await click(s, '[data-card="general"] .language-picker .menu-button');
        for (const code of ['en', 'mk', 'sr', 'hr', 'bs']) ok(codes.includes(code), `${code} offered: ${codes.join(', ')}`);

        const faults = [];
        const speak = async (code) => {
          await resize(s, 1200, 800);
          await openTab(s, 'settings');
          await click(s, '[data-card="general"] .language-picker .menu-button');
          await click(s, `[data-card="general"] .language-picker [role="option"][lang="${code}"]`);
          await waitFor(async () => (await js(s, 'return document.documentElement.lang')) === code, 5000, `the page in ${code}`);
        };
        for (const code of codes) {
          await speak(code);
          faults.push(...(await everyWidth(s, journal, code, 'dark')));
        }
        // The light theme draws the same boxes; its pictures are looked at for contrast, and it is checked again.
        await click(s, '.toolbar .theme-button');
        await waitFor(async () => (await js(s, 'return document.documentElement.dataset.theme')) === 'light', 5000, 'the light theme');
        for (const code of SHOWN_LANGUAGES) {
          await speak(code);
          faults.push(...(await everyWidth(s, journal, code, 'light', { tabs: ['portfolio', 'spot', 'futures', 'transfers', 'charts'], sizes: SIZES.slice(1) })));
        }
        equal(faults, [], 'what does not fit');
      });
    },
  },
  {
    name: 'layout: at 420 x 560 every screen fits the window and the row buttons stay in reach',
    async run() {
      // The create screen, with its recovery code.
      await withWindow(freshEnv(), async (s) => {
        await narrow(s);
        await waitFor(async () => (await screenOf(s)) === 'create', 10000, 'the create screen');
        await waitElement(s, '[data-screen="create"] .recovery-code');
        await fits(s, 'create screen');
        await shoot(s, 'narrow-create.png');
      });

      const env = freshEnv();
      const { recovery, ids } = await filledJournal(env);
      await withWindow(env, async (s) => {
        await narrow(s);
        await waitFor(async () => (await screenOf(s)) === 'unlock', 10000, 'the unlock screen');
        // Two wrong tries bring the long reminder up.
        for (let i = 0; i < 2; i++) {
          await type(s, '#password', `wrong ${i}`);
          await click(s, '[data-screen="unlock"] button[type="submit"]');
          await waitElement(s, '[role="alert"] .error-text');
          await s.execute("document.querySelector('[role=alert] .strip-close')?.click()");
          await s.execute("document.querySelector('#password').value = ''; document.querySelector('#password').dispatchEvent(new Event('input', {bubbles: true}))");
        }
        await waitElement(s, '.hint-text');
        await fits(s, 'unlock screen with the reminder');
        await shoot(s, 'narrow-unlock.png');

        await click(s, '[data-screen="unlock"] button.link');
        await waitFor(async () => (await screenOf(s)) === 'recovery', 5000, 'the recovery screen');
        await fits(s, 'recovery screen');
        await type(s, '#recovery-input', recovery);
        await click(s, '[data-screen="recovery"] button[type="submit"]');
        await waitFor(async () => (await screenOf(s)) === 'new-password', 15000, 'the new-password form');
        await fits(s, 'new-password form');
        await shoot(s, 'narrow-new-password.png');
        await type(s, '#next-password', NEXT_PASSWORD);
        await type(s, '#again-password', NEXT_PASSWORD);
        await click(s, '[data-screen="new-password"] button[type="submit"]');
        await waitGone(s, '[data-screen="new-password"]', 15000);
        equal(await stateOf(s), 'open', 'the journal is open');
        await sleep(800); // the after-unlock strips settle
        if (await find(s, '[role="alert"] .strip-close')) await click(s, '[role="alert"] .strip-close');

        // The toolbar's list of very important notes, with a long subject and an unbroken word.
        await click(s, '.note-alert-button');
        await waitElement(s, '.note-alert-panel');
        await fits(s, 'very important notes');
        await inReach(s, '.note-alert-panel', 1, 'the notes list');
        await shoot(s, 'narrow-note-alert.png');
        await click(s, '.note-alert-button');
        await waitGone(s, '.note-alert-panel');

        // The tab bar is the one thing that may be wider than the window, and it scrolls itself.
        ok(
          await s.execute("const b = document.querySelector('.tabbar'); return b.scrollWidth > b.clientWidth && b.clientWidth <= window.innerWidth"),
          'the tab bar scrolls sideways within the window',
        );

        // Portfolio: the valuation, the holdings with their long figures, the balances.
        await openTab(s, 'portfolio');
        await waitElement(s, '[data-testid="holdings"] [data-testid="holding-row"]');
        await waitElement(s, '[data-testid="balances"] [data-testid="balance-row"]');
        await fits(s, 'portfolio');
        await shoot(s, 'narrow-portfolio.png');
        await click(s, '[data-testid="balances"] .switch button', 'By asset');
        await fits(s, 'balances by asset');

        // Charts: the composition, the curve and a quantity chart per coin.
        await openTab(s, 'charts');
        await waitElement(s, '[data-testid="history"] [data-testid="spark"]');
        await fits(s, 'charts');
        await shoot(s, 'narrow-charts.png');

        // Portfolio: the venue check with a long venue and a long coin that disagree.
        await openTab(s, 'portfolio');
        await click(s, '.venue-check .combo-button');
        await fits(s, 'venue list open');
        await click(s, '.venue-check [role="option"]', LONG_VENUE);
        await type(s, '.venue-check textarea', `${LONG_SYMBOL} 123456789.123456789012345678\nBTC 0.5\nEUR 1,250.00\nNOSUCHCOINATALLWITHALONGNAME 1`);
        await click(s, '.venue-check button.primary', 'Compare');
        await waitElement(s, '[data-testid="check-lines"] tbody tr');
        await fits(s, 'venue check');
        await scrollUnderHeader(s, '[data-testid="check-lines"]');
        await shoot(s, 'narrow-venue-check.png');

        // Assets, archived ones shown too.
        await openTab(s, 'assets');
        await waitElement(s, `[data-asset="${LONG_SYMBOL}"]`);
        await click(s, '[data-testid="asset-list"] label.tick input');
        await waitElement(s, '[data-asset="OLDCOINWITHALONGSYMBOLTOO"]');
        await fits(s, 'assets');
        await inReach(s, '[data-testid="asset-list"] td.actions button', 12, 'asset rows');
        await inReach(s, '.pill button', 5, 'pair and venue pills');
        for (const name of [LONG_NAME, LONG_GECKO, LONG_VENUE]) {
          equal(await clippedWithTitle(s, name), { cut: true, ellipsis: 'ellipsis' }, `${name.slice(0, 20)}… is cut, its tooltip whole`);
        }
        await scrollUnderHeader(s, '[data-testid="asset-list"]');
        await shoot(s, 'narrow-assets.png');
        await scrollUnderHeader(s, '[data-testid="pair-list"]');
        await shoot(s, 'narrow-pairs.png');

        // Settings, down to the saved copies.
        await openTab(s, 'settings');
        await waitElement(s, '[data-card="copies"] tbody tr');
        await fits(s, 'settings');
        await inReach(s, '[data-card="copies"] td.actions button', 4, 'saved copies');
        await scrollUnderHeader(s, '[data-card="copies"]');
        await shoot(s, 'narrow-settings-copies.png');

        // Spot: the form, the fee gaps open and the trades with their long names.
        await openTab(s, 'spot');
        await waitElement(s, '[data-testid="trade-list"] tr.trade-row');
        await fits(s, 'spot form and trades');
        await inReach(s, '[data-testid="trade-list"] tr.trade-row td.actions button', 6, 'trade rows');
        await click(s, '[data-testid="fee-gaps"] button', 'Fees with no cost recorded');
        await waitElement(s, '[data-testid="fee-gaps"] tr[data-gap]');
        await fits(s, 'fee gaps');
        await inReach(s, '[data-testid="fee-gaps"] tr[data-gap] input', 1, 'the fee-gap box');
        await click(s, '.trade-sim .sim-toggle');
        await fits(s, 'simulator');
        await scrollUnderHeader(s, '[data-testid="trade-list"]');
        await shoot(s, 'narrow-spot-trades.png');
        await scrollUnderHeader(s, '[data-testid="trade-form"]');
        await shoot(s, 'narrow-spot-form.png');

        // Every other tab, whatever it shows today.
        // Transfers: the form with both venues of an internal move, the pair on offer and the history.
        await openTab(s, 'transfers');
        await waitElement(s, '[data-testid="transfer-list"] tr.transfer-row');
        await waitElement(s, '[data-testid="movements"] [data-proposal]');
        await choose(s, '#transfer-kind', 'Internal');
        await choose(s, '#transfer-asset', String(ids.long));
        await choose(s, '#transfer-from', String(ids.venue));
        await type(s, '#transfer-twin', '123456789.123456789');
        await waitFor(() => s.execute(`return document.querySelector('#transfer-amount').value === '123456789.123456789'`), 5000, 'the amount to follow');
        await fits(s, 'transfers');
        await inReach(s, '[data-testid="transfer-list"] tr.transfer-row td.actions button', 4, 'transfer rows');
        await inReach(s, '[data-testid="movements"] button', 1, 'the pair button');
        await scrollUnderHeader(s, '[data-testid="transfer-form"]');
        await shoot(s, 'narrow-transfers-form.png');
        await scrollUnderHeader(s, '[data-testid="movements"]');
        await shoot(s, 'narrow-transfers.png');

        // The percentage calculator on the long pair with long figures: they wrap inside the panel.
        await openTab(s, 'spot');
        await click(s, '.trade-form .menu-button', 'Tools');
        await click(s, '.trade-form [role="menuitem"]', 'Percentage calculator');
        await click(s, '#calc-pair');
        await click(s, '.calc-panel [role="option"]', LONG_SYMBOL);
        await type(s, '#calc-price', '123456789123.123456789');
        await type(s, '#calc-quantity', '987654321.987654321');
        await waitElement(s, '[data-testid="calc-higher"]', '.');
        await fits(s, 'the calculator');
        // Nor does the panel scroll sideways inside: its long figures are cut with their tooltip, never broken.
        equal(
          await s.execute("const p = document.querySelector('.calc-panel'); return p.scrollWidth <= p.clientWidth + 1"),
          true,
          'the calculator panel scrolls sideways',
        );
        await shoot(s, 'narrow-calculator.png');
        await click(s, '.calc-panel .strip-close');

        for (const tab of ['futures', 'charts', 'analysis', 'report']) {
          await openTab(s, tab);
          await fits(s, `${tab} tab`);
        }

        // No word, figure, symbol or pair in a table is drawn on two lines, in English and in Macedonian, whose
        // words are longer. First the check itself finds a figure and a pair broken in a narrow cell.
        await s.execute(`const probe = document.createElement('table');
          probe.id = 'break-probe';
          probe.innerHTML = '<tr><td style="width: 40px; max-width: 40px; overflow-wrap: anywhere">40\u202f040.04004004 BTC/USDT</td></tr>';
          document.body.append(probe);`);
        const probed = await brokenInTables(s);
        await s.execute("document.getElementById('break-probe').remove()");
        ok(probed.some((p) => p.includes('040.04004004')) && probed.some((p) => p.includes('BTC/USDT')), `the check finds the broken probe: ${probed.join('; ')}`);
        for (const code of ['en', 'mk']) {
          await openTab(s, 'settings');
          await click(s, '[data-card="general"] .language-picker .menu-button');
          await click(s, `[data-card="general"] .language-picker [role="option"][lang="${code}"]`);
          await waitFor(async () => (await s.execute('return document.documentElement.lang')) === code, 5000, `the page in ${code}`);
          for (const tab of ['portfolio', 'spot', 'futures', 'transfers', 'charts', 'analysis', 'report', 'assets', 'settings']) {
            await openTab(s, tab);
            await sleep(500); // the tab's figures arrive a moment after it mounts
            await fits(s, `${code} ${tab}`);
            equal(await brokenInTables(s), [], `${code} ${tab}: text in tables broken across lines`);
          }
        }
      });
    },
  },
  {
    name: 'layout: with Delete armed, one click on Archive or Restore in the same row does its work',
    async run() {
      const env = freshEnv();
      const { ids } = await filledJournal(env);
      await withWindow(env, async (s) => {
        await type(s, '#password', PASSWORD);
        await click(s, '[data-screen="unlock"] button[type="submit"]');
        await waitFor(async () => (await stateOf(s)) === 'open', 15000, 'the journal to open');
        await sleep(800);

        const armThenArchive = async (symbol, id) => {
          const row = `[data-asset="${symbol}"]`;
          await click(s, `${row} [data-delete="asset-${id}"]`);
          await waitElement(s, `${row} [data-delete="asset-${id}"].is-armed`);
          await handClick(s, `${row} td.actions button`, 'Archive');
          await waitGone(s, row, 5000);
          const stored = (await core(s, 'list_assets', { includeArchived: true })).find((a) => a.id === id);
          equal(stored?.is_archived, true, `${symbol} archived by the first click on Archive, not deleted`);
        };
        const armThenRestore = async (nth) => {
          const row = `[data-card="copies"] tbody tr:nth-child(${nth})`;
          const path = await s.execute(`return document.querySelector(arguments[0]).getAttribute('data-backup')`, [row]);
          const count = () => s.execute(`return document.querySelectorAll('[data-card="copies"] tbody tr').length`);
          const before = await count();
          await click(s, `${row} td.actions button.danger`);
          await waitElement(s, `${row} td.actions button.is-armed`);
          await handClick(s, `${row} td.actions button`, 'Restore');
          await waitElement(s, '[data-testid="restore-confirm"]', null, 5000);
          equal(await s.execute(`return document.querySelector('[data-testid="restore-confirm"] .path').textContent`), path, 'the restore asks about that copy');
          equal(await count(), before, 'no copy deleted');
          await waitGone(s, `${row} td.actions button.is-armed`, 3000);
          await click(s, '[data-testid="restore-confirm"] button', 'Cancel');
          await waitGone(s, '[data-testid="restore-confirm"]');
        };

        // The wide window, where the table spans its card and a shrinking label would move its neighbours...
        await openTab(s, 'assets');
        await armThenArchive('BTC', ids.btc);
        await openTab(s, 'settings');
        await waitElement(s, '[data-card="copies"] tbody tr');
        await armThenRestore(1);
        // ...and the narrow one, where the rows are stacked.
        await narrow(s);
        await openTab(s, 'assets');
        await armThenArchive(LONG_SYMBOL, ids.long);
        await openTab(s, 'settings');
        await waitElement(s, '[data-card="copies"] tbody tr');
        await armThenRestore(2);
      });
    },
  },
];

