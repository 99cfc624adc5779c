// The program against a service that never finishes: one that drips its
// answer a byte at a time, one that sends chunks for ever, one that answers
// "102 Processing" for ever. Each keeps the connection alive, so only the
// overall limit ends them: each lot ends in error with a message, and the
// run-all button, gone while every lot generates, comes back.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { appTests } from './lib/app_tests.mjs';
import { chooseAllFilesInFolder, waitFor } from './lib/harness.mjs';
import { startDetectionStub } from './lib/detection_stub.mjs';
import { makeBlackPhotos } from './lib/photos.mjs';

// GAVELRY_DETECTION_TIMEOUT_SECONDS=2: 2 s of silence, 5 s in all.
const TIMEOUT_SECONDS = 2;
const OVERALL_SECONDS = 5;
const FILES = ['a-photo.jpg', 'b-photo.jpg', 'c-photo.jpg', 'd-photo.jpg', 'e-photo.jpg', 'f-photo.jpg'];

let stub;
let photoDir;

const screen = () =>
  app.execute(`
    const run = document.querySelector('[data-testid="run-all"]');
    return {
      runAll: run ? { label: run.textContent.trim(), disabled: run.disabled } : null,
      // What the card says, wherever it says it: its text and its fields.
      cards: [...document.querySelectorAll('[data-testid="lot-card"]')].map((c) => ({
        status: c.dataset.status,
        shown: [c.textContent, ...[...c.querySelectorAll('input, textarea')].map((f) => f.value)].join(' '),
      })),
    };
  `);

before(async () => {
  photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-deadline-photos-'));
  makeBlackPhotos(photoDir, FILES, (i) => [300 + 10 * i, 200]);
  stub = await startDetectionStub();
}, { timeout: 60_000 });

const { app, test } = appTests({
  name: 'detection-deadline',
  env: () => ({ GAVELRY_DETECTION_URL: stub.url, GAVELRY_DETECTION_TIMEOUT_SECONDS: String(TIMEOUT_SECONDS) }),
});

after(async () => {
  await stub?.close();
  if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
});

test('a service that drips, never finishes or answers "102 Processing" for ever ends each lot within the overall limit', async () => {
  const upload = await app.find('[data-testid="bulk-upload"]');
  await Promise.all([upload.click(), chooseAllFilesInFolder(app.display, 'Choose Images', photoDir)]);
  await waitFor(
    () => app.execute(`return document.querySelectorAll('[data-testid="pool-tile"]').length === ${FILES.length};`),
    { timeout: 30_000, message: 'the photos in the pool' },
  );
  for (let lot = 1; lot <= 3; lot++) {
    const tiles = await app.findAll('[data-testid="pool-tile"]');
    await tiles[0].click();
    await tiles[1].click();
    await waitFor(async () => (await screen()).cards.length === lot, { message: `lot ${lot}` });
  }

  const policies = ['drip', 'chunks', 'hold'];
  stub.policy = () => policies[(stub.requests.length - 1) % policies.length];
  await (await app.find('[data-testid="run-all"]')).click();
  const started = Date.now();
  await waitFor(() => stub.requests.length === 3, { timeout: 20_000, message: 'three requests' });
  // Every lot generating: none needs detection, so the button is gone.
  const during = await screen();
  assert.ok(during.cards.every((c) => c.status === 'generating'), JSON.stringify(during.cards));
  assert.equal(during.runAll, null);
  const ended = await waitFor(
    async () => {
      const now = await screen();
      return now.cards.every((c) => c.status === 'error') && now;
    },
    { timeout: (OVERALL_SECONDS + 20) * 1000, interval: 250, message: 'every lot to end' },
  );
  const took = Date.now() - started;
  assert.deepEqual(stub.problems, []);
  assert.ok(stub.requests.every((r) => !r.answered), 'the service never answered');
  const message = `The image-detection service did not answer: no complete answer within ${OVERALL_SECONDS} seconds`;
  for (const [i, c] of ended.cards.entries()) assert.ok(c.shown.includes(message), `lot ${i + 1} shows: ${c.shown}`);
  assert.ok(took >= OVERALL_SECONDS * 1000 - 1000, `ended after ${took} ms`);
  assert.deepEqual(ended.runAll, { label: 'Retry Errors & Run Drafts', disabled: false });
  // The program hung up on each.
  await waitFor(() => stub.requests.every((r) => r.closed), { message: 'every connection closed' });
  await app.execute('window.__painted = false; requestAnimationFrame(() => requestAnimationFrame(() => (window.__painted = true)));');
  await waitFor(() => app.execute('return window.__painted;'), { message: 'a paint' });
  await app.screenshot('detection-deadline.png');
});
