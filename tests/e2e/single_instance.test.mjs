// One program per batch on a desktop: a second start hands over to the
// running program over the session bus and leaves the batch alone.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { appTests } from './lib/app_tests.mjs';
import { waitFor, within } from './lib/harness.mjs';

const { app, test } = appTests({ name: 'single-instance', sessionBus: true });

const indicator = () =>
  app.execute('return document.querySelector(\'[data-testid="save-indicator"]\')?.dataset.state ?? null;');

test('a second start raises the running window and exits, touching nothing', async () => {
  await waitFor(async () => (await indicator()) === 'saved', { timeout: 15_000, message: 'a quiet batch' });
  const files = () => app.batchFiles();
  const before = files();
  const logFile = path.join(app.dirs.state, 'gavelry', 'gavelry.log');

  const second = spawn(process.env.GAVELRY_BIN, [], { env: app.env, stdio: 'ignore' });
  const exitCode = await within(
    20_000,
    'the second start to end',
    new Promise((resolve) => second.on('exit', (code) => resolve(code))),
  ).finally(() => second.kill('SIGKILL'));
  assert.equal(exitCode, 0, 'the second start hands over and ends');
  await waitFor(() => fs.readFileSync(logFile, 'utf8').includes('Raised the window for a second start'), {
    timeout: 15_000,
    message: 'the running program to raise its window',
  });
  const log = fs.readFileSync(logFile, 'utf8');
  assert.ok(!log.includes('Not started: '), 'no second program reached the lock');

  const after = files();
  assert.deepEqual(Object.keys(after).sort(), Object.keys(before).sort());
  for (const name of Object.keys(before)) assert.ok(before[name].equals(after[name]), `${name} unchanged`);
  assert.equal(await indicator(), 'saved', 'the first copy goes on');
});
