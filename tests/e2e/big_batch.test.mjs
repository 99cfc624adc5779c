// A big restored batch: cards far from view start as empty shells of their
// size and are drawn once scrolled near, and then work like any; scrolled far
// away again, they go back to shells of the same size. The pool draws only
// the rows of tiles near its view, in a grid as tall as all of them.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { appTests } from './lib/app_tests.mjs';
import { waitFor } from './lib/harness.mjs';
import { Keys } from './lib/webdriver.mjs';

const LOTS = 60;
const POOL = 300;
const seedBin = process.env.GAVELRY_SEED_BIN;

// The tests build on the scrolling and the photo removed before them.
const { app, test } = appTests({
  name: 'big-batch',
  chained: true,
  setup: async (started) => {
    assert.ok(seedBin && fs.existsSync(seedBin), 'GAVELRY_SEED_BIN must name the built batch seeder');
    await started.restartOnSeededBatch(seedBin, { lots: LOTS, pool: POOL, timeout: 30_000 });
    await started.recordCoreMessages();
  },
});

// Whether the nth card (or tile) has its content, and its height.
const card = (index) =>
  app.execute(
    `const el = document.querySelectorAll('[data-testid="lot-card"]')[arguments[0]];
     return { id: el.dataset.id, drawn: !!el.querySelector('[data-testid="lot-title"]'),
              height: el.getBoundingClientRect().height };`,
    index,
  );
const LAST_PHOTO = `IMG_${10000 + POOL - 1}.JPG`;
// The drawn tile of the photo named `name`, if any, and where it lies.
const tile = (name) =>
  app.execute(
    `const el = [...document.querySelectorAll('[data-testid="pool-tile"]')].find((t) => t.getAttribute('aria-label') === arguments[0]);
     const grid = document.querySelector('[data-testid="pool-grid"]');
     if (!el) return null;
     const box = el.getBoundingClientRect();
     return { id: el.dataset.id, drawn: !!el.querySelector('img'), focused: document.activeElement === el,
              bottom: box.bottom - grid.getBoundingClientRect().top + grid.scrollTop, gridHeight: grid.scrollHeight };`,
    name,
  );
const drawnTiles = () => app.execute(`return document.querySelectorAll('[data-testid="pool-tile"]').length;`);
const scrollPool = (where) =>
  app.execute(`const grid = document.querySelector('[data-testid="pool-grid"]'); grid.scrollTop = ${where};`);

test('far cards and tiles are shells of their size until scrolled near, then work', async () => {
  const first = await card(0);
  const last = await card(LOTS - 1);
  assert.ok(first.drawn, 'the first card is not drawn');
  assert.ok(!last.drawn, 'the last card is drawn before it was near');
  assert.ok(Math.abs(last.height - first.height) < 60, `shell ${last.height} px, card ${first.height} px`);
  assert.ok((await tile('IMG_10000.JPG')).drawn, 'the first tile is not drawn');
  assert.equal(await tile(LAST_PHOTO), null, 'the last tile is in the page before it was near');
  assert.ok((await drawnTiles()) < POOL / 2, `${await drawnTiles()} of ${POOL} tiles drawn at start`);

  await app.execute(
    `document.querySelectorAll('[data-testid="lot-card"]')[arguments[0]].scrollIntoView({ block: 'center' });`,
    LOTS - 1,
  );
  await scrollPool('grid.scrollHeight');
  await waitFor(async () => (await card(LOTS - 1)).drawn && (await tile(LAST_PHOTO))?.drawn, {
    message: 'the last card and tile to be drawn',
  });
  // The grid held the rows not drawn at their height: the last tile ends
  // where the grid does, less its padding.
  const lastTile = await tile(LAST_PHOTO);
  assert.ok(Math.abs(lastTile.gridHeight - lastTile.bottom) <= 6, JSON.stringify(lastTile));

  // The card drawn late edits its lot like any other. Drawn, it is taller
  // than its shell was and the lot list is only as tall as the window leaves
  // it, so its description may lie below the list's visible part: bring it in
  // as a user scrolling on would (the driver does not scroll inner boxes).
  const description = await app.find(`[data-testid="lot-card"][data-id="${last.id}"] [data-testid="lot-description"]`);
  await app.execute('arguments[0].scrollIntoView({ block: "center" });', description);
  await description.click();
  await description.sendKeys(' mantel clock');
  await waitFor(
    () =>
      app.execute(
        `return window.__received.some((m) => m.lots && (m.lots.changed || []).some(
           (l) => l.id === arguments[0] && l.description.endsWith(' mantel clock')));`,
        last.id,
      ),
    { message: 'the core to hold the new description' },
  );

  // A tile drawn late is picked like any other.
  await (await app.find(`[data-testid="pool-tile"][data-id="${lastTile.id}"]`)).click();
  await waitFor(
    () =>
      app.execute(
        `return document.querySelector('[data-testid="pool-tile"][data-id="' + arguments[0] + '"]').dataset.selected === 'true';`,
        lastTile.id,
      ),
    { message: 'the last tile to be selected' },
  );
  await app.execute(`document.querySelector('[data-testid="clear-selection"]').click();`);
});

test('a focused tile stays when scrolled away, and the arrow keys reach tiles not drawn', async () => {
  await scrollPool(0);
  await waitFor(async () => (await tile('IMG_10000.JPG'))?.drawn, { message: 'the first tile drawn again' });
  await (await app.find('[data-testid="pool-tile"][aria-label="IMG_10000.JPG"]')).click();
  await app.execute(`document.querySelector('[data-testid="pool-tile"][aria-label="IMG_10000.JPG"]').focus();`);
  await scrollPool('grid.scrollHeight');
  await waitFor(async () => (await tile(LAST_PHOTO))?.drawn, { message: 'the last tile drawn' });
  const first = await tile('IMG_10000.JPG');
  assert.ok(first?.focused, 'the focused first tile left the page when scrolled away');

  // Its neighbour below was put away with the rows round it; the key draws,
  // focuses and shows it.
  const below = 'IMG_10003.JPG';
  assert.equal(await tile(below), null, 'the rows near the first tile stayed drawn');
  await app.press(Keys.ARROW_DOWN);
  await waitFor(async () => (await tile(below))?.focused, { message: 'the tile below to be focused' });
  const shown = await app.execute(
    `const grid = document.querySelector('[data-testid="pool-grid"]').getBoundingClientRect();
     const box = document.activeElement.getBoundingClientRect();
     return box.top >= grid.top - 1 && box.bottom <= grid.bottom + 1;`,
  );
  assert.ok(shown, 'the tile the key moved to is out of view');

  // The first tile stays picked while scrolled away: Delete takes it.
  await app.execute('document.activeElement.blur();');
  await scrollPool('grid.scrollHeight');
  await waitFor(async () => (await tile('IMG_10000.JPG')) === null, { message: 'the first tile put away' });
  await app.press(Keys.DELETE);
  await waitFor(
    () => app.execute(`return document.querySelector('[data-testid="pool-count"]').textContent.trim() === arguments[0];`, String(POOL - 1)),
    { message: 'the picked photo to leave the pool' },
  );
});

test('cards scrolled far away go back to shells without moving anything, and far tiles leave the page', async () => {
  const lastCard = await card(LOTS - 1);
  assert.ok(lastCard.drawn, 'the last card is drawn (scrolled to by the test before)');
  const heights = () =>
    app.execute(`return [...document.querySelectorAll('[data-testid="lot-card"]')].map((c) => c.getBoundingClientRect().height);`);
  const before = await heights();

  await app.execute(
    `document.querySelector('[data-testid="lot-list"]').scrollTop = 0;
     document.querySelector('[data-testid="pool-grid"]').scrollTop = 0;`,
  );
  await waitFor(async () => !(await card(LOTS - 1)).drawn && (await tile(LAST_PHOTO)) === null, {
    message: 'the last card and tile to be put away',
  });
  assert.ok((await card(0)).drawn && (await tile('IMG_10001.JPG'))?.drawn, 'the first card and tile are drawn again');
  assert.deepEqual(await heights(), before, 'a card changed height when put away or drawn again');

  // The core's lot is what the card shows when drawn again.
  await app.execute(
    `document.querySelectorAll('[data-testid="lot-card"]')[arguments[0]].scrollIntoView({ block: 'center' });`,
    LOTS - 1,
  );
  await waitFor(async () => (await card(LOTS - 1)).drawn, { message: 'the last card to be drawn again' });
  const text = await app.execute(
    `return document.querySelector('[data-testid="lot-card"][data-id="' + arguments[0] + '"] [data-testid="lot-description"]').value;`,
    lastCard.id,
  );
  assert.ok(text.endsWith(' mantel clock'), text);
});
