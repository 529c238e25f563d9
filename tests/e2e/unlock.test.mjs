// The locked screens through the real window: first start creates the journal with its recovery code,
// later starts ask for the password, wrong tries, the reminder, the back-off, and the way in with the
// recovery code followed by a new password.
import fs from 'node:fs';
import path from 'node:path';
import { equal, ok } from './lib/assert.mjs';
import { closeWindow, failedWith, freshEnv, openWindow, SCREENS, waitFor } from './lib/program.mjs';

const ENTER = '\uE007';
const WRONG_BANNER = 'Wrong password: database is locked or the password is wrong';

function dataDir(env) {
  return path.join(env.APPDATA, 'com.trevla.desktop');
}

// One element by CSS selector, waited for.
async function element(session, css, ms = 10000) {
  return waitFor(
    async () => {
      try {
        return await session.findElement(css);
      } catch {
        return null;
      }
    },
    ms,
    `element ${css}`,
  );
}

const idOf = (el) => Object.values(el)[0];

async function click(session, css) {
  await session.cmd('POST', `/element/${idOf(await element(session, css))}/click`, {});
}

async function typeInto(session, css, text, { clear = true } = {}) {
  const id = idOf(await element(session, css));
  if (clear) await session.cmd('POST', `/element/${id}/clear`, {});
  if (text === '') return;
  await session.cmd('POST', `/element/${id}/value`, { text });
}

function js(session, body, args = []) {
  return session.execute(body, args);
}

const pageState = (session) =>
  js(session, "const e = document.querySelector('[data-state]'); return e && e.getAttribute('data-state');");

const screenName = (session) =>
  js(session, "const e = document.querySelector('[data-screen]'); return e && e.getAttribute('data-screen');");

const bannerText = (session) =>
  js(session, "const e = document.querySelector('[role=alert] .error-text'); return e ? e.textContent : null;");

async function waitState(session, state, what) {
  await waitFor(async () => (await pageState(session)) === state, 15000, what ?? `page state ${state}`);
}

async function waitBanner(session, test, what) {
  return waitFor(async () => {
    const text = await bannerText(session);
    return text !== null && test(text) ? text : null;
  }, 15000, what);
}

async function dismissBanner(session) {
  if ((await bannerText(session)) === null) return;
  await click(session, '[role=alert] button[aria-label="Dismiss"]');
  await waitFor(async () => (await bannerText(session)) === null, 5000, 'the banner to close');
}

// The unlock screen's button is enabled only once the core's answer to the last try has come back.
async function tryPassword(session, password) {
  await element(session, '#password');
  await waitFor(
    async () => js(session, "const b = document.querySelector('[data-screen=unlock] button[type=submit]'); return !!b;"),
    5000,
    'the unlock button',
  );
  await typeInto(session, '#password', password + ENTER);
}

async function saveScreenshot(session, name) {
  const png = Buffer.from(await session.screenshot(), 'base64');
  ok(png.subarray(1, 4).toString() === 'PNG', `${name} is a PNG`);
  fs.mkdirSync(SCREENS, { recursive: true });
  fs.writeFileSync(path.join(SCREENS, name), png);
}

// Answers the update question with "No" when it is asked.
async function declineUpdates(session) {
  const asked = await waitFor(
    async () => js(session, "return !!document.querySelector('[data-strip=update-ask]');"),
    10000,
    'the update question',
  ).catch(() => false);
  if (!asked) return;
  await click(session, '[data-strip=update-ask] button:nth-of-type(2)');
  await waitFor(
    async () => js(session, "return !document.querySelector('[data-strip=update-ask]');"),
    10000,
    'the update question to go',
  );
}

async function lock(session) {
  await click(session, '.lock-button');
  await waitState(session, 'locked', 'the locked screen after Lock');
  await waitFor(async () => (await screenName(session)) === 'unlock', 10000, 'the password prompt');
}

/** First start: creates the journal; answers the recovery code it showed. */
async function createJournal(session, password, hint) {
  await waitFor(async () => (await screenName(session)) === 'create', 15000, 'the create screen');
  await element(session, '[data-testid=recovery-code]');
  const code = await js(session, "return document.querySelector('[data-testid=recovery-code]').textContent;");
  ok(/^RECOVERY(-[0-9A-HJKMNP-TV-Z]{5}){6}$/.test(code), `a recovery code is shown: ${code}`);

  await typeInto(session, '#new-password', password);
  await typeInto(session, '#confirm-password', password);
  await typeInto(session, '#password-hint', hint);
  const label = await js(session, "return document.querySelector('label[for=typed-back]').textContent;");
  const n = Number.parseInt(/group (\d)/.exec(label)[1], 10);
  ok(n >= 1 && n <= 6, `the asked group: ${label}`);
  const group = code.split('-')[n];
  const createDisabled = () =>
    js(session, "return document.querySelector('[data-screen=create] button[type=submit]').disabled;");

  equal(await createDisabled(), true, 'Create before the group is typed back');
  // Five characters that are not the group: the warning names the group, Create stays off.
  const wrong = group === 'ZZZZZ' ? 'YYYYY' : 'ZZZZZ';
  await typeInto(session, '#typed-back', wrong);
  await waitFor(
    async () => js(session, 'return document.body.textContent.includes(arguments[0]);', [`That is not group ${n}.`]),
    5000,
    'the typed-back warning',
  );
  equal(await createDisabled(), true, 'Create with the wrong group');

  await saveScreenshot(session, 'create.png');

  // Typed in lower case, the group still counts.
  await typeInto(session, '#typed-back', group.toLowerCase());
  await waitFor(async () => !(await createDisabled()), 5000, 'Create to be enabled');
  await click(session, '[data-screen=create] button[type=submit]');
  return code;
}

export const tests = [
  {
    name: 'first start creates the journal; lock, wrong passwords, reminder, back-off, right password',
    async run() {
      const env = freshEnv();
      const app = await openWindow(env);
      const { session } = app;
      try {
        await createJournal(session, 'correct horse', 'the stable');
        await waitState(session, 'open', 'the tabs after creation');
        const tabs = await js(session, "return [...document.querySelectorAll('[role=tab]')].map((b) => b.textContent);");
        equal(
          tabs,
          ['Portfolio', 'Spot', 'Futures', 'Transfers', 'Charts', 'Analysis', 'Report', 'Assets', 'Settings'],
          'tabs',
        );
        ok(fs.existsSync(path.join(dataDir(env), 'trevla.db')), 'the database file exists');
        ok(fs.existsSync(path.join(dataDir(env), 'trevla.key')), 'the key file exists');
        await declineUpdates(session);
        await saveScreenshot(session, 'open.png');

        // Ctrl+3 opens Futures.
        await session.cmd('POST', '/actions', {
          actions: [
            {
              type: 'key',
              id: 'kbd',
              actions: [
                { type: 'keyDown', value: '\uE009' },
                { type: 'keyDown', value: '3' },
                { type: 'keyUp', value: '3' },
                { type: 'keyUp', value: '\uE009' },
              ],
            },
          ],
        });
        await waitFor(
          async () => js(session, "return document.querySelector('[role=tab][aria-selected=true]').dataset.tab;")
            .then((t) => t === 'futures'),
          5000,
          'Ctrl+3 to open Futures',
        );

        await lock(session);
        await dismissBanner(session);

        await tryPassword(session, 'wrong one');
        await waitBanner(session, (t) => t === WRONG_BANNER, 'the wrong-password banner');
        const hintShown = () => js(session, "return document.querySelector('.hint-line')?.textContent ?? null;");
        equal(await hintShown(), null, 'no reminder after one wrong try');

        await dismissBanner(session);
        await tryPassword(session, 'wrong two');
        await waitBanner(session, (t) => t === WRONG_BANNER, 'the second wrong-password banner');
        await waitFor(async () => (await hintShown()) === 'Reminder: the stable', 5000, 'the reminder');

        // Six failures, the last one a minute ago: the five-second wait is long over. (The edge of
        // the wait is the core tests' business, on the settable clock: this file and the program
        // read two different clocks.)
        const attempts = path.join(dataDir(env), 'unlock-attempts');
        fs.writeFileSync(attempts, `6 ${Date.now() - 60_000}`);
        await dismissBanner(session);
        await tryPassword(session, 'wrong three');
        await waitBanner(session, (t) => t === WRONG_BANNER, 'a wrong try that went ahead');
        equal(fs.readFileSync(attempts, 'utf8').split(' ')[0], '7', 'the try was counted');

        await dismissBanner(session);
        await tryPassword(session, 'correct horse');
        const refused = await waitBanner(session, (t) => t.startsWith('Too many wrong passwords'), 'the refusal');
        ok(
          /^Too many wrong passwords: wait \d+ more seconds before trying again$/.test(refused),
          `the refusal reads: ${refused}`,
        );
        equal(await pageState(session), 'locked', 'still locked after the refusal');
        // The refusal is a plain line: it does not count down by itself.
        await new Promise((r) => setTimeout(r, 1500));
        equal(await bannerText(session), refused, 'the refusal stays as it was written');

        fs.rmSync(attempts);
        await dismissBanner(session);
        await tryPassword(session, 'correct horse');
        await waitState(session, 'open', 'the journal opens with the right password');
        ok(!fs.existsSync(attempts), 'a successful unlock clears the count');
      } catch (e) {
        throw failedWith(app, e);
      } finally {
        await closeWindow(app);
      }
    },
  },
  {
    name: 'recovery code opens the journal, asks for a new password, and the new password works',
    async run() {
      const env = freshEnv();
      let code;
      {
        const app = await openWindow(env);
        try {
          code = await createJournal(app.session, 'first password', '');
          await waitState(app.session, 'open', 'the tabs after creation');
          await declineUpdates(app.session);
        } catch (e) {
          throw failedWith(app, e);
        } finally {
          await closeWindow(app);
        }
      }
      // A later start shows the password prompt, not the create screen.
      const app = await openWindow(env);
      const { session } = app;
      try {
        await waitFor(async () => (await screenName(session)) === 'unlock', 15000, 'the password prompt');
        await click(session, '[data-screen=unlock] button.link');
        await element(session, '#recovery-input');
        await typeInto(session, '#recovery-input', code.toLowerCase().replace('recovery-', '') + ENTER);
        await waitState(session, 'new-password', 'the new-password form');
        equal(await screenName(session), 'new-password', 'the form stands in place of the tab');

        await typeInto(session, '#next-password', 'second password');
        await typeInto(session, '#again-password', 'second password' + ENTER);
        await waitState(session, 'open', 'the tabs after the new password');

        await lock(session);
        await dismissBanner(session);
        await tryPassword(session, 'first password');
        await waitBanner(session, (t) => t === WRONG_BANNER, 'the old password no longer opens');
        await dismissBanner(session);
        await tryPassword(session, 'second password');
        await waitState(session, 'open', 'the new password opens the journal');
      } catch (e) {
        throw failedWith(app, e);
      } finally {
        await closeWindow(app);
      }
    },
  },
];
