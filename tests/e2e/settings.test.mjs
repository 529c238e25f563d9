// The Settings tab and the toolbar's note mark in the real window: a journal made beforehand with
// trevla-cmd on the same temporary application-data folder, unlocked through the page.
import fs from 'node:fs';
import path from 'node:path';
import { equal, ok } from './lib/assert.mjs';
import { trevlaCmd } from './lib/page.mjs';
import { freshEnv, SCREENS, waitFor, withWindow } from './lib/program.mjs';

const PASSWORD = 'correct horse battery staple';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

async function oneCmd(env, cmd, args = {}) {
  const [answer] = await trevlaCmd(env, [{ cmd, args }]);
  if (!('ok' in answer)) throw new Error(`${cmd}: ${JSON.stringify(answer)}`);
  return answer.ok;
}

/** A journal with the given password; returns the USD asset's id. */
async function makeJournal(env) {
  const recovery = await oneCmd(env, 'new_recovery_key');
  const answers = await trevlaCmd(env, [
    { cmd: 'create_database', args: { password: PASSWORD, recovery, hint: null } },
    { cmd: 'list_assets', args: { includeArchived: true } },
  ]);
  equal(answers[0], { ok: null }, 'journal created');
  const usd = answers[1].ok.find((a) => a.symbol === 'USD');
  ok(usd, 'the seeded USD asset');
  return usd.id;
}

// --- driving the page ---------------------------------------------------------------------------------------

function elementId(ref) {
  return ref && typeof ref === 'object' ? ref[ELEMENT] : null;
}

/** The first element matching the selector whose text holds `text` (all of them when text is null). */
async function find(session, selector, text = null) {
  const ref = await session.execute(
    `const [sel, text] = arguments;
     return [...document.querySelectorAll(sel)].find((e) => text === null || e.textContent.includes(text)) ?? null;`,
    [selector, text],
  );
  return elementId(ref);
}

async function waitElement(session, selector, text = null, what = `${selector} ${text ?? ''}`) {
  try {
    return await waitFor(() => find(session, selector, text), 15000, what);
  } catch (e) {
    const page = await session.execute('return document.body.innerText').catch(() => '(unreadable)');
    throw new Error(`${e.message}; the page reads: ${String(page).slice(0, 600)}`);
  }
}

async function click(session, selector, text = null) {
  const id = await waitElement(session, selector, text);
  // The header sticks to the top: a control scrolled just under it would take no click.
  await session.execute(`arguments[0].scrollIntoView({ block: 'center' })`, [{ [ELEMENT]: id }]);
  await session.cmd('POST', `/element/${id}/click`, {});
}

async function type(session, selector, value) {
  const id = await waitElement(session, selector);
  await session.cmd('POST', `/element/${id}/value`, { text: value });
}

/** Chooses an option of a select box the way a choice in its popup does: value, then a change event. */
async function choose(session, selector, value) {
  await waitElement(session, selector);
  await session.execute(
    `const [sel, value] = arguments;
     const box = document.querySelector(sel);
     box.value = value;
     box.dispatchEvent(new Event('change', { bubbles: true }));`,
    [selector, value],
  );
}

function text(session, selector) {
  return session.execute(`return document.querySelector(arguments[0])?.textContent ?? null`, [selector]);
}

function state(session) {
  return session.execute(`return document.querySelector('[data-state]')?.getAttribute('data-state') ?? null`);
}

async function unlock(session) {
  await type(session, '#password', PASSWORD);
  await click(session, '[data-screen="unlock"] button[type="submit"]');
  await waitFor(async () => (await state(session)) === 'open', 15000, 'the journal to open');
  // The strips of the after-unlock sequence arrive a moment later and push the page down; a click
  // aimed before they settle lands on whatever moved under it. The update question is the last of
  // them on a fresh journal: answer it "No" and wait for it to go.
  const asked = await waitFor(
    () => session.execute("return !!document.querySelector('[data-strip=update-ask]')"),
    3000,
    'the update question',
  ).catch(() => false);
  if (asked) {
    await click(session, '[data-strip=update-ask] button:nth-of-type(2)');
    await waitFor(
      () => session.execute("return !document.querySelector('[data-strip=update-ask]')"),
      10000,
      'the update question to go',
    );
  }
}

async function openSettings(session) {
  await click(session, '[role="tab"][data-tab="settings"]');
  await waitElement(session, '[data-card="copies"]', null, 'the Settings view');
}

async function banner(session) {
  return text(session, '[role="alert"] .error-text');
}

export const tests = [
  {
    name: 'settings: a changed setting survives a lock and unlock',
    async run() {
      const env = freshEnv();
      await makeJournal(env);
      await withWindow(env, async (session) => {
        await unlock(session);
        await openSettings(session);
        const lockBox = '[data-card="general"] select';
        const keepBox = '[data-card="backup"] select';
        equal(await session.execute(`return document.querySelector(arguments[0]).value`, [lockBox]), '0', 'lock after at first');
        await choose(session, lockBox, '15');
        await waitFor(
          () => session.execute(`return document.querySelector(arguments[0]).value === '15'`, [lockBox]),
          5000,
          'the lock choice to be read back',
        );
        await choose(session, keepBox, '20');
        await waitFor(
          () => session.execute(`return document.querySelector(arguments[0]).value === '20'`, [keepBox]),
          5000,
          'the keep choice to be read back',
        );
        await click(session, 'button.lock-button');
        await waitFor(async () => (await state(session)) === 'locked', 10000, 'the window to lock');
        await unlock(session);
        await openSettings(session);
        equal(await session.execute(`return document.querySelector(arguments[0]).value`, [lockBox]), '15', 'lock after kept');
        equal(await session.execute(`return document.querySelector(arguments[0]).value`, [keepBox]), '20', 'copies to keep kept');
        equal(await banner(session), null, 'no error');
      });
    },
  },
  {
    name: 'settings: a copy taken by hand is listed, in the folder chosen through the dialog',
    async run() {
      const env = freshEnv();
      const elsewhere = path.join(env.HOME, 'copies elsewhere');
      fs.mkdirSync(elsewhere);
      const answer = path.join(env.HOME, 'dialog-answer');
      fs.writeFileSync(answer, `${elsewhere}\n`);
      env.TREVLA_TEST_DIALOG_ANSWER = answer;
      await makeJournal(env);
      await withWindow(env, async (session) => {
        await unlock(session);
        await openSettings(session);
        await click(session, '[data-card="location"] button', 'Choose a folder');
        await waitFor(
          async () => ((await text(session, '[data-card="location"]')) ?? '').includes(elsewhere),
          10000,
          'the chosen folder to be shown',
        );
        await click(session, '[data-card="backup"] button.primary');
        const receipt = await waitElement(session, '[data-testid="backup-receipt"]', null, 'the receipt');
        ok(receipt, 'receipt shown');
        const written = await text(session, '[data-testid="backup-receipt"]');
        ok(written.includes(elsewhere), `the copy went to the chosen folder: ${written}`);
        ok(written.includes('trevla.db') && written.includes('.csv'), `the receipt lists the files: ${written}`);
        await waitElement(session, '[data-card="copies"] tbody tr', 'asked for', 'the copy in the list');
        const folders = fs.readdirSync(elsewhere).filter((n) => n.endsWith('_manual'));
        equal(folders.length, 1, 'one manual copy on disk');
        ok(fs.existsSync(path.join(elsewhere, folders[0], 'trevla.db')), 'the database copy exists');
        equal(await banner(session), null, 'no error');

        fs.mkdirSync(SCREENS, { recursive: true });
        await session.execute('window.scrollTo(0, 0)');
        const png = Buffer.from(await session.screenshot(), 'base64');
        fs.writeFileSync(path.join(SCREENS, 'settings.png'), png);
        ok(png.subarray(1, 4).toString() === 'PNG', 'screenshot of the Settings view');
      });
    },
  },
  {
    name: 'notes: a very important note shows in the toolbar after unlock and after a restart',
    async run() {
      const env = freshEnv();
      const usd = await makeJournal(env);
      const body = 'Never keep <b>savings</b> on an exchange';
      await trevlaCmd(env, [
        { cmd: 'unlock', args: { password: PASSWORD } },
        { cmd: 'save_note', args: { assetId: usd, pairId: null, body, importance: 'VeryImportant' } },
      ]).then((answers) => equal(answers[1].ok > 0, true, `note saved: ${JSON.stringify(answers)}`));
      for (const round of ['first start', 'restart']) {
        await withWindow(env, async (session) => {
          equal(await find(session, '.note-alert-button'), null, `${round}: no mark while locked`);
          await unlock(session);
          await waitElement(session, '.note-alert-button', null, `${round}: the note mark`);
          const mark = await text(session, '.note-alert-button');
          ok(mark.includes('Very important') && mark.includes('1'), `${round}: the mark counts the note: ${mark}`);
          await click(session, '.note-alert-button');
          await waitElement(session, '.note-alert-panel', null, `${round}: the note list`);
          const shown = await session.execute(
            `const p = document.querySelector('.note-alert-panel');
             return { text: p.textContent, markup: p.querySelector('b') !== null };`,
          );
          ok(shown.text.includes('USD') && shown.text.includes(body), `${round}: subject and words: ${shown.text}`);
          equal(shown.markup, false, `${round}: the words are text, never markup`);
          equal(await banner(session), null, `${round}: no error`);
        });
      }
    },
  },
];
