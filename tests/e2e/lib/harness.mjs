// Runs the built program under a private Xvfb display, driven by
// WebKitWebDriver, with its own HOME and XDG folders so no test ever touches
// the user's real data. Everything started here is killed by process group,
// also when a test fails or the runner is interrupted. Every wait here has a
// bound of its own and a name (waits.mjs), which a failure gives.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { driverStatus, Keys, newSession } from './webdriver.mjs';
import { named, ProgramStopped, runSync, within } from './waits.mjs';

export { ProgramStopped, runSync, within };

const SCREEN = '1920x1200x24';
const PAGE_READY_TIMEOUT_MS = 30_000;

export const artifactsDir =
  process.env.GAVELRY_ARTIFACTS || path.join(os.tmpdir(), 'gavelry-e2e-artifacts');

// Process groups and private folders still in use; the exit hook below
// removes whatever is left.
const liveGroups = new Set();
const liveDirs = new Set();

process.on('exit', () => {
  for (const pid of liveGroups) signalGroup(pid, 'SIGKILL');
  for (const dir of liveDirs) fs.rmSync(dir, { recursive: true, force: true });
});
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => process.exit(128 + os.constants.signals[signal]));
}

function signalGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
    return true;
  } catch {
    return false; // ESRCH: the whole group is gone.
  }
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `fn` until it returns a truthy value, which is returned. Errors thrown
// by `fn` count as "not yet" (but for a program the harness has stopped); the
// last one is reported on timeout.
export function waitFor(fn, { timeout = 10_000, interval = 100, message = 'condition' } = {}) {
  return named(message, async (wait) => {
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
      if (wait.abandoned) throw wait.abandoned;
      try {
        const value = await fn();
        if (value) return value;
        last = value;
      } catch (error) {
        if (error instanceof ProgramStopped) throw error;
        last = error;
      }
      if (Date.now() >= deadline) {
        const detail = last instanceof Error ? last.message : JSON.stringify(last);
        throw new Error(`timed out after ${timeout} ms waiting for ${message} (last: ${detail})`);
      }
      await delay(interval);
    }
  });
}

function spawnGroup(command, args, options) {
  // detached: the child leads a new process group, so it and everything it
  // starts (the program, WebKit's helper processes) can be killed together.
  const child = spawn(command, args, { ...options, detached: true });
  if (child.pid) liveGroups.add(child.pid);
  // Not installed or not executable: report it instead of waiting it out.
  child.on('error', (error) => (child.spawnError = error));
  return child;
}

async function killGroup(child, graceMs = 5_000) {
  if (!child?.pid || !liveGroups.has(child.pid)) return;
  const pid = child.pid;
  signalGroup(pid, 'SIGTERM');
  const deadline = Date.now() + graceMs;
  while (Date.now() < deadline && signalGroup(pid, 0)) await delay(50);
  signalGroup(pid, 'SIGKILL');
  liveGroups.delete(pid);
}

async function startXvfb() {
  // -displayfd lets the server pick a free display itself (no race with other
  // servers on this machine) and report it once it accepts connections.
  // -noreset: by default the server resets when its last client leaves, as
  // the program does at a restart, and a program started during the reset
  // cannot open the display (on a loaded machine the reset takes a while).
  const xvfb = spawnGroup('Xvfb', ['-displayfd', '3', '-screen', '0', SCREEN, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  xvfb.stderr.on('data', (chunk) => (stderr += chunk));
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${stderr}`)), 20_000);
    xvfb.stdio[3].on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${out.trim()}`);
      }
    });
    xvfb.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited with ${code}: ${stderr}`));
    });
    xvfb.on('error', (error) => {
      clearTimeout(timer);
      reject(new Error(`cannot run Xvfb: ${error.message}`));
    });
  });
  await waitFor(() => runSync('xdpyinfo', ['-display', display], { stdio: 'ignore', timeout: 5_000 }).status === 0, {
    timeout: 10_000,
    message: `X display ${display}`,
  });
  return { process: xvfb, display };
}

function freePort() {
  return within(
    10_000,
    'a free port',
    new Promise((resolve, reject) => {
      const server = net.createServer();
      server.unref();
      server.on('error', reject);
      server.listen(0, '127.0.0.1', () => {
        const { port } = server.address();
        server.close(() => resolve(port));
      });
    }),
  );
}

function makePrivateDirs() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-e2e-'));
  liveDirs.add(root);
  const dirs = {
    root,
    home: path.join(root, 'home'),
    data: path.join(root, 'data'),
    config: path.join(root, 'config'),
    state: path.join(root, 'state'),
    cache: path.join(root, 'cache'),
    runtime: path.join(root, 'runtime'),
    tmp: path.join(root, 'tmp'),
  };
  for (const [key, dir] of Object.entries(dirs)) {
    if (key !== 'root') fs.mkdirSync(dir, { mode: 0o700 });
  }
  return dirs;
}

// `extra`: variables for this program only, over the test process's own.
function programEnvironment(display, dirs, extra = {}) {
  const env = { ...process.env, ...extra };
  // No route back to the user's desktop session, settings or files.
  for (const name of ['WAYLAND_DISPLAY', 'XAUTHORITY', 'SESSION_MANAGER']) {
    delete env[name];
  }
  Object.assign(env, {
    // No session bus unless the test starts one: an address where nothing
    // listens. Left unset, GLib would start a bus of its own (dbus-launch,
    // where dbus-x11 is installed) and the program would keep that one.
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(dirs.runtime, 'no-session-bus')}`,
    DISPLAY: display,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_STATE_HOME: dirs.state,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    // The program's scratch files (an export's) apart from any other test's.
    TMPDIR: dirs.tmp,
    GDK_BACKEND: 'x11',
    // Keep GLib from activating daemons (dconf, gvfs, accessibility bus)
    // that would outlive the test.
    GSETTINGS_BACKEND: 'memory',
    GIO_USE_VFS: 'local',
    NO_AT_BRIDGE: '1',
    LANG: 'C.UTF-8',
  });
  return env;
}

async function startDriver(env, logFile) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const log = fs.openSync(logFile, 'a');
    const driver = spawnGroup('WebKitWebDriver', [`--port=${port}`], {
      env,
      stdio: ['ignore', log, log],
    });
    fs.closeSync(log);
    const baseUrl = `http://127.0.0.1:${port}`;
    try {
      await waitFor(
        async () => {
          if (driver.spawnError) throw driver.spawnError;
          if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driver.exitCode}`);
          return (await driverStatus(baseUrl)).ready;
        },
        { timeout: 15_000, message: 'WebKitWebDriver to be ready' },
      );
      return { process: driver, baseUrl };
    } catch (error) {
      await killGroup(driver);
      // The free port may have been taken in between; try another.
      if (driver.spawnError || attempt >= 3) throw error;
    }
  }
}

function childPids(pid) {
  const pids = [];
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (text) pids.push(...text.split(/\s+/).map(Number));
    }
  } catch {
    // The process is gone.
  }
  return pids;
}

function isRunning(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) [ZX] /s.test(stat);
  } catch {
    return false;
  }
}

// A private session bus listening in `runtimeDir`, as a desktop session has.
async function startSessionBus(runtimeDir) {
  const socket = path.join(runtimeDir, 'bus');
  const bus = spawnGroup('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=unix:path=${socket}`], {
    stdio: 'ignore',
  });
  await waitFor(() => bus.spawnError ?? fs.existsSync(socket), { timeout: 15_000, message: 'the session bus' });
  if (bus.spawnError) throw new Error(`cannot run dbus-daemon: ${bus.spawnError.message}`);
  return { process: bus, address: `unix:path=${socket}` };
}

// A Secret Service on the private bus, as a desktop's keyring: GNOME Keyring
// with a login keyring unlocked by a password, kept in a folder of its own
// (not the program's). Resolves once it owns org.freedesktop.secrets.
async function startKeyring(env, root) {
  const home = path.join(root, 'keyring');
  fs.mkdirSync(home, { mode: 0o700 });
  const keyringEnv = { ...env, XDG_DATA_HOME: home, HOME: home };
  const daemon = spawnGroup('gnome-keyring-daemon', ['--foreground', '--components=secrets', '--unlock'], {
    env: keyringEnv,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  daemon.stdin.end('e2e-keyring-password');
  const owned = () =>
    runSync(
      'dbus-send',
      ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
       'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
      { env: keyringEnv, encoding: 'utf8', timeout: 5_000 },
    ).stdout.includes('boolean true');
  await waitFor(() => daemon.spawnError ?? owned(), { timeout: 15_000, message: 'the keyring on the bus' });
  if (daemon.spawnError) throw new Error(`cannot run gnome-keyring-daemon: ${daemon.spawnError.message}`);
  return daemon;
}

// The last lines of the program's own log, to say why it did not come up.
function logTail(dirs, lines = 4) {
  try {
    const log = fs.readFileSync(path.join(dirs.state, 'gavelry', 'gavelry.log'), 'utf8').trimEnd().split('\n');
    return log.slice(-lines).join(' | ');
  } catch {
    return '(no log)';
  }
}

// The bound of a wait on a page promise (a frame, an image's decoding): it
// fails naming what it waited for, well before WebDriver's script timeout.
const PAGE_PROMISE_TIMEOUT_MS = 20_000;

export class App {
  // `env`: variables for the program (or a function returning them, read at
  // each start) over the test process's own.
  constructor({ binary, name, readySelector, sessionBus = false, keyring = false, beforeProgram = null, env = {} }) {
    this.binary = binary;
    this.name = name;
    this.readySelector = readySelector;
    this.wantsKeyring = keyring;
    this.wantsSessionBus = sessionBus || keyring;
    this.beforeProgram = beforeProgram;
    this.extraEnv = env;
    this.current = null;
    this.programPid = null;
    // Whether start() has brought everything up and stop() has not been called since.
    this.running = false;
    this.starts = 0;
    this.stopReason = null;
  }

  // The WebDriver session of the running program. Once stopped, every use is
  // refused at once (ProgramStopped), so no wait goes on polling a program
  // that is gone.
  get session() {
    if (!this.current) throw new ProgramStopped(this.stopReason ?? 'no program is running');
    return this.current;
  }

  // Starts everything anew, on new private folders; again after stop() too.
  async start() {
    if (!this.binary) throw new Error('GAVELRY_BIN must name the built gavelry executable');
    if (!fs.existsSync(this.binary)) throw new Error(`GAVELRY_BIN does not exist: ${this.binary}`);
    this.starts += 1;
    this.stopReason = null;
    // Each start's logs apart, so a later start keeps a failed one's.
    this.logName = this.starts === 1 ? this.name : `${this.name}-${this.starts}`;
    fs.mkdirSync(artifactsDir, { recursive: true });
    this.dirs = makePrivateDirs();
    const xvfb = await startXvfb();
    this.xvfb = xvfb.process;
    this.display = xvfb.display;
    const extra = typeof this.extraEnv === 'function' ? this.extraEnv() : this.extraEnv;
    this.env = programEnvironment(this.display, this.dirs, extra);
    if (this.wantsSessionBus) {
      const bus = await startSessionBus(this.dirs.runtime);
      this.sessionBus = bus.process;
      this.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    }
    if (this.wantsKeyring) this.keyring = await startKeyring(this.env, this.dirs.root);
    // What the program must find when it starts (a service on the bus).
    if (this.beforeProgram) await this.beforeProgram(this);
    const logFile = path.join(artifactsDir, `${this.logName}-driver.log`);
    fs.writeFileSync(logFile, '');
    const driver = await startDriver(this.env, logFile);
    this.driver = driver.process;
    this.baseUrl = driver.baseUrl;
    await this.openSession();
    this.running = true;
    return this;
  }

  async openSession() {
    try {
      this.current = await newSession(this.baseUrl, {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: this.binary, args: [] } },
      });
    } catch (error) {
      // WebKitWebDriver waits for a program that never comes up; its log says why.
      error.message += `; the program's log ends: ${logTail(this.dirs)}`;
      throw error;
    }
    const realBinary = fs.realpathSync(this.binary);
    this.programPid =
      childPids(this.driver.pid).find((pid) => {
        try {
          return fs.realpathSync(`/proc/${pid}/exe`) === realBinary;
        } catch {
          return false;
        }
      }) ?? null;
    try {
      await waitFor(
        () =>
          this.current.execute(
            'return document.readyState === "complete" && !!document.querySelector(arguments[0]);',
            this.readySelector,
          ),
        { timeout: PAGE_READY_TIMEOUT_MS, interval: 200, message: 'the main screen to load' },
      );
    } catch (error) {
      // "invalid session id" alone does not tell whether the program died.
      const state = this.programPid && isRunning(this.programPid) ? 'still runs' : 'is gone';
      error.message += `; the program (pid ${this.programPid}) ${state}; its log ends: ${logTail(this.dirs)}`;
      throw error;
    }
  }

  // Sets the window's view to `width` x `height` and waits until the page
  // has laid itself out at that size (two frames).
  async resize(width, height) {
    await this.session.setWindowRect({ width, height });
    await waitFor(
      async () => {
        const [w, h] = await this.execute('return [innerWidth, innerHeight];');
        return w === width && h === height;
      },
      { timeout: 5_000, message: `a ${width} x ${height} view` },
    );
    await this.twoFrames();
  }

  // Runs `script`, whose value is a promise, in the page, and waits for it
  // there for at most PAGE_PROMISE_TIMEOUT_MS: then it fails naming `what`.
  awaitInPage(what, script, ...args) {
    return this.execute(
      `const what = arguments[arguments.length - 1];
       const limit = arguments[arguments.length - 2];
       const run = function () { ${script} };
       return Promise.race([
         run.apply(this, [...arguments].slice(0, -2)),
         new Promise((_, reject) =>
           setTimeout(() => reject(new Error('timed out after ' + limit + ' ms waiting for ' + what)), limit)),
       ]);`,
      ...args,
      PAGE_PROMISE_TIMEOUT_MS,
      what,
    );
  }

  // Once the page has drawn two frames.
  twoFrames() {
    return this.awaitInPage(
      'two frames to be drawn',
      'return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));',
    );
  }

  // Whether the program of the current session still runs.
  programRunning() {
    return !!this.programPid && isRunning(this.programPid);
  }

  // Shorthands for the current session, which restart() replaces.
  execute(script, ...args) {
    return this.session.execute(script, ...args);
  }

  find(css) {
    return this.session.find(css);
  }

  findAll(css) {
    return this.session.findAll(css);
  }

  byTestId(id) {
    return this.find(`[data-testid="${id}"]`);
  }

  // Selects all of a field's text (an element, or the CSS selector of one)
  // and types `text` over it. WebKitWebDriver keeps a modifier held to the
  // end of the call even past NULL, so the text goes in a call of its own.
  // Keys pressed together on the real keyboard, to whatever has the focus.
  async press(...keys) {
    await this.session.command('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            ...keys.map((value) => ({ type: 'keyDown', value })),
            ...[...keys].reverse().map((value) => ({ type: 'keyUp', value })),
          ],
        },
      ],
    });
  }

  async typeOver(field, text) {
    const element = typeof field === 'string' ? await this.find(field) : field;
    await element.sendKeys(`${Keys.CTRL}a`);
    await element.sendKeys(text);
  }

  // Ends the program and starts it again on the same HOME and XDG folders.
  // `whileDown` runs after the program exited and before it starts again.
  async restart(whileDown) {
    const session = this.session;
    // A program that has ended by itself leaves a session with no browser.
    await session.delete().catch((error) => {
      if (this.programPid && isRunning(this.programPid)) throw error;
    });
    session.close('its program was restarted');
    this.current = null;
    this.stopReason = 'the program did not come back after a restart';
    if (this.programPid) {
      await waitFor(() => !isRunning(this.programPid), { timeout: 15_000, message: 'the program to exit' });
    }
    if (whileDown) await whileDown();
    await this.openSession();
  }

  // Moves the real pointer over `element` (WebDriver actions), then waits for
  // `revealedCss` to become fully opaque: hover-only controls start at 0.
  // Returns the revealed element.
  async hoverUntilShown(element, revealedCss) {
    await this.session.command('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', duration: 0, origin: element.toJSON(), x: 0, y: 0 }],
        },
      ],
    });
    await waitFor(
      () => this.execute('return getComputedStyle(document.querySelector(arguments[0])).opacity === "1";', revealedCss),
      { timeout: 5_000, message: `${revealedCss} to show on hover` },
    );
    return this.find(revealedCss);
  }

  // Restarts the program on a store seeded by `seedBin` (the batch seeder)
  // with `lots` lots (of `perLot` photos, the seeder's 2 by default) and
  // `pool` pool photos (each photo's bytes those of the file `photo`, when
  // given), and waits until the screen shows them all.
  // Returns the seeder's report and when the program was started.
  async restartOnSeededBatch(seedBin, { lots, pool, photo, perLot, timeout = 60_000 }) {
    let seeded;
    let started;
    await this.restart(() => {
      const db = path.join(this.dirs.data, 'gavelry', 'batch.sqlite3');
      const args = [
        db,
        '--pool',
        String(pool),
        '--lots',
        String(lots),
        ...(photo ? ['--photo', photo] : []),
        ...(perLot ? ['--photos-per-lot', String(perLot)] : []),
      ];
      const seed = runSync(seedBin, args, { encoding: 'utf8', timeout: 120_000 });
      if (seed.status !== 0) throw new Error(`seeding failed: ${seed.stderr}`);
      seeded = seed.stdout;
      started = Date.now();
    });
    await waitFor(
      () =>
        this.execute(
          // The pool draws only the tiles near its view.
          `return document.querySelectorAll('[data-testid="lot-card"]').length === arguments[0] &&
             (arguments[1] === 0 || !!document.querySelector('[data-testid="pool-tile"] img')) &&
             document.querySelector('[data-testid="pool-count"]')?.textContent.trim() === String(arguments[1]);`,
          lots,
          pool,
        ),
      { timeout, interval: 200, message: `${lots} cards and ${pool} pool photos` },
    );
    return { seeded, started };
  }

  // Keeps every message the core sends the page from now on, parsed, in
  // window.__received (emptied by each call; the page is wrapped once).
  recordCoreMessages() {
    return this.execute(`
      window.__received = [];
      if (!window.__recording) {
        window.__recording = true;
        const original = window.gavelry.receive;
        window.gavelry.receive = function (msg) {
          window.__received.push(typeof msg === 'string' ? JSON.parse(msg) : msg);
          return original.apply(this, arguments);
        };
      }
    `);
  }

  // The batch's files and their bytes, to show a step left them alone: not
  // the web view's profile folder beside them (WebKit's), nor the program's
  // own backup, which its first save may write at any moment.
  batchFiles() {
    const folder = path.join(this.dirs.data, 'gavelry');
    return Object.fromEntries(
      fs
        .readdirSync(folder, { withFileTypes: true })
        .filter((entry) => entry.isFile() && !entry.name.startsWith('batch-backup.sqlite3'))
        .map((entry) => [entry.name, fs.readFileSync(path.join(folder, entry.name))]),
    );
  }

  // Saves a PNG of the window under the artifacts folder; returns its path.
  async screenshot(fileName) {
    const file = path.join(artifactsDir, fileName);
    fs.writeFileSync(file, await this.session.screenshot());
    return file;
  }

  // Saves a screenshot once the screen has settled: no transition or finite
  // animation running, and two frames drawn since.
  async settledScreenshot(fileName) {
    await waitFor(
      () =>
        this.execute(
          'return document.getAnimations().every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity);',
        ),
      { timeout: 5_000, message: 'the screen to settle' },
    );
    await this.twoFrames();
    return this.screenshot(fileName);
  }

  xdotool(...args) {
    return xdotool(this.display, ...args);
  }

  // Ends the program and everything started with it. `reason` is what a
  // later use of the session is told; `graceful`: the program is asked to
  // close first (its last save), not only killed.
  async stop({ reason = 'the program was stopped', graceful = true } = {}) {
    this.running = false;
    this.stopReason = reason;
    const session = this.current;
    this.current = null;
    if (session) {
      session.close(reason);
      if (graceful) await session.delete().catch(() => {});
    }
    await killGroup(this.driver);
    await killGroup(this.keyring);
    await killGroup(this.sessionBus);
    await killGroup(this.xvfb);
    const driverLog = path.join(artifactsDir, `${this.logName}-driver.log`);
    if (fs.existsSync(driverLog) && fs.statSync(driverLog).size === 0) fs.rmSync(driverLog);
    if (this.dirs) {
      // The program's own log helps explain a failure.
      const log = path.join(this.dirs.state, 'gavelry', 'gavelry.log');
      if (fs.existsSync(log) && fs.statSync(log).size > 0) {
        fs.copyFileSync(log, path.join(artifactsDir, `${this.logName}-gavelry.log`));
      }
      fs.rmSync(this.dirs.root, { recursive: true, force: true });
      liveDirs.delete(this.dirs.root);
      this.dirs = null;
    }
  }
}

// An App not started yet, with startApp's options.
export function newApp({
  name = 'app',
  binary = process.env.GAVELRY_BIN,
  readySelector = '[data-testid="search"]',
  sessionBus = false,
  keyring = false,
  beforeProgram = null,
  env = {},
} = {}) {
  return new App({ binary: binary && path.resolve(binary), name, readySelector, sessionBus, keyring, beforeProgram, env });
}

// Starts Xvfb, WebKitWebDriver and the program, and waits for the main screen
// (`readySelector`); `name` prefixes the logs written to the artifacts folder;
// `sessionBus` gives the program a private session bus, as on a desktop
// (without it, the program finds no bus, so no keyring either); `keyring` a
// Secret Service on it too (startKeyring); `beforeProgram(app)` starts what
// the program must find when it starts; `env` adds variables for the
// program. Call stop() in an after() hook.
export async function startApp(options = {}) {
  const app = newApp(options);
  try {
    return await app.start();
  } catch (error) {
    await app.stop();
    throw error;
  }
}

// Runs the program itself, without WebKitWebDriver, under a private Xvfb and
// private folders like startApp's: for what only its own exit tells (the
// exit status). `dirs` reuses the folders of an earlier start. Returns
// { dirs, exitStatus(timeout), signal(name), stop() }: exitStatus() waits for
// the program to exit, at most `timeout` ms, and gives { code, signal }.
export async function startProgram({ binary = process.env.GAVELRY_BIN, dirs } = {}) {
  if (!binary) throw new Error('GAVELRY_BIN must name the built gavelry executable');
  const xvfb = await startXvfb();
  const ownDirs = dirs ?? makePrivateDirs();
  const program = spawnGroup(path.resolve(binary), [], {
    env: programEnvironment(xvfb.display, ownDirs),
    stdio: 'ignore',
  });
  const exited = new Promise((resolve) => program.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    dirs: ownDirs,
    exitStatus: (timeout = 30_000) => within(timeout, 'the program to exit', exited),
    signal: (name) => program.kill(name),
    async stop() {
      await killGroup(program);
      await killGroup(xvfb.process);
    },
    // The folders, once no start needs them any more.
    removeDirs() {
      fs.rmSync(ownDirs.root, { recursive: true, force: true });
      liveDirs.delete(ownDirs.root);
    },
  };
}

// --- Native GTK dialogs, which WebDriver cannot reach -----------------------

function runXdotool(display, args) {
  return runSync('xdotool', args, {
    env: { ...process.env, DISPLAY: display },
    encoding: 'utf8',
    timeout: 30_000,
  });
}

export function xdotool(display, ...args) {
  const result = runXdotool(display, args);
  if (result.status !== 0) {
    throw new Error(`xdotool ${args.join(' ')} failed (${result.status}): ${result.stderr}`);
  }
  return result.stdout.trim();
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The id of a visible window titled exactly `title`, or null.
function visibleWindow(display, title) {
  const result = runXdotool(display, ['search', '--onlyvisible', '--name', `^${escapeRegExp(title)}$`]);
  return result.status === 0 ? result.stdout.trim().split('\n')[0] : null;
}

// The id of the visible window titled exactly `title`, once it exists.
export function findWindow(display, title, { timeout = 15_000 } = {}) {
  return waitFor(() => visibleWindow(display, title), { timeout, message: `a window titled "${title}"` });
}

// Puts `folder` into the GTK file chooser's location bar in one paste: typed
// key by key, its completion can land between two keys and change the path.
function openFolderInChooser(display, id, folder) {
  runSync('xclip', ['-selection', 'clipboard'], {
    input: folder.replace(/\/+$/, ''),
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'ignore', 'ignore'],
    timeout: 10_000,
  });
  // Xvfb runs no window manager, so focus the dialog directly.
  xdotool(display, 'windowfocus', '--sync', id);
  xdotool(display, 'key', '--clearmodifiers', 'ctrl+l');
  xdotool(display, 'key', '--clearmodifiers', 'ctrl+a');
  xdotool(display, 'key', '--clearmodifiers', 'ctrl+v');
  xdotool(display, 'key', 'Return');
}

// In the GTK file chooser titled `title`: opens `folder` through the location
// bar, selects every file in it and accepts. Resolves once the dialog closed.
// A loaded machine can take many seconds to list the folder, hence the wait.
export async function chooseAllFilesInFolder(display, title, folder, { timeout = 40_000 } = {}) {
  const id = await findWindow(display, title, { timeout });
  openFolderInChooser(display, id, folder);
  // The folder lists asynchronously, so a select-all may come too early;
  // repeat it until the dialog accepts and goes away, and open the folder
  // again now and then in case the first try went astray. Keys go only while
  // the dialog is showing, never to the main window.
  let tries = 0;
  await waitFor(
    () => {
      if (!visibleWindow(display, title)) return true;
      if (++tries % 10 === 0) openFolderInChooser(display, id, folder);
      xdotool(display, 'key', 'ctrl+a');
      xdotool(display, 'key', 'Return');
      return !visibleWindow(display, title);
    },
    { timeout, interval: 500, message: `the "${title}" dialog to close` },
  ).catch((error) => {
    // What the dialog showed when it would not close.
    const picture = path.join(artifactsDir, `stuck-dialog-${process.pid}-${Date.now()}.png`);
    try {
      runSync('sh', ['-c', `xwd -root -display ${display} | convert xwd:- png:${picture}`], { timeout: 20_000 });
    } catch {
      // The picture only helps; the dialog's own failure is what is reported.
    }
    throw error;
  });
}
