// Tests that share one running program, one failure kept to one: each test
// has a bound of its own, and a test that fails or runs out of time ends its
// program (the time-out names what it was waiting for); the next test starts
// a fresh program, on new folders, with the file's set-up run again. A test
// that builds on what the tests before it left (`chained`) is skipped, saying
// why, once one of them failed: on a fresh program it could only fail too.
//
//   const { app, test } = appTests({ name: 'lots', setup: async (app) => ..., chained: true });
//   test('a lot is made', async () => { ... app ... });
//
// `setup(app)` runs after each start (what a before() hook did after
// startApp); the other options are startApp's, plus `testTimeout` (each
// test's bound unless it gives `timeout`) and `startTimeout` (the start and
// the set-up together). Call appTests at the top of the file or in a
// describe(): the program stops in that suite's after().

import { after, test as nodeTest } from 'node:test';
import { newApp } from './harness.mjs';
import { abandonWaits, waitsUnderWay, within } from './waits.mjs';

const DEFAULT_TEST_TIMEOUT_MS = 90_000;
const DEFAULT_START_TIMEOUT_MS = 150_000;
// A failed test's calls still under way are let end before the next start.
const SETTLE_MS = 30_000;
// Stopping kills by process group, at most a few seconds each.
const STOP_MS = 40_000;

// Runs `body` for at most `ms`; past that, an error naming `what` and the
// waits under way then.
async function bounded(ms, what, body) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => {
      const waits = waitsUnderWay();
      const waiting = waits.length > 0 ? `it was waiting for ${waits.join('; ')}` : 'it was waiting on no bounded wait';
      reject(new Error(`${what} did not end within ${ms / 1000} s: ${waiting}`));
    }, ms);
  });
  try {
    return await Promise.race([body, expired]);
  } finally {
    clearTimeout(timer);
  }
}

// Whether `promise` settled within `ms`.
async function settled(promise, ms) {
  let timer;
  const late = new Promise((done) => (timer = setTimeout(() => done(false), ms)));
  try {
    return await Promise.race([promise.then(() => true, () => true), late]);
  } finally {
    clearTimeout(timer);
  }
}

export function appTests({
  setup = async () => {},
  chained = false,
  testTimeout = DEFAULT_TEST_TIMEOUT_MS,
  startTimeout = DEFAULT_START_TIMEOUT_MS,
  ...appOptions
} = {}) {
  const app = newApp(appOptions);
  let failed = null; // the first test of these that failed
  let failedStarts = 0;
  let failures = 0;
  let previous = Promise.resolve(); // the last test's body, which may outlive its time-out

  async function start() {
    await app.start();
    await setup(app);
  }

  after(async () => {
    await settled(previous, SETTLE_MS);
    await app.stop();
  });

  function test(title, options, fn) {
    if (typeof options === 'function') [options, fn] = [{}, options];
    const { timeout = testTimeout, chained: builds = chained, ...rest } = options;
    const whole = SETTLE_MS + startTimeout + timeout + STOP_MS;
    nodeTest(title, { ...rest, timeout: whole }, async (t) => {
      if (!(await settled(previous, SETTLE_MS))) {
        t.diagnostic(`the test before is still under way ${SETTLE_MS / 1000} s after it ended`);
      }
      if (builds && failed) {
        t.skip(`it builds on the tests before it, and "${failed}" failed`);
        return;
      }
      if (failedStarts >= 2) {
        t.skip('the program did not start for the two tests before');
        return;
      }
      if (!app.running) {
        const starting = start();
        previous = starting;
        try {
          await bounded(startTimeout, 'the start of the program and the set-up', starting);
          failedStarts = 0;
        } catch (error) {
          failedStarts += 1;
          failed ??= title;
          abandonWaits(`the start for "${title}" failed`);
          await app.stop({ reason: `its start for "${title}" failed`, graceful: false });
          throw error;
        }
      }
      const body = Promise.resolve().then(() => fn(t));
      previous = body;
      try {
        await bounded(timeout, `"${title}"`, body);
      } catch (error) {
        failed ??= title;
        // Its program and its waits end with it: the next test starts afresh.
        abandonWaits(`"${title}" failed`);
        // What the screen showed then, for the report.
        const picture = `${app.logName}-failed-${++failures}.png`;
        await within(15_000, 'a screenshot of the failure', app.screenshot(picture)).then(
          () => t.diagnostic(`the screen at the failure: ${picture}`),
          () => {},
        );
        await app.stop({ reason: `"${title}" failed`, graceful: false });
        throw error;
      }
    });
  }

  return { app, test };
}
