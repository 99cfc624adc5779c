// The batch survives closing the program: build one, let it save, start the
// program again on the same data, and find the same screen.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { appTests } from './lib/app_tests.mjs';
import { chooseAllFilesInFolder, waitFor } from './lib/harness.mjs';
import { vips } from './lib/photos.mjs';

const NAMES = ['a-chair.jpg', 'b-clock.jpg', 'c-vase.jpg', 'd-rug.jpg'];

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

const saveIndicator = async () => (await (await app.byTestId('save-indicator')).property('textContent')).trim();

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
  const restored = await waitFor(
    async () => {
      const now = await screen();
      return now.lots.length === 1 && now;
    },
    { timeout: 15_000, message: 'the restored lot' },
  );
  assert.deepEqual(restored, before);
  // The restore arms one save of what it loaded, then the header settles.
  await waitFor(async () => (await saveIndicator()) === 'Saved', {
    timeout: 10_000,
    message: 'the save indicator to read Saved after the restore',
  });

  // The restored thumbnails load from the store, not from the picked files.
  fs.rmSync(photoDir, { recursive: true, force: true });
  const loaded = await app.awaitInPage(
    'the thumbnails to load',
    `const imgs = [...document.querySelectorAll('[data-testid="pool-tile"] img')];
    imgs.forEach((i) => { i.loading = 'eager'; });
    return Promise.all(imgs.map((i) => i.decode().then(() => i.naturalWidth > 0, () => false)));`,
  );
  assert.deepEqual(loaded, [true, true]);
});
