// The window, its page, the command channel, the security policy, one instance, restart.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { equal, ok } from './lib/assert.mjs';
import { PARSE_ANSWER } from './lib/page.mjs';
import {
  closeWindow,
  failedWith,
  freshEnv,
  isRunning,
  launchDirect,
  openWindow,
  primaryPid,
  SCREENS,
  waitFor,
  waitForPage,
} from './lib/program.mjs';
import { Driver, sleep } from './lib/webdriver.mjs';

const NO_BUS = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/trevla-e2e-bus' };

// One command through the page's channel; resolves with the envelope the page receives, parsed from its text.
function invoke(session, cmd, args = {}) {
  return session.executeAsync(
    `const [cmd, args, done] = arguments;
     window.webkit.messageHandlers.trevla.postMessage({cmd, args}).then(${PARSE_ANSWER}).then(done, (e) => done({rejected: String(e)}));`,
    [cmd, args],
  );
}

// Top-level X windows titled "Trevla" that are shown on the test display (GDK's hidden client
// leader carries the title too).
function trevlaWindows() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+) "Trevla":/gm)].map((m) => m[1]);
  return ids.filter((id) => /Map State: IsViewable/.test(execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' })))
    .length;
}

async function withWindow(env, body, options) {
  const app = await openWindow(env, options);
  try {
    await body(app);
  } catch (e) {
    throw failedWith(app, e);
  } finally {
    await closeWindow(app);
  }
}

// A server on 127.0.0.1 that counts what reaches it.
async function countingServer() {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'content-type': 'image/png', 'access-control-allow-origin': '*' });
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { hits, port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}

async function secondLaunch(env) {
  await withWindow(env, async (app) => {
    const second = await launchDirect(env, ['--an-option-nobody-knows']);
    equal(second.code, 0, `second launch exit status (output: ${second.output})`);
    equal(primaryPid(env), app.pid, 'the first instance keeps the lock');
    ok(isRunning(app.pid), 'the first instance still runs');
    equal((await app.session.windowHandles()).length, 1, 'page windows');
    equal(trevlaWindows(), 1, 'Trevla windows on the display');
    equal(await invoke(app.session, 'app_version'), { ok: '1.0.6' }, 'the first window still answers');
  });
}

export const tests = [
  {
    name: 'window opens with its title, size and the page drawn',
    async run() {
      await withWindow(freshEnv(), async ({ session }) => {
        equal(await session.title(), 'Trevla', 'title');
        equal(await session.url(), 'trevla://app/', 'address');
        const rect = await session.windowRect();
        equal([rect.width, rect.height], [1200, 800], 'initial size');
        const root = await session.execute("return document.getElementById('root').textContent");
        ok(root.includes('Trevla'), 'the page drew its root');
        equal(await session.execute('return [isSecureContext, location.origin]'), [true, 'trevla://app'], 'origin');
        ok(
          await session.execute('return [...document.styleSheets].some((s) => s.cssRules.length > 0)'),
          'the stylesheet applies',
        );

        const png = Buffer.from(await session.screenshot(), 'base64');
        fs.mkdirSync(SCREENS, { recursive: true });
        fs.writeFileSync(path.join(SCREENS, 'window.png'), png);
        ok(png.subarray(1, 4).toString() === 'PNG', 'screenshot is a PNG');

        // The window cannot be made smaller than its minimum.
        await session.setWindowRect({ width: 200, height: 200 });
        const small = await session.windowRect();
        ok(small.width >= 420 && small.height >= 560, `minimum size kept: ${JSON.stringify(small)}`);
      });
    },
  },
  {
    name: 'commands round trip from the page',
    async run() {
      await withWindow(freshEnv(), async ({ session }) => {
        equal(await invoke(session, 'app_version'), { ok: '1.0.6' }, 'app_version');
        equal(await invoke(session, 'no_such_command'), { err: 'Command no_such_command not found' }, 'unknown name');
        equal(
          await invoke(session, 'open_external', { url: 'file:///etc/passwd' }),
          { err: { args: [], kind: 'validation', message: 'validation error: only web and mail addresses open' } },
          'an ApiError comes back as its object',
        );
        const refused = await session.executeAsync(
          `const done = arguments[0];
           window.webkit.messageHandlers.trevla.postMessage('app_version').then(${PARSE_ANSWER}).then(done, (e) => done({rejected: String(e)}));`,
        );
        ok(typeof refused.err === 'string', `a request that is not {cmd, args} is refused: ${JSON.stringify(refused)}`);
        // Several requests in flight are each answered once, with their own answer.
        const many = await session.executeAsync(
          `const done = arguments[0];
           const h = window.webkit.messageHandlers.trevla;
           Promise.all([1, 2, 3, 4, 5].map((i) => h.postMessage({cmd: i % 2 ? 'app_version' : 'nope' + i, args: {}}).then(${PARSE_ANSWER})))
             .then(done, (e) => done(String(e)));`,
        );
        equal(
          many,
          [{ ok: '1.0.6' }, { err: 'Command nope2 not found' }, { ok: '1.0.6' }, { err: 'Command nope4 not found' }, { ok: '1.0.6' }],
          'concurrent answers',
        );
      });
    },
  },
  {
    name: 'page files are served by the path rules, the HTML with its policy',
    async run() {
      await withWindow(freshEnv(), async ({ session }) => {
        const got = await session.executeAsync(
          `const done = arguments[0];
           const get = async (p) => {
             const r = await fetch(p);
             return {status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'), body: await r.text()};
           };
           (async () => {
             const script = document.querySelector('script[type=module]').getAttribute('src');
             const style = document.querySelector('link[rel=stylesheet]').getAttribute('href');
             const out = {};
             for (const [k, p] of Object.entries({root: '/', index: '/index.html', deep: '/trades/42/', script, style, map: script + '.map'})) out[k] = await get(p);
             done(out);
           })().catch((e) => done(String(e)));`,
        );
        ok(typeof got === 'object', `fetched: ${got}`);
        const policy = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'self'";
        equal([got.root.status, got.root.type, got.root.csp], [200, 'text/html; charset=utf-8', policy], 'the HTML');
        ok(got.root.body.includes('id="root"'), 'the HTML body');
        equal(got.index.body, got.root.body, '"/" and "/index.html"');
        equal(got.deep.body, got.root.body, 'a deep path gets the HTML');
        equal(got.script.type, 'text/javascript; charset=utf-8', 'script type');
        equal(got.style.type, 'text/css; charset=utf-8', 'stylesheet type');
        equal(got.script.csp, null, 'no policy header on the script');
        if (got.map.body !== got.root.body) equal(got.map.type, 'application/json', 'source map type');
      });
    },
  },
  {
    name: 'security policy and navigation keep the page to its own origin',
    async run() {
      const server = await countingServer();
      try {
        await withWindow(freshEnv(), async ({ session }) => {
          const result = await session.executeAsync(
            `const [port, done] = arguments;
             const seen = [];
             document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
             const load = (src) => new Promise((resolve) => {
               const img = new Image();
               img.onload = () => resolve('loaded:' + img.naturalWidth);
               img.onerror = () => resolve('error');
               img.src = src;
               document.body.appendChild(img);
             });
             (async () => {
               let fetched;
               try { await fetch('http://127.0.0.1:' + port + '/fetch'); fetched = 'fetched'; } catch { fetched = 'refused'; }
               const remote = await load('http://127.0.0.1:' + port + '/img.png');
               const inline = await load('data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==');
               const opened = window.open('http://127.0.0.1:' + port + '/popup');
               await new Promise((r) => setTimeout(r, 300));
               done({fetched, remote, inline, opened: opened === null ? null : 'window', seen: [...new Set(seen)].sort()});
             })();`,
            [server.port],
          );
          equal(
            result,
            { fetched: 'refused', remote: 'error', inline: 'loaded:1', opened: null, seen: ['connect-src', 'img-src'] },
            'what the page could reach',
          );
          // Navigating away is refused: the page stays where it is.
          await session.execute(`location.href = 'http://127.0.0.1:${server.port}/nav'`);
          await sleep(500);
          equal(await session.url(), 'trevla://app/', 'address after a navigation attempt');
          equal(server.hits, [], 'requests that reached the server');
        });
      } finally {
        await server.close();
      }
    },
  },
  {
    name: "the look file's language reaches the web view's own controls",
    async run() {
      const env = freshEnv();
      const folder = path.join(env.APPDATA, 'com.trevla.desktop');
      fs.mkdirSync(folder, { mode: 0o700 });
      // Bosnian has no tag of its own: the web view is told Croatian.
      fs.writeFileSync(path.join(folder, 'trevla.look'), '{"language":"bs","theme":"light"}');
      await withWindow(env, async ({ session }) => {
        equal(await session.execute('return navigator.language'), 'hr', 'the web view language');
      });
    },
  },
  {
    name: 'second launch hands over and exits 0 (session bus)',
    run: () => secondLaunch(freshEnv()),
  },
  {
    name: 'second launch hands over and exits 0 (no session bus)',
    run: () => secondLaunch(freshEnv(NO_BUS)),
  },
  {
    name: 'relaunch brings the window back under a new process image, local storage kept',
    async run() {
      const env = freshEnv();
      const app = await openWindow(env);
      const lockFile = path.join(env.XDG_RUNTIME_DIR, 'com.trevla.desktop', 'instance.lock');
      let target = null;
      let again = null;
      try {
        const inspector = fs
          .readFileSync(`/proc/${app.pid}/environ`, 'utf8')
          .split('\0')
          .find((l) => l.startsWith('WEBKIT_INSPECTOR_SERVER='));
        ok(inspector, 'the driver gave the program an inspector address');
        await app.session.execute("window.__beforeRestart = true; localStorage.setItem('kept', 'yes');");
        const startedAt = fs.statSync(lockFile).mtimeMs;
        await sleep(20);
        // The answer arrives before the window goes; the page keeps it where the next one can see it.
        await app.session
          .executeAsync(
            `const done = arguments[0];
             window.webkit.messageHandlers.trevla.postMessage({cmd: 'relaunch', args: {}}).then((v) => {
               localStorage.setItem('relaunch-answer', typeof v === 'string' ? v : JSON.stringify({ notText: v }));
               done(v);
             });`,
          )
          .catch(() => {});
        await waitFor(() => fs.statSync(lockFile).mtimeMs > startedAt, 10000, 'the program to start again');
        ok(isRunning(app.pid), 'the program runs again');

        target = new Driver(env, [`--target=${inspector.split('=')[1]}`]);
        await target.start();
        again = await waitFor(() => target.newSession({}).catch(() => null), 10000, 'a session with the new window');
        await waitForPage(again);
        equal(await again.title(), 'Trevla', 'title after restart');
        equal(await again.execute('return window.__beforeRestart === undefined'), true, 'a fresh page');
        equal(await again.execute("return localStorage.getItem('kept')"), 'yes', 'local storage kept');
        equal(await again.execute("return localStorage.getItem('relaunch-answer')"), '{"ok":null}', 'relaunch answered');
        equal(trevlaWindows(), 1, 'Trevla windows on the display');
        await again.closeWindow().catch(() => {});
        await waitFor(() => !isRunning(app.pid), 10000, 'the program to end');
      } catch (e) {
        // After the restart the window answers to the new session only.
        if (again) await again.closeWindow().catch(() => {});
        throw failedWith(app, e);
      } finally {
        if (target) await target.stop();
        await closeWindow(app);
      }
    },
  },
];
