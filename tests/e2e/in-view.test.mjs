// What the user must see and where the keyboard goes, in the real window at its narrowest: the recovery
// code's group numbers over their own groups, the password box taking the typing after Lock, a failure far
// down Settings shown in view, and the numbers of the price-source list.
import { equal, ok } from './lib/assert.mjs';
import { freshEnv, waitFor, withWindow } from './lib/program.mjs';
import {
  bannerText,
  click,
  dismissBanner,
  ENTER,
  js,
  makeJournal,
  pageState,
  resize,
  saveScreenshot,
  screenName,
  type,
  typeKeys,
  unlock,
  waitElement,
} from './lib/page.mjs';

const PASSWORD = 'correct horse battery staple';
const WRONG_BANNER = 'Wrong password: ';

/**
 * The drawn recovery code: every character's box, and for each group its box and the box of its number. The
 * number is drawn by the style sheet before the group, so its box is the group's box moved by the number's
 * own computed offsets.
 */
function measureCode(session) {
  return js(
    session,
    `const code = document.querySelector('[data-testid=recovery-code]');
     const box = (b) => ({ top: b.top, bottom: b.bottom, left: b.left, right: b.right });
     const chars = [];
     const walker = document.createTreeWalker(code, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       for (let i = 0; i < n.data.length; i++) {
         const r = document.createRange();
         r.setStart(n, i);
         r.setEnd(n, i + 1);
         const group = n.parentElement.closest('[data-group]');
         chars.push({ c: n.data[i], group: group ? group.dataset.group : null, ...box(r.getBoundingClientRect()) });
       }
     }
     const numbers = [...code.querySelectorAll('[data-group]')].map((g) => {
       const b = g.getBoundingClientRect();
       const s = getComputedStyle(g, '::before');
       const top = b.top + parseFloat(s.top);
       const height = parseFloat(s.height) || parseFloat(s.lineHeight);
       const left = b.left + (parseFloat(s.left) || 0);
       const width = parseFloat(s.width) || b.width;
       return { group: g.dataset.group, groupBox: box(b), box: { top, bottom: top + height, left, right: left + width } };
     });
     return { chars, numbers, text: code.innerText, pageWidth: document.documentElement.scrollWidth };`,
  );
}

const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

function checkCode(drawn, code, width) {
  const at = `at ${width} px`;
  equal(drawn.text, code, `${at}: the code reads as itself, no numbers in it`);
  ok(drawn.pageWidth <= width, `${at}: the page fits the window (${drawn.pageWidth} px)`);
  const lines = new Map();
  for (const c of drawn.chars) {
    const top = Math.round(c.top);
    if (!lines.has(top)) lines.set(top, []);
    lines.get(top).push(c);
  }
  for (const [, chars] of lines) {
    const first = chars.reduce((a, b) => (b.left < a.left ? b : a));
    ok(first.c !== '-', `${at}: no line starts with a hyphen: ${chars.map((c) => c.c).join('')}`);
  }
  equal(drawn.numbers.length, 6, `${at}: six numbered groups`);
  for (const n of drawn.numbers) {
    const own = drawn.chars.filter((c) => c.group === n.group);
    equal(new Set(own.map((c) => Math.round(c.top))).size, 1, `${at}: group ${n.group} stays on one line`);
    ok(n.box.bottom - n.box.top >= 6, `${at}: number ${n.group} has a drawn box: ${JSON.stringify(n.box)}`);
    ok(n.box.bottom <= n.groupBox.top + 0.5, `${at}: number ${n.group} lies above its group: ${JSON.stringify(n)}`);
    ok(
      n.box.left >= n.groupBox.left - 0.5 && n.box.right <= n.groupBox.right + 0.5,
      `${at}: number ${n.group} stands over its group: ${JSON.stringify(n)}`,
    );
    const hit = drawn.chars.find((c) => overlap(c, n.box));
    ok(!hit, `${at}: number ${n.group} covers no character of the code: ${JSON.stringify(hit)}`);
  }
  return lines.size;
}

export const tests = [
  {
    name: 'narrow window: each group number of the recovery code stands above its own group',
    async run() {
      await withWindow(freshEnv(), async (session) => {
        await waitFor(async () => (await screenName(session)) === 'create', 15000, 'the create screen');
        await waitElement(session, '[data-testid=recovery-code]');
        const code = await js(session, "return document.querySelector('[data-testid=recovery-code]').textContent;");
        ok(/^RECOVERY(-[0-9A-HJKMNP-TV-Z]{5}){6}$/.test(code), `a recovery code is shown: ${code}`);
        const lines = {};
        for (const width of [900, 520, 420]) {
          await resize(session, width, 560);
          lines[width] = checkCode(await measureCode(session), code, width);
        }
        equal(lines[900], 1, 'one line where there is room');
        ok(lines[420] > 1, `the code wraps at 420 px (${lines[420]} lines)`);
        await js(session, "document.querySelector('[data-testid=recovery-code]').scrollIntoView({ block: 'center' })");
        await saveScreenshot(session, 'create-420.png');
      });
    },
  },
  {
    name: 'lock: the password box has the focus, so the password can be typed straight away',
    async run() {
      const env = freshEnv();
      await makeJournal(env, PASSWORD);
      await withWindow(env, async (session) => {
        await resize(session, 420, 560);
        await unlock(session, PASSWORD);
        await click(session, '.lock-button');
        await waitFor(async () => (await screenName(session)) === 'unlock', 10000, 'the password prompt');
        await waitFor(async () => js(session, 'return document.activeElement?.id === "password";'), 5000, 'the focus in the password box');
        await typeKeys(session, PASSWORD + ENTER);
        await waitFor(async () => (await pageState(session)) === 'open', 15000, 'the journal to open on typed keys alone');
        equal(await bannerText(session), null, 'no error');
      });
    },
  },
  {
    name: 'settings at 420 px: a failure far down is shown in view; the price sources are numbered',
    async run() {
      const env = freshEnv();
      await makeJournal(env, PASSWORD, [
        { cmd: 'unlock', args: { password: PASSWORD } },
        { cmd: 'create_backup', args: { kind: 'manual' } },
      ]);
      await withWindow(env, async (session) => {
        await resize(session, 420, 560);
        await unlock(session, PASSWORD);
        await click(session, '[role="tab"][data-tab="settings"]');
        await waitElement(session, '[data-card="copies"] tbody tr', null, 'the saved copy');

        // The numbers of the price-source list are drawn, inside the window.
        const ranks = await js(
          session,
          `return [...document.querySelectorAll('[data-card=sources] li')].map((li) => {
             const r = li.querySelector('.source-rank');
             const b = r ? r.getBoundingClientRect() : null;
             return { text: r ? r.textContent : null, width: b ? b.width : 0, left: b ? b.left : -1, right: b ? b.right : 1e9,
                      visible: r ? getComputedStyle(r).visibility === 'visible' && getComputedStyle(r).display !== 'none' : false };
           });`,
        );
        ok(ranks.length >= 2, `price sources listed: ${JSON.stringify(ranks)}`);
        ranks.forEach((r, i) => {
          equal(r.text, `${i + 1}.`, `row ${i + 1} is numbered`);
          ok(r.visible && r.width > 0 && r.left >= 0 && r.right <= 420, `number ${i + 1} is drawn inside the window: ${JSON.stringify(r)}`);
        });
        await js(session, "document.querySelector('[data-card=sources]').scrollIntoView({ block: 'center' })");
        await saveScreenshot(session, 'settings-420-sources.png');

        const inView = () =>
          js(
            session,
            `const banner = document.querySelector('[role=alert]');
             const header = document.querySelector('.app-header').getBoundingClientRect();
             const b = banner.getBoundingClientRect();
             const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
             return { top: b.top, bottom: b.bottom, headerBottom: header.bottom, height: innerHeight, scrollY,
                      seen: b.top >= header.bottom - 1 && b.bottom <= innerHeight && banner.contains(hit) };`,
          );

        // Restore: the confirmation sits at the foot of a long page.
        await js(session, 'window.scrollTo(0, document.documentElement.scrollHeight)');
        await click(session, '[data-card="copies"] tbody tr button', 'Restore');
        await waitElement(session, '[data-testid="restore-confirm"] input');
        // The confirmation at the foot of the view, as the user reads it: the cards above it fill the screen.
        await js(session, "document.querySelector('[data-testid=restore-confirm]').scrollIntoView({ block: 'end' })");
        const before = await js(session, 'return scrollY;');
        ok(before > 400, `the page is scrolled far down (${before} px)`);
        await type(session, '[data-testid="restore-confirm"] input', `not the password${ENTER}`);
        const shown = await waitFor(async () => {
          const text = await bannerText(session);
          return text !== null && text.startsWith(WRONG_BANNER) ? text : null;
        }, 15000, 'the restore to fail');
        const restoreView = await inView();
        ok(restoreView.seen, `the banner "${shown}" is in view: ${JSON.stringify(restoreView)}`);
        ok(
          await js(session, "return !!document.querySelector('[data-testid=restore-confirm]');"),
          'the confirmation stays open',
        );
        equal(await js(session, 'return scrollY;'), before, 'the page stayed where the user was');
        await saveScreenshot(session, 'settings-420-restore-failed.png');
        await dismissBanner(session);
        await click(session, '[data-testid="restore-confirm"] button', 'Cancel');

        // Change it: a wrong current password, sent with Enter.
        await type(session, '[data-card="password"] input[autocomplete="current-password"]', 'not the password');
        const boxes = '[data-card="password"] input[autocomplete="new-password"]';
        await js(session, `document.querySelectorAll(arguments[0]).forEach((b, i) => b.setAttribute('data-box', String(i)));`, [boxes]);
        await type(session, '[data-card="password"] [data-box="0"]', 'a new one');
        await type(session, '[data-card="password"] [data-box="1"]', `a new one${ENTER}`);
        await waitFor(async () => ((await bannerText(session)) ?? '').startsWith(WRONG_BANNER), 15000, 'the change to fail');
        const changeView = await inView();
        ok(changeView.seen, `the banner is in view after a failed change: ${JSON.stringify(changeView)}`);
        ok(changeView.scrollY > 200, `the change card is far down the page (${changeView.scrollY} px)`);
      });
    },
  },
];
