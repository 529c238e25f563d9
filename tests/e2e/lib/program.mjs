// The program under test: fresh folders per launch, its process id, its end.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Driver, sleep } from './webdriver.mjs';

export const PROGRAM = process.env.TREVLA_PROGRAM;
export const SCREENS = process.env.TREVLA_SCREENS;
const APP_ID = 'com.trevla.desktop';

const made = [];

// A new HOME, APPDATA and XDG_RUNTIME_DIR (0700), nothing from the real home.
export function freshEnv(overrides = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'trevla-e2e-'));
  made.push(root);
  const dirs = { HOME: 'home', APPDATA: 'appdata', XDG_RUNTIME_DIR: 'runtime' };
  const env = { ...process.env };
  for (const k of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'LANG', 'LC_ALL']) delete env[k];
  for (const [k, d] of Object.entries(dirs)) {
    const p = path.join(root, d);
    fs.mkdirSync(p, { mode: 0o700 });
    env[k] = p;
  }
  return { ...env, ...overrides };
}

export function removeTemporaryFolders() {
  for (const d of made.splice(0)) fs.rmSync(d, { recursive: true, force: true });
}

// The running primary's process id, from the instance lock file it writes.
export function primaryPid(env) {
  try {
    const text = fs.readFileSync(path.join(env.XDG_RUNTIME_DIR, APP_ID, 'instance.lock'), 'utf8').trim();
    return text ? Number.parseInt(text, 10) : null;
  } catch {
    return null;
  }
}

export function isRunning(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
    return state !== 'Z' && state !== 'X';
  } catch {
    return false;
  }
}

// The start time of a process (clock ticks since boot) and its command line.
export function processInfo(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { start: fields[19], exe: fs.readlinkSync(`/proc/${pid}/exe`) };
  } catch {
    return null;
  }
}

export async function waitFor(check, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Starts the program through WebKitWebDriver with automation on; resolves when the page has drawn.
export async function openWindow(env, { args = [] } = {}) {
  const driver = new Driver(env);
  await driver.start();
  let session;
  try {
    session = await driver.newSession({
      'webkitgtk:browserOptions': { binary: PROGRAM, args: ['--automation', ...args] },
    });
  } catch (e) {
    await driver.stop();
    throw e;
  }
  const pid = await waitFor(() => primaryPid(env), 10000, 'the program to take its instance lock');
  const app = { driver, session, env, pid };
  await waitForPage(session);
  return app;
}

export async function waitForPage(session) {
  await waitFor(
    async () => {
      try {
        return await session.execute(
          "return document.readyState === 'complete' && !!document.getElementById('root') && document.getElementById('root').childElementCount > 0",
        );
      } catch {
        return false;
      }
    },
    15000,
    'the page to render',
  );
}

/**
 * Marks the test that holds `app` as failed with `failure` and gives the failure back to be thrown: a
 * clean-up that fails after it adds its own failure to this message instead of putting it in its place.
 * Use it as `catch (e) { throw failedWith(app, e); } finally { await closeWindow(app); }`.
 */
export function failedWith(app, failure) {
  // A thrown value that is no Error gets one, so that there is a message to add to.
  const error = failure instanceof Error ? failure : new Error(String(failure));
  if (app.failure === undefined) app.failure = error;
  return error;
}

/** Adds a later failure (a clean-up's) to the first one's message (an Error), which stays first. */
export function addFailure(first, later) {
  const text = `\n     then, cleaning up: ${(later && later.message) || String(later)}`;
  const stack = first.stack;
  first.message += text;
  if (typeof stack === 'string') first.stack = stack + text;
}

// Closes the window, ends the session and the driver, and waits until the program has ended,
// so the next launch never hands itself over to this one. Every step is tried whatever the one
// before it did; after a failure marked with failedWith, what goes wrong here is added to it.
export async function closeWindow(app) {
  const problems = [];
  try {
    await app.session.closeWindow();
  } catch {
    /* already gone */
  }
  try {
    await app.session.delete();
  } catch (e) {
    problems.push(e);
  }
  // Generous: on a machine busy with builds, a program that closes its journal and WebKit's helpers
  // took over ten seconds to end; a program that never ends still fails.
  const ended = await waitFor(() => !isRunning(app.pid), 30000, 'the program to end').catch(() => false);
  try {
    await app.driver.stop();
  } catch (e) {
    problems.push(e);
  }
  if (!ended && isRunning(app.pid)) {
    // The program did not end on its own: end it by its id.
    try {
      process.kill(app.pid, 'SIGKILL');
      await waitFor(() => !isRunning(app.pid), 5000, 'the program to be killed');
    } catch (e) {
      problems.push(e);
    }
    problems.unshift(new Error('the program did not end after its window closed'));
  }
  if (problems.length === 0) return;
  if (app.failure === undefined) throw problems[0];
  for (const p of problems) addFailure(app.failure, p);
}

/**
 * A failure with what the window showed when it happened: its text in the message and a picture beside the other
 * screenshots, so that a failure seen once on a busy machine can be read afterwards.
 */
async function withWhatWasShown(session, failure) {
  if (!(failure instanceof Error)) return failure;
  let shown = '';
  try {
    const text = await session.execute('return document.body.innerText', []);
    shown += `\n     the page read: ${String(text).replace(/\s+/g, ' ').slice(0, 800)}`;
    if (SCREENS) {
      const png = Buffer.from(await session.screenshot(), 'base64');
      const name = `failed-${process.pid}-${++failures}.png`;
      fs.mkdirSync(SCREENS, { recursive: true });
      fs.writeFileSync(path.join(SCREENS, name), png);
      shown += `\n     its picture: ${name}`;
    }
  } catch {
    // A window that can no longer answer has nothing to add.
  }
  // The stack's first line may already hold the message, so both carry it.
  const stack = failure.stack;
  failure.message += shown;
  if (typeof stack === 'string') failure.stack = stack + shown;
  return failure;
}
let failures = 0;

/** Opens a window on `env`, runs `body` with its session, and closes the window whatever `body` did. */
export async function withWindow(env, body) {
  const app = await openWindow(env);
  try {
    await body(app.session);
  } catch (e) {
    throw failedWith(app, await withWhatWasShown(app.session, e));
  } finally {
    await closeWindow(app);
  }
}

// Starts the program directly (no automation) and waits for its exit status.
export function launchDirect(env, args = [], timeoutMs = 15000) {
  return new Promise((resolve, reject) => {
    const child = spawn(PROGRAM, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the program did not end within ${timeoutMs} ms: ${output}`));
    }, timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, output });
    });
  });
}
