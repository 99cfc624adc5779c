// The batch survives closing the program: build one, let it save, start the
// program again on the same data, and find the same screen. Then the same
// when the program is killed just after an Undo that brought the batch back,
// and when the saved lists lost their orders while it was closed.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { appTests } from './lib/app_tests.mjs';
import { chooseAllFilesInFolder, waitFor } from './lib/harness.mjs';
import { sqliteRows } from './lib/sqlite.mjs';
import { vips } from './lib/photos.mjs';

const NAMES = ['a-chair.jpg', 'b-clock.jpg', 'c-vase.jpg', 'd-rug.jpg'];

const seedBin = process.env.GAVELRY_SEED_BIN;
let photoDir;

before(() => {
  photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-saved-photos-'));
  NAMES.forEach((name, i) => {
    const noise = path.join(photoDir, `noise-${i}.v`);
    vips('gaussnoise', noise, '320', '240', '--mean', '128', '--sigma', '40');
    vips('linear', noise, path.join(photoDir, name), '0.7 0.6 0.5', `${30 * i} 20 10`, '--uchar');
    fs.rmSync(noise);
  });
}, { timeout: 60_000 });

after(() => {
  if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
});

const { app, test } = appTests({ name: 'persistence' });

// Everything of the batch the screen shows, read in one go.
const screen = () =>
  app.execute(`
    const all = (s, root = document) => [...root.querySelectorAll(s)];
    const one = (root, id) => root.querySelector('[data-testid="' + id + '"]');
    return {
      poolCount: one(document, 'pool-count').textContent.trim(),
      pool: all('[data-testid="pool-tile"] img').map((i) => i.alt),
      lots: all('[data-testid="lot-card"]').map((c) => ({
        id: c.dataset.id,
        number: one(c, 'lot-number').value,
        title: one(c, 'lot-title').value,
        estMin: one(c, 'lot-est-min').value,
        estMax: one(c, 'lot-est-max').value,
        shipping: one(c, 'lot-shipping').textContent.trim(),
        photos: all('[data-testid="lot-photo"]', c).map((p) => p.dataset.id),
      })),
    };
  `);

// The screen once `ready(screen)` holds.
const screenOnce = (ready, message) =>
  waitFor(
    async () => {
      const now = await screen();
      return ready(now) && now;
    },
    { timeout: 15_000, message },
  );

const saveIndicator = async () => (await (await app.byTestId('save-indicator')).property('textContent')).trim();
const shown = (testId) =>
  app.execute('return document.querySelector(arguments[0])?.textContent ?? null;', `[data-testid="${testId}"]`);

// Whether each thumbnail shown (`css` the images) decodes: read from the store.
const thumbnailsLoad = (css) =>
  app.awaitInPage(
    'the thumbnails to load',
    `const imgs = [...document.querySelectorAll(arguments[0])];
     imgs.forEach((i) => { i.loading = 'eager'; });
     return Promise.all(imgs.map((i) => i.decode().then(() => i.naturalWidth > 0, () => false)));`,
    css,
  );

const dataFolder = () => path.join(app.dirs.data, 'gavelry');
const batchFile = () => path.join(dataFolder(), 'batch.sqlite3');
const sqlite = (file, statement) => sqliteRows(file, statement);
const photoRows = () => sqlite(batchFile(), 'SELECT count(*) FROM photo_files')[0][0];
const backups = () => fs.readdirSync(dataFolder()).filter((name) => /^batch-backup-.*\.sqlite3$/.test(name)).sort();

// A seeded batch of 2 lots of 2 photos and 4 pool photos, restored, saved,
// and backed up by its start.
async function seededBatch() {
  if (!seedBin) throw new Error('GAVELRY_SEED_BIN must name the batch seeder');
  await app.restartOnSeededBatch(seedBin, { lots: 2, pool: 4 });
  await waitFor(async () => (await saveIndicator()) === 'Saved', { timeout: 15_000, message: 'the first save' });
  await waitFor(
    () => {
      const newest = backups().at(-1);
      const [[lots]] = newest ? sqlite(path.join(dataFolder(), newest), "SELECT value FROM keyval WHERE key = 'lots'") : [['[]']];
      return JSON.parse(lots).length === 2;
    },
    { message: 'the backup of the seeded batch' },
  );
  return screen();
}

test('a batch comes back after a restart, exactly as it was', async () => {
  await Promise.all([
    (await app.byTestId('bulk-upload')).click(),
    chooseAllFilesInFolder(app.display, 'Choose Images', photoDir),
  ]);
  await waitFor(async () => (await screen()).poolCount === String(NAMES.length), {
    timeout: 30_000,
    message: 'the photos in the pool',
  });

  // A lot of the middle two photos, with a title, an estimate and shipping off.
  const tiles = await app.findAll('[data-testid="pool-tile"]');
  await tiles[1].click();
  await tiles[2].click();
  await waitFor(async () => (await screen()).lots.length === 1, { message: 'the new lot' });
  // The card rises into place; clicks aim at where it ends up.
  await waitFor(() => app.execute('return document.getAnimations().length === 0;'), {
    message: 'the card to settle',
  });
  const title = await app.find('[data-testid="lot-title"]');
  await app.typeOver(title, 'Walnut mantel clock');
  await (await app.find('[data-testid="lot-est-min"]')).sendKeys('40');
  await (await app.find('[data-testid="lot-shipping"]')).click();
  await waitFor(async () => (await screen()).lots[0].shipping === 'No', { message: 'shipping off' });

  // The header says "Saved" once the last change is on disk.
  await waitFor(async () => (await saveIndicator()) === 'Saved', {
    timeout: 10_000,
    message: 'the save indicator to read Saved',
  });
  const before = await screen();
  assert.equal(before.lots[0].title, 'Walnut mantel clock');
  assert.deepEqual(before.pool, ['a-chair.jpg', 'd-rug.jpg']);

  await app.restart();
  const restored = await screenOnce((now) => now.lots.length === 1, 'the restored lot');
  assert.deepEqual(restored, before);
  // The restore arms one save of what it loaded, then the header settles.
  await waitFor(async () => (await saveIndicator()) === 'Saved', {
    timeout: 10_000,
    message: 'the save indicator to read Saved after the restore',
  });

  // The restored thumbnails load from the store, not from the picked files.
  fs.rmSync(photoDir, { recursive: true, force: true });
  assert.deepEqual(await thumbnailsLoad('[data-testid="pool-tile"] img'), [true, true]);
});

test('"Start New Batch", Undo, and the program killed 0.3 s later: the next start has the batch and every photo', async () => {
  const before = await seededBatch();
  await (await app.byTestId('start-new-batch')).click();
  await (await app.byTestId('confirm-reset')).click();
  await waitFor(async () => (await screen()).lots.length === 0, { message: 'the batch to clear' });
  await (await app.byTestId('undo')).click();
  await new Promise((done) => setTimeout(done, 300));
  process.kill(app.programPid, 'SIGKILL');

  await app.restart();
  const restored = await screenOnce((now) => now.lots.length === 2, 'the batch as Undo brought it back');
  assert.deepEqual(restored, before);
  await waitFor(async () => (await saveIndicator()) === 'Saved', { timeout: 10_000, message: 'the first save' });
  assert.equal(photoRows(), 8, "the first save keeps every photo's bytes");
  const loaded = await thumbnailsLoad('[data-testid="lot-photo"] img, [data-testid="pool-tile"] img');
  assert.ok(loaded.length === 8 && loaded.every(Boolean), `every thumbnail loads: ${loaded}`);
});

for (const [lost, statement] of [
  ['every list order', 'DELETE FROM list_orders'],
  ['the lots order', "DELETE FROM list_orders WHERE list = 'lots'"],
]) {
  test(`${lost} removed while closed: the damaged-batch banner offers the backup, which brings back every photo`, async () => {
    const before = await seededBatch();
    const backedUp = backups();
    await app.restart(() => sqlite(batchFile(), statement));
    await waitFor(() => shown('restore-backup'), { message: 'the banner offering the backup' });
    assert.match(await shown('store-notice'), /could not be read.*holds 2 lots, 8 photos\./s);
    assert.equal(await shown('save-indicator'), null, 'nothing claims to be saved');
    assert.equal(photoRows(), 8, 'no photo removed');
    assert.deepEqual(backups(), backedUp, 'no backup of what was read');

    await (await app.byTestId('restore-backup')).click();
    const restored = await screenOnce(
      (now) => now.lots.length === 2 && now.poolCount === '4',
      'the batch back from the backup',
    );
    assert.deepEqual(restored, before);
    assert.doesNotMatch(await shown('notice-backup-restored'), /could not be recovered/);
    await waitFor(async () => (await saveIndicator()) === 'Saved', { timeout: 10_000, message: 'saving again' });
    const loaded = await thumbnailsLoad('[data-testid="lot-photo"] img, [data-testid="pool-tile"] img');
    assert.ok(loaded.length === 8 && loaded.every(Boolean), `every thumbnail loads: ${loaded}`);
  });
}
