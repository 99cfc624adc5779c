// A minimal W3C WebDriver client over fetch: only the commands the tests use.

import { named, ProgramStopped } from './waits.mjs';

// Keys as WebDriver's sendKeys takes them.
export const Keys = {
  BACKSPACE: '\uE003',
  TAB: '\uE004',
  ENTER: '\uE007',
  SHIFT: '\uE008',
  CTRL: '\uE009',
  ESCAPE: '\uE00C',
  SPACE: '\uE00D',
  PAGE_DOWN: '\uE00F',
  HOME: '\uE011',
  ARROW_DOWN: '\uE015',
  DELETE: '\uE017',
};

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
const REQUEST_TIMEOUT_MS = 60_000;

// The command without the session's id, as a wait's name.
const commandName = (method, path) => `WebDriver ${method} ${path.replace(/^\/session\/[^/]+/, '')}`;

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    const detail = value && typeof value === 'object' ? value : { message: String(value) };
    super(`${commandName(method, path)} -> ${status} ${detail.error ?? ''}: ${detail.message ?? ''}`.trim());
    this.error = detail.error;
    this.status = status;
  }
}

function request(baseUrl, method, path, body, timeoutMs = REQUEST_TIMEOUT_MS) {
  return named(commandName(method, path), async () => {
    let text;
    let response;
    try {
      response = await fetch(baseUrl + path, {
        method,
        headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
        body: body === undefined ? undefined : JSON.stringify(body),
        // A hung driver must fail the test, not stall the whole run.
        signal: AbortSignal.timeout(timeoutMs),
      });
      text = await response.text();
    } catch (error) {
      if (error.name === 'TimeoutError') {
        throw new Error(`${commandName(method, path)} got no answer within ${timeoutMs} ms`);
      }
      throw error;
    }
    let payload;
    try {
      payload = text ? JSON.parse(text) : {};
    } catch {
      throw new WebDriverError(method, path, response.status, { message: `not JSON: ${text}` });
    }
    if (!response.ok || (payload.value && payload.value.error)) {
      throw new WebDriverError(method, path, response.status, payload.value);
    }
    return payload.value;
  });
}

export async function driverStatus(baseUrl) {
  return request(baseUrl, 'GET', '/status', undefined, 2_000);
}

export async function newSession(baseUrl, capabilities) {
  const value = await request(baseUrl, 'POST', '/session', { capabilities });
  return new Session(baseUrl, value.sessionId, value.capabilities);
}

export class Session {
  constructor(baseUrl, id, capabilities) {
    this.baseUrl = baseUrl;
    this.id = id;
    this.capabilities = capabilities;
  }

  // After close(), every command is refused at once: the program is gone.
  command(method, path, body) {
    if (this.closed) return Promise.reject(new ProgramStopped(`${commandName(method, path)}: ${this.closed}`));
    return request(this.baseUrl, method, `/session/${this.id}${path}`, body);
  }

  close(reason) {
    this.closed = reason;
  }

  // WebKitWebDriver kills the program here. It answers "no such window" when
  // the program ignored the request to close its view, yet the session ends.
  async delete() {
    try {
      await request(this.baseUrl, 'DELETE', `/session/${this.id}`, undefined, 20_000);
    } catch (error) {
      if (error.error !== 'no such window') throw error;
    }
  }

  title() {
    return this.command('GET', '/title');
  }

  // Runs `script` as a function body in the page; `args` arrive as `arguments`.
  execute(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  async find(css) {
    const value = await this.command('POST', '/element', { using: 'css selector', value: css });
    return new Element(this, value[ELEMENT_KEY]);
  }

  async findAll(css) {
    const values = await this.command('POST', '/elements', { using: 'css selector', value: css });
    return values.map((value) => new Element(this, value[ELEMENT_KEY]));
  }

  windowRect() {
    return this.command('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.command('POST', '/window/rect', rect);
  }

  // PNG bytes of the page as the user sees it.
  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }

  command(method, path, body) {
    return this.session.command(method, `/element/${this.id}${path}`, body);
  }

  // Clicks once nothing that holds the element is sliding (a card moving up
  // after a delete, a notice coming in) and it stayed in place from one frame
  // to the next: WebDriver aims at where it is at that moment, and a press
  // and release that land on different elements make no click (a card just
  // restored moved under a loaded machine's pointer). Animations only advance
  // as frames are drawn, and on a busy machine a slide can stand still for a
  // while: at most 5 s.
  async click() {
    try {
      await this.session.execute(
        `const el = arguments[0];
         const sliding = () => document.getAnimations().some((a) =>
           a.playState === 'running' && a.effect?.target?.contains?.(el) &&
           a.effect.getComputedTiming().iterations !== Infinity);
         const box = () => JSON.stringify(el.getBoundingClientRect());
         // Read in frames: between them the layout may still show an
         // animation's earlier time, which the next frame moves on from.
         return new Promise((done) => {
           const limit = setTimeout(() => done(false), 5000);
           let last = box();
           const step = () => {
             const now = box();
             if (now === last && !sliding()) {
               clearTimeout(limit);
               done(true);
             } else {
               last = now;
               requestAnimationFrame(step);
             }
           };
           requestAnimationFrame(step);
         });`,
        this,
      );
    } catch {
      // Gone or stale: the click says so.
    }
    return this.command('POST', '/click', {});
  }

  sendKeys(text) {
    return this.command('POST', '/value', { text });
  }

  clear() {
    return this.command('POST', '/clear', {});
  }

  text() {
    return this.command('GET', '/text');
  }

  attribute(name) {
    return this.command('GET', `/attribute/${encodeURIComponent(name)}`);
  }

  displayed() {
    return this.command('GET', '/displayed');
  }

  property(name) {
    return this.command('GET', `/property/${encodeURIComponent(name)}`);
  }

  // Lets an element be passed to execute() as an argument.
  toJSON() {
    return { [ELEMENT_KEY]: this.id };
  }
}
