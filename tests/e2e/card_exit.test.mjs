// A deleted lot's card leaves as a user sees it: it fades out while sliding
// right, and the card below slides up into its place.
//
// The program draws in software here: a composited view under Xvfb draws a
// frame only when a screenshot asks for one, so its animations stand still.
// Software drawing is what a computer without a GPU gets anyway.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { appTests } from './lib/app_tests.mjs';
import { chooseAllFilesInFolder, waitFor } from './lib/harness.mjs';
import { makeTintedPhotos } from './lib/photos.mjs';

let photoDir;

before(() => {
  photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-exit-photos-'));
  makeTintedPhotos(photoDir, ['a-bowl.jpg', 'b-cup.jpg', 'c-jar.jpg'], { width: 320, height: 240 });
}, { timeout: 60_000 });

const { app, test } = appTests({ name: 'card-exit', env: { GAVELRY_RENDERING: 'software' }, setup });

async function setup() {
  const button = await app.find('[data-testid="bulk-upload"]');
  await Promise.all([button.click(), chooseAllFilesInFolder(app.display, 'Choose Images', photoDir)]);
  await waitFor(() => app.execute('return document.querySelectorAll(\'[data-testid="pool-tile"]\').length === 3;'), {
    timeout: 30_000,
    message: 'three photos in the pool',
  });
  // One lot per photo.
  for (let made = 1; made <= 3; made++) {
    await (await app.find('[data-testid="pool-tile"]')).click();
    await (await waitFor(() => app.find('[data-testid="create-lot"]'), { message: 'Create Lot' })).click();
    await waitFor(() => app.execute(`return document.querySelectorAll('[data-testid="lot-card"]').length === ${made};`), {
      message: `lot ${made}`,
    });
  }
}

after(() => {
  if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
});

const cardIds = () =>
  app.execute('return [...document.querySelectorAll(\'[data-testid="lot-card"]\')].map((c) => c.dataset.id);');

test('a deleted card fades out sliding right, and the card below moves up smoothly', async () => {
  const [first, second] = await cardIds();
  // Samples every frame: the leaving card's opacity and offset, and the next card's offset.
  await app.execute(`
    const leaving = document.querySelector('[data-testid="lot-card"][data-id="' + arguments[0] + '"]');
    const next = document.querySelector('[data-testid="lot-card"][data-id="' + arguments[1] + '"]');
    window.__exit = [];
    window.__slide = [];
    const sample = () => {
      if (leaving.isConnected && leaving.dataset.testid === 'lot-card-leaving') {
        const m = new DOMMatrixReadOnly(getComputedStyle(leaving).transform);
        window.__exit.push([Number(getComputedStyle(leaving).opacity), m.m41]);
      }
      const n = new DOMMatrixReadOnly(getComputedStyle(next).transform);
      if (n.m42 !== 0) window.__slide.push(n.m42);
      if (!window.__stopExit) requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);
  `, first, second);
  const card = await app.find(`[data-testid="lot-card"][data-id="${first}"]`);
  const trash = await app.hoverUntilShown(card, `[data-testid="lot-card"][data-id="${first}"] [data-testid="lot-delete"]`);
  await trash.click();
  await waitFor(() => app.execute('return !document.querySelector(\'[data-testid="lot-card-leaving"]\');'), {
    message: 'the leaving card to go',
  });
  const { exit, slide } = await app.execute('window.__stopExit = true; return { exit: window.__exit, slide: window.__slide };');
  const midway = exit.filter(([opacity, x]) => opacity > 0.05 && opacity < 0.95 && x > 0.5 && x < 19.5);
  // Software drawing under a loaded test machine may draw only a few frames
  // of it; one caught midway shows it played rather than the card vanishing.
  assert.ok(midway.length >= 1, `the exit did not play: ${JSON.stringify(exit)}`);
  assert.ok(
    exit.every(([, x], i) => i === 0 || x >= exit[i - 1][1] - 0.01),
    `the leaving card did not slide steadily right: ${JSON.stringify(exit)}`,
  );
  assert.ok(slide.some((y) => y > 1), `the card below jumped instead of sliding up: ${JSON.stringify(slide)}`);
  const left = await cardIds();
  assert.equal(left[0], second);
  assert.ok(!left.includes(first), 'the deleted card is still listed');
});

