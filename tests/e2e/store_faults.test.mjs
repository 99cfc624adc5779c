// Work is never lost to a store that fails: a failed save is shown as such
// and lands once the fault clears; an unreadable saved batch is kept aside
// and a new one starts. Then the faults of the safety net itself, one case
// each, through the real program: what the screen says, and that the newest
// good copy of every lot and photo still exists afterwards (the full disk
// and a kill during the backup are in the unit tests, where they can be
// made to happen).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { appTests } from './lib/app_tests.mjs';
import { runSync, waitFor, within } from './lib/harness.mjs';
import { sqliteRows } from './lib/sqlite.mjs';

const seedBin = process.env.GAVELRY_SEED_BIN;
let database;
const { app, test } = appTests({
  name: 'store-faults',
  setup: async (started) => {
    if (!seedBin) throw new Error('GAVELRY_SEED_BIN must name the batch seeder');
    database = path.join(started.dirs.data, 'gavelry', 'batch.sqlite3');
  },
});

// Another program's SQL on the batch file, as a fault would come from outside.
function sql(script) {
  const run = runSync(
    'python3',
    ['-c', 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.executescript(sys.argv[2]); c.close()', database, script],
    { encoding: 'utf8' },
  );
  if (run.status !== 0) throw new Error(`sql failed: ${run.stderr}`);
}

// Rows of a query on `file` (the batch or a backup), each a list of values.
const query = (file, sqlText) => sqliteRows(file, sqlText, { readOnly: true });

const folder = () => path.dirname(database);
// The backups, newest first (their names sort by time).
const backups = () =>
  fs
    .readdirSync(folder())
    .filter((name) => /^batch-backup-.*\.sqlite3$/.test(name))
    .sort()
    .reverse()
    .map((name) => path.join(folder(), name));
const keptAside = () => fs.readdirSync(folder()).filter((name) => /^batch-damaged-.*\.sqlite3$/.test(name)).length;
const lotsIn = (file) => JSON.parse(query(file, "SELECT value FROM keyval WHERE key = 'lots'")[0][0]);
const removeBatchFiles = () => {
  for (const suffix of ['', '-wal', '-shm']) fs.rmSync(database + suffix, { force: true });
};
const snapshot = (files) => Object.fromEntries(files.map((file) => [file, fs.readFileSync(file)]));
const shown = (testId) =>
  app.execute('return document.querySelector(arguments[0])?.textContent ?? null;', `[data-testid="${testId}"]`);
// Whether each photo on the cards loads, as it shows.
const lotPhotosLoaded = () =>
  app.awaitInPage(
    "the lots' photos to load",
    `const imgs = [...document.querySelectorAll('[data-testid="lot-card"] img')];
    imgs.forEach((i) => { i.loading = 'eager'; });
    return Promise.all(imgs.map((i) => i.decode().then(() => i.naturalWidth > 0, () => false)));`,
  );
const cardTitles = () =>
  app.execute(
    'return [...document.querySelectorAll(\'[data-testid="lot-card"] [data-testid="lot-title"]\')].map((t) => t.value);',
  );

// A seeded batch restored whole, and the backup the start makes of it.
async function seededWithBackup(counts) {
  await app.restartOnSeededBatch(seedBin, counts);
  await waitFor(async () => (await indicator()) === 'saved', { timeout: 15_000, message: 'the first save' });
  await waitFor(() => backups().some((file) => lotsIn(file).length === counts.lots), {
    message: 'the backup of the seeded batch',
  });
}

// The banner's screenshots at the largest and the smallest window.
async function bannerShots(name) {
  for (const [width, height] of [
    [1400, 900],
    [1024, 700],
  ]) {
    await app.session.setWindowRect({ width, height });
    await waitFor(
      async () => {
        const [w, h] = await app.execute('return [innerWidth, innerHeight];');
        return w === width && h === height;
      },
      { timeout: 5_000, message: `a ${width} x ${height} view` },
    );
    await waitFor(() => app.execute('return document.getAnimations().every((a) => a.playState !== "running");'), {
      timeout: 5_000,
      message: 'the banner to settle',
    });
    await app.screenshot(`${name}-${width}x${height}.png`);
  }
  await app.session.setWindowRect({ width: 1400, height: 900 });
}

const indicator = () =>
  app.execute('return document.querySelector(\'[data-testid="save-indicator"]\')?.dataset.state ?? null;');
const autosaveFailures = () =>
  fs
    .readFileSync(path.join(app.dirs.state, 'gavelry', 'gavelry.log'), 'utf8')
    .split('\n')
    .filter((line) => line.includes('Autosave failed: ')).length;

test('a failed save never reads "Saved", says why, and lands once the fault clears', { timeout: 150_000 }, async () => {
  await app.restartOnSeededBatch(seedBin, { lots: 2, pool: 0 });
  await waitFor(async () => (await indicator()) === 'saved', { timeout: 15_000, message: 'the first save' });
  const indicatorBox = () =>
    app.execute(
      'const r = document.querySelector(\'[data-testid="save-indicator"]\').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];',
    );
  const savedBox = await indicatorBox();

  sql("CREATE TRIGGER refuse BEFORE INSERT ON list_records BEGIN SELECT RAISE(ABORT, 'writes refused'); END;");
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
  await app.twoFrames();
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
    const title = runSync('xdotool', ['search', '--sync', '--name', 'Gavelry'], {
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

test('closing while the last save failed asks first, and "Keep Gavelry open" keeps the work', { timeout: 150_000 }, async () => {
  await app.restartOnSeededBatch(seedBin, { lots: 1, pool: 0 });
  await waitFor(async () => (await indicator()) === 'saved', { timeout: 15_000, message: 'the first save' });
  const windows = () => {
    const found = runSync('xdotool', ['search', '--onlyvisible', '--name', '^Gavelry$'], {
      env: { ...process.env, DISPLAY: app.display },
      encoding: 'utf8',
    });
    return found.status === 0 ? found.stdout.trim().split('\n') : [];
  };
  const [main] = windows();

  sql("CREATE TRIGGER refuse BEFORE INSERT ON list_records BEGIN SELECT RAISE(ABORT, 'writes refused'); END;");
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

test('the batch file removed while running: "Not saved", then written to a new file, and the user is told', async () => {
  await seededWithBackup({ lots: 2, pool: 4 });
  const backedUp = snapshot(backups());
  removeBatchFiles();

  const title = await app.find('[data-testid="lot-card"] [data-testid="lot-title"]');
  await app.execute('arguments[0].focus(); arguments[0].select();', title);
  await title.sendKeys('Typed after the file was removed');
  const tiles = await app.findAll('[data-testid="pool-tile"]');
  await tiles[0].click();
  await tiles[1].click();
  await waitFor(() => shown('notice-store-moved'), { timeout: 15_000, message: 'the notice that the file was gone' });
  await waitFor(async () => (await indicator()) === 'saved', { timeout: 15_000, message: 'the new file saved' });
  assert.match(await shown('notice-store-moved'), /removed or replaced your saved batch/);
  await bannerShots('store-moved');
  assert.ok(fs.existsSync(database), 'a new batch file');
  assert.deepEqual(snapshot(Object.keys(backedUp)), backedUp, 'the backup is left as it was');

  await app.restart();
  await waitFor(async () => (await cardTitles()).length === 3, { timeout: 15_000, message: 'the three lots' });
  assert.equal((await cardTitles())[0], 'Typed after the file was removed');
  const loaded = await lotPhotosLoaded();
  assert.ok(loaded.length >= 6 && loaded.every(Boolean), 'every photo came along');
});

// Nothing typed after the file went, the program closed: only its open
// connection still held the photos. The whole folder gone: made again.
for (const { gone, typed } of [
  { gone: 'the batch file', typed: null },
  { gone: 'the whole data folder', typed: 'Typed after the folder was removed' },
]) {
  test(`${gone} removed while running${typed ? '' : ', then closed with nothing typed'}: the batch comes back whole`, async () => {
    await seededWithBackup({ lots: 2, pool: 4 });
    const before = await cardTitles();
    if (typed) {
      fs.rmSync(folder(), { recursive: true, force: true });
      const title = await app.find('[data-testid="lot-card"] [data-testid="lot-title"]');
      await app.execute('arguments[0].focus(); arguments[0].select();', title);
      await title.sendKeys(typed);
      await waitFor(() => shown('notice-store-moved'), { timeout: 15_000, message: 'the notice that the file was gone' });
      await waitFor(async () => (await indicator()) === 'saved', { timeout: 15_000, message: 'the new file saved' });
      assert.equal(await app.execute('return !!document.querySelector(\'[data-testid="save-failure"]\');'), false);
      assert.ok(fs.existsSync(database), 'the folder and a new batch file');
      before[0] = typed;
    } else {
      removeBatchFiles();
    }

    await app.restart();
    await waitFor(async () => (await cardTitles()).length === 2, { timeout: 15_000, message: 'the two lots' });
    assert.deepEqual(await cardTitles(), before);
    assert.equal(await shown('store-notice'), null, 'no backup to offer: the batch itself is there');
    const loaded = await lotPhotosLoaded();
    assert.ok(loaded.length >= 4 && loaded.every(Boolean), 'every photo came along');
  });
}

test('a lots list changed on disk is a damaged batch: the backup is offered with its age and size and brings the lots back', async () => {
  await seededWithBackup({ lots: 2, pool: 4 });
  const keptBefore = keptAside();
  await app.restart(() => {
    // Four bytes inside a title: still a list, still passes SQLite's check.
    sql("UPDATE list_records SET value = replace(value, 'Victorian', 'XXXXorian') WHERE list = 'lots';");
    assert.deepEqual(query(database, 'PRAGMA integrity_check'), [['ok']]);
  });
  await waitFor(() => shown('restore-backup'), { message: 'the banner offering the backup' });
  assert.match(await shown('store-notice'), /could not be read.*The backup was saved (just now|\d+ minutes? ago) and holds 2 lots, 8 photos\./s);
  assert.equal(await indicator(), null, 'nothing claims to be saved');
  await bannerShots('store-damaged-lists');

  await (await app.find('[data-testid="restore-backup"]')).click();
  await waitFor(async () => (await cardTitles()).length === 2, { timeout: 15_000, message: 'the lots back' });
  assert.ok((await cardTitles()).every((title) => title.startsWith('Victorian')));
  assert.match(await shown('notice-backup-restored'), /Your batch is back as it was (just now|\d+ minutes? ago) \(2 lots, 8 photos\)/);
  await bannerShots('backup-restored');
  await waitFor(async () => (await indicator()) === 'saved', { timeout: 15_000, message: 'saving again' });
  assert.equal(keptAside(), keptBefore + 1, 'the damaged file kept');
});

test('damaged pages: the banner, and the backup is never replaced by a copy of the damage', async () => {
  await seededWithBackup({ lots: 2, pool: 4 });
  const backedUp = snapshot(backups());
  await app.restart(() => {
    const [[root]] = query(database, "SELECT rootpage FROM sqlite_master WHERE name = 'list_records'");
    const fd = fs.openSync(database, 'r+');
    for (const page of [root, root + 1, root + 2]) fs.writeSync(fd, Buffer.alloc(4096, 0xa5), 0, 4096, (page - 1) * 4096);
    fs.closeSync(fd);
  });
  await waitFor(() => shown('restore-backup'), { message: 'the banner offering the backup' });
  // A backup is only ever made right after a restore that succeeded.
  assert.match(fs.readFileSync(path.join(app.dirs.state, 'gavelry', 'gavelry.log'), 'utf8'), /Restore failed: /);
  assert.deepEqual(snapshot(backups()), backedUp);
});

test('an unreadable batch, then "Start a New Batch": the backup it offered survives the new batch', async () => {
  await seededWithBackup({ lots: 2, pool: 4 });
  const backedUp = snapshot(backups());
  await app.restart(() => {
    fs.writeFileSync(database, Buffer.alloc(8192, 'x'));
    for (const side of ['-wal', '-shm']) fs.rmSync(database + side, { force: true });
  });
  await (await waitFor(() => app.find('[data-testid="start-new-store"]'))).click();
  await waitFor(async () => (await indicator()) === 'saved', { timeout: 15_000, message: 'the new batch saved' });
  await app.restart();
  await waitFor(async () => (await indicator()) === 'saved', { timeout: 15_000, message: 'the empty batch saved' });
  assert.deepEqual(snapshot(Object.keys(backedUp)), backedUp, 'the backup of 8 photos is still whole');
  assert.deepEqual(backups(), Object.keys(backedUp), 'no backup of the empty batch');
});

test('a damaged backup is passed over for the one before it', async () => {
  await seededWithBackup({ lots: 1, pool: 0 });
  await seededWithBackup({ lots: 3, pool: 0 });
  await app.restart(() => {
    removeBatchFiles();
    const [newest] = backups();
    assert.equal(lotsIn(newest).length, 3);
    const fd = fs.openSync(newest, 'r+');
    fs.writeSync(fd, Buffer.alloc(4096, 0xa5), 0, 4096, 4096);
    fs.closeSync(fd);
  });
  await waitFor(() => shown('restore-backup'), { message: 'the banner offering a backup' });
  assert.match(await shown('store-notice'), /is missing.*holds 1 lot, 2 photos\./s);
  await (await app.find('[data-testid="restore-backup"]')).click();
  await waitFor(async () => (await cardTitles()).length === 1, { timeout: 15_000, message: 'the older backup restored' });
});

test('a batch held by another program at start: the banner says so, and it loads by itself once let go', { timeout: 150_000 }, async () => {
  await seededWithBackup({ lots: 2, pool: 0 });
  let holder;
  await app.restart(async () => {
    holder = spawn(
      'python3',
      ['-c', 'import sqlite3, sys, time; c = sqlite3.connect(sys.argv[1], isolation_level=None); c.execute("BEGIN EXCLUSIVE"); print("held", flush=True); time.sleep(600)', database],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    await within(15_000, 'the other program to hold the batch', new Promise((resolve) => holder.stdout.once('data', resolve)));
  });
  try {
    await waitFor(() => shown('retry-restore'), { timeout: 20_000, message: 'the banner with Try Again' });
    assert.match(await shown('store-notice'), /Another program is using your saved batch/);
    assert.equal(await app.execute('return !!document.querySelector(\'[data-testid="start-new-store"]\');'), false);
    await bannerShots('store-held');
  } finally {
    holder.kill('SIGKILL');
  }
  await waitFor(async () => (await cardTitles()).length === 2, { timeout: 60_000, message: 'the batch loaded by itself' });
  assert.equal(await shown('store-notice'), null);
});

test('no lock, no batch: a lock that cannot be taken is said on screen and the batch is not opened', async () => {
  const data = fs.mkdtempSync(path.join(app.dirs.root, 'nolock-'));
  fs.mkdirSync(path.join(data, 'gavelry', 'batch.lock'), { recursive: true }); // cannot be opened as a file
  const env = { ...app.env, XDG_DATA_HOME: data };
  const program = spawn(process.env.GAVELRY_BIN, [], { env, stdio: 'ignore' });
  try {
    await waitFor(
      () => {
        const run = runSync('xdotool', ['search', '--onlyvisible', '--pid', String(program.pid)], {
          env: { ...process.env, DISPLAY: app.display },
          encoding: 'utf8',
        });
        return run.status === 0 && run.stdout.trim() !== '';
      },
      { timeout: 20_000, message: 'its message on screen' },
    );
    const log = fs.readFileSync(path.join(app.dirs.state, 'gavelry', 'gavelry.log'), 'utf8');
    assert.match(log, /Not started: Cannot open .*batch\.lock/);
    assert.deepEqual(fs.readdirSync(path.join(data, 'gavelry')), ['batch.lock'], 'no batch opened');
  } finally {
    program.kill('SIGKILL');
  }
});

test('settings that cannot be saved are shown once; what an interrupted export left is removed at start', async () => {
  const preferences = path.join(app.dirs.config, 'gavelry', 'preferences.json');
  const downloads = path.join(app.dirs.home, 'Downloads');
  const leftover = path.join(downloads, '.renamed_lot_images_2026-06-09.zip.k3v9x0qa.part');
  await app.restart(() => {
    fs.rmSync(preferences, { force: true });
    fs.mkdirSync(preferences, { recursive: true });
    fs.mkdirSync(downloads, { recursive: true });
    fs.writeFileSync(leftover, Buffer.alloc(4096));
  });
  await waitFor(() => shown('notice-settings-not-saved'), { message: 'the settings notice' });
  assert.match(await shown('notice-settings-not-saved'), /preferences\.json cannot be written \(a folder has its name\)/);
  await waitFor(() => !fs.existsSync(leftover), { message: 'the leftover download removed' });
  await bannerShots('settings-not-saved');

  const seller = await app.find('[data-testid="seller-code"]');
  await seller.sendKeys('AB');
  assert.equal(
    await app.execute('return document.querySelectorAll(\'[data-testid="notice-settings-not-saved"]\').length;'),
    1,
  );
  await (await app.find('[data-testid="dismiss-notice-settings-not-saved"]')).click();
  await app.recordCoreMessages();
  await seller.sendKeys('C');
  await waitFor(
    () => app.execute('return window.__received.some((m) => m.settings?.sellerCode === "ABC");'),
    { message: 'the core to take the new seller code' },
  );
  assert.equal(await shown('notice-settings-not-saved'), null, 'told once');
  fs.rmSync(preferences, { recursive: true, force: true });
});
