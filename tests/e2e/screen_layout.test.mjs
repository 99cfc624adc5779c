// The main screen at the sizes users have, the default 1400 x 900 and the
// smallest 1024 x 700: the header's actions on one row, the body within the
// window with the panels scrolling inside, nothing that jumps under the
// pointer or hides under the header, and the Start Lot field as it is typed.
// Screenshots of each state at both sizes go to the artifacts folder. One
// program start serves every test, in order.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chooseAllFilesInFolder, startApp, waitFor } from './lib/harness.mjs';
import { Keys } from './lib/webdriver.mjs';
import { makeTintedPhotos } from './lib/photos.mjs';

const SIZES = [
  [1400, 900],
  [1024, 700],
];
const PHOTO_COUNT = 15;
const CUT = 'a-cut-short.jpg';
const POOL_COUNT = PHOTO_COUNT + 1;

let app;
let photoDir;

before(async () => {
  photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-layout-photos-'));
  makeTintedPhotos(
    photoDir,
    Array.from({ length: PHOTO_COUNT }, (_, i) => `${String.fromCharCode(98 + i)}-photo.jpg`),
  );
  // First in the pool, a JPEG cut short: its type and name say picture, its
  // data does not.
  const whole = fs.readFileSync(path.join(photoDir, 'b-photo.jpg'));
  fs.writeFileSync(path.join(photoDir, CUT), whole.subarray(0, 400));
  app = await startApp({ name: 'screen-layout' });
});

after(async () => {
  await app?.stop();
  if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
});

async function resize(width, height) {
  await app.session.setWindowRect({ width, height });
  await waitFor(
    async () => {
      const [w, h] = await app.execute('return [innerWidth, innerHeight];');
      return w === width && h === height;
    },
    { timeout: 5_000, message: `a ${width} x ${height} view` },
  );
  // Two frames, so what depends on the new size has been laid out.
  await app.execute('return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));');
}

// Saves a screenshot once the screen has settled: no transition or finite
// animation running, and two frames drawn since.
async function shot(fileName) {
  await waitFor(
    () =>
      app.execute(
        'return document.getAnimations().every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity);',
      ),
    { timeout: 5_000, message: 'the screen to settle' },
  );
  await app.execute('return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));');
  await app.screenshot(fileName);
}

// Every header action's box and its label as the user reads it.
const headerActions = () =>
  app.execute(`
    const header = document.querySelector('header');
    const actions = [...header.querySelectorAll('button, label, [data-testid="save-indicator"], [data-testid="reset-confirm"]')]
      .filter((el) => !el.closest('[data-testid="reset-confirm"]') || el.dataset.testid === 'reset-confirm')
      .filter((el) => !el.closest('label') || el.tagName === 'LABEL');
    return {
      header: header.getBoundingClientRect().toJSON(),
      identity: header.firstElementChild.getBoundingClientRect().toJSON(),
      actions: actions.map((el) => ({
        id: el.dataset.testid || el.textContent.trim(),
        box: el.getBoundingClientRect().toJSON(),
        name: el.getAttribute('aria-label') || el.textContent.trim(),
      })),
    };
  `);

async function expectHeaderOnOneRow(where) {
  const { header, identity, actions } = await headerActions();
  assert.ok(actions.length >= 7, `${where}: only ${actions.length} header actions`);
  const [first] = actions;
  for (const a of actions) {
    assert.ok(a.box.width > 0 && a.box.height > 0, `${where}: ${a.id} is not shown`);
    assert.ok(
      a.box.top < first.box.bottom && a.box.bottom > first.box.top,
      `${where}: ${a.id} is not on the first action's row (${JSON.stringify(a.box)})`,
    );
    assert.ok(a.box.right <= header.right + 0.5, `${where}: ${a.id} runs past the header`);
    assert.ok(a.box.left >= identity.right, `${where}: ${a.id} overlaps the title`);
  }
  assert.ok(header.height < 90, `${where}: the header is ${header.height} px tall`);
  return actions;
}

// Whether the page itself scrolls: it must not, the panels do.
const pageOverflow = () =>
  app.execute(`
    const main = document.querySelector('main');
    return {
      page: document.scrollingElement.scrollHeight - innerHeight,
      body: main.scrollHeight - main.clientHeight,
    };
  `);

const poolCount = async () => (await (await app.byTestId('pool-count')).text()).trim();
const tileIds = () =>
  app.execute('return [...document.querySelectorAll(\'[data-testid="pool-tile"]\')].map((t) => t.dataset.id);');
const cardIds = () =>
  app.execute('return [...document.querySelectorAll(\'[data-testid="lot-card"]\')].map((c) => c.dataset.id);');

test('the empty screen: header on one row, body within the window, at both sizes', async () => {
  for (const [width, height] of SIZES) {
    await resize(width, height);
    const actions = await expectHeaderOnOneRow(`empty at ${width}`);
    // No action is lost, whatever its label shows.
    const names = actions.map((a) => a.name);
    for (const name of ['Bulk Upload Images', 'Export Images (.zip)', 'Copy for Spreadsheet', 'Download Spreadsheet']) {
      assert.ok(names.includes(name), `empty at ${width}: no "${name}" among ${JSON.stringify(names)}`);
    }
    assert.deepEqual(await pageOverflow(), { page: 0, body: 0 }, `empty at ${width}: the page scrolls`);
    await shot(`layout-empty-${width}x${height}.png`);
  }
});

test('photos in the pool: the grid scrolls inside its panel', async () => {
  const button = await app.byTestId('bulk-upload');
  const idleWidth = await app.execute('return arguments[0].getBoundingClientRect().width;', button);
  // The button's width while it counts, sampled on every frame of the upload.
  await app.execute(`
    const button = arguments[0];
    window.__uploadWidths = new Set();
    const sample = () => {
      if (button.disabled) window.__uploadWidths.add(button.getBoundingClientRect().width);
      if (!window.__stopSampling) requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);
  `, button);
  await Promise.all([button.click(), chooseAllFilesInFolder(app.display, 'Choose Images', photoDir)]);
  await waitFor(async () => (await poolCount()) === String(POOL_COUNT), {
    timeout: 30_000,
    message: `the pool to hold ${POOL_COUNT} photos`,
  });
  // The cut photo is added, and named in the notice; read from the page, as
  // the banner may still be fading in.
  const notice = await waitFor(
    () => app.execute('return document.querySelector(\'[data-testid="intake-notice"]\')?.textContent;'),
    { message: 'the intake notice' },
  );
  assert.match(notice, new RegExp(`could not be read as a picture.*${CUT}`, 's'));
  await shot('layout-not-a-picture-notice-1024x700.png');
  await (await app.byTestId('dismiss-intake-notice')).click();
  await waitFor(() => app.execute('return !document.querySelector(\'[data-testid="intake-notice"]\');'), {
    message: 'the notice to go',
  });
  const widths = await app.execute('window.__stopSampling = true; return [...window.__uploadWidths];');
  for (const w of widths) {
    assert.ok(Math.abs(w - idleWidth) < 0.5, `"Bulk Upload Images" changed width while busy: ${idleWidth} to ${w}`);
  }

  for (const [width, height] of [...SIZES].reverse()) {
    await resize(width, height);
    await expectHeaderOnOneRow(`pool at ${width}`);
    assert.deepEqual(await pageOverflow(), { page: 0, body: 0 }, `pool at ${width}: the page scrolls`);
    const grid = await app.execute(`
      const g = document.querySelector('[data-testid="pool-grid"]');
      return { scrolls: g.scrollHeight > g.clientHeight, bottom: g.getBoundingClientRect().bottom };
    `);
    assert.ok(grid.scrolls, `pool at ${width}: ${POOL_COUNT} photos do not make the grid scroll`);
    assert.ok(grid.bottom <= height, `pool at ${width}: the grid ends below the window`);
    await shot(`layout-pool-${width}x${height}.png`);
  }
});

// The boxes of everything in the pool panel below its title row.
const poolBoxes = () =>
  app.execute(`
    const boxes = {};
    const grid = document.querySelector('[data-testid="pool-grid"]');
    boxes.search = document.querySelector('[data-testid="search"]').getBoundingClientRect().toJSON();
    boxes.grid = grid.getBoundingClientRect().toJSON();
    boxes.scrollTop = grid.scrollTop;
    for (const tile of document.querySelectorAll('[data-testid="pool-tile"]')) {
      boxes[tile.dataset.id] = tile.getBoundingClientRect().toJSON();
    }
    return boxes;
  `);

test('nothing in the pool moves when the first click shows "Clear Selection" and "Create Lot"', async () => {
  for (const [width, height] of SIZES) {
    await resize(width, height);
    const [first] = await tileIds();
    const before = await poolBoxes();
    await (await app.find(`[data-testid="pool-tile"][data-id="${first}"]`)).click();
    await waitFor(() => app.execute('return !!document.querySelector(\'[data-testid="create-lot"]\');'), {
      message: 'Create Lot to appear',
    });
    await app.execute('return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));');
    assert.deepEqual(await poolBoxes(), before, `at ${width}: the pool moved on the first click`);
    // Both buttons fit their row beside the title.
    const row = await app.execute(`
      const panel = document.querySelector('[data-testid="pool-grid"]').parentElement.getBoundingClientRect();
      const create = document.querySelector('[data-testid="create-lot"]').getBoundingClientRect();
      const clear = document.querySelector('[data-testid="clear-selection"]').getBoundingClientRect();
      const badge = document.querySelector('[data-testid="pool-count"]').getBoundingClientRect();
      return {
        inside: create.right <= panel.right + 0.5,
        sameRow: Math.abs(create.top + create.height / 2 - (clear.top + clear.height / 2)) < 1,
        clearOfTitle: clear.left >= badge.right + 4,
      };
    `);
    assert.deepEqual(row, { inside: true, sameRow: true, clearOfTitle: true }, `at ${width}: the selection buttons`);
    await shot(`layout-selection-${width}x${height}.png`);
    await (await app.byTestId('clear-selection')).click();
    await waitFor(() => app.execute('return !document.querySelector(\'[data-testid="create-lot"]\');'), {
      message: 'the selection to clear',
    });
  }
});

test('"Create Lot" can be clicked after scrolling, and nothing covers it', async () => {
  await resize(1400, 900);
  for (let made = 0; made < 3; made++) {
    const ids = await tileIds();
    const last = ids[ids.length - 1];
    // The pool's last photo, reached by scrolling the grid; the page tries to scroll too.
    await app.execute(`
      document.querySelector('[data-testid="pool-grid"]').scrollTop = 1e6;
      window.scrollBy(0, 200);
      document.querySelector('main').scrollBy(0, 200);
    `);
    await (await app.find(`[data-testid="pool-tile"][data-id="${last}"]`)).click();
    const create = await waitFor(() => app.byTestId('create-lot'), { message: 'Create Lot to appear' });
    const hit = await app.execute(`
      const r = arguments[0].getBoundingClientRect();
      const at = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return { own: arguments[0].contains(at), scrollY, mainScroll: document.querySelector('main').scrollTop };
    `, create);
    assert.deepEqual(hit, { own: true, scrollY: 0, mainScroll: 0 }, 'Create Lot is covered or the page scrolled');
    await create.click();
    await waitFor(async () => (await cardIds()).length === made + 1, { message: `lot ${made + 1} to be made` });
  }
  assert.equal(await poolCount(), String(POOL_COUNT - 3));
});

test('lots with cards: header, settings bar and card fields stay tidy at both sizes', async () => {
  for (const [width, height] of SIZES) {
    await resize(width, height);
    await expectHeaderOnOneRow(`lots at ${width}`);
    assert.deepEqual(await pageOverflow(), { page: 0, body: 0 }, `lots at ${width}: the page scrolls`);
    const layout = await app.execute(`
      const rows = (els) => new Set(els.map((el) => Math.round(el.getBoundingClientRect().top))).size;
      const card = document.querySelector('[data-testid="lot-card"]');
      const labels = [...card.querySelectorAll('[data-testid="lot-fields"] > * > span:first-child')];
      const fieldsBox = card.querySelector('[data-testid="lot-fields"]').getBoundingClientRect();
      const lefts = labels.map((l) => Math.round(l.getBoundingClientRect().left));
      const copyRow = document.querySelector('[data-testid="column-copy-row"]');
      const upload = card.querySelector('[data-testid="lot-upload-photo"]').getBoundingClientRect();
      const count = card.querySelector('[data-testid="lot-photo-count"]').getBoundingClientRect();
      const column = card.querySelector('[data-testid="lot-upload-photo"]').parentElement.parentElement.getBoundingClientRect();
      const settings = [...document.querySelectorAll('#start-lot, #seller-code, #naming')];
      const settingLabels = [...document.querySelectorAll('label[for="start-lot"], label[for="naming"]')];
      const x = (el) => Math.round(el.getBoundingClientRect().left);
      return {
        settingsRows: rows(settings),
        // Wrapped, the second row's label and field line up under the first's.
        settingsAligned: rows(settings) === 1 ||
          (x(settingLabels[0]) === x(settingLabels[1]) && x(settings[0]) === x(settings[2])),
        fieldRows: rows(labels),
        // Labels of the second row start where a first-row label does.
        aligned: lefts.every((x) => lefts.slice(0, 3).includes(x)),
        fieldsInside: fieldsBox.right <= card.getBoundingClientRect().right,
        copyCut: copyRow.scrollWidth > copyRow.clientWidth,
        copyFade: copyRow.dataset.fade || '',
        // The add buttons sit at the foot of the photo column, above the count.
        uploadAtFoot: column.bottom - upload.bottom < 60 && upload.bottom <= count.top,
      };
    `);
    assert.ok(layout.settingsRows <= (width >= 1400 ? 1 : 2), `lots at ${width}: the settings fields take ${layout.settingsRows} rows`);
    assert.ok(layout.settingsAligned, `lots at ${width}: the wrapped settings fields are not aligned`);
    assert.ok(layout.fieldRows <= (width >= 1400 ? 2 : 3), `lots at ${width}: card fields take ${layout.fieldRows} rows`);
    assert.ok(layout.aligned, `lots at ${width}: the card's labels are not aligned`);
    assert.ok(layout.fieldsInside, `lots at ${width}: card fields run past the card`);
    assert.ok(!layout.copyCut || layout.copyFade === 'end', `lots at ${width}: the copy row is cut without a fade`);
    assert.ok(layout.uploadAtFoot, `lots at ${width}: "Upload Photo" is not at the column's foot`);
    await shot(`layout-lots-${width}x${height}.png`);
  }
});

test('the Start Lot field: "-3" gives 1, "12.7" gives 12, emptied gives 1', async () => {
  const field = await app.byTestId('start-lot');
  const storedStartLot = () =>
    app.execute(
      'const r = window.__received.filter((m) => m.settings && "startingLot" in m.settings); return r.length ? r[r.length - 1].settings.startingLot : null;',
    );
  // Types over the field key by key, as a user does.
  const typeOver = async (text) => {
    await field.click();
    await app.execute('arguments[0].select();', field);
    if (text === '') await field.sendKeys(Keys.BACKSPACE);
    for (const key of text) await field.sendKeys(key);
  };
  for (const [typed, shown] of [
    ['-3', '1'],
    ['12.7', '12'],
    ['', '1'],
  ]) {
    // From another number first, so the core's answer is a change it sends.
    await app.recordCoreMessages();
    await typeOver('40');
    await waitFor(async () => (await storedStartLot()) === 40, { message: 'the core to store 40' });
    await app.recordCoreMessages();
    await typeOver(typed);
    assert.equal(await field.property('value'), shown, `typing "${typed}" shows the wrong number`);
    const stored = await waitFor(storedStartLot, { message: `the core to store the Start Lot of "${typed}"` });
    assert.equal(stored, Number(shown), `typing "${typed}" stored ${stored}`);
    // Leaving the field changes nothing.
    await (await app.byTestId('search')).click();
    assert.equal(await field.property('value'), shown, `"${typed}" changed on leaving the field`);
  }
  // The emptied field's 1 is selected, so a digit typed next replaces it.
  await typeOver('');
  await field.sendKeys('5');
  assert.equal(await field.property('value'), '5');
});

test('a photo that cannot be read as a picture has one clear look, in the pool and on its card', async () => {
  await resize(1400, 900);
  const tile = await app.execute(`
    const tile = [...document.querySelectorAll('[data-testid="pool-tile"]')].find((t) => t.getAttribute('aria-label') === '${CUT}');
    tile.scrollIntoView({ block: 'center' });
    const look = tile.querySelector('[data-testid="not-a-picture"]');
    return { id: tile.dataset.id, tip: tile.title, img: !!tile.querySelector('img'), name: look?.textContent.trim(), icon: !!look?.querySelector('svg') };
  `);
  assert.deepEqual(
    { tip: tile.tip, img: tile.img, name: tile.name, icon: tile.icon },
    { tip: 'This file could not be read as a picture', img: false, name: CUT, icon: true },
  );
  await shot('layout-not-a-picture-pool-1400x900.png');
  // The same look on the card it goes into.
  await (await app.find(`[data-testid="pool-tile"][data-id="${tile.id}"]`)).click();
  await (await waitFor(() => app.byTestId('create-lot'), { message: 'Create Lot' })).click();
  const onCard = await waitFor(
    () =>
      app.execute(`
        const photo = document.querySelector('[data-testid="lot-photo"][data-id="${tile.id}"]');
        const look = photo?.querySelector('[data-testid="not-a-picture"]');
        return look ? { tip: look.title, name: look.textContent.trim(), img: !!photo.querySelector('img') } : null;
      `),
    { message: 'the cut photo on its card' },
  );
  assert.deepEqual(onCard, { tip: 'This file could not be read as a picture', name: CUT, img: false });
  await app.execute(
    `document.querySelector('[data-testid="lot-photo"][data-id="${tile.id}"]').scrollIntoView({ block: 'center' });`,
  );
  await shot('layout-not-a-picture-1400x900.png');
});
