// Image detection in the real program against a stub service on 127.0.0.1:
// a batch run four lots at a time, answers arriving on the cards, a service
// error and a service that never answers ending their lots with a message,
// the retry, a close in the middle of a run, and a service whose certificate
// cannot be verified.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test as plainTest } from 'node:test';
import { appTests } from './lib/app_tests.mjs';
import { chooseAllFilesInFolder, runSync, startApp, waitFor } from './lib/harness.mjs';
import { startDetectionStub } from './lib/detection_stub.mjs';
import { vips } from './lib/photos.mjs';

// Seconds the program waits for a silent service here (120 in use); a
// request ends in any case after 2.5 times that (300 s in use), which the
// requests held from the first test to the second must outlast.
const TIMEOUT_SECONDS = 8;

// Pick order is name order. Each lot gets two photos: a large one, which the
// program scales to 1200 px (told apart by its size), and a small one, sent
// as its own bytes. Lot 7 stays in the pool until the close test.
const PHOTOS = [];
for (let lot = 0; lot < 7; lot++) {
  const large = lot === 3 ? [1500, 2400] : [2000, 1000 + 40 * lot];
  PHOTOS.push({ width: large[0], height: large[1] });
  PHOTOS.push({ width: 320 + 10 * lot, height: 240 });
}
// No two names share a first letter: the chooser's location field would
// complete a common prefix of the folder's files.
for (const [i, photo] of PHOTOS.entries()) photo.name = `${'abcdefghijklmn'[i]}-photo.jpg`;

// The program's fitting rule: the longer side to 1200, halves rounded up.
function detectionSize({ width, height }) {
  if (width <= 1200 && height <= 1200) return { width, height };
  return width > height
    ? { width: 1200, height: Math.floor((height * 1200) / width + 0.5) }
    : { width: Math.floor((width * 1200) / height + 0.5), height: 1200 };
}

// 65 characters: the card shows the first 50.
const LONG_TITLE = 'Georgian silver teapot with carved fruitwood handle, London 1790s';

let stub;
let photoDir;
let lotIds = []; // card ids in lot order

function makePhotos(dir) {
  for (const [i, photo] of PHOTOS.entries()) {
    const noise = path.join(dir, `noise-${i}.v`);
    vips('gaussnoise', noise, String(photo.width), String(photo.height), '--mean', '128', '--sigma', '30');
    vips('linear', noise, path.join(dir, photo.name), '0.8 0.7 0.6', `${10 * i} 20 10`, '--uchar');
    fs.rmSync(noise);
    photo.bytes = fs.readFileSync(path.join(dir, photo.name));
  }
}

// The lot (1-based) whose photos a request carried, checked to be all of
// them in order: the large one at its 1200 px size, the small one unchanged.
function lotOf(request) {
  const [first, second] = request.photos;
  const index = PHOTOS.findIndex(
    (photo, i) => i % 2 === 0 && JSON.stringify(detectionSize(photo)) === JSON.stringify(first?.size),
  );
  assert.ok(index >= 0, `no lot has a first photo of ${JSON.stringify(first?.size)}`);
  assert.equal(request.photos.length, 2, 'each lot has two photos');
  assert.ok(second.bytes.equals(PHOTOS[index + 1].bytes), 'a small photo goes as it was loaded');
  return index / 2 + 1;
}

const requestFor = (lot) => stub.requests.find((r) => !r.answered && !r.closed && lotOf(r) === lot);

// What the cards and the run-all button show, read in one go.
// A generating lot's title and description fields keep their place under
// the placeholders, hidden: they count as not shown.
const screen = () =>
  app.execute(`
    const shown = (el) => (el && getComputedStyle(el).visibility !== 'hidden' ? el : null);
    const run = document.querySelector('[data-testid="run-all"]');
    return {
      runAll: run ? { label: run.textContent.trim(), disabled: run.disabled } : null,
      cards: [...document.querySelectorAll('[data-testid="lot-card"]')].map((c) => ({
        id: c.dataset.id,
        status: c.dataset.status,
        detecting: !!c.querySelector('[data-testid="lot-detecting"]')?.textContent.includes('Detecting...'),
        title: shown(c.querySelector('[data-testid="lot-title"]'))?.value ?? null,
        description: shown(c.querySelector('[data-testid="lot-description"]'))?.value ?? null,
        sparkle: !!c.querySelector('[data-testid="lot-run-detection"]'),
        failure: c.dataset.detectionFailed === 'true'
          ? c.querySelector('[data-testid="lot-detection-error"]')?.textContent ?? '(no text)'
          : null,
      })),
    };
  `);

// A screenshot once the page has painted what it shows now.
async function screenshotAfterPaint(fileName) {
  await app.execute(
    'window.__painted = false; requestAnimationFrame(() => requestAnimationFrame(() => (window.__painted = true)));',
  );
  await waitFor(() => app.execute('return window.__painted;'), { message: 'a paint' });
  return app.screenshot(fileName);
}

const card = async (lot) => (await screen()).cards.find((c) => c.id === lotIds[lot - 1]);

async function makeLotOfFirstTwoTiles() {
  const before = (await screen()).cards.length;
  const tiles = await app.findAll('[data-testid="pool-tile"]');
  await tiles[0].click();
  await tiles[1].click();
  await waitFor(async () => (await screen()).cards.length === before + 1, { message: 'a new lot' });
}

const cardCss = (lot) => `[data-testid="lot-card"][data-id=${JSON.stringify(lotIds[lot - 1])}]`;

// Brings the card into view, where it is drawn and the pointer can reach it.
async function scrollToCard(lot) {
  await app.execute(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });`, cardCss(lot));
  await waitFor(() => app.execute(`return !!document.querySelector(arguments[0] + ' [data-testid="lot-delete"]');`, cardCss(lot)), {
    message: `card ${lot} drawn`,
  });
}

async function clickSparkle(lot) {
  await scrollToCard(lot);
  const css = cardCss(lot);
  const sparkle = await app.hoverUntilShown(await app.find(css), `${css} [data-testid="lot-run-detection"]`);
  await sparkle.click();
}

async function uploadAndMakeLots(count) {
  const button = await app.byTestId('bulk-upload');
  await Promise.all([button.click(), chooseAllFilesInFolder(app.display, 'Choose Images', photoDir)]);
  await waitFor(
    () =>
      app.execute(
        `return document.querySelector('[data-testid="pool-count"]').textContent.trim() === arguments[0];`,
        String(PHOTOS.length),
      ),
    { timeout: 30_000, message: `${PHOTOS.length} photos in the pool` },
  ).catch(async (error) => {
    await app.screenshot('detection-upload.png');
    throw error;
  });
  for (let i = 0; i < count; i++) await makeLotOfFirstTwoTiles();
  lotIds = (await screen()).cards.map((c) => c.id);
}

before(async () => {
  photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-detection-photos-'));
  makePhotos(photoDir);
  stub = await startDetectionStub();
}, { timeout: 120_000 });

// The tests follow one run of detection over the same lots.
const detection = appTests({
  name: 'detection',
  env: () => ({ GAVELRY_DETECTION_URL: stub.url, GAVELRY_DETECTION_TIMEOUT_SECONDS: String(TIMEOUT_SECONDS) }),
  chained: true,
  setup: () => uploadAndMakeLots(6),
});
const { test } = detection;
// The certificate test points it at a program of its own for a while.
let app = detection.app;

after(async () => {
  await stub?.close();
  if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
});

test('a batch run sends four lots at once, each with its photos, and shows them generating', async () => {
  const start = await screen();
  assert.deepEqual(start.runAll, { label: 'Run Image Detection on All Drafts', disabled: false });
  assert.ok(start.cards.every((c) => c.status === 'draft' && c.sparkle === true));

  stub.policy = () => 'hold';
  await (await app.byTestId('run-all')).click();
  await waitFor(
    async () => {
      const now = await screen();
      return stub.requests.length === 4 && now.cards.filter((c) => c.detecting).length === 4;
    },
    { timeout: 20_000, message: 'four requests in flight and four cards detecting' },
  );
  assert.deepEqual(stub.problems, []);
  assert.deepEqual(stub.requests.map(lotOf).sort(), [1, 2, 3, 4]);
  const now = await screen();
  assert.deepEqual(now.runAll, { label: 'Generating...', disabled: true });
  assert.deepEqual(
    now.cards.map((c) => c.status),
    ['generating', 'generating', 'generating', 'generating', 'draft', 'draft'],
  );
  assert.ok(now.cards.slice(0, 4).every((c) => c.title === null && !c.sparkle), 'placeholders while generating');
  await screenshotAfterPaint('detection-generating.png');
});

test('answers arrive lot by lot; a service error and a silent service end their lots with a message', async () => {
  stub.policy = (request) => {
    const lot = lotOf(request);
    if (lot === 5) return 'hang';
    return { status: 200, body: { title: `Lot ${lot} title`, description: `Lot ${lot} described.` } };
  };
  stub.answer(requestFor(1), 200, { title: LONG_TITLE, description: 'A teapot.', confidence: 0.8 });
  await waitFor(() => stub.requests.length === 5, { message: 'the fifth lot to start' });
  stub.answer(requestFor(2), 200, { title: 'Pair of brass candlesticks', description: 'Two candlesticks.' });
  stub.answer(requestFor(3), 500, { error: 'Model overloaded, try again later', code: 'BUSY' });
  stub.answer(requestFor(4), 502, '<html><body><h1>502 Bad Gateway</h1></body></html>');

  const settled = await waitFor(
    async () => {
      const now = await screen();
      return now.cards.every((c) => c.status !== 'generating') && now;
    },
    { timeout: (TIMEOUT_SECONDS + 15) * 1000, message: 'every lot to end' },
  );
  assert.deepEqual(stub.problems, []);
  const shown = settled.cards.map(({ status, title, description }) => ({ status, title, description }));
  assert.deepEqual(shown, [
    { status: 'done', title: LONG_TITLE.slice(0, 50), description: 'A teapot.' },
    { status: 'done', title: 'Pair of brass candlesticks', description: 'Two candlesticks.' },
    { status: 'error', title: 'Draft Lot', description: 'Model overloaded, try again later' },
    { status: 'error', title: 'Draft Lot', description: 'Request failed with status 502' },
    {
      status: 'error',
      title: 'Draft Lot',
      description: `The image-detection service did not answer: nothing was received for ${TIMEOUT_SECONDS} seconds`,
    },
    { status: 'done', title: 'Lot 6 title', description: 'Lot 6 described.' },
  ]);
  assert.deepEqual(
    settled.cards.map((c) => c.sparkle),
    [false, false, true, true, true, false],
  );
  // A failed lot shows its failure on its card, not only in its description.
  assert.deepEqual(
    settled.cards.map((c) => c.failure),
    [
      null,
      null,
      'Detection failed: Model overloaded, try again later',
      'Detection failed: Request failed with status 502',
      `Detection failed: The image-detection service did not answer: nothing was received for ${TIMEOUT_SECONDS} seconds`,
      null,
    ],
  );
  assert.deepEqual(settled.runAll, { label: 'Retry Errors & Run Drafts', disabled: false });
  await screenshotAfterPaint('detection-settled.png');
});

const SIZES = [
  [1400, 900],
  [1024, 700],
];

test('a failed lot is outlined with its reason and a Retry at both window sizes, at the height of any other card', async () => {
  for (const [width, height] of SIZES) {
    await app.resize(width, height);
    await scrollToCard(3);
    const shown = await app.execute(
      `const card = document.querySelector(arguments[0]);
       const done = document.querySelector(arguments[1]);
       const badge = card.querySelector('[data-testid="lot-detection-failed"]');
       const text = card.querySelector('[data-testid="lot-detection-error"]');
       const retry = card.querySelector('[data-testid="lot-detection-retry"]');
       const inside = (inner, outer) => inner.left >= outer.left && inner.right <= outer.right &&
         inner.top >= outer.top && inner.bottom <= outer.bottom;
       const c = card.getBoundingClientRect();
       return {
         outline: getComputedStyle(card).borderTopColor,
         inCard: inside(badge.getBoundingClientRect(), c) && inside(retry.getBoundingClientRect(), c),
         oneLine: text.getBoundingClientRect().height <= 16,
         tooltip: badge.title,
         retry: retry.textContent.trim(),
         sameHeight: Math.round(c.height) === Math.round(done.getBoundingClientRect().height),
       };`,
      cardCss(3),
      cardCss(2),
    );
    assert.deepEqual(
      shown,
      {
        outline: shown.outline,
        inCard: true,
        oneLine: true,
        tooltip: 'Detection failed: Model overloaded, try again later',
        retry: 'Retry',
        sameHeight: true,
      },
      `${width} x ${height}`,
    );
    assert.notEqual(shown.outline, 'rgb(229, 229, 224)', 'not the plain card border');
    await screenshotAfterPaint(`detection-failed-card-${width}x${height}.png`);
  }
  await app.resize(1400, 900);
});

test('a failed lot runs again alone from its card, the rest with the retry button, and the button goes', async () => {
  stub.policy = (request) => ({ status: 200, body: { title: `Retried ${lotOf(request)}`, description: 'Fine now.' } });
  await clickSparkle(3);
  await waitFor(async () => (await card(3)).status === 'done', { message: 'lot 3 to be done' });
  assert.equal((await card(3)).title, 'Retried 3');
  assert.equal((await card(3)).failure, null, 'detected again: the failure goes');
  assert.deepEqual((await screen()).runAll, { label: 'Retry Errors & Run Drafts', disabled: false });
  // The failure's own Retry runs its lot.
  await scrollToCard(4);
  await (await app.find(`${cardCss(4)} [data-testid="lot-detection-retry"]`)).click();
  await waitFor(async () => (await card(4)).status === 'done', { message: 'lot 4 to be done' });
  assert.equal((await card(4)).title, 'Retried 4');
  assert.equal((await card(4)).failure, null);

  await (await app.byTestId('run-all')).click();
  await waitFor(
    async () => {
      const now = await screen();
      return now.runAll === null && now.cards.every((c) => c.status === 'done');
    },
    { timeout: 20_000, message: 'every lot done and the run-all button gone' },
  );
  assert.deepEqual(
    (await screen()).cards.map((c) => c.title),
    [
      LONG_TITLE.slice(0, 50),
      'Pair of brass candlesticks',
      'Retried 3',
      'Retried 4',
      'Retried 5',
      'Lot 6 title',
    ],
  );
});

test('closing the program while a lot is generating brings it back as a draft', async () => {
  await makeLotOfFirstTwoTiles();
  lotIds = (await screen()).cards.map((c) => c.id);
  stub.policy = () => 'hold'; // still at work when the program closes
  await clickSparkle(7);
  await waitFor(async () => (await card(7)).status === 'generating', { message: 'lot 7 generating' });

  await app.restart();
  await waitFor(async () => (await screen()).cards.length === 7, { timeout: 20_000, message: 'the batch restored' });
  await scrollToCard(7);
  const restored = await screen();
  assert.deepEqual(
    restored.cards.map((c) => c.status),
    ['done', 'done', 'done', 'done', 'done', 'done', 'draft'],
  );
  assert.deepEqual(restored.runAll, { label: 'Run Image Detection on All Drafts', disabled: false });
  assert.equal(restored.cards[6].sparkle, true);
});

test('a failing run keeps what the user typed, editing the lot puts its failure away, and a retry keeps the typed title', async () => {
  // Lot 7, back as a draft, with a description typed by hand.
  const typed = 'Hand-written: Victorian brass clock, key wound, in working order.';
  await scrollToCard(7);
  const field = await app.find(`${cardCss(7)} [data-testid="lot-description"]`);
  await app.execute('arguments[0].focus(); arguments[0].select();', field);
  await field.sendKeys(typed);
  await waitFor(async () => (await card(7)).description === typed, { message: 'the typed description' });

  stub.policy = () => ({ status: 503, body: { error: 'Model overloaded' } });
  await (await app.byTestId('run-all')).click();
  await waitFor(async () => (await card(7)).status === 'error', { timeout: 20_000, message: 'lot 7 to fail' });
  let seven = await card(7);
  assert.equal(seven.description, typed, 'the typed description is kept');
  assert.equal(seven.title, 'Draft Lot');
  assert.equal(seven.failure, 'Detection failed: Model overloaded');

  // An answer without a usable title is a failure too, not a placeholder title.
  stub.policy = () => ({ status: 200, body: { title: 42, description: ['not', 'text'] } });
  await clickSparkle(7);
  await waitFor(async () => (await card(7)).failure?.includes('no usable title'), {
    timeout: 20_000,
    message: 'the unusable answer to fail lot 7',
  });
  seven = await card(7);
  assert.equal(seven.status, 'error');
  assert.equal(seven.title, 'Draft Lot');
  assert.equal(seven.description, typed);

  // The user writes the title: the failure is dealt with; the lot still needs detection.
  const title = await app.find(`${cardCss(7)} [data-testid="lot-title"]`);
  await app.execute('arguments[0].focus(); arguments[0].select();', title);
  await title.sendKeys('Brass carriage clock');
  await waitFor(async () => (await card(7)).failure === null, { message: 'the failure to go' });
  assert.equal((await card(7)).status, 'error');
  assert.equal((await card(7)).sparkle, true);

  await app.restart();
  await waitFor(async () => (await screen()).cards.length === 7, { timeout: 20_000, message: 'the batch restored' });
  await scrollToCard(7);
  seven = await card(7);
  assert.deepEqual([seven.title, seven.description, seven.failure], ['Brass carriage clock', typed, null]);

  // The retry button runs it again: the answer's description, the user's title.
  stub.policy = () => ({ status: 200, body: { title: 'Clock', description: 'A brass carriage clock.' } });
  assert.deepEqual((await screen()).runAll, { label: 'Retry Errors & Run Drafts', disabled: false });
  await (await app.byTestId('run-all')).click();
  await waitFor(async () => (await card(7)).status === 'done', { timeout: 20_000, message: 'lot 7 to be done' });
  seven = await card(7);
  assert.deepEqual([seven.title, seven.description], ['Brass carriage clock', 'A brass carriage clock.']);
});

plainTest('a service whose certificate cannot be verified is not trusted', { timeout: 180_000 }, async () => {
  const certDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-tls-'));
  let tlsStub;
  let tlsApp;
  try {
    const key = path.join(certDir, 'key.pem');
    const cert = path.join(certDir, 'cert.pem');
    const made = runSync('openssl', [
      'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
      '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    ], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    tlsStub = await startDetectionStub({ tls: { key: fs.readFileSync(key), cert: fs.readFileSync(cert) } });
    tlsStub.policy = () => ({ status: 200, body: { title: 'Trusted?', description: 'Should not be.' } });

    tlsApp = await startApp({ name: 'detection-tls', env: { GAVELRY_DETECTION_URL: tlsStub.url } });
    const previous = app;
    app = tlsApp;
    try {
      await uploadAndMakeLots(1);
      await (await app.byTestId('run-all')).click();
      const ended = await waitFor(
        async () => {
          const c = (await screen()).cards[0];
          return c.status === 'error' && c;
        },
        { timeout: 20_000, message: 'the lot to fail' },
      );
      assert.match(ended.description, /certificate/i);
      assert.equal(tlsStub.requests.length, 0, 'nothing was sent to the untrusted service');
      assert.ok(tlsStub.tlsFailures > 0);
    } finally {
      app = previous;
    }
  } finally {
    await tlsApp?.stop();
    await tlsStub?.close();
    fs.rmSync(certDir, { recursive: true, force: true });
  }
});
