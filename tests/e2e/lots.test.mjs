// Lots from start to reset as a user makes them: photos in through the real
// chooser, a lot from a first and a last click, every card field typed key by
// key, photos pulled in and sent back, a lot deleted, the batch cleared. One
// program start serves every test; they run in order and build on each other.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { appTests } from './lib/app_tests.mjs';
import { chooseAllFilesInFolder, waitFor } from './lib/harness.mjs';
import { vips } from './lib/photos.mjs';
import { Keys } from './lib/webdriver.mjs';

// Name order is pick order (the chooser sorts by name), so tile i is photo i.
const NAMES = ['a-jug.jpg', 'b-lamp-1.jpg', 'c-lamp-2.jpg', 'd-lamp-3.jpg', 'e-mirror.jpg', 'f-tray.jpg'];

let photoDir;
let tiles; // pool tile ids in upload order
let firstLot; // id of the lot made from tiles 1..3

// Noise differs per file, so no two photos are duplicates of each other.
function makePhotos(dir) {
  NAMES.forEach((name, i) => {
    const noise = path.join(dir, `noise-${i}.v`);
    vips('gaussnoise', noise, '640', '480', '--mean', '128', '--sigma', '40');
    vips('linear', noise, path.join(dir, name), '0.7 0.6 0.5', `${25 * i} 20 10`, '--uchar');
    fs.rmSync(noise);
  });
}

before(() => {
  photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-lot-photos-'));
  makePhotos(photoDir);
}, { timeout: 120_000 });

const { app, test } = appTests({ name: 'lots', chained: true, setup });

async function setup() {
  await app.recordCoreMessages();

  const button = await app.byTestId('bulk-upload');
  await Promise.all([button.click(), chooseAllFilesInFolder(app.display, 'Choose Images', photoDir)]);
  await waitFor(async () => (await pool()).count === String(NAMES.length), {
    timeout: 30_000,
    message: `the pool to hold ${NAMES.length} photos`,
  });
  tiles = (await pool()).tiles;
  assert.deepEqual(
    await app.execute('return [...document.querySelectorAll(\'[data-testid="pool-tile"] img\')].map((i) => i.alt);'),
    NAMES,
  );
}

after(() => {
  if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
});

const inCard = (lotId, testId) =>
  `[data-testid="lot-card"][data-id=${JSON.stringify(lotId)}] [data-testid="${testId}"]`;

// The lot as the core last sent it, or null.
const coreLot = (id) =>
  app.execute(
    `const r = window.__received;
     for (let i = r.length - 1; i >= 0; i--) {
       const lot = r[i].lots && (r[i].lots.changed || []).find((l) => l.id === arguments[0]);
       if (lot) return lot;
     }
     return null;`,
    id,
  );

// What the screen shows, read in one go so a poll compares one moment.
const pool = () =>
  app.execute(`
    const q = (s) => document.querySelector(s);
    return {
      count: q('[data-testid="pool-count"]').textContent.trim(),
      tiles: [...document.querySelectorAll('[data-testid="pool-tile"]')].map((t) => t.dataset.id),
      selected: [...document.querySelectorAll('[data-testid="pool-tile"][data-selected="true"]')].map(
        (t) => t.dataset.id,
      ),
      selectionButtons: !!q('[data-testid="clear-selection"]') && !!q('[data-testid="create-lot"]'),
    };
  `);

const lots = () =>
  app.execute(`
    return {
      count: document.querySelector('[data-testid="lots-count"]').textContent.trim(),
      cards: [...document.querySelectorAll('[data-testid="lot-card"]')].map((c) => c.dataset.id),
    };
  `);

const card = (id) =>
  app.execute(
    `const c = document.querySelector('[data-testid="lot-card"][data-id=' + JSON.stringify(arguments[0]) + ']');
     if (!c) return null;
     const q = (t) => c.querySelector('[data-testid="' + t + '"]');
     const pull = q('lot-pull-from-pool');
     return {
       number: q('lot-number').value,
       sellerCode: q('lot-seller-code').value,
       shipping: q('lot-shipping').textContent.trim(),
       estMin: q('lot-est-min').value,
       estMax: q('lot-est-max').value,
       title: q('lot-title').value,
       description: q('lot-description').value,
       photos: [...c.querySelectorAll('[data-testid="lot-photo"]')].map((p) => p.dataset.id),
       count: q('lot-photo-count').textContent.trim(),
       noPhotos: !!q('lot-empty-photos'),
       pull: pull ? pull.textContent.trim() : null,
     };`,
    id,
  );

// Polls until read() deep-equals expected; on timeout the assertion shows the
// difference from what was last read.
async function expectSoon(read, expected, message) {
  let actual;
  try {
    await waitFor(
      async () => {
        actual = await read();
        return isDeepStrictEqual(actual, expected);
      },
      { message },
    );
  } catch (error) {
    assert.deepEqual(actual, expected, `${message}: ${error.message}`);
    throw error;
  }
}

const clickTile = async (id) => (await app.find(`[data-testid="pool-tile"][data-id=${JSON.stringify(id)}]`)).click();

test('clicking a first and then a last photo makes lot 1 of the run between, at once', async () => {
  assert.deepEqual(await lots(), { count: '0', cards: [] });

  await clickTile(tiles[1]);
  await expectSoon(
    pool,
    { count: '6', tiles, selected: [tiles[1]], selectionButtons: true },
    'the first click to select tile 2 and show Clear Selection / Create Lot',
  );
  assert.deepEqual((await lots()).cards, [], 'a lot was made on the first click');

  await clickTile(tiles[3]);
  await waitFor(async () => (await lots()).cards.length === 1, { message: 'a lot card to appear' });
  [firstLot] = (await lots()).cards;
  await expectSoon(
    () => card(firstLot),
    {
      number: '1',
      sellerCode: '',
      shipping: 'Yes',
      estMin: '',
      estMax: '',
      title: 'Draft Lot',
      description: 'Pending image detection...',
      photos: tiles.slice(1, 4),
      count: '3 Images',
      noPhotos: false,
      pull: null,
    },
    'the new card to hold tiles 2-4 as lot 1',
  );
  await expectSoon(
    pool,
    { count: '3', tiles: [tiles[0], tiles[4], tiles[5]], selected: [], selectionButtons: false },
    'the run to leave the pool and the selection to close',
  );
  assert.equal((await lots()).count, '1');
  assert.equal(await app.execute('return !!document.querySelector(\'[data-testid="lots-empty"]\');'), false);
});

test('card fields take every keystroke, keep the caret, and reach the core', async () => {
  // The new card rises into place; clicks aim at where it ends up.
  await waitFor(() => app.execute('return document.getAnimations().length === 0;'), {
    message: 'the card to settle',
  });
  const title = await app.find(inCard(firstLot, 'lot-title'));
  const sellerCode = await app.find(inCard(firstLot, 'lot-seller-code'));
  const number = await app.find(inCard(firstLot, 'lot-number'));
  const estMin = await app.find(inCard(firstLot, 'lot-est-min'));
  const description = await app.find(inCard(firstLot, 'lot-description'));
  const shipping = await app.find(inCard(firstLot, 'lot-shipping'));

  // 50 characters exactly; the 51st must be refused.
  const fullTitle = 'Art Deco brass table lamp, green glass shade, 1930';
  assert.equal(fullTitle.length, 50);
  await app.typeOver(title, fullTitle);
  await title.sendKeys('X');
  await app.typeOver(sellerCode, 'JD-7');
  await app.typeOver(number, '105');
  await estMin.sendKeys('12.5');
  // Typing in the middle shows whether an echo from the core moves the caret.
  await app.typeOver(description, 'brass lamp, working');
  await description.sendKeys(`${Keys.HOME}Old `);
  await shipping.click();
  // The pill shows the lot as the core holds it, so it turns once the echo is in.
  await waitFor(async () => (await shipping.property('textContent')).trim() === 'No', {
    message: 'the shipping pill to read No',
  });

  const expected = {
    number: '105',
    sellerCode: 'JD-7',
    shipping: 'No',
    estMin: '12.5',
    estMax: '',
    title: fullTitle,
    description: 'Old brass lamp, working',
    photos: tiles.slice(1, 4),
    count: '3 Images',
    noPhotos: false,
    pull: null,
  };
  assert.deepEqual(await card(firstLot), expected, 'the card does not show what was typed');

  const held = (lot) =>
    lot && {
      lotNumber: lot.lotNumber,
      sellerCode: lot.sellerCode,
      shippingAvailable: lot.shippingAvailable,
      presaleEstimateMin: lot.presaleEstimateMin ?? null,
      presaleEstimateMax: lot.presaleEstimateMax ?? null,
      title: lot.title,
      description: lot.description,
      images: lot.images.map((p) => p.id),
    };
  await expectSoon(
    async () => held(await coreLot(firstLot)),
    {
      lotNumber: '105',
      sellerCode: 'JD-7',
      shippingAvailable: false,
      presaleEstimateMin: 12.5,
      presaleEstimateMax: null,
      title: fullTitle,
      description: 'Old brass lamp, working',
      images: tiles.slice(1, 4),
    },
    'the core to hold the edited lot',
  );
  // The echoes have all arrived by now; none may have rewritten a field.
  assert.deepEqual(await card(firstLot), expected, 'the core echo changed a field');
  assert.equal(await shipping.attribute('aria-pressed'), 'false');

  // Let the pill's colour transition finish, so the picture shows the end state.
  await waitFor(() => app.execute('return document.getAnimations().length === 0;'), {
    message: 'transitions to finish',
  });
  await app.screenshot('lots.png');
});

test('"Pull from Pool" appends the selected pool photo to the card', async () => {
  await clickTile(tiles[0]);
  const pull = await waitFor(() => app.find(inCard(firstLot, 'lot-pull-from-pool')), {
    message: 'the Pull from Pool button to show',
  });
  // CSS upper-cases the label; the text itself is what the user reads.
  assert.equal((await card(firstLot)).pull, 'Pull from Pool (1)');
  assert.equal(await pull.attribute('title'), 'Add 1 selected photo from the pool to this lot');

  await pull.click();
  await expectSoon(
    async () => {
      const c = await card(firstLot);
      return { photos: c.photos, count: c.count, pull: c.pull };
    },
    { photos: [...tiles.slice(1, 4), tiles[0]], count: '4 Images', pull: null },
    'the photo to join the end of the lot',
  );
  await expectSoon(
    pool,
    { count: '2', tiles: [tiles[4], tiles[5]], selected: [], selectionButtons: false },
    'the photo to leave the pool',
  );
});

test("a photo's remove button sends it back to the end of the pool", async () => {
  const photoCss = `[data-testid="lot-photo"][data-id=${JSON.stringify(tiles[2])}]`;
  const photo = await app.find(`[data-testid="lot-card"] ${photoCss}`);
  const remove = await app.hoverUntilShown(photo, `${photoCss} [data-testid="lot-photo-remove"]`);
  assert.equal(await remove.attribute('title'), 'Remove photo back to pool');
  await remove.click();

  await expectSoon(
    async () => {
      const c = await card(firstLot);
      return { photos: c.photos, count: c.count };
    },
    { photos: [tiles[1], tiles[3], tiles[0]], count: '3 Images' },
    'the card to lose only that photo, the rest in order',
  );
  await expectSoon(
    pool,
    { count: '3', tiles: [tiles[4], tiles[5], tiles[2]], selected: [], selectionButtons: false },
    'the photo to come back last in the pool',
  );
});

test('Create Lot numbers from the lots present; deleting a lot returns its photos', async () => {
  await clickTile(tiles[5]);
  await (await waitFor(() => app.byTestId('create-lot'), { message: 'the Create Lot button' })).click();
  await waitFor(async () => (await lots()).cards.length === 2, { message: 'a second card' });
  const secondLot = (await lots()).cards[1];
  await expectSoon(
    async () => {
      const c = await card(secondLot);
      return { number: c.number, photos: c.photos, count: c.count };
    },
    // Start Lot 1 plus one lot present; the first lot's edited "105" plays no part.
    { number: '2', photos: [tiles[5]], count: '1 Image' },
    'the second card to be lot 2 of the one photo',
  );
  await expectSoon(
    pool,
    { count: '2', tiles: [tiles[4], tiles[2]], selected: [], selectionButtons: false },
    'the photo to leave the pool',
  );

  // Catch the exit state, which lasts too briefly to poll for.
  await app.execute(`
    window.__sawLeaving = false;
    const card = document.querySelector('[data-testid="lot-card"][data-id=' + JSON.stringify(arguments[0]) + ']');
    new MutationObserver(() => {
      if (card.dataset.testid === 'lot-card-leaving') window.__sawLeaving = true;
    }).observe(card, { attributes: true, attributeFilter: ['data-testid'] });
  `, firstLot);
  const firstCard = await app.find(`[data-testid="lot-card"][data-id=${JSON.stringify(firstLot)}]`);
  const trash = await app.hoverUntilShown(firstCard, inCard(firstLot, 'lot-delete'));
  assert.equal(await trash.attribute('title'), 'Delete lot');
  await trash.click();

  await expectSoon(lots, { count: '1', cards: [secondLot] }, 'only the second card to remain');
  await expectSoon(
    pool,
    {
      count: '5',
      tiles: [tiles[4], tiles[2], tiles[1], tiles[3], tiles[0]],
      selected: [],
      selectionButtons: false,
    },
    "the deleted lot's photos to come back last, in the lot's order",
  );
  await waitFor(() => app.execute('return !document.querySelector(\'[data-testid="lot-card-leaving"]\');'), {
    message: 'the leaving card to go',
  });
  assert.equal(await app.execute('return window.__sawLeaving;'), true, 'the deleted card played no exit');
  assert.equal((await card(secondLot)).number, '2', 'the remaining lot was renumbered');
});

test('"Start New Batch": Cancel changes nothing, "Yes, Clear All" empties pool and lots only', async () => {
  // Non-default preferences, so a reset that restores defaults shows.
  await app.typeOver(await app.byTestId('start-lot'), '7');
  await app.typeOver(await app.byTestId('seller-code'), 'ZZ');
  const settings = () =>
    app.execute(`
      const v = (t) => document.querySelector('[data-testid="' + t + '"]');
      return [v('start-lot').value, v('seller-code').value, v('naming').value, v('optimize-export').checked];
    `);
  const prefs = await settings();
  assert.deepEqual(prefs.slice(0, 2), ['7', 'ZZ']);
  const poolBefore = await pool();
  const lotsBefore = await lots();
  const cardBefore = await card(lotsBefore.cards[0]);

  const present = (id) => app.execute('return !!document.querySelector(arguments[0]);', `[data-testid="${id}"]`);
  await (await app.byTestId('start-new-batch')).click();
  const strip = await waitFor(() => app.byTestId('reset-confirm'), { message: 'the reset question' });
  assert.match((await strip.text()).replace(/\s+/g, ' '), /reset app\?/i);
  assert.equal((await (await app.byTestId('confirm-reset')).text()).trim().toLowerCase(), 'yes, clear all');
  assert.equal((await (await app.byTestId('cancel-reset')).text()).trim().toLowerCase(), 'cancel');
  assert.equal(await present('start-new-batch'), false, 'the question does not replace the button');

  await (await app.byTestId('cancel-reset')).click();
  await waitFor(async () => !(await present('reset-confirm')) && (await present('start-new-batch')), {
    message: 'Cancel to bring the button back',
  });
  assert.deepEqual(await pool(), poolBefore);
  assert.deepEqual(await lots(), lotsBefore);
  assert.deepEqual(await card(lotsBefore.cards[0]), cardBefore);

  await (await app.byTestId('start-new-batch')).click();
  await (await waitFor(() => app.byTestId('confirm-reset'), { message: 'the Yes, Clear All button' })).click();
  await expectSoon(
    pool,
    { count: '0', tiles: [], selected: [], selectionButtons: false },
    'the pool to empty',
  );
  await expectSoon(lots, { count: '0', cards: [] }, 'the lots to empty');
  await waitFor(
    async () =>
      (await present('pool-empty')) &&
      (await present('lots-empty')) &&
      !(await present('lot-card-leaving')) &&
      !(await present('reset-confirm')) &&
      (await present('start-new-batch')),
    { message: 'both empty states and the Start New Batch button' },
  );
  assert.deepEqual(await settings(), prefs, 'the reset changed the preferences');
});
