// Work is never lost to a store that fails: a failed save is shown as such
// and lands once the fault clears; an unreadable saved batch is kept aside
// and a new one starts.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, waitFor } from './lib/harness.mjs';

const seedBin = process.env.GAVELRY_SEED_BIN;
let app;
let database;

// Another program's SQL on the batch file, as a fault would come from outside.
function sql(script) {
  const run = spawnSync(
    'python3',
    ['-c', 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.executescript(sys.argv[2]); c.close()', database, script],
    { encoding: 'utf8' },
  );
  if (run.status !== 0) throw new Error(`sql failed: ${run.stderr}`);
}

const indicator = () =>
  app.execute('return document.querySelector(\'[data-testid="save-indicator"]\')?.dataset.state ?? null;');
const autosaveFailures = () =>
  fs
    .readFileSync(path.join(app.dirs.state, 'gavelry', 'gavelry.log'), 'utf8')
    .split('\n')
    .filter((line) => line.includes('Autosave failed: ')).length;

before(async () => {
  if (!seedBin) throw new Error('GAVELRY_SEED_BIN must name the batch seeder');
  app = await startApp({ name: 'store-faults' });
  database = path.join(app.dirs.data, 'gavelry', 'batch.sqlite3');
});

after(async () => {
  await app?.stop();
});

test('a failed save never reads "Saved", says why, and lands once the fault clears', async () => {
  await app.restartOnSeededBatch(seedBin, { lots: 2, pool: 0 });
  await waitFor(async () => (await indicator()) === 'saved', { timeout: 15_000, message: 'the first save' });
  const indicatorBox = () =>
    app.execute(
      'const r = document.querySelector(\'[data-testid="save-indicator"]\').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];',
    );
  const savedBox = await indicatorBox();

  sql("CREATE TRIGGER refuse BEFORE INSERT ON keyval BEGIN SELECT RAISE(ABORT, 'writes refused'); END;");
  const title = await app.find('[data-testid="lot-card"] [data-testid="lot-title"]');
  await app.execute('arguments[0].focus(); arguments[0].select();', title);
  await title.sendKeys('Typed while the disk refuses');

  await waitFor(async () => (await indicator()) === 'failed', { timeout: 15_000, message: 'the failed save to show' });
  const shown = await app.execute(`
    const one = (id) => document.querySelector('[data-testid="' + id + '"]');
    return { tooltip: one('save-indicator').title, text: one('save-indicator').textContent,
             banner: one('save-failure')?.textContent ?? '' };`);
  assert.match(shown.tooltip, /writes refused/);
  assert.equal(shown.text.trim(), 'Not saved');
  // In the place "Saved" held, on one line: nothing beside it moves.
  assert.deepEqual(await indicatorBox(), savedBox, '"Not saved" does not take the place of "Saved"');
  await app.execute('return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));');
  await app.screenshot('save-failed-1400x900.png');
  assert.match(shown.banner, /your work is kept in memory and saved as soon as possible/);

  // The retry after the back-off fails too, and still nothing reads "Saved".
  const failures = autosaveFailures();
  await waitFor(() => autosaveFailures() > failures, { timeout: 15_000, message: 'a retried save' });
  assert.equal(await indicator(), 'failed');

  sql('DROP TRIGGER refuse;');
  await waitFor(async () => (await indicator()) === 'saved', { timeout: 45_000, message: 'the retried save to land' });
  assert.equal(await app.execute('return !!document.querySelector(\'[data-testid="save-failure"]\');'), false);

  await app.restart();
  await waitFor(
    async () =>
      (await app.execute(
        'return document.querySelector(\'[data-testid="lot-card"] [data-testid="lot-title"]\')?.value ?? null;',
      )) === 'Typed while the disk refuses',
    { message: 'the title typed during the fault to come back after a restart' },
  );
});

test('an unreadable saved batch is kept aside and "Start a New Batch" starts saving again', async () => {
  const garbage = Buffer.alloc(8192, 'x');
  await app.restart(() => {
    fs.writeFileSync(database, garbage);
    for (const side of ['-wal', '-shm']) fs.rmSync(database + side, { force: true });
  });
  await waitFor(() => app.execute('return !!document.querySelector(\'[data-testid="start-new-store"]\');'), {
    message: 'the store notice with its way out',
  });
  const notice = await app.execute('return document.querySelector(\'[data-testid="store-notice"]\').textContent;');
  assert.ok(notice.includes(database), `the notice names the file: ${notice}`);
  assert.equal(await indicator(), null, 'nothing claims to be saved');
  await app.screenshot('store-notice.png');

  await (await app.find('[data-testid="start-new-store"]')).click();
  await waitFor(async () => (await indicator()) === 'saved', { timeout: 15_000, message: 'a new store saving' });
  assert.equal(await app.execute('return !!document.querySelector(\'[data-testid="store-notice"]\');'), false);

  const folder = path.dirname(database);
  const aside = fs.readdirSync(folder).filter((name) => name.startsWith('batch-damaged-'));
  assert.equal(aside.length, 1);
  assert.deepEqual(fs.readFileSync(path.join(folder, aside[0])), garbage, 'kept whole');
});

test('a second copy on the same batch says Gavelry is already open and touches nothing', async () => {
  await waitFor(async () => (await indicator()) === 'saved', { timeout: 15_000, message: 'a quiet batch' });
  const files = () => app.batchFiles();
  const before = files();
  const logFile = path.join(app.dirs.state, 'gavelry', 'gavelry.log');
  const second = spawn(process.env.GAVELRY_BIN, [], { env: app.env, stdio: 'ignore' });
  try {
    await waitFor(() => fs.readFileSync(logFile, 'utf8').includes('Not started: '), {
      timeout: 20_000,
      message: 'the second copy to stop at the lock',
    });
    const title = spawnSync('xdotool', ['search', '--sync', '--name', 'Gavelry'], {
      env: { ...process.env, DISPLAY: app.display },
      encoding: 'utf8',
      timeout: 15_000,
    });
    assert.equal(title.status, 0, 'its message is on screen');
  } finally {
    second.kill('SIGKILL');
  }
  const after = files();
  assert.deepEqual(Object.keys(after).sort(), Object.keys(before).sort());
  for (const name of Object.keys(before)) assert.ok(before[name].equals(after[name]), `${name} unchanged`);
  assert.equal(await indicator(), 'saved', 'the first copy goes on');
});

test('closing while the last save failed asks first, and "Keep Gavelry open" keeps the work', async () => {
  await app.restartOnSeededBatch(seedBin, { lots: 1, pool: 0 });
  await waitFor(async () => (await indicator()) === 'saved', { timeout: 15_000, message: 'the first save' });
  const windows = () => {
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Gavelry$'], {
      env: { ...process.env, DISPLAY: app.display },
      encoding: 'utf8',
    });
    return found.status === 0 ? found.stdout.trim().split('\n') : [];
  };
  const [main] = windows();

  sql("CREATE TRIGGER refuse BEFORE INSERT ON keyval BEGIN SELECT RAISE(ABORT, 'writes refused'); END;");
  const title = await app.find('[data-testid="lot-card"] [data-testid="lot-title"]');
  await app.execute('arguments[0].focus(); arguments[0].select();', title);
  await title.sendKeys('Kept through a refused close');
  await waitFor(async () => (await indicator()) === 'failed', { timeout: 15_000, message: 'the failed save to show' });

  await app.execute('window.close();');
  const dialog = await waitFor(() => windows().find((id) => id !== main), {
    timeout: 15_000,
    message: 'the question before quitting',
  });
  // "Keep Gavelry open" is the default answer.
  app.xdotool('windowfocus', '--sync', dialog);
  app.xdotool('key', 'Return');
  await waitFor(() => !windows().includes(dialog), { timeout: 15_000, message: 'the question to close' });
  assert.deepEqual(windows(), [main], 'the main window stays');
  assert.equal(await indicator(), 'failed');

  sql('DROP TRIGGER refuse;');
  await waitFor(async () => (await indicator()) === 'saved', { timeout: 45_000, message: 'the retried save to land' });
  await app.restart();
  await waitFor(
    async () =>
      (await app.execute(
        'return document.querySelector(\'[data-testid="lot-card"] [data-testid="lot-title"]\')?.value ?? null;',
      )) === 'Kept through a refused close',
    { message: 'the title to come back after a restart' },
  );
});
