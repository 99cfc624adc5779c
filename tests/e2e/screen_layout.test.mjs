// The main screen at the sizes users have, the default 1400 x 900 and the
// smallest 1024 x 700: the header's actions on one row with their labels
// (full at 1400 px), the body within the window with the panels scrolling
// inside, a whole lot card in view with a notice shown, nothing that jumps
// under the pointer, while saving or while detecting, one visible focus ring
// on every control, and the Start Lot field as it is typed. Screenshots of
// each state at both sizes go to the artifacts folder. One program start
// serves every test, in order.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { appTests } from './lib/app_tests.mjs';
import { startDetectionStub } from './lib/detection_stub.mjs';
import { answerCheck, checkWindow } from './lib/export_steps.mjs';
import { chooseAllFilesInFolder, waitFor } from './lib/harness.mjs';
import { Keys } from './lib/webdriver.mjs';
import { makeTintedPhotos } from './lib/photos.mjs';

const SIZES = [
  [1400, 900],
  [1024, 700],
];
const PHOTO_COUNT = 15;
const CUT = 'a-cut-short.jpg';
const POOL_COUNT = PHOTO_COUNT + 1;

let stub;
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
  stub = await startDetectionStub();
  stub.policy = () => 'hold';
}, { timeout: 60_000 });

// The tests follow one batch from the empty screen on.
const { app, test } = appTests({
  name: 'screen-layout',
  env: () => ({ GAVELRY_DETECTION_URL: stub.url }),
  chained: true,
});

after(async () => {
  await stub?.close();
  if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
});

const byTestId = (id) => app.byTestId(id);

const resize = (width, height) => app.resize(width, height);
const shot = (fileName) => app.settledScreenshot(fileName);

// Every header action's box and its label as the user reads it; the saving
// indicator belongs to the identity at the left.
const headerActions = () =>
  app.execute(`
    const header = document.querySelector('header');
    const actions = [...header.children[1].querySelectorAll('button, label, [data-testid="reset-confirm"]')]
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

// What each header control's label reads on screen (CSS upper-casing shows).
const headerLabels = () =>
  app.execute(`
    const text = (id) => document.querySelector('[data-testid="' + id + '"]')?.innerText.trim() ?? null;
    return {
      startNewBatch: text('start-new-batch'),
      upload: text('bulk-upload'),
      optimize: document.querySelector('label:has([data-testid="optimize-export"])').innerText.trim(),
      exportZip: text('export-zip'),
      copyAll: text('copy-all'),
      downloadCsv: text('download-csv'),
    };
  `);

const FULL_LABELS = {
  startNewBatch: 'START NEW BATCH',
  upload: 'Bulk Upload Images',
  optimize: 'Optimize ZIP for Web/HiBid',
  exportZip: 'Export Images (.zip)',
  copyAll: 'Copy for Spreadsheet',
  downloadCsv: 'Download Spreadsheet',
};

test('the empty screen: header on one row, body within the window, at both sizes', async () => {
  for (const [width, height] of SIZES) {
    await resize(width, height);
    const actions = await expectHeaderOnOneRow(`empty at ${width}`);
    // No action is lost, whatever its label shows.
    const names = actions.map((a) => a.name);
    for (const name of ['Bulk Upload Images', 'Export Images (.zip)', 'Copy for Spreadsheet', 'Download Spreadsheet']) {
      assert.ok(names.includes(name), `empty at ${width}: no "${name}" among ${JSON.stringify(names)}`);
    }
    // At 1400 px every label is whole; narrower, a shortened label is still
    // a word, never a bare icon.
    const labels = await headerLabels();
    if (width >= 1400) assert.deepEqual(labels, FULL_LABELS, `empty at ${width}: a label is cut`);
    for (const [key, label] of Object.entries(labels)) {
      assert.match(label, /[A-Za-z]{3}/, `empty at ${width}: ${key} shows no word`);
    }
    assert.deepEqual(await pageOverflow(), { page: 0, body: 0 }, `empty at ${width}: the page scrolls`);
    await shot(`layout-empty-${width}x${height}.png`);
    // Asking to reset, the strip takes the place of "Start New Batch".
    await (await byTestId('start-new-batch')).click();
    await waitFor(() => app.execute('return !!document.querySelector(\'[data-testid="reset-confirm"]\');'), {
      message: 'the reset strip',
    });
    await expectHeaderOnOneRow(`confirming at ${width}`);
    await shot(`layout-confirm-reset-${width}x${height}.png`);
    await (await byTestId('cancel-reset')).click();
    await waitFor(() => app.execute('return !!document.querySelector(\'[data-testid="start-new-batch"]\');'), {
      message: 'the strip to go',
    });
  }
});

test('photos in the pool: the grid scrolls inside its panel', async () => {
  // The upload runs at 1024 x 700, where the button's label is short.
  assert.deepEqual(await app.execute('return [innerWidth, innerHeight];'), [1024, 700]);
  const button = await byTestId('bulk-upload');
  const idleWidth = await app.execute('return arguments[0].getBoundingClientRect().width;', button);
  // The button's width and label while it counts, sampled on every frame of
  // the upload and at every change of the button (a loaded machine may draw
  // no frame while a short upload runs).
  await app.execute(`
    const button = arguments[0];
    window.__uploadWidths = new Set();
    window.__uploadLabels = new Set();
    const sample = () => {
      if (button.disabled) {
        window.__uploadWidths.add(button.getBoundingClientRect().width);
        window.__uploadLabels.add(button.innerText.trim());
      }
    };
    const everyFrame = () => {
      sample();
      if (!window.__stopSampling) requestAnimationFrame(everyFrame);
    };
    requestAnimationFrame(everyFrame);
    window.__uploadChanges = new MutationObserver(sample);
    window.__uploadChanges.observe(button, { attributes: true, childList: true, characterData: true, subtree: true });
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
  const [widths, labels] = await app.execute(
    'window.__stopSampling = true; window.__uploadChanges.disconnect(); return [[...window.__uploadWidths], [...window.__uploadLabels]];',
  );
  for (const w of widths) {
    assert.ok(Math.abs(w - idleWidth) < 0.5, `"Bulk Upload Images" changed width while busy: ${idleWidth} to ${w}`);
  }
  // Counting, the short label keeps a word.
  assert.ok(labels.length > 0, 'the upload was never seen counting');
  for (const label of labels) assert.match(label, /^Adding \d+\/\d+$/, 'the upload button while counting');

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

const poolHint = () =>
  app.execute('return document.querySelector(\'[data-testid="pool-hint"]\').innerText.trim();');

test('nothing in the pool moves when the first click shows "Clear Selection" and "Create Lot"', async () => {
  for (const [width, height] of SIZES) {
    await resize(width, height);
    const [first] = await tileIds();
    assert.equal(await poolHint(), 'Click first then last image to group a lot');
    const before = await poolBoxes();
    await (await app.find(`[data-testid="pool-tile"][data-id="${first}"]`)).click();
    await waitFor(() => app.execute('return !!document.querySelector(\'[data-testid="create-lot"]\');'), {
      message: 'Create Lot to appear',
    });
    await app.twoFrames();
    assert.deepEqual(await poolBoxes(), before, `at ${width}: the pool moved on the first click`);
    assert.equal(await poolHint(), 'Now click the last photo of this lot', `at ${width}: the hint after the first click`);
    // Both buttons fit their row beside the title, with room between the three.
    const row = await app.execute(`
      const panel = document.querySelector('[data-testid="pool-grid"]').parentElement.getBoundingClientRect();
      const create = document.querySelector('[data-testid="create-lot"]').getBoundingClientRect();
      const clear = document.querySelector('[data-testid="clear-selection"]').getBoundingClientRect();
      const badge = document.querySelector('[data-testid="pool-count"]').getBoundingClientRect();
      return {
        inside: create.right <= panel.right + 0.5,
        sameRow: Math.abs(create.top + create.height / 2 - (clear.top + clear.height / 2)) < 1,
        clearOfTitle: clear.left >= badge.right + 16,
        apart: create.left >= clear.right + 16,
      };
    `);
    assert.deepEqual(
      row,
      { inside: true, sameRow: true, clearOfTitle: true, apart: true },
      `at ${width}: the selection buttons`,
    );
    await shot(`layout-selection-${width}x${height}.png`);
    await (await app.byTestId('clear-selection')).click();
    await waitFor(() => app.execute('return !document.querySelector(\'[data-testid="create-lot"]\');'), {
      message: 'the selection to clear',
    });
    assert.equal(await poolHint(), 'Click first then last image to group a lot', `at ${width}: the hint once cleared`);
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

// 50 characters, as many as a title holds.
const TITLE_50 = 'Georgian silver teapot with carved fruitwood handl';

test('lots with cards: header, settings bar and card fields stay tidy at both sizes', async () => {
  // A title as long as a title can be, typed into the first card.
  const title = await app.find('[data-testid="lot-card"] [data-testid="lot-title"]');
  await title.click();
  await app.execute('arguments[0].select();', title);
  await title.sendKeys(TITLE_50);
  assert.equal(await title.property('value'), TITLE_50);
  for (const [width, height] of SIZES) {
    await resize(width, height);
    await expectHeaderOnOneRow(`lots at ${width}`);
    assert.deepEqual(await pageOverflow(), { page: 0, body: 0 }, `lots at ${width}: the page scrolls`);
    const layout = await app.execute(`
      const box = (el) => el.getBoundingClientRect();
      const rows = (els) => new Set(els.map((el) => Math.round(box(el).top))).size;
      const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const within = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
      const card = document.querySelector('[data-testid="lot-card"]');
      const fields = card.querySelector('[data-testid="lot-fields"]');
      const labels = [...fields.querySelectorAll(':scope > * > span:first-child')];
      const lefts = labels.map((l) => Math.round(box(l).left));
      const actions = box(card.querySelector('[data-testid="lot-delete"]').parentElement);
      const copyRow = document.querySelector('[data-testid="column-copy-row"]');
      const panel = box(copyRow.closest('section'));
      const upload = box(card.querySelector('[data-testid="lot-upload-photo"]'));
      const count = box(card.querySelector('[data-testid="lot-photo-count"]'));
      const column = box(card.querySelector('[data-testid="lot-upload-photo"]').parentElement.parentElement);
      const settings = [...document.querySelectorAll('#start-lot, #seller-code, #naming')];
      const title = card.querySelector('[data-testid="lot-title"]');
      return {
        settingsRows: rows(settings),
        fieldRows: rows(labels),
        // Labels of the second row start where a first-row label does.
        aligned: rows(labels) === 1 || lefts.every((x) => lefts.slice(0, 3).includes(x)),
        fieldsInside: box(fields).right <= box(card).right,
        clearOfActions: [...fields.children].every((f) => !overlap(box(f), actions)),
        // Every column button in sight: none scrolled away, none outside the panel.
        copyScrolls: copyRow.scrollWidth > copyRow.clientWidth,
        copyInside: [...copyRow.children].every((b) => within(box(b), box(copyRow)) && within(box(b), panel)),
        // The whole title shows: nothing of it scrolled out of the field.
        titleWhole: title.value.length === 50 && title.scrollWidth <= title.clientWidth,
        // The add buttons sit at the foot of the photo column, above the count.
        uploadAtFoot: column.bottom - upload.bottom < 60 && upload.bottom <= count.top,
      };
    `);
    assert.deepEqual(
      layout,
      {
        settingsRows: 1,
        fieldRows: width >= 1400 ? 1 : 2,
        aligned: true,
        fieldsInside: true,
        clearOfActions: true,
        copyScrolls: false,
        copyInside: true,
        titleWhole: true,
        uploadAtFoot: true,
      },
      `lots at ${width}`,
    );
    // Whichever naming is chosen, the drop-down keeps its width and its row.
    const naming = await app.execute(`
      const select = document.querySelector('#naming');
      const seen = [];
      for (const option of [...select.options, select.options[0]]) {
        select.value = option.value;
        select.dispatchEvent(new Event('change', { bubbles: true }));
        const r = select.getBoundingClientRect();
        seen.push(JSON.stringify([r.width, r.top, document.querySelector('#start-lot').getBoundingClientRect().top]));
      }
      return [...new Set(seen)].length;
    `);
    assert.equal(naming, 1, `lots at ${width}: the Naming drop-down moves with the naming chosen`);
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

// Samples, on every frame until stopped, the header's layout (each part's box
// and each action's label as read) and the saving indicator's state.
const startHeaderSampling = () =>
  app.execute(`
    window.__headerLayouts = new Set();
    window.__saveStates = [];
    window.__stopHeader = false;
    const header = document.querySelector('header');
    const sample = () => {
      const indicator = header.querySelector('[data-testid="save-indicator"]');
      const parts = [header.firstElementChild, indicator, ...header.children[1].children].map((el) => {
        const r = el.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height, el === indicator || el === header.firstElementChild ? '' : el.innerText];
      });
      window.__headerLayouts.add(JSON.stringify(parts));
      const state = indicator.dataset.state;
      if (window.__saveStates[window.__saveStates.length - 1] !== state) window.__saveStates.push(state);
      if (!window.__stopHeader) requestAnimationFrame(sample);
    };
    sample();
  `);

test('nothing in the header moves or changes while a save runs, at both sizes', async () => {
  for (const [width, height] of SIZES) {
    await resize(width, height);
    await waitFor(() => app.execute('return document.querySelector(\'[data-testid="save-indicator"]\').dataset.state === "saved";'), {
      message: 'the batch to be saved',
    });
    await startHeaderSampling();
    const field = await app.find('[data-testid="lot-card"] [data-testid="lot-seller-code"]');
    await field.click();
    await field.sendKeys(`W${width}`);
    await waitFor(() => app.execute('return window.__saveStates.includes("saving");'), {
      timeout: 15_000,
      message: 'the save to start',
    });
    await shot(`layout-saving-${width}x${height}.png`);
    await waitFor(() => app.execute('return window.__saveStates[window.__saveStates.length - 1] === "saved";'), {
      timeout: 15_000,
      message: 'the save to end',
    });
    const [layouts, states] = await app.execute(
      'window.__stopHeader = true; return [[...window.__headerLayouts], window.__saveStates];',
    );
    assert.deepEqual(states, ['saved', 'saving', 'saved'], `at ${width}: the saving indicator's states`);
    assert.equal(layouts.length, 1, `at ${width}: the header changed while saving: ${layouts.join('\n')}`);
    // At 1400 px the labels are whole.
    if (width >= 1400) assert.deepEqual(await headerLabels(), FULL_LABELS);
  }
});

const visibleBox = (css) => app.execute(`return document.querySelector(arguments[0]).getBoundingClientRect().toJSON();`, css);

test('with a notice shown and a photo selected, a whole lot card fits the list at both sizes', async () => {
  // A notice: the spreadsheet downloaded.
  await (await byTestId('download-csv-small')).click();
  // The lots still have their draft titles: the check comes first.
  await checkWindow(app);
  await answerCheck(app, 'export-check-anyway');
  await waitFor(() => app.execute('return !!document.querySelector(\'[data-testid="download-notice"]\');'), {
    message: 'the download notice',
  });
  // One photo selected, so every card offers "Pull from Pool".
  const [first] = await tileIds();
  await (await app.find(`[data-testid="pool-tile"][data-id="${first}"]`)).click();
  await waitFor(() => app.execute('return !!document.querySelector(\'[data-testid="lot-pull-from-pool"]\');'), {
    message: 'Pull from Pool',
  });
  assert.ok(await app.execute('return !!document.querySelector(\'[data-testid="run-all"]\');'), 'no batch detection button');
  for (const [width, height] of SIZES) {
    await resize(width, height);
    await app.execute('document.querySelector(\'[data-testid="lot-list"]\').scrollTop = 0;');
    const fit = await app.execute(`
      const box = (el) => el.getBoundingClientRect();
      const list = document.querySelector('[data-testid="lot-list"]');
      const card = document.querySelector('[data-testid="lot-card"]');
      const notice = box(document.querySelector('[data-testid="download-notice"]'));
      const parts = ['lot-photo', 'lot-fields', 'lot-title', 'lot-description', 'lot-pull-from-pool'].map(
        (id) => card.querySelector('[data-testid="' + id + '"]'));
      const inside = (a, b) => a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5 && a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
      return {
        card: inside(box(card), box(list)),
        parts: parts.every((p) => p && inside(box(p), box(list))),
        noticeOneLine: notice.height <= 44,
      };
    `);
    assert.deepEqual(fit, { card: true, parts: true, noticeOneLine: true }, `at ${width} x ${height}`);
    assert.deepEqual(await pageOverflow(), { page: 0, body: 0 }, `at ${width}: the page scrolls`);
    await shot(`layout-notice-selection-${width}x${height}.png`);
  }
  await (await byTestId('clear-selection')).click();
  await (await byTestId('dismiss-download-notice')).click();
  await waitFor(() => app.execute('return !document.querySelector(\'[data-testid="download-notice"]\');'), {
    message: 'the notice to go',
  });
});

// Detection fills the description with more lines than the box shows.
const DETECTED = {
  title: 'Georgian silver teapot with carved fruitwood handle',
  description: Array.from({ length: 9 }, (_, i) => `Line ${i + 1} of what detection saw.`).join('\n'),
};

test('a card keeps its height before, during and after detection, at both sizes', async () => {
  const ids = await cardIds();
  for (const [index, [width, height]] of SIZES.entries()) {
    await resize(width, height);
    const css = `[data-testid="lot-card"][data-id="${ids[index + 1]}"]`;
    await app.execute(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });`, css);
    // The card's height on every frame, from before the click to after the answer.
    await app.execute(`
      const card = document.querySelector(arguments[0]);
      window.__heights = new Set();
      window.__statuses = [];
      window.__stopHeights = false;
      const sample = () => {
        window.__heights.add(card.getBoundingClientRect().height);
        if (window.__statuses[window.__statuses.length - 1] !== card.dataset.status) window.__statuses.push(card.dataset.status);
        if (!window.__stopHeights) requestAnimationFrame(sample);
      };
      sample();
    `, css);
    const asked = stub.requests.length;
    const sparkle = await app.hoverUntilShown(await app.find(css), `${css} [data-testid="lot-run-detection"]`);
    await sparkle.click();
    await waitFor(() => stub.requests.length === asked + 1, { timeout: 20_000, message: 'the detection request' });
    await waitFor(() => app.execute('return window.__statuses.includes("generating");'), { message: 'the card to detect' });
    await shot(`layout-detecting-${width}x${height}.png`);
    stub.answer(stub.requests[asked], 200, DETECTED);
    await waitFor(() => app.execute('return window.__statuses[window.__statuses.length - 1] === "done";'), {
      message: 'the card to be done',
    });
    // A few frames after the new text has been laid out.
    await app.twoFrames();
    const [heights, statuses] = await app.execute('window.__stopHeights = true; return [[...window.__heights], window.__statuses];');
    assert.deepEqual(statuses, ['draft', 'generating', 'done'], `at ${width}: the card's states`);
    assert.equal(heights.length, 1, `at ${width}: the card's height changed through detection: ${heights}`);
    // The description box filled by detection is whole: as tall as before,
    // its foot inside the card.
    const box = await app.execute(`
      const card = document.querySelector(arguments[0]);
      const d = card.querySelector('[data-testid="lot-description"]');
      return { value: d.value, height: d.getBoundingClientRect().height, inside: d.getBoundingClientRect().bottom < card.getBoundingClientRect().bottom };
    `, css);
    assert.deepEqual(box, { value: DETECTED.description, height: height > 800 ? 141 : 102, inside: true }, `at ${width}`);
    await shot(`layout-detected-${width}x${height}.png`);
  }
});

// Every control that takes the focus, reached with Tab as a keyboard user
// does: its focus ring as drawn (style, width, colour, once any transition
// has run) and whether a scrolling box or the card cuts it.
const pressKeys = (...keys) => app.press(...keys);

async function focusRingsByTab(limit) {
  // From the header's first control, reached by the keyboard (as the ring
  // shows for keyboard focus), once round the screen.
  await app.execute(`
    for (const el of document.querySelectorAll('[data-ring-seen]')) delete el.dataset.ringSeen;
    document.querySelector('header button').focus();
  `);
  await pressKeys(Keys.TAB);
  await pressKeys(Keys.SHIFT, Keys.TAB);
  const seen = [];
  for (let i = 0; i < limit; i++) {
    if (i > 0) await pressKeys(Keys.TAB);
    const ring = await app.awaitInPage(
      'the focused control to come to rest',
      `const el = document.activeElement;
      if (!el || el === document.body) return null;
      if (el.dataset.ringSeen) return 'round';
      el.dataset.ringSeen = 'yes';
      // Wholly in view, as a user scrolls to it (a text box focused by Tab
      // is scrolled only as far as its caret).
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      // Measured where it comes to rest, once nothing holding it slides.
      const sliding = document.getAnimations().filter((a) =>
        a.playState === 'running' && a.effect?.target?.contains?.(el) &&
        a.effect.getComputedTiming().iterations !== Infinity);
      const rested = Promise.race([
        Promise.all(sliding.map((a) => a.finished.catch(() => {}))),
        new Promise((done) => setTimeout(done, 3000)),
      ]);
      return rested.then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
        const style = getComputedStyle(el);
        const width = parseFloat(style.outlineWidth);
        const reach = width + Math.max(0, parseFloat(style.outlineOffset));
        const r = el.getBoundingClientRect();
        let cut = false;
        for (let p = el.parentElement; p; p = p.parentElement) {
          const s = getComputedStyle(p);
          if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
          const b = p.getBoundingClientRect();
          if (r.top - reach < b.top - 0.5 || r.bottom + reach > b.bottom + 0.5 ||
              r.left - reach < b.left - 0.5 || r.right + reach > b.right + 0.5) cut = p.dataset.testid || p.tagName;
        }
        done({
          id: el.dataset.testid || el.id || el.tagName,
          style: style.outlineStyle,
          width,
          color: style.outlineColor,
          cut,
        });
      }))));`,
    );
    if (ring === 'round') break;
    if (ring) seen.push(ring);
  }
  return seen;
}

test('every control shows one visible focus ring, uncut, at both sizes', { timeout: 180_000 }, async () => {
  for (const [width, height] of SIZES) {
    await resize(width, height);
    await app.execute(`
      document.querySelector('[data-testid="lot-list"]').scrollTop = 0;
      document.querySelector('[data-testid="pool-grid"]').scrollTop = 0;
    `);
    const rings = await focusRingsByTab(400);
    const ids = new Set(rings.map((r) => r.id));
    for (const id of ['help', 'bulk-upload', 'export-zip', 'copy-all', 'optimize-export', 'search', 'pool-tile',
      'copy-lots', 'download-csv-small', 'start-lot', 'naming', 'lot-number', 'lot-shipping', 'lot-est-max',
      'lot-title', 'lot-description', 'lot-upload-photo', 'lot-delete']) {
      assert.ok(ids.has(id), `at ${width}: Tab never reached ${id} (${[...ids]})`);
    }
    const odd = rings.filter((r) => `${r.style} ${r.width} ${r.color}` !== 'solid 2 rgb(29, 29, 31)');
    assert.deepEqual(odd, [], `at ${width}: focus rings differ from a 2 px solid ring in the text colour`);
    const cut = rings.filter((r) => r.cut);
    assert.deepEqual(cut, [], `at ${width}: focus rings cut`);
    // A ring on a pool photo, a column button, the Naming drop-down and a card field.
    for (const id of ['pool-tile', 'copy-descriptions', 'naming', 'lot-shipping']) {
      await app.execute(`document.querySelector('[data-testid="' + arguments[0] + '"]').focus();`, id);
      await shot(`layout-focus-${id}-${width}x${height}.png`);
    }
  }
  await app.execute('document.activeElement?.blur();');
});
