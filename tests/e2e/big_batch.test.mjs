// A big restored batch: cards and tiles far from view start as empty shells
// of their size and are drawn once scrolled near, and then work like any;
// scrolled far away again, they go back to shells of the same size.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { startApp, waitFor } from './lib/harness.mjs';

const LOTS = 60;
const POOL = 300;
const seedBin = process.env.GAVELRY_SEED_BIN;

let app;

before(async () => {
  assert.ok(seedBin && fs.existsSync(seedBin), 'GAVELRY_SEED_BIN must name the built batch seeder');
  app = await startApp({ name: 'big-batch' });
  await app.restartOnSeededBatch(seedBin, { lots: LOTS, pool: POOL, timeout: 30_000 });
  await app.recordCoreMessages();
});

after(async () => {
  await app?.stop();
});

// Whether the nth card (or tile) has its content, and its height.
const card = (index) =>
  app.execute(
    `const el = document.querySelectorAll('[data-testid="lot-card"]')[arguments[0]];
     return { id: el.dataset.id, drawn: !!el.querySelector('[data-testid="lot-title"]'),
              height: el.getBoundingClientRect().height };`,
    index,
  );
const tile = (index) =>
  app.execute(
    `const el = document.querySelectorAll('[data-testid="pool-tile"]')[arguments[0]];
     return { id: el.dataset.id, drawn: !!el.querySelector('img'), label: el.getAttribute('aria-label') };`,
    index,
  );

test('far cards and tiles are shells of their size until scrolled near, then work', async () => {
  const first = await card(0);
  const last = await card(LOTS - 1);
  assert.ok(first.drawn, 'the first card is not drawn');
  assert.ok(!last.drawn, 'the last card is drawn before it was near');
  assert.ok(Math.abs(last.height - first.height) < 60, `shell ${last.height} px, card ${first.height} px`);
  assert.ok((await tile(0)).drawn, 'the first tile is not drawn');
  const lastTile = await tile(POOL - 1);
  assert.ok(!lastTile.drawn, 'the last tile is drawn before it was near');
  assert.ok(lastTile.label, 'an undrawn tile has no name');

  await app.execute(
    `document.querySelectorAll('[data-testid="lot-card"]')[arguments[0]].scrollIntoView({ block: 'center' });
     document.querySelectorAll('[data-testid="pool-tile"]')[arguments[1]].scrollIntoView({ block: 'center' });`,
    LOTS - 1,
    POOL - 1,
  );
  await waitFor(async () => (await card(LOTS - 1)).drawn && (await tile(POOL - 1)).drawn, {
    message: 'the last card and tile to be drawn',
  });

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
});

test('cards and tiles scrolled far away go back to shells without moving anything', async () => {
  const lastCard = await card(LOTS - 1);
  assert.ok(lastCard.drawn, 'the last card is drawn (scrolled to by the test before)');
  const heights = () =>
    app.execute(`return [...document.querySelectorAll('[data-testid="lot-card"]')].map((c) => c.getBoundingClientRect().height);`);
  const before = await heights();

  await app.execute(
    `document.querySelector('[data-testid="lot-list"]').scrollTop = 0;
     document.querySelector('[data-testid="pool-grid"]').scrollTop = 0;`,
  );
  await waitFor(async () => !(await card(LOTS - 1)).drawn && !(await tile(POOL - 1)).drawn, {
    message: 'the last card and tile to be put away',
  });
  assert.ok((await card(0)).drawn && (await tile(0)).drawn, 'the first card and tile are drawn again');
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
