// Undo, redo and the keyboard as a user meets them: lots made with the keys
// alone, a deleted lot brought back with Ctrl+Z and deleted again with
// Ctrl+Shift+Z, typing undone from outside the field, a number typed after
// another lot's Shipping click undone alone, a pool photo removed
// and brought back, and "Start New Batch" undone and kept over a restart.
// One program start serves every test; they run in order and build on each other.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { appTests } from './lib/app_tests.mjs';
import { chooseAllFilesInFolder, waitFor } from './lib/harness.mjs';
import { makeTintedPhotos } from './lib/photos.mjs';

const CTRL = '\uE009';
const SHIFT = '\uE008';
const TAB = '\uE004';
const SPACE = '\uE00D';
const RIGHT = '\uE014';
const DOWN = '\uE015';
const DELETE = '\uE017';
const ESCAPE = '\uE00C';

const NAMES = Array.from({ length: 8 }, (_, i) => `${String.fromCharCode(97 + i)}-photo.jpg`);

let photoDir;
let tiles; // pool tile ids in upload order

before(() => {
  photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-undo-photos-'));
  makeTintedPhotos(photoDir, NAMES);
}, { timeout: 60_000 });

const { app, test } = appTests({ name: 'undo', chained: true, setup });

async function setup() {
  const button = await app.find('[data-testid="bulk-upload"]');
  await Promise.all([button.click(), chooseAllFilesInFolder(app.display, 'Choose Images', photoDir)]);
  await waitFor(async () => (await screen()).pool.length === NAMES.length, {
    timeout: 30_000,
    message: `the pool to hold ${NAMES.length} photos`,
  });
  tiles = (await screen()).pool;
}

after(() => {
  if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
});

const press = (...keys) => app.press(...keys);

const focused = () =>
  app.execute(`const a = document.activeElement;
    return a ? { testId: a.dataset.testid || a.tagName, id: a.dataset.id || null } : null;`);

// What the screen shows, read in one go so a poll compares one moment.
const screen = () =>
  app.execute(`
    const q = (s, el = document) => el.querySelector(s);
    const button = (id) => { const b = q('[data-testid="' + id + '"]'); return { disabled: b.disabled, title: b.title }; };
    return {
      pool: [...document.querySelectorAll('[data-testid="pool-tile"]')].map((t) => t.dataset.id),
      lots: [...document.querySelectorAll('[data-testid="lot-card"]')].map((c) => ({
        number: q('[data-testid="lot-number"]', c).value,
        title: q('[data-testid="lot-title"]', c).value,
        photos: [...c.querySelectorAll('[data-testid="lot-photo"]')].map((p) => p.dataset.id),
      })),
      undo: button('undo'),
      redo: button('redo'),
    };
  `);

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

const lotsShown = async () => (await screen()).lots;
const poolShown = async () => (await screen()).pool;
const undoTitle = async () => (await screen()).undo;

test('Undo names the upload, Redo is disabled, and two lots are made with the keyboard alone', async () => {
  assert.deepEqual((await screen()).undo, { disabled: false, title: 'Undo Add Photos (Ctrl+Z)' });
  assert.deepEqual((await screen()).redo, { disabled: true, title: 'Nothing to Redo (Ctrl+Shift+Z)' });

  // Ctrl+F goes to the search; Tab from there to the first photo.
  await press(CTRL, 'f');
  await waitFor(async () => (await focused())?.testId === 'search', { message: 'Ctrl+F to focus the search' });
  await press(TAB);
  await waitFor(async () => (await focused())?.id === tiles[0], { message: 'Tab to reach the first photo' });

  // Three columns: Down goes from photo 1 to photo 4.
  await press(SPACE);
  await press(RIGHT);
  await press(DOWN);
  assert.deepEqual(await focused(), { testId: 'pool-tile', id: tiles[4] });
  await press(SPACE);
  await expectSoon(
    lotsShown,
    [{ number: '1', title: 'Draft Lot', photos: tiles.slice(0, 5) }],
    'Space on photo 1 then photo 5 to make lot 1 of photos 1-5',
  );

  // The focus is on the tile that went; Tab from the search again.
  await press(CTRL, 'f');
  await press(TAB);
  await waitFor(async () => (await focused())?.id === tiles[5], { message: 'Tab to reach photo 6' });
  await press(SPACE);
  // Escape clears the open pair; then Enter makes the lot of photo 6 alone.
  await press(ESCAPE);
  await waitFor(
    () => app.execute('return !document.querySelector(\'[data-testid="pool-tile"][data-selected="true"]\');'),
    { message: 'Escape to clear the selection' },
  );
  await (await app.find(':focus')).sendKeys(SPACE);
  await press(RIGHT);
  await press('\uE007'); // Enter
  await expectSoon(
    lotsShown,
    [
      { number: '1', title: 'Draft Lot', photos: tiles.slice(0, 5) },
      { number: '2', title: 'Draft Lot', photos: tiles.slice(5, 7) },
    ],
    'a second lot of photos 6-7',
  );
  assert.deepEqual(await poolShown(), [tiles[7]]);
  assert.deepEqual(await undoTitle(), { disabled: false, title: 'Undo Make Lot 2 (Ctrl+Z)' });
});

test('Ctrl+Z brings a deleted lot back with its photos and fields; Ctrl+Shift+Z deletes it again', async () => {
  const title = await app.find('[data-testid="lot-card"]:first-child [data-testid="lot-title"]');
  await title.sendKeys(' of brass');
  await expectSoon(
    async () => (await lotsShown())[0].title,
    'Draft Lot of brass',
    'the title to take the typing',
  );
  const before = await lotsShown();

  await (await app.find('[data-testid="lot-card"]:first-child [data-testid="lot-delete"]')).click();
  await expectSoon(lotsShown, [before[1]], 'lot 1 to be deleted');
  assert.deepEqual(await undoTitle(), { disabled: false, title: 'Undo Delete Lot 1 (Ctrl+Z)' });

  await (await app.find('[data-testid="pool-grid"]')).click().catch(() => {});
  await app.execute('document.activeElement?.blur();');
  await press(CTRL, 'z');
  await expectSoon(lotsShown, before, 'Ctrl+Z to bring lot 1 back with its photos and title');
  assert.deepEqual(await poolShown(), [tiles[7]]);
  assert.equal((await screen()).redo.title, 'Redo Delete Lot 1 (Ctrl+Shift+Z)');

  await press(CTRL, SHIFT, 'z');
  await expectSoon(lotsShown, [before[1]], 'Ctrl+Shift+Z to delete lot 1 again');
  await press(CTRL, 'y');
  await waitFor(async () => true);
  await press(CTRL, 'z');
  await expectSoon(lotsShown, before, 'Ctrl+Z to bring it back again');
});

test('typing a title, then Ctrl+Z outside the field restores the old title', async () => {
  const title = await app.find('[data-testid="lot-card"]:nth-child(2) [data-testid="lot-title"]');
  await title.sendKeys(' chair');
  await expectSoon(async () => (await lotsShown())[1].title, 'Draft Lot chair', 'the typing to land');
  assert.equal((await undoTitle()).title, 'Undo Edit Title of Lot 2 (Ctrl+Z)');
  await app.execute('document.activeElement?.blur();');
  await press(CTRL, 'z');
  await expectSoon(async () => (await lotsShown())[1].title, 'Draft Lot', 'one Ctrl+Z to undo the whole run');
});

test("typing over a lot number after another lot's Shipping click is a step of its own", async () => {
  const shipping = () =>
    app.execute(`return [...document.querySelectorAll('[data-testid="lot-card"] [data-testid="lot-shipping"]')]
      .map((b) => b.getAttribute('aria-pressed'));`);
  const numbers = async () => (await lotsShown()).map((lot) => lot.number);
  assert.deepEqual(await shipping(), ['true', 'true']);
  await (await app.find('[data-testid="lot-card"]:nth-child(2) [data-testid="lot-shipping"]')).click();
  await expectSoon(shipping, ['true', 'false'], 'the click to turn Shipping off on lot 2');
  assert.equal((await undoTitle()).title, 'Undo Edit Shipping of Lot 2 (Ctrl+Z)');

  // The first key leaves the number as it was: "1" over the selected "1".
  await app.typeOver('[data-testid="lot-card"]:first-child [data-testid="lot-number"]', '1A');
  await expectSoon(
    async () => [await numbers(), (await undoTitle()).title],
    [['1A', '2'], 'Undo Edit Lot Number of Lot 1 (Ctrl+Z)'],
    'the number to land as a step named for lot 1',
  );
  await app.execute('document.activeElement?.blur();');
  await press(CTRL, 'z');
  await expectSoon(
    async () => [await numbers(), await shipping(), (await undoTitle()).title],
    [['1', '2'], ['true', 'false'], 'Undo Edit Shipping of Lot 2 (Ctrl+Z)'],
    'one Ctrl+Z to take back the number and nothing else',
  );
  await press(CTRL, 'z');
  await expectSoon(shipping, ['true', 'true'], 'the next Ctrl+Z to take back the Shipping click');
});

test('Ctrl+Z in a field undoes its own typing first, then the step before it', async () => {
  await (await app.find('[data-testid="lot-card"]:first-child [data-testid="lot-delete"]')).click();
  await press(CTRL, 'z'); // lot 1 back: the step before the typing
  await waitFor(async () => (await lotsShown()).length === 2, { message: 'lot 1 to come back' });
  await waitFor(() => app.execute('return document.getAnimations().length === 0;'), {
    message: 'the cards to settle',
  });
  const title = await app.find('[data-testid="lot-card"]:nth-child(2) [data-testid="lot-title"]');
  await title.sendKeys('X');
  await expectSoon(async () => (await lotsShown())[1].title, 'Draft LotX', 'the typing to land');
  await press(CTRL, 'z');
  await expectSoon(async () => (await lotsShown())[1].title, 'Draft Lot', "the field's own undo first");
  assert.equal((await lotsShown()).length, 2, 'the batch step was taken before the typing');
  await press(CTRL, 'z');
  await press(CTRL, 'z');
  await waitFor(async () => (await lotsShown()).length === 1, {
    message: 'with nothing left in the field, Ctrl+Z to take the batch steps back',
  });
  assert.equal((await lotsShown())[0].title, 'Draft Lot');
  await press(CTRL, SHIFT, 'z');
  await waitFor(async () => (await lotsShown()).length === 2, { message: 'Ctrl+Shift+Z to bring lot 1 back' });
});

test('Delete on a focused card deletes the lot as its trash button does', async () => {
  const before = await lotsShown();
  await app.execute('document.querySelector(\'[data-testid="lot-card"]:nth-child(2)\').focus();');
  await press(DELETE);
  await expectSoon(lotsShown, [before[0]], 'Delete on lot 2 to delete it');
  await press(CTRL, 'z');
  await expectSoon(lotsShown, before, 'Ctrl+Z to bring it back');
});

test('a pool photo is removed by its button or the Delete key, and comes back with Ctrl+Z', async () => {
  const last = tiles[7];
  const tile = await app.find(`[data-testid="pool-tile"][data-id="${last}"]`);
  const remove = await app.hoverUntilShown(tile, `[data-testid="pool-tile"][data-id="${last}"] + [data-testid="pool-tile-remove"]`).catch(() => null);
  const button = remove ?? (await app.find('[data-testid="pool-tile-remove"]'));
  assert.equal(await button.attribute('title'), 'Remove from batch');
  await button.click();
  await expectSoon(poolShown, [], 'the photo to leave the pool');
  assert.equal((await undoTitle()).title, 'Undo Remove Photo from Batch (Ctrl+Z)');
  await press(CTRL, 'z');
  await expectSoon(poolShown, [last], 'Ctrl+Z to bring it back');

  await app.execute('document.querySelector(\'[data-testid="pool-tile"]\').focus();');
  await press(DELETE);
  await expectSoon(poolShown, [], 'Delete to remove the focused photo');
  await press(CTRL, 'z');
  await expectSoon(poolShown, [last], 'Ctrl+Z to bring it back');
});

test('"Start New Batch" then Undo brings the whole batch back, and a restart keeps it', async () => {
  const before = await screen();
  await (await app.find('[data-testid="start-new-batch"]')).click();
  await (await app.find('[data-testid="confirm-reset"]')).click();
  await expectSoon(async () => [(await screen()).pool, (await screen()).lots], [[], []], 'the batch to clear');
  assert.equal((await undoTitle()).title, 'Undo Start New Batch (Ctrl+Z)');
  await (await app.find('[data-testid="undo"]')).click();
  await expectSoon(
    async () => [(await screen()).pool, (await screen()).lots],
    [before.pool, before.lots],
    'Undo to bring the batch back',
  );
  await waitFor(
    () => app.execute('return document.querySelector(\'[data-testid="save-indicator"]\').textContent.trim() === "Saved";'),
    { timeout: 15_000, message: 'the save to land' },
  );

  await app.restart();
  await expectSoon(
    async () => [(await screen()).pool, (await screen()).lots],
    [before.pool, before.lots],
    'the restored batch after a restart',
  );
  // Its photos' bytes are there too: each thumbnail loads.
  const loaded = await app.awaitInPage(
    "the batch's photos to load",
    `return Promise.all([...document.querySelectorAll('[data-testid="lot-photo"] img')].map((img) =>
      img.complete ? img.naturalWidth > 0 : new Promise((done) => { img.onload = () => done(true); img.onerror = () => done(false); })));`,
  );
  assert.ok(loaded.length > 0 && loaded.every(Boolean), 'a photo of the batch did not load');
});

test('every control has an accessible name', { chained: false }, async () => {
  // The name a screen reader reads: aria-label, the labelling element, the
  // text inside, the field's label, or the tooltip.
  const nameless = await app.execute(`
    const named = (el) =>
      (el.getAttribute('aria-label') || '').trim() ||
      (el.getAttribute('aria-labelledby') || '').split(' ').map((id) => document.getElementById(id)?.textContent || '').join('').trim() ||
      (el.labels && [...el.labels].map((l) => l.textContent).join('').trim()) ||
      (el.closest('label')?.textContent || '').trim() ||
      (['BUTTON', 'A'].includes(el.tagName) || el.getAttribute('role') === 'button' ? el.textContent.trim() : '') ||
      (el.getAttribute('title') || '').trim() ||
      (el.getAttribute('placeholder') || '').trim();
    return [...document.querySelectorAll('button, input, textarea, select, a[href], [role="button"], [tabindex="0"]')]
      .filter((el) => !named(el))
      .map((el) => el.outerHTML.slice(0, 120));
  `);
  assert.deepEqual(nameless, []);
});

test('screenshots with Undo and Redo at 1400 x 900 and 1024 x 700', async () => {
  await app.execute('document.activeElement?.blur();');
  const lots = (await lotsShown()).length;
  await (await app.find('[data-testid="lot-card"]:first-child [data-testid="lot-delete"]')).click();
  await waitFor(async () => !(await undoTitle()).disabled && (await lotsShown()).length === lots - 1, {
    message: 'the lot to be deleted',
  });
  await press(CTRL, 'z');
  await waitFor(async () => !(await screen()).redo.disabled, { message: 'Redo to be enabled' });
  for (const [width, height] of [
    [1400, 900],
    [1024, 700],
  ]) {
    await app.resize(width, height);
    await app.settledScreenshot(`undo-redo-${width}x${height}.png`);
  }
});
