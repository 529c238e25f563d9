// A small WebDriver client over plain HTTP for WebKitWebDriver: only what the tests use.
import { spawn } from 'node:child_process';
import net from 'node:net';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? 'error'} (${status}): ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.value = value;
  }
}

// One WebKitWebDriver process, started with the given environment (the program inherits it).
export class Driver {
  constructor(env, extraArgs = []) {
    this.env = env;
    this.extraArgs = extraArgs;
    this.proc = null;
    this.base = null;
    this.output = '';
  }

  async start() {
    const port = await freePort();
    this.base = `http://127.0.0.1:${port}`;
    this.proc = spawn('WebKitWebDriver', [`--port=${port}`, ...this.extraArgs], {
      env: this.env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const keep = (d) => {
      this.output = (this.output + d.toString()).slice(-20000);
    };
    this.proc.stdout.on('data', keep);
    this.proc.stderr.on('data', keep);
    this.exited = new Promise((r) => this.proc.once('exit', (code, signal) => r({ code, signal })));
    const deadline = Date.now() + 10000;
    for (;;) {
      try {
        const r = await fetch(`${this.base}/status`);
        if (r.ok) return;
      } catch {
        /* not listening yet */
      }
      if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not start: ${this.output}`);
      await sleep(50);
    }
  }

  async request(method, path, body) {
    const r = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new WebDriverError(r.status, { error: 'bad answer', message: text });
    }
    if (!r.ok) throw new WebDriverError(r.status, json.value);
    return json.value;
  }

  async newSession(capabilities) {
    const value = await this.request('POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new Session(this, value.sessionId, value.capabilities);
  }

  // Stops the driver by its own process id and waits for it to end.
  async stop() {
    if (!this.proc || this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    this.proc.kill('SIGTERM');
    const done = await Promise.race([this.exited, sleep(5000).then(() => null)]);
    if (!done) {
      this.proc.kill('SIGKILL');
      await this.exited;
    }
  }
}

export class Session {
  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
  }

  cmd(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  title() {
    return this.cmd('GET', '/title');
  }
  url() {
    return this.cmd('GET', '/url');
  }
  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
  setTimeouts(t) {
    return this.cmd('POST', '/timeouts', t);
  }
  windowHandles() {
    return this.cmd('GET', '/window/handles');
  }
  windowRect() {
    return this.cmd('GET', '/window/rect');
  }
  setWindowRect(rect) {
    return this.cmd('POST', '/window/rect', rect);
  }
  screenshot() {
    return this.cmd('GET', '/screenshot');
  }
  findElement(css) {
    return this.cmd('POST', '/element', { using: 'css selector', value: css });
  }
  elementText(el) {
    return this.cmd('GET', `/element/${Object.values(el)[0]}/text`);
  }
  closeWindow() {
    return this.cmd('DELETE', '/window');
  }

  // Ends the session; WebKitWebDriver may answer "no such window" once the window is gone.
  async delete() {
    try {
      await this.driver.request('DELETE', `/session/${this.id}`);
    } catch {
      /* tolerated */
    }
  }
}
