// Where the keyboard is after each action, read from document.activeElement in the real window: one table of
// actions, each pressed as the keyboard presses it (the control takes the focus, then Enter), followed by the
// place the focus must stand. Two journeys: a first start that creates the journal and works through Getting
// started and the Assets tab, and a journal made beforehand whose forms, panels and lists are used. While the
// notes panel or the calculator is open, Tab and Shift+Tab must stay inside it.
import fs from 'node:fs';
import path from 'node:path';
import { ok } from './lib/assert.mjs';
import { choose, ELEMENT, js, makeQuietJournal, newAsset, saveScreenshot, type, unlock, unlockedCmds, waitElement } from './lib/page.mjs';
import { freshEnv, waitFor, withWindow } from './lib/program.mjs';

const PASSWORD = 'a long enough test password';
const KEY = {
  enter: '\uE007',
  tab: '\uE004',
  shift: '\uE008',
  escape: '\uE00C',
  control: '\uE009',
  end: '\uE010',
  home: '\uE011',
  left: '\uE012',
  up: '\uE013',
  right: '\uE014',
  down: '\uE015',
};

/** Key presses sent wherever the focus is; `held` stays down around them (Shift for Shift+Tab). */
async function keys(s, list, held = null) {
  const actions = [];
  if (held) actions.push({ type: 'keyDown', value: held });
  for (const k of list) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  if (held) actions.push({ type: 'keyUp', value: held });
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await s.cmd('DELETE', '/actions');
}

/** A control pressed from the keyboard: it takes the focus, then Enter. */
async function press(s, selector, text = null) {
  const id = await waitElement(s, selector, text);
  const el = { [ELEMENT]: id };
  await js(s, `arguments[0].scrollIntoView({ block: 'center' }); arguments[0].focus();`, [el]);
  await waitFor(() => js(s, 'return document.activeElement === arguments[0]', [el]), 3000, `${selector} ${text ?? ''} to take the focus`);
  await keys(s, [KEY.enter]);
}

/** What has the focus, as a reader of a failure needs it. */
const focused = (s) =>
  js(
    s,
    `const e = document.activeElement;
     if (!e || e === document.body) return 'the page body';
     const testid = e.closest('[data-testid]')?.getAttribute('data-testid');
     return e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.className ? '.' + String(e.className).replace(/ /g, '.') : '') +
       ' "' + (e.textContent || e.value || '').trim().slice(0, 30) + '"' + (testid ? ' in ' + testid : '');`,
  );

const focusMatches = (s, selector) => js(s, 'return !!document.activeElement?.matches(arguments[0])', [selector]);

/** Tab pressed `n` times (with Shift when `back`); every stop must match `inside`. Gives the stops that did not. */
async function walk(s, n, inside, back = false) {
  const strays = [];
  for (let i = 0; i < n; i++) {
    await keys(s, [KEY.tab], back ? KEY.shift : null);
    if (!(await focusMatches(s, inside))) strays.push(`${back ? 'Shift+Tab' : 'Tab'} ${i + 1}: ${await focused(s)}`);
  }
  return strays;
}

/** The options of the open pair list inside `scope`, the one for `pair` pressed. */
async function pickPair(s, box, pair) {
  await press(s, box);
  await waitFor(() => js(s, `return document.activeElement?.classList.contains('combo-search')`), 3000, 'the pair search to take the focus');
  await press(s, `${box} ~ .combo-panel [role="option"], .combo-panel [role="option"]`, pair);
}

async function openTab(s, tab) {
  await press(s, `[role="tab"][data-tab="${tab}"]`);
  await waitElement(s, `.tab-view[data-tab="${tab}"]`);
}

// --- the first journey: a first start -----------------------------------------------------------------------

async function createJournal(s) {
  await waitElement(s, '[data-testid=recovery-code]');
  const code = await js(s, "return document.querySelector('[data-testid=recovery-code]').textContent;");
  await type(s, '#new-password', PASSWORD);
  await type(s, '#confirm-password', PASSWORD);
  const label = await js(s, "return document.querySelector('label[for=typed-back]').textContent;");
  const n = Number.parseInt(/group (\d)/.exec(label)[1], 10);
  await type(s, '#typed-back', code.split('-')[n]);
  await waitFor(() => js(s, "return !document.querySelector('[data-screen=create] button[type=submit]').disabled"), 5000, 'Create to be free');
  await press(s, '[data-screen=create] button[type=submit]');
}

const firstStart = [
  { action: 'creating the journal', act: createJournal, focus: '[data-testid="start-step"] button[data-landing]', shot: 'focus-created.png' },
  {
    action: '"No, thanks" on the update question',
    act: async (s) => {
      await waitElement(s, '[data-strip="update-ask"]');
      await press(s, '[data-strip="update-ask"] button:nth-of-type(2)');
      await waitFor(() => js(s, `return !document.querySelector('[data-strip="update-ask"]')`), 5000, 'the question to go');
    },
    focus: '[data-testid="start-step"] button[data-landing]',
  },
  { action: 'Getting started\'s first "Go"', act: (s) => press(s, '[data-testid="start-step"] button', 'Go'), focus: '#asset-symbol' },
  {
    action: "Assets' Add of an asset",
    act: async (s) => {
      await type(s, '#asset-symbol', 'BTC');
      await press(s, '[data-testid="asset-form"] button[type="submit"]');
      await waitElement(s, '[data-testid="asset-list"]', 'BTC');
    },
    focus: '#asset-symbol',
  },
  {
    action: "Assets' Add of a second asset",
    act: async (s) => {
      await type(s, '#asset-symbol', 'USDT');
      await press(s, '[data-testid="asset-form"] button[type="submit"]');
      await waitFor(() => js(s, `return document.querySelector('[data-guide="pair.base"]').textContent.includes('USDT')`), 5000, 'both assets offered');
    },
    focus: '#asset-symbol',
  },
  {
    action: "Assets' Add of a pair",
    act: async (s) => {
      const idOf = (symbol) =>
        js(s, `return [...document.querySelectorAll('[data-guide="pair.base"] option')].find((o) => o.textContent === arguments[0]).value`, [symbol]);
      await choose(s, '[data-guide="pair.base"]', await idOf('BTC'));
      await choose(s, '[data-guide="pair.quote"]', await idOf('USDT'));
      await press(s, '[data-testid="pair-form"] button[type="submit"]');
      await waitElement(s, '[data-testid="pair-list"]', 'BTC/USDT');
    },
    focus: '[data-guide="pair.base"]',
  },
  {
    action: "Assets' Add of a venue",
    act: async (s) => {
      await type(s, '[data-guide="venue.name"]', 'Kraken');
      await press(s, '[data-testid="venue-form"] button[type="submit"]');
      await waitFor(() => js(s, `return document.body.textContent.includes('Kraken') && document.querySelector('[data-guide="venue.name"]').value === ''`), 5000, 'the venue added');
    },
    focus: '[data-guide="venue.name"]',
  },
  {
    action: "an asset row's Edit",
    act: (s) => press(s, '[data-testid="asset-list"] button', 'Edit'),
    focus: '#asset-symbol',
  },
  {
    action: 'choosing a language',
    act: async (s) => {
      await openTab(s, 'settings');
      await press(s, '[data-card="general"] .language-picker .menu-button');
      await press(s, '[data-card="general"] .language-picker [role="option"][lang="hr"]');
      await waitFor(() => js(s, `return document.documentElement.lang === 'hr'`), 5000, 'the page in Croatian');
    },
    focus: '[data-card="general"] .language-picker .menu-button',
  },
];

// --- the second journey: a journal made beforehand ------------------------------------------------------------

async function preparedJournal() {
  const env = freshEnv();
  const answer = path.join(env.HOME, 'dialog-answer');
  env.TREVLA_TEST_DIALOG_ANSWER = answer;
  await makeQuietJournal(env, PASSWORD);
  const cmds = (requests) => unlockedCmds(env, PASSWORD, requests);
  const [btc, usdt, venue] = await cmds([newAsset('BTC'), newAsset('USDT'), { cmd: 'create_exchange', args: { name: 'Binance', kind: 'CEX' } }]);
  const [pair] = await cmds([{ cmd: 'create_pair', args: { baseId: btc.id, quoteId: usdt.id } }]);
  const at = Date.UTC(2024, 0, 10, 12);
  await cmds([
    { cmd: 'create_spot_trade', args: { trade: { pair_id: pair, exchange_id: venue, side: 'Buy', executed_at: at, quantity: '0.5', price: '40000' } } },
    { cmd: 'create_transfer', args: { transfer: { kind: 'Deposit', occurred_at: at - 3_600_000, asset_id: usdt.id, amount: '25000', to_exchange_id: venue } } },
  ]);
  const file = path.join(env.HOME, 'binance.csv');
  fs.writeFileSync(
    file,
    ['Time,Pair,Side,Price,Executed,Amount,Fee', '2024-02-05 10:00:00,BTCUSDT,BUY,42000,0.1BTC,4200USDT,4.2USDT', '2024-02-06 10:00:00,BTCUSDT,SELL,43000,0.05BTC,2150USDT,2.15USDT'].join('\n') + '\n',
  );
  fs.writeFileSync(answer, `${file}\n`);
  return env;
}

const TOOLS = '.trade-form .menu-button';

const prepared = [
  { action: 'choosing a pair in the Spot pair picker', act: (s) => pickPair(s, '#spot-pair', 'BTC/USDT'), focus: '#spot-pair' },
  {
    action: "a Spot row's Edit",
    act: (s) => press(s, '[data-testid="trade-list"] tr.trade-row td.actions button', 'Edit'),
    focus: '#spot-pair',
    shot: 'focus-spot-edit.png',
  },
  {
    action: "Cancel of a Spot row's edit",
    act: (s) => press(s, '.trade-form .form-actions button', 'Cancel'),
    focus: '#spot-pair',
  },
  {
    action: 'Save of a new Spot trade',
    act: async (s) => {
      await type(s, '#spot-quantity', '0.1');
      await type(s, '#spot-price', '41000');
      await press(s, '.trade-form .form-actions button[type="submit"]');
      await waitElement(s, '[data-testid="receipt"]');
    },
    focus: '#spot-pair',
  },
  {
    action: 'opening Notes from Tools',
    act: async (s) => {
      await keys(s, [KEY.escape]);
      await press(s, TOOLS);
      await press(s, '.tools-menu [role="menuitem"]', 'Notes');
      await waitElement(s, '.notes-panel');
    },
    focus: '.notes-panel select',
  },
  {
    action: 'Tab and Shift+Tab round the open notes panel',
    act: async (s) => {
      const strays = [...(await walk(s, 24, '.notes-panel *')), ...(await walk(s, 24, '.notes-panel *', true))];
      ok(strays.length === 0, `Tab left the notes panel: ${strays.join('; ')}`);
    },
    focus: '.notes-panel *',
  },
  {
    action: 'closing the notes panel with Escape',
    act: async (s) => {
      await keys(s, [KEY.escape]);
      await waitFor(() => js(s, `return !document.querySelector('.notes-panel')`), 5000, 'the panel to close');
    },
    focus: TOOLS,
  },
  {
    action: 'opening the calculator from Tools',
    act: async (s) => {
      await press(s, TOOLS);
      await press(s, '.tools-menu [role="menuitem"]', 'Percentage calculator');
      await waitElement(s, '.calc-panel');
    },
    focus: '#calc-price',
  },
  {
    action: 'choosing a market in the calculator',
    act: (s) => pickPair(s, '#calc-pair', 'BTC/USDT'),
    focus: '#calc-pair',
    shot: 'focus-calc-market.png',
  },
  {
    action: 'Tab and Shift+Tab round the open calculator, and typing after them',
    act: async (s) => {
      const strays = [...(await walk(s, 30, '.calc-panel *')), ...(await walk(s, 30, '.calc-panel *', true))];
      ok(strays.length === 0, `Tab left the calculator: ${strays.join('; ')}`);
      await keys(s, [...'123']);
      const behind = await js(s, `return [...document.querySelectorAll('.trade-form input')].map((b) => b.value).filter((v) => v.includes('123'))`);
      ok(behind.length === 0, `typing reached the form behind the calculator: ${behind.join(', ')}`);
    },
    focus: '.calc-panel *',
  },
  {
    action: "a calculator step's edit ended with Enter",
    act: async (s) => {
      await press(s, '.calc-panel .calc-step-label');
      await waitFor(() => focusMatches(s, '.calc-step-edit'), 3000, 'the step box to take the focus');
      await keys(s, [KEY.enter]);
      await waitFor(() => js(s, `return !document.querySelector('.calc-step-edit')`), 3000, 'the step box to go');
    },
    focus: '.calc-panel .calc-step-label',
  },
  {
    action: 'closing the calculator with Escape',
    act: async (s) => {
      await keys(s, [KEY.escape]);
      await waitFor(() => js(s, `return !document.querySelector('.calc-panel')`), 5000, 'the calculator to close');
    },
    focus: TOOLS,
  },
  {
    action: '"Import 2 trades"',
    act: async (s) => {
      await press(s, '[data-testid="spot-import"]');
      await press(s, '[data-testid="import-choose"]');
      await waitElement(s, '[data-testid="import-file"]');
      await press(s, '[data-testid="import-check"]');
      await waitElement(s, '[data-testid="import-write"]', 'Import 2 trades');
      await waitFor(() => js(s, `return !document.querySelector('[data-testid="import-write"]').disabled`), 5000, 'the write button to be free');
      await press(s, '[data-testid="import-write"]');
      await waitElement(s, '[data-testid="import-done"]');
    },
    focus: '[data-testid="import-outcome"] button.primary',
  },
  {
    action: "closing the import panel from its outcome",
    act: async (s) => {
      await press(s, '[data-testid="import-outcome"] button.primary');
      await waitFor(() => js(s, `return !document.querySelector('[data-testid="import-panel"]')`), 5000, 'the panel to close');
    },
    focus: '[data-testid="spot-import"]',
  },
  {
    action: 'choosing a pair in the Futures pair picker',
    act: async (s) => {
      await openTab(s, 'futures');
      await pickPair(s, '#fut-pair', 'BTC/USDT');
    },
    focus: '#fut-pair',
  },
  {
    action: "a Transfers row's Edit",
    act: async (s) => {
      await openTab(s, 'transfers');
      await press(s, '[data-testid="transfer-list"] button', 'Edit');
    },
    focus: '#transfer-kind',
  },
  // The tab shortcuts, from wherever the keyboard stands (here a select box): each lands on the new view's first
  // step, or on its tab when the view marks none, never on the page body.
  { action: 'Ctrl+3 from the Transfers kind box', act: (s) => keys(s, ['3'], KEY.control), focus: '#fut-pair' },
  { action: 'Ctrl+1', act: (s) => keys(s, ['1'], KEY.control), focus: '[role="tab"][data-tab="portfolio"], [data-tab="portfolio"] [data-landing]' },
  { action: 'Ctrl+5', act: (s) => keys(s, ['5'], KEY.control), focus: '[role="tab"][data-tab="charts"]' },
  { action: 'Ctrl+6', act: (s) => keys(s, ['6'], KEY.control), focus: '[role="tab"][data-tab="analysis"]' },
  { action: 'Ctrl+7', act: (s) => keys(s, ['7'], KEY.control), focus: '[role="tab"][data-tab="report"]' },
  { action: 'Ctrl+8', act: (s) => keys(s, ['8'], KEY.control), focus: '[role="tab"][data-tab="assets"]' },
  { action: 'Ctrl+9', act: (s) => keys(s, ['9'], KEY.control), focus: '[role="tab"][data-tab="settings"]' },
  // The tab bar: arrows, Home and End move along the tabs without choosing; Enter chooses.
  { action: 'Right from the last tab goes round to the first', act: (s) => keys(s, [KEY.right]), focus: '[role="tab"][data-tab="portfolio"]' },
  { action: 'End in the tab bar', act: (s) => keys(s, [KEY.end]), focus: '[role="tab"][data-tab="settings"][aria-selected="true"]' },
  { action: 'Home, then Right in the tab bar', act: (s) => keys(s, [KEY.home, KEY.right]), focus: '[role="tab"][data-tab="spot"][aria-selected="false"]' },
  { action: 'Enter on the Spot tab', act: (s) => keys(s, [KEY.enter]), focus: '#spot-pair' },
  // The tools menu: Enter opens it on its first item, arrows move, Escape closes it onto its button.
  { action: 'Enter on Tools', act: (s) => press(s, TOOLS), focus: '.tools-menu [role="menuitem"]:first-child' },
  { action: 'Down in the tools menu', act: (s) => keys(s, [KEY.down]), focus: '.tools-menu [role="menuitem"]:nth-child(2)' },
  { action: 'Down past the last tool', act: (s) => keys(s, [KEY.down]), focus: '.tools-menu [role="menuitem"]:first-child' },
  { action: 'End in the tools menu', act: (s) => keys(s, [KEY.end]), focus: '.tools-menu [role="menuitem"]:last-child' },
  { action: 'Escape in the tools menu', act: (s) => keys(s, [KEY.escape]), focus: `${TOOLS}[aria-expanded="false"]` },
  { action: 'Up on Tools opens it on its last item', act: (s) => keys(s, [KEY.up]), focus: '.tools-menu [role="menuitem"]:last-child' },
  { action: 'Escape again', act: (s) => keys(s, [KEY.escape]), focus: TOOLS },
  // The language menu: Down opens it on the chosen language.
  {
    action: 'Down on the language menu',
    act: async (s) => {
      await keys(s, ['9'], KEY.control);
      const id = await waitElement(s, '[data-card="general"] .language-picker .menu-button');
      await js(s, 'arguments[0].focus()', [{ [ELEMENT]: id }]);
      await keys(s, [KEY.down]);
    },
    focus: '.language-picker [role="option"][aria-selected="true"]',
  },
  { action: 'Home in the language menu', act: (s) => keys(s, [KEY.home]), focus: '.language-picker [role="option"]:first-child' },
  { action: 'Up past the first language', act: (s) => keys(s, [KEY.up]), focus: '.language-picker [role="option"]:last-child' },
  { action: 'Escape in the language menu', act: (s) => keys(s, [KEY.escape]), focus: '.language-picker .menu-button[aria-expanded="false"]' },
];

/** Runs one journey's rows in order; a row whose focus is elsewhere is noted and the journey goes on. */
async function journey(s, rows, failures) {
  for (const row of rows) {
    try {
      await row.act(s);
      await waitFor(() => focusMatches(s, row.focus), 5000, row.focus);
      // The focus ring as the user sees it.
      if (row.shot) await saveScreenshot(s, row.shot);
    } catch (e) {
      failures.push(`${row.action}: the focus is on ${await focused(s).catch(() => '?')}, wanted ${row.focus} (${e.message.split('\n')[0]})`);
    }
  }
}

export const tests = [
  {
    name: 'focus: after every action the keyboard lands where the next step is, and stays inside an open panel',
    async run() {
      const failures = [];
      await withWindow(freshEnv(), (s) => journey(s, firstStart, failures));
      await withWindow(await preparedJournal(), async (s) => {
        await unlock(s, PASSWORD);
        await openTab(s, 'spot');
        await waitElement(s, '[data-testid="trade-list"] tr.trade-row');
        await journey(s, prepared, failures);
      });
      ok(failures.length === 0, `the keyboard lost its place:\n       ${failures.join('\n       ')}`);
    },
  },
];
