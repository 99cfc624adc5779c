// "Group by Lot Stickers" as a user meets it: 30 photos taken as the help
// says, each lot's sticker (a QR code made with qrencode) last, go in through
// the real chooser; the scan finds the 5 stickers, the review shows 5 rows,
// "Create 5 Lots" makes them and leaves the 2 photos after the last sticker
// in the pool, and a restart keeps it all. Then a cancel in the middle of a
// scan of 2000 photos changes nothing, and closing the window while a helper
// takes no photo in ends the program.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { appTests } from './lib/app_tests.mjs';
import { chooseAllFilesInFolder, runSync, startApp, waitFor } from './lib/harness.mjs';
import { makeTintedPhotos, vips } from './lib/photos.mjs';

// Photos per lot, the sticker included, and each lot's number; then the
// photos taken after the last sticker.
const LOTS = [
  { number: '101', photos: 5 },
  { number: '102', photos: 6 },
  { number: '103', photos: 4 },
  { number: '104', photos: 7 },
  { number: '105', photos: 6 },
];
const TRAILING = 2;

// "01-item.jpg" ... "30-item.jpg": the chooser sorts by name, so the pool
// holds them in the order taken, and no prefix is common to all of them.
const PHOTOS = [];
for (const lot of LOTS) {
  for (let i = 1; i < lot.photos; i++) PHOTOS.push({ kind: 'item' });
  PHOTOS.push({ kind: 'sticker', number: lot.number });
}
for (let i = 0; i < TRAILING; i++) PHOTOS.push({ kind: 'item' });
PHOTOS.forEach((photo, i) => {
  photo.name = `${String(i + 1).padStart(2, '0')}-${photo.kind}.jpg`;
});

let photoDir;

function run(program, ...args) {
  const result = runSync(program, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${program} ${args.join(' ')} failed: ${result.stderr}`);
}

// Tinted noise for an item; a sticker photo is the same with a QR code of
// "LOT <number>" pasted on it.
function makePhotos(dir) {
  PHOTOS.forEach((photo, i) => {
    const noise = path.join(dir, `noise-${i}.v`);
    const base = path.join(dir, `base-${i}.v`);
    vips('gaussnoise', noise, '1200', '900', '--mean', '128', '--sigma', '40');
    vips('linear', noise, base, '0.7 0.6 0.5', `${4 * i} 20 10`, '--uchar');
    const file = path.join(dir, photo.name);
    if (photo.kind === 'sticker') {
      const qr = path.join(dir, `qr-${i}.png`);
      const flat = path.join(dir, `qr-${i}.v`);
      run('qrencode', '-o', qr, '-s', '10', '-m', '4', `LOT ${photo.number}`);
      vips('flatten', qr, flat);
      vips('insert', base, flat, file, String(300 + 20 * i), '250');
      fs.rmSync(qr);
      fs.rmSync(flat);
    } else {
      vips('copy', base, file);
    }
    fs.rmSync(noise);
    fs.rmSync(base);
  });
}

before(() => {
  photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-sticker-photos-'));
  makePhotos(photoDir);
}, { timeout: 180_000 });

after(() => {
  if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
});

const { app, test } = appTests({ name: 'stickers' });

const byTestId = (id) => app.find(`[data-testid="${id}"]`);

// The batch as the screen shows it. Cards and tiles far from view are drawn
// as they come near, so each card is brought into view to be read.
const screen = () =>
  app.awaitInPage(
    'every card to be drawn',
    `return (async () => {
      const all = (s, root = document) => [...root.querySelectorAll(s)];
      const one = (root, id) => root.querySelector('[data-testid="' + id + '"]');
      const frame = () => new Promise((done) => requestAnimationFrame(done));
      const lots = [];
      for (const card of all('[data-testid="lot-card"]')) {
        card.scrollIntoView({ block: 'nearest' });
        for (let i = 0; i < 120 && !one(card, 'lot-number'); i++) await frame();
        lots.push({
          number: one(card, 'lot-number')?.value ?? null,
          photos: all('[data-testid="lot-photo"]', card).map((p) => p.dataset.id),
        });
      }
      return {
        poolCount: one(document, 'pool-count').textContent.trim(),
        pool: all('[data-testid="pool-tile"]').map((t) => t.dataset.id),
        lots,
      };
    })();`,
  );

// The scan's window: its step, and the review's rows and texts.
const scanWindow = () =>
  app.execute(`
    const win = document.querySelector('[data-testid="sticker-scan"]');
    if (!win) return null;
    const all = (s) => [...win.querySelectorAll(s)];
    return {
      step: win.dataset.step,
      progress: win.querySelector('[data-testid="sticker-progress"]')?.textContent ?? null,
      rows: all('[data-testid="sticker-lot"]').map((row) => ({
        number: row.querySelector('[data-testid="sticker-lot-number"]').textContent,
        photos: row.querySelector('[data-testid="sticker-lot-photos"]').textContent,
        problems: [...row.querySelectorAll('[data-testid="sticker-lot-problem"]')].map((p) => p.textContent),
      })),
      notes: win.querySelector('[data-testid="sticker-notes"]')?.textContent ?? '',
      create: win.querySelector('[data-testid="sticker-create"]')?.textContent ?? null,
      noneFound: win.querySelector('[data-testid="sticker-none-found"]')?.textContent ?? null,
    };
  `);

const saveIndicator = async () => (await (await byTestId('save-indicator')).property('textContent')).trim();

async function resize(width, height) {
  await app.session.setWindowRect({ width, height });
  await waitFor(
    async () => {
      const [w, h] = await app.execute('return [innerWidth, innerHeight];');
      return w === width && h === height;
    },
    { timeout: 5_000, message: `a ${width} x ${height} view` },
  );
}

// Once the window has settled: no finite animation running, thumbnails
// loaded, and two frames drawn since.
async function shot(fileName) {
  await waitFor(
    () =>
      app.execute(`
        return document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getComputedTiming().iterations === Infinity) &&
          [...document.querySelectorAll('[data-testid="sticker-scan"] img')].every((i) => i.complete);`),
    { timeout: 20_000, message: 'the window to settle' },
  );
  await app.twoFrames();
  return app.screenshot(fileName);
}

test('the stickers of 30 photos make 5 lots, the 2 photos after the last stay in the pool, and a restart keeps them', { timeout: 240_000 }, async () => {
  await app.recordCoreMessages();
  await Promise.all([
    (await byTestId('bulk-upload')).click(),
    chooseAllFilesInFolder(app.display, 'Choose Images', photoDir),
  ]);
  await waitFor(async () => (await screen()).poolCount === String(PHOTOS.length), {
    timeout: 60_000,
    message: `the pool to hold ${PHOTOS.length} photos`,
  });
  // The pool as the core sent it: photo names by id, in pool order.
  const pool = (await app.execute('return window.__received.filter((m) => m.pool).at(-1).pool;')).map(
    ({ id, name }) => ({ id, name }),
  );
  assert.deepEqual(
    pool.map((p) => p.name),
    PHOTOS.map((p) => p.name),
  );
  const nameOf = new Map(pool.map(({ id, name }) => [id, name]));

  const button = await byTestId('group-by-stickers');
  assert.equal(await button.property('title'), 'Make lots from the photos of lot-number stickers');
  await button.click();
  const review = await waitFor(
    async () => {
      const now = await scanWindow();
      return now?.step === 'review' && now;
    },
    { timeout: 60_000, message: 'the review of the lots found' },
  );
  assert.deepEqual(
    review.rows,
    LOTS.map((lot) => ({ number: `Lot ${lot.number}`, photos: `${lot.photos} photos`, problems: [] })),
  );
  assert.match(review.notes, /2 photos after the last sticker stay in the pool\./);
  assert.equal(review.create, 'Create 5 Lots');
  assert.equal(await app.execute('return document.querySelector("h2#sticker-scan-title").textContent;'), 'Lots Found by Sticker');
  // Nothing changed yet.
  assert.equal((await screen()).lots.length, 0);

  // Sticker photos left in the pool: each lot one photo fewer, remembered.
  await (await byTestId('sticker-leave-in-pool')).click();
  await waitFor(
    async () => (await scanWindow()).rows.map((row) => row.photos).join() === LOTS.map((lot) => `${lot.photos - 1} photos`).join(),
    { message: 'the counts without the sticker photos' },
  );
  await (await byTestId('sticker-leave-in-pool')).click();
  await waitFor(async () => (await scanWindow()).rows[0].photos === `${LOTS[0].photos} photos`, {
    message: 'the counts with the sticker photos again',
  });

  await resize(1400, 900);
  await shot('stickers-review-1400x900.png');
  await resize(1024, 700);
  await shot('stickers-review-1024x700.png');
  await resize(1400, 900);

  await (await byTestId('sticker-create')).click();
  const made = await waitFor(
    async () => {
      const now = await screen();
      return now.lots.length === LOTS.length && now.lots.every((lot) => lot.number !== null) && now;
    },
    { timeout: 15_000, message: 'the 5 lots on screen' },
  );
  assert.equal(await scanWindow(), null);
  let first = 0;
  const expected = LOTS.map((lot) => {
    const photos = PHOTOS.slice(first, first + lot.photos).map((p) => p.name);
    first += lot.photos;
    return { number: lot.number, photos };
  });
  assert.deepEqual(
    made.lots.map((lot) => ({ number: lot.number, photos: lot.photos.map((id) => nameOf.get(id)) })),
    expected,
  );
  assert.equal(made.poolCount, String(TRAILING));
  assert.deepEqual(
    made.pool.map((id) => nameOf.get(id)),
    PHOTOS.slice(-TRAILING).map((p) => p.name),
  );

  await waitFor(async () => (await saveIndicator()) === 'Saved', {
    timeout: 10_000,
    message: 'the save indicator to read Saved',
  });
  await app.restart();
  const restored = await waitFor(
    async () => {
      const now = await screen();
      return now.lots.length === LOTS.length && now.lots.every((lot) => lot.number !== null) && now;
    },
    { timeout: 20_000, message: 'the restored lots' },
  );
  assert.deepEqual(restored, made);

  // The button beside the pool's title at the smallest window; the photos
  // left hold no sticker.
  await resize(1024, 700);
  await app.screenshot('stickers-pool-header-1024x700.png');
  await (await byTestId('group-by-stickers')).click();
  const none = await waitFor(
    async () => {
      const now = await scanWindow();
      return now?.step === 'none-found' && now;
    },
    { timeout: 20_000, message: 'the review saying no sticker was found' },
  );
  assert.equal(none.noneFound, 'No lot stickers were found in the 2 photos.');
  await (await byTestId('sticker-cancel')).click();
  await waitFor(async () => (await scanWindow()) === null, { message: 'the window to close' });
  assert.deepEqual(await screen(), made);
  await resize(1400, 900);
});

test('a cancel in the middle of a scan of 2000 photos stops it and changes nothing', async () => {
  const seedBin = process.env.GAVELRY_SEED_BIN;
  assert.ok(seedBin, 'GAVELRY_SEED_BIN must name the built gavelry_seed_batch');
  await app.restartOnSeededBatch(seedBin, { lots: 1, pool: 2000 });
  const before = await app.execute(
    'return [document.querySelector(\'[data-testid="pool-count"]\').textContent.trim(), document.querySelectorAll(\'[data-testid="lot-card"]\').length];',
  );
  await app.recordCoreMessages();

  await (await byTestId('group-by-stickers')).click();
  const reading = await waitFor(
    async () => {
      const now = await scanWindow();
      const done = Number(/(\d+) of 2000/.exec(now?.progress ?? '')?.[1] ?? 0);
      return done > 0 && now;
    },
    { timeout: 20_000, message: 'the scan to be under way' },
  );
  assert.match(reading.progress, /^Reading stickers\.\.\. \d+ of 2000$/);
  await app.screenshot('stickers-progress-1400x900.png');
  await (await byTestId('sticker-cancel')).click();
  await waitFor(async () => (await scanWindow()) === null, { message: 'the window to close' });

  // Photos in flight at the cancel come back within moments; give them time
  // to (not) change anything, then look at every message the core sent.
  await new Promise((done) => setTimeout(done, 2_000));
  const messages = await app.execute('return window.__received;');
  const phases = messages.filter((m) => m.stickerScan).map((m) => m.stickerScan.phase);
  assert.equal(phases.at(-1), '');
  assert.ok(!phases.includes('review'), `phases seen: ${[...new Set(phases)]}`);
  assert.ok(!messages.some((m) => 'pool' in m || 'lots' in m), 'the batch changed');
  assert.equal(await scanWindow(), null);
  assert.deepEqual(
    await app.execute(
      'return [document.querySelector(\'[data-testid="pool-count"]\').textContent.trim(), document.querySelectorAll(\'[data-testid="lot-card"]\').length];',
    ),
    before,
  );
});

// The program looks for gavelry-sticker-reader beside itself: a copy of it in
// a folder of its own, beside a helper that never reads and notes its pid.
test('closing the window while the helper takes no photo in ends the program, and the next start opens the batch', async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-stuck-helper-'));
  const binary = path.join(folder, 'gavelry');
  try {
    fs.linkSync(process.env.GAVELRY_BIN, binary);
  } catch {
    fs.copyFileSync(process.env.GAVELRY_BIN, binary);
    fs.chmodSync(binary, 0o755);
  }
  const pids = path.join(folder, 'pids');
  fs.mkdirSync(pids);
  fs.writeFileSync(path.join(folder, 'gavelry-sticker-reader'), `#!/bin/sh\necho > '${pids}'/$$\nexec sleep 600\n`, {
    mode: 0o755,
  });
  const photos = path.join(folder, 'photos');
  fs.mkdirSync(photos);
  // 1200 x 900: each grey image is far more than the socket to the helper holds.
  makeTintedPhotos(photos, ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg'], { width: 1200, height: 900 });
  const helpers = () => fs.readdirSync(pids).map(Number);
  const stuck = await startApp({ name: 'stickers-stuck-helper', binary });
  try {
    await Promise.all([
      (await stuck.byTestId('bulk-upload')).click(),
      chooseAllFilesInFolder(stuck.display, 'Choose Images', photos),
    ]);
    const poolCount = () => stuck.execute('return document.querySelector(\'[data-testid="pool-count"]\')?.textContent.trim();');
    await waitFor(async () => (await poolCount()) === '4', { timeout: 30_000, message: 'the pool to hold 4 photos' });
    await (await stuck.byTestId('group-by-stickers')).click();
    await waitFor(() => helpers().length > 0, { timeout: 20_000, message: 'a helper to be given a photo' });
    assert.equal(
      await stuck.execute('return document.querySelector(\'[data-testid="sticker-progress"]\')?.textContent;'),
      'Reading stickers... 0 of 4',
    );

    await stuck.execute('window.close();').catch(() => {}); // the page may go before it answers
    await waitFor(() => !stuck.programRunning(), { timeout: 15_000, message: 'the program to end with its window' });
    const running = helpers().filter((pid) => fs.existsSync(`/proc/${pid}`));
    assert.deepEqual(running, [], 'the helpers ended with it');

    // The lock went with the program: the batch opens again.
    await stuck.restart();
    await waitFor(async () => (await poolCount()) === '4', { timeout: 20_000, message: 'the batch at the next start' });
  } finally {
    await stuck.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
