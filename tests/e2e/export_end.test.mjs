// An export always ends, and nothing else happens while it runs: the screen
// behind its progress window takes no keys; closing the window during an
// export stops it and quits, with the batch kept; and a last save that fails
// at quitting is told by the exit status. The batch is seeded with large
// photos, so an optimised export takes several seconds.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test as plainTest } from 'node:test';
import { appTests } from './lib/app_tests.mjs';
import { runSync, startProgram, waitFor } from './lib/harness.mjs';

const seedBin = process.env.GAVELRY_SEED_BIN;
const TAB = '\uE004';
const SHIFT = '\uE008';
const ENTER = '\uE007';
const SPACE = '\uE00D';
const LOTS = 6; // of two photos of 6000 x 4000

let photoDir;
let photo;

function run(command, args) {
  const result = runSync(command, args, { encoding: 'utf8', timeout: 60_000 });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')} failed: ${result.stderr}`);
  return result.stdout;
}

// Another program's SQL on a batch file, as a fault would come from outside.
function sql(database, script) {
  return run('python3', [
    '-c',
    'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); r = c.executescript(sys.argv[2]); c.commit(); c.close()',
    database,
    script,
  ]);
}

function savedLists(database) {
  return Number(
    run('python3', [
      '-c',
      'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); print(c.execute("SELECT count(*) FROM list_orders").fetchone()[0])',
      database,
    ]),
  );
}

// Keys as the keyboard sends them: to whatever has the focus. A key given as
// [modifier, key] is pressed with the modifier held.
async function press(...keys) {
  const actions = [];
  for (const key of keys) {
    const [held, pressed] = Array.isArray(key) ? key : [null, key];
    if (held) actions.push({ type: 'keyDown', value: held });
    actions.push({ type: 'keyDown', value: pressed }, { type: 'keyUp', value: pressed });
    if (held) actions.push({ type: 'keyUp', value: held });
  }
  await app.session.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

const progressShown = () => app.execute(`return !!document.querySelector('[data-testid="export-progress"]');`);

async function startOptimisedExport() {
  const box = await app.find('[data-testid="optimize-export"]');
  if (!(await app.execute('return arguments[0].checked;', box))) await box.click();
  await waitFor(() => app.execute('return arguments[0].checked;', box), { message: 'Optimize ZIP ticked' });
  await (await app.find('[data-testid="export-zip"]')).click();
  await waitFor(progressShown, { timeout: 10_000, interval: 20, message: 'the progress window' });
}

const downloads = () => path.join(app.dirs.home, 'Downloads');
const downloadedFiles = () => (fs.existsSync(downloads()) ? fs.readdirSync(downloads()) : []);

before(() => {
  if (!seedBin) throw new Error('GAVELRY_SEED_BIN must name the batch seeder');
  photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-export-end-'));
  photo = path.join(photoDir, 'large.jpg');
  const noise = path.join(photoDir, 'noise.v');
  run('vips', ['gaussnoise', noise, '6000', '4000', '--mean', '128', '--sigma', '30']);
  run('vips', ['linear', noise, photo, '0.8 0.7 0.6', '10 20 30', '--uchar']);
  fs.rmSync(noise);
}, { timeout: 120_000 });

after(() => {
  if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
});

const { app, test } = appTests({
  name: 'export-end',
  setup: (started) => started.restartOnSeededBatch(seedBin, { lots: LOTS, pool: 0, photo }),
});

test('Tab and Enter cannot leave the export progress window', { timeout: 240_000 }, async () => {
  await startOptimisedExport();
  const focusInWindow = () =>
    app.execute(`return !!document.activeElement?.closest('[data-testid="export-progress"]');`);
  assert.ok(await focusInWindow(), 'the window takes the focus');

  const inWindow = [];
  for (const key of [TAB, TAB, TAB, TAB, TAB, [SHIFT, TAB], [SHIFT, TAB], TAB]) {
    await press(key);
    inWindow.push(await focusInWindow());
  }
  // Enter and Space where "Start New Batch" and "Yes, Clear All" would be.
  await press(ENTER, SPACE, TAB, ENTER, ENTER);
  const behind = await app.execute(`return {
    exporting: !!document.querySelector('[data-testid="export-progress"]'),
    focus: !!document.activeElement?.closest('[data-testid="export-progress"]'),
    asked: !!document.querySelector('[data-testid="reset-confirm"]'),
    cards: document.querySelectorAll('[data-testid="lot-card"]').length,
    inert: document.querySelector('main').inert && document.querySelector('header').inert,
  };`);
  assert.ok(behind.exporting, 'the keys went while the export ran');
  assert.deepEqual(inWindow, inWindow.map(() => true), 'every Tab kept the focus in the window');
  assert.ok(behind.focus);
  assert.ok(behind.inert, 'the header and the lists are inert behind the window');
  assert.equal(behind.asked, false, 'no key reached "Start New Batch"');
  assert.equal(behind.cards, LOTS);

  await waitFor(async () => !(await progressShown()), { timeout: 180_000, message: 'the export to end' });
  assert.equal(
    await app.execute(`return document.querySelector('main').inert || document.querySelector('header').inert;`),
    false,
    'the screen takes input again',
  );
  assert.equal(await app.execute('return document.querySelectorAll(\'[data-testid="lot-card"]\').length;'), LOTS);
});

test('closing the window during an export stops it and quits, keeping the batch', async () => {
  const before = new Set(downloadedFiles());
  await startOptimisedExport();
  const closedAt = Date.now();
  // After the script has answered: the window goes with its page.
  await app.execute('setTimeout(() => window.close(), 0);');
  await waitFor(() => !app.programRunning(), { timeout: 20_000, interval: 50, message: 'the program to quit' });
  const quitSeconds = (Date.now() - closedAt) / 1000;
  const left = downloadedFiles().filter((name) => !before.has(name));
  assert.deepEqual(left, [], 'no archive and no temporary file left behind');

  await app.restart();
  await waitFor(
    () => app.execute('return document.querySelectorAll(\'[data-testid="lot-card"]\').length === arguments[0];', LOTS),
    { timeout: 30_000, message: `the ${LOTS} lots after the restart` },
  );
  assert.ok(quitSeconds < 20, `quit after ${quitSeconds} s`);
});

// Its own programs, without WebKitWebDriver.
plainTest('a last save that fails at quitting gives a failure exit status', { timeout: 120_000 }, async () => {
  // A first start saves the empty batch; a second start on a store that now
  // refuses writes fails that same first save, and then the last one.
  const first = await startProgram();
  try {
    const database = path.join(first.dirs.data, 'gavelry', 'batch.sqlite3');
    await waitFor(() => fs.existsSync(database) && savedLists(database) === 2, {
      timeout: 30_000,
      message: 'the first save',
    });
    first.signal('SIGTERM');
    assert.deepEqual(await first.exitStatus(), { code: 0, signal: null }, 'nothing unsaved: a clean quit');
    await first.stop();

    sql(
      database,
      "DELETE FROM list_orders; DELETE FROM list_records; CREATE TRIGGER refuse BEFORE INSERT ON list_orders BEGIN SELECT RAISE(ABORT, 'writes refused'); END;",
    );
    const second = await startProgram({ dirs: first.dirs });
    try {
      const log = path.join(first.dirs.state, 'gavelry', 'gavelry.log');
      const failures = () => fs.readFileSync(log, 'utf8').split('\n').filter((l) => l.includes('Autosave failed'));
      await waitFor(() => failures().length > 0, { timeout: 30_000, message: 'the refused save' });
      second.signal('SIGTERM');
      assert.deepEqual(await second.exitStatus(), { code: 1, signal: null });
      assert.ok(
        failures().some((line) => line.includes('not saved at quitting')),
        failures().join('\n'),
      );
    } finally {
      await second.stop();
    }
  } finally {
    await first.stop();
    first.removeDirs();
  }
});
