// Photos into the pool through the real GTK file chooser, search over them,
// and the settings bar's preferences across a restart. One program start
// serves every test; they run in order and build on each other.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { appTests } from './lib/app_tests.mjs';
import { chooseAllFilesInFolder, waitFor } from './lib/harness.mjs';
import { vips } from './lib/photos.mjs';
import { Keys } from './lib/webdriver.mjs';

// Distinct first letters keep the name order the same under any collation.
// One is portrait, to see that thumbnails keep the orientation.
const PHOTOS = [
  ['amber-vase-front.jpg', 800, 600],
  ['amber-vase-side.jpg', 800, 600],
  ['brass-lamp.jpg', 800, 600],
  ['cedar-chest.jpg', 800, 600],
  ['delft-plate.jpg', 800, 600],
  ['ebony-clock-tall.jpg', 600, 800],
  ['fiesta-bowl.jpg', 800, 600],
  ['garnet-ring.jpg', 800, 600],
];
const NAMES = PHOTOS.map(([name]) => name);

let photoDir;

// Tinted noise, so every file differs in bytes and the tiles are easy to
// tell apart in the screenshot.
function makePhotos(dir) {
  PHOTOS.forEach(([name, width, height], i) => {
    const noise = path.join(dir, `noise-${i}.v`);
    vips('gaussnoise', noise, String(width), String(height), '--mean', '128', '--sigma', '40');
    const gains = ['0.9 0.5 0.3', '0.4 0.8 0.5', '0.5 0.5 0.9', '0.9 0.8 0.3'][i % 4];
    vips('linear', noise, path.join(dir, name), gains, `${20 * i} 30 10`, '--uchar');
    fs.rmSync(noise);
  });
}

before(() => {
  photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-photos-'));
  makePhotos(photoDir);
}, { timeout: 120_000 });

after(() => {
  if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
});

// The tests after the first work on the photos it adds.
const { app, test } = appTests({ name: 'intake', chained: true });

const poolCount = async () => (await (await app.byTestId('pool-count')).text()).trim();
const tileNames = () =>
  app.execute('return [...document.querySelectorAll(\'[data-testid="pool-tile"] img\')].map((i) => i.alt);');

// Presses Bulk Upload and picks every file in `folder` in the native dialog.
async function bulkUploadFolder(folder) {
  const button = await app.byTestId('bulk-upload');
  // The dialog is shown without blocking, but drive it alongside the click
  // anyway: a click that waited for the dialog would otherwise never return.
  await Promise.all([button.click(), chooseAllFilesInFolder(app.display, 'Choose Images', folder)]);
}

test('a bulk upload adds every picked photo to the pool at once, in pick order', async () => {
  assert.equal(await poolCount(), '0');
  await app.recordCoreMessages();
  await bulkUploadFolder(photoDir);

  await waitFor(async () => (await poolCount()) === '8', { timeout: 30_000, message: 'the pool count to read 8' });
  const button = await app.byTestId('bulk-upload');
  // Its name, as the label may have given way to keep the header on one row.
  await waitFor(async () => (await button.attribute('aria-label')) === 'Bulk Upload Images', {
    timeout: 10_000,
    message: 'the upload button to read "Bulk Upload Images" again',
  });
  assert.equal(await button.property('disabled'), false);
  assert.equal((await app.findAll('[data-testid="pool-tile"]')).length, 8);

  // The GTK chooser hands back the selection in its list order, which sorts
  // by name; that is the order the user picked them in.
  assert.deepEqual(await tileNames(), NAMES);

  const received = await app.execute('return window.__received;');
  const poolSizes = received.filter((m) => Array.isArray(m.pool)).map((m) => m.pool.length);
  assert.deepEqual(
    poolSizes.filter((n) => n !== 0 && n !== 8),
    [],
    `the pool grew piecemeal: ${JSON.stringify(poolSizes)}`,
  );
  assert.ok(
    received.some((m) => m.intakeBusy === true),
    'the core never reported the upload as busy',
  );
  const totals = received.filter((m) => m.intakeProgress).map((m) => m.intakeProgress.total);
  assert.ok(totals.includes(8), `progress never counted 8 photos: ${JSON.stringify(totals)}`);
  assert.equal(await app.execute('return !!document.querySelector(\'[data-testid="intake-notice"]\');'), false);

  await app.screenshot('pool-with-photos.png');
});

test('thumbnails load, fit within 240 px and keep the orientation', async () => {
  const tiles = await app.findAll('[data-testid="pool-tile"] img');
  const sizes = {};
  for (const img of tiles) {
    // Thumbnails load lazily, so bring each one into view first.
    await app.execute('arguments[0].scrollIntoView({ block: "center" });', img);
    const [name, width, height] = await waitFor(
      () =>
        app.execute(
          'const i = arguments[0]; return i.complete && i.naturalWidth > 0 ? [i.alt, i.naturalWidth, i.naturalHeight] : null;',
          img,
        ),
      { timeout: 10_000, message: 'a thumbnail to load' },
    );
    assert.match(await img.attribute('src'), /^gavelry:\/\/app\/media\/thumb\/[^/]+$/);
    sizes[name] = [width, height];
  }
  for (const [name, sourceWidth, sourceHeight] of PHOTOS) {
    const [width, height] = sizes[name];
    assert.equal(Math.max(width, height), 240, `${name} thumbnail is ${width} x ${height}`);
    assert.equal(width > height, sourceWidth > sourceHeight, `${name} thumbnail is ${width} x ${height}`);
  }
});

test('picking the same photos again changes nothing', async () => {
  const before = await tileNames();
  await app.recordCoreMessages();
  await bulkUploadFolder(photoDir);

  // Nothing is expected to happen, so watch for a short while that nothing does.
  const button = await app.byTestId('bulk-upload');
  const deadline = Date.now() + 1_500;
  while (Date.now() < deadline) {
    assert.equal(await poolCount(), '8');
    assert.ok(!(await button.text()).includes('Processing'), 'the upload button shows progress');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.deepEqual(await tileNames(), before);
  const received = await app.execute('return window.__received;');
  const changes = received.filter((m) => m.pool || m.intakeBusy || m.intakeProgress || m.intakeNotice);
  assert.deepEqual(changes, [], 'the core reacted to a pick of only known photos');
});

test('search narrows the grid by file name, ignoring case, and clears again', async () => {
  const search = await app.byTestId('search');
  await search.sendKeys('VASE');
  const vases = NAMES.filter((name) => name.includes('vase'));
  await waitFor(async () => JSON.stringify(await tileNames()) === JSON.stringify(vases), {
    message: `the grid to show only ${vases.join(', ')}`,
  });
  assert.equal(await poolCount(), '8');

  await app.typeOver(search, Keys.BACKSPACE);
  await waitFor(async () => (await tileNames()).length === 8, { message: 'all 8 tiles to come back' });
  assert.deepEqual(await tileNames(), NAMES);
});

test('the settings bar preferences survive a restart', { chained: false }, async () => {
  const startLot = await app.byTestId('start-lot');
  await app.typeOver(startLot, '12');
  assert.equal(await startLot.property('value'), '12');
  // 0 is no lot number: the field corrects it as it is typed, not on leaving.
  await app.typeOver(startLot, '0');
  assert.equal(await startLot.property('value'), '1');
  await app.typeOver(startLot, '12');
  assert.equal(await startLot.property('value'), '12');

  await (await app.byTestId('seller-code')).sendKeys('JD');
  await (await app.find('[data-testid="naming"] option[value="{lot}_{index}"]')).click();
  await (await app.byTestId('optimize-export')).click();
  assert.equal(await (await app.byTestId('naming')).property('value'), '{lot}_{index}');
  assert.equal(await (await app.byTestId('optimize-export')).property('checked'), true);

  // Restart only once all four are on disk, or the restart would race the write.
  const prefsFile = path.join(app.dirs.config, 'gavelry', 'preferences.json');
  await waitFor(
    () => {
      const prefs = JSON.parse(fs.readFileSync(prefsFile, 'utf8'));
      return (
        prefs.startingLot === '12' &&
        prefs.sellerCode === 'JD' &&
        prefs.namingPattern === '{lot}_{index}' &&
        prefs.optimizeExport === 'true'
      );
    },
    { message: `${prefsFile} to hold the new preferences` },
  );

  await app.restart();
  // The page may draw before the core's settings arrive, so wait for them.
  const shown = async () => [
    await (await app.byTestId('start-lot')).property('value'),
    await (await app.byTestId('seller-code')).property('value'),
    await (await app.byTestId('naming')).property('value'),
    await (await app.byTestId('optimize-export')).property('checked'),
  ];
  const expected = ['12', 'JD', '{lot}_{index}', true];
  await waitFor(async () => JSON.stringify(await shown()) === JSON.stringify(expected), {
    message: `the settings bar to show ${JSON.stringify(expected)}`,
  }).catch(async (error) => {
    error.message += `; it shows ${JSON.stringify(await shown())}`;
    throw error;
  });
});
