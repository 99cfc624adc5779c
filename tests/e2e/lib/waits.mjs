// Every wait of the end-to-end tests has a bound of its own and a name. The
// names of the waits under way tell what a test that ran out of time was
// waiting for.

import { spawnSync } from 'node:child_process';

const underWay = new Map();
let nextWait = 0;

// A call on a program the harness has stopped (after its test failed or ran
// out of time), or a wait given up with its test: nothing goes on waiting.
export class ProgramStopped extends Error {}

// Runs `wait(state)` (a promise-returning function) as a wait named `what`.
// It ends at once, with ProgramStopped, when abandonWaits() is called; a
// wait that polls stops polling once `state.abandoned` is set.
export async function named(what, wait) {
  const id = nextWait++;
  const state = { what, since: Date.now(), abandoned: null };
  const abandoned = new Promise((_, reject) => (state.abandon = reject));
  abandoned.catch(() => {});
  underWay.set(id, state);
  try {
    return await Promise.race([wait(state), abandoned]);
  } finally {
    underWay.delete(id);
  }
}

// Ends every wait under way: those of a test that failed or ran out of
// time, which would otherwise go on after it.
export function abandonWaits(reason) {
  for (const state of underWay.values()) {
    state.abandoned = new ProgramStopped(`${state.what}: ${reason}`);
    state.abandon(state.abandoned);
  }
}

// The waits under way now, each with how long it has waited.
export function waitsUnderWay() {
  const now = Date.now();
  return [...underWay.values()].map(({ what, since }) => `${what} (${Math.round((now - since) / 1000)} s so far)`);
}

// `promise`, or an error naming `what` once `ms` have passed.
export function within(ms, what, promise) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
  });
  return named(what, () => Promise.race([promise, expired]).finally(() => clearTimeout(timer)));
}

// Starts `server` (http or https) on a free port of 127.0.0.1, named `what`
// in its waits: { port, close() }, close() ending its connections too.
export async function listenOnLoopback(server, what) {
  await within(10_000, `${what} to listen`, new Promise((resolve) => server.listen(0, '127.0.0.1', resolve)));
  const close = () =>
    within(
      10_000,
      `${what} to close`,
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(resolve);
      }),
    );
  return { port: server.address().port, close };
}

// spawnSync with a bound (`timeout`, 30 s unless given): a child that hangs
// would stop every timer of the test process, its bounds included. A child
// that runs out of time is an error that names it.
export function runSync(command, args, options = {}) {
  const timeout = options.timeout ?? 30_000;
  const result = spawnSync(command, args, { ...options, timeout, killSignal: 'SIGKILL' });
  if (result.error?.code === 'ETIMEDOUT') {
    throw new Error(`${command} ${args.join(' ')} did not end within ${timeout} ms`);
  }
  return result;
}
