// Nothing lost on the way to the sale, as a user meets it: lot numbers that
// never collide, every photo in the ZIP (read back with Python's zipfile),
// and the "Check Before Export" window, which names the lots an export would
// get wrong and waits for "Export Anyway" or "Go Back". One program start
// serves the tests; they run in order.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import {
  answerCheck,
  checkWindow,
  click,
  inCard,
  makeLot,
  noticeFor,
  python,
  run,
  typeOver,
  utcDate,
  zipEntries,
} from './lib/export_steps.mjs';
import { appTests } from './lib/app_tests.mjs';
import { chooseAllFilesInFolder, waitFor } from './lib/harness.mjs';
import { makeTintedPhotos } from './lib/photos.mjs';

const BACKSPACE = '\uE003';
const ENTER = '\uE007';
const CTRL = '\uE009';
const PHOTOS = ['a-jug.jpg', 'b-lamp.jpg', 'c-vase.jpg', 'd-clock.jpg', 'e-bowl.jpg', 'f-jug-back.jpg', 'g-mirror.jpg'];

let photoDir;
let downloads;
let csvCount = 0; // CSV files saved so far: the next is "name (n).csv"
let zipCount = 0;

const csvName = () => `gavelry_export_${utcDate()}${csvCount ? ` (${csvCount})` : ''}.csv`;
const zipName = () => `renamed_lot_images_${utcDate()}${zipCount ? ` (${zipCount})` : ''}.zip`;

const cardCss = (id) => `[data-testid="lot-card"][data-id=${JSON.stringify(id)}]`;

// Brings a card into view, where it is drawn and the pointer reaches it.
async function showCard(id) {
  await app.execute(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });`, cardCss(id));
  await waitFor(() => app.execute(`return !!document.querySelector(arguments[0]);`, inCard(id, 'lot-number')), {
    message: `the card ${id} drawn`,
  });
}

async function typeInto(id, testId, text) {
  await showCard(id);
  if (text === '') {
    const field = await app.find(inCard(id, testId));
    await field.sendKeys(`${CTRL}a`);
    await field.sendKeys(BACKSPACE);
  } else {
    await typeOver(app, inCard(id, testId), text);
  }
}

// The lots as the cards show them: id, number and the kinds of the marker.
const cards = () =>
  app.execute(`
    return [...document.querySelectorAll('[data-testid="lot-card"]')].map((c) => ({
      id: c.dataset.id,
      number: c.querySelector('[data-testid="lot-number"]')?.value ?? null,
      marker: c.querySelector('[data-testid="lot-problems"]')?.dataset.kinds ?? '',
    }));`);

// The card's marker shows `kind` (or no marker at all for '').
async function markerShows(id, kind) {
  await waitFor(
    async () => {
      const marker = (await cards()).find((c) => c.id === id)?.marker ?? null;
      return kind === '' ? marker === '' : marker?.split(' ').includes(kind);
    },
    { message: `the marker of ${id} to show ${kind || 'nothing'}` },
  );
}

const checkShown = () => app.execute(`return !!document.querySelector('[data-testid="export-check"]');`);

// Exports with the button; expects it to go ahead without asking.
async function exportsAtOnce(testId) {
  const zip = testId === 'export-zip';
  const name = zip ? zipName() : csvName();
  await click(app, testId);
  const file = await noticeFor(app, downloads, name, 60_000);
  assert.equal(await checkShown(), false, 'no check was shown');
  if (zip) zipCount += 1;
  else csvCount += 1;
  return file;
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const digestOf = (name) => sha256(fs.readFileSync(path.join(photoDir, name)));

let lots = []; // card ids in order

before(() => {
  photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-check-photos-'));
  makeTintedPhotos(photoDir, PHOTOS);
}, { timeout: 60_000 });

const { app, test } = appTests({ name: 'export-check', chained: true, setup });

async function setup() {
  downloads = path.join(app.dirs.home, 'Downloads');
  lots = [];
  csvCount = 0;
  zipCount = 0;
  const upload = await app.find('[data-testid="bulk-upload"]');
  await Promise.all([upload.click(), chooseAllFilesInFolder(app.display, 'Choose Images', photoDir)]);
  await waitFor(
    () =>
      app.execute(
        `return document.querySelector('[data-testid="pool-count"]').textContent.trim() === arguments[0];`,
        String(PHOTOS.length),
      ),
    { timeout: 60_000, message: 'the photos in the pool' },
  );
}

after(() => {
  if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
});

test('a lot made after a delete takes a number no other lot holds', async () => {
  // Lots 1 to 5 of one photo each (the first tile clicked twice).
  for (let i = 0; i < 5; i++) lots.push(await makeLot(app, 0, 0));
  assert.deepEqual(
    (await cards()).map((c) => c.number),
    ['1', '2', '3', '4', '5'],
  );
  await showCard(lots[2]);
  const trash = await app.hoverUntilShown(await app.find(cardCss(lots[2])), inCard(lots[2], 'lot-delete'));
  await trash.click();
  await waitFor(async () => (await cards()).length === 4, { message: 'lot 3 to go' });
  lots.splice(2, 1);
  // Start Lot 1 plus four lots is 5, which lot 5 holds: the new lot is 6.
  lots.push(await makeLot(app, 0, 0));
  const numbers = (await cards()).map((c) => c.number);
  assert.deepEqual(numbers, ['1', '2', '4', '5', '6']);
  assert.equal(new Set(numbers).size, numbers.length, 'no two lots share a number');
});

test('a batch without problems exports at once, without the check', async () => {
  const titles = ['Jug', 'Lamp', 'Vase', 'Clock', 'Bowl'];
  for (const [i, id] of lots.entries()) await typeInto(id, 'lot-title', titles[i]);
  for (const id of lots) await markerShows(id, '');
  await exportsAtOnce('download-csv');
  await exportsAtOnce('export-zip');
});

test('two lots typed to one number export every photo, numbered on', async () => {
  // Lot 1 gets a second photo from the pool, then lot 2 is typed to "1".
  await (await app.findAll('[data-testid="pool-tile"]'))[0].click();
  await showCard(lots[0]);
  // From the keyboard: a pointer click here was lost now and then on a busy
  // machine (the button shown, the photo not pulled).
  const pull = await waitFor(() => app.find(inCard(lots[0], 'lot-pull-from-pool')), { message: 'Pull from Pool' });
  await app.execute('arguments[0].focus();', pull);
  await pull.sendKeys(ENTER);
  await waitFor(
    () => app.execute(`return document.querySelectorAll(arguments[0]).length === 2;`, `${cardCss(lots[0])} [data-testid="lot-photo"]`),
    { message: 'lot 1 to hold two photos' },
  );
  await typeInto(lots[1], 'lot-number', '1');
  await markerShows(lots[0], 'sharedNumber');
  await markerShows(lots[1], 'sharedNumber');

  await click(app, 'export-zip');
  const check = await checkWindow(app);
  assert.equal(check.kind, 'archive');
  assert.equal(check.title, 'Check Before Export');
  assert.deepEqual(
    check.lots.map((l) => [l.id, l.label, l.kinds]),
    [
      [lots[0], 'Lot 1', ['sharedNumber']],
      [lots[1], 'Lot 1', ['sharedNumber']],
    ],
  );
  await answerCheck(app, 'export-check-anyway');
  const file = await noticeFor(app, downloads, zipName(), 60_000);
  zipCount += 1;

  // Every photo, in lot order; lot 2's photo goes on from lot 1's two.
  const entries = zipEntries(file);
  assert.deepEqual(
    entries.map(([name]) => name),
    ['1-1.jpg', '1-2.jpg', '1-3.jpg', '4-1.jpg', '5-1.jpg', '6-1.jpg'],
  );
  // Each photo once: six distinct photos of the seven picked.
  const digests = new Set(PHOTOS.map(digestOf));
  assert.equal(new Set(entries.map(([, digest]) => digest)).size, 6);
  assert.ok(entries.every(([, digest]) => digests.has(digest)));
  run('unzip', ['-tqq', file]);

  await typeInto(lots[1], 'lot-number', '2');
  await markerShows(lots[0], '');
});

// Each problem: how to make it and undo it, the lot it shows on, and the
// exports whose check names it.
const PROBLEMS = [
  {
    kind: 'sharedNumber',
    lot: 2,
    also: 3,
    make: () => typeInto(lots[2], 'lot-number', '5'),
    undo: () => typeInto(lots[2], 'lot-number', '4'),
    exports: ['download-csv', 'export-zip'],
  },
  {
    kind: 'emptyNumber',
    lot: 1,
    make: () => typeInto(lots[1], 'lot-number', ''),
    undo: () => typeInto(lots[1], 'lot-number', '2'),
    exports: ['download-csv', 'export-zip'],
  },
  {
    kind: 'draftTitle',
    lot: 0,
    make: () => typeInto(lots[0], 'lot-title', 'Draft Lot'),
    undo: () => typeInto(lots[0], 'lot-title', 'Jug'),
    exports: ['download-csv', 'export-zip'],
  },
  {
    kind: 'draftTitle',
    lot: 3,
    make: () => typeInto(lots[3], 'lot-title', ''),
    undo: () => typeInto(lots[3], 'lot-title', 'Clock'),
    exports: ['download-csv', 'export-zip'],
  },
  {
    kind: 'estimatesReversed',
    lot: 1,
    make: async () => {
      await typeInto(lots[1], 'lot-est-min', '50');
      await typeInto(lots[1], 'lot-est-max', '20');
    },
    undo: () => typeInto(lots[1], 'lot-est-min', ''),
    exports: ['download-csv', 'export-zip'],
  },
  {
    kind: 'formulaStart',
    lot: 2,
    make: () => typeInto(lots[2], 'lot-title', '=1+1'),
    undo: () => typeInto(lots[2], 'lot-title', 'Vase'),
    exports: ['download-csv'],
    notFor: 'export-zip',
  },
  {
    kind: 'noPhotos',
    lot: 4,
    make: async () => {
      await showCard(lots[4]);
      const photo = `${cardCss(lots[4])} [data-testid="lot-photo"]`;
      const remove = await app.hoverUntilShown(await app.find(photo), `${photo} [data-testid="lot-photo-remove"]`);
      await remove.click();
    },
    undo: async () => {
      // The photo went back to the end of the pool: pull it in again.
      const tiles = await app.findAll('[data-testid="pool-tile"]');
      await tiles[tiles.length - 1].click();
      await showCard(lots[4]);
      await (await waitFor(() => app.find(inCard(lots[4], 'lot-pull-from-pool')), { message: 'Pull from Pool' })).click();
    },
    exports: ['export-zip'],
    notFor: 'download-csv',
  },
];

test('the check names each problem, for the exports it spoils, and the card marks it', async () => {
  for (const problem of PROBLEMS) {
    await problem.make();
    const named = [lots[problem.lot], ...(problem.also ? [lots[problem.also]] : [])];
    for (const id of named) await markerShows(id, problem.kind);
    for (const testId of problem.exports) {
      await click(app, testId);
      const check = await checkWindow(app);
      assert.deepEqual(
        check.lots.map((l) => [l.id, l.kinds]),
        named.map((id) => [id, [problem.kind]]),
        `${problem.kind} for ${testId}`,
      );
      const before = fs.readdirSync(downloads).sort();
      await answerCheck(app, 'export-check-back');
      // "Go Back" exports nothing.
      assert.equal(await app.execute(`return !!document.querySelector('[data-testid="export-progress"]');`), false);
      assert.deepEqual(fs.readdirSync(downloads).sort(), before, `${problem.kind}: nothing saved`);
    }
    if (problem.notFor) await exportsAtOnce(problem.notFor);
    await problem.undo();
    for (const id of named) await markerShows(id, '');
  }
});

test('"Go Back" brings the first lot named into view; "Export Anyway" exports', async () => {
  // Lot 6, the last card, is off the list's visible part once it is scrolled up.
  await typeInto(lots[4], 'lot-title', '=2+3');
  await markerShows(lots[4], 'formulaStart');
  await app.execute(`document.querySelector('[data-testid="lot-list"]').scrollTop = 0;`);
  const inView = () =>
    app.execute(
      `const list = document.querySelector('[data-testid="lot-list"]').getBoundingClientRect();
       const card = document.querySelector(arguments[0]).getBoundingClientRect();
       return card.top >= list.top - 1 && card.top < list.bottom - 40;`,
      cardCss(lots[4]),
    );
  assert.equal(await inView(), false, 'the last card starts out of view');

  await click(app, 'download-csv');
  const check = await checkWindow(app);
  assert.equal(
    check.lots[0].reasons[0],
    'The title "=2+3" is a formula to spreadsheet programs: they show its result, not the text',
  );
  await answerCheck(app, 'export-check-back');
  await waitFor(inView, { message: 'the first lot named to come into view' });

  await click(app, 'download-csv');
  await checkWindow(app);
  await answerCheck(app, 'export-check-anyway');
  const file = await noticeFor(app, downloads, csvName());
  csvCount += 1;
  // Written as typed unless asked otherwise.
  assert.match(fs.readFileSync(file, 'utf8'), /\r\n6,"=2\+3",/);
});

// The cells of the CSV file as Python's csv module reads them.
const csvRows = (file) =>
  python(
    `import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    print(json.dumps(list(csv.reader(f))))`,
    file,
  );

// What LibreOffice Calc shows of the file, read back from its own CSV of the
// shown values; null where it is not installed.
function shownByLibreOffice(file) {
  if (spawnSync('sh', ['-c', 'command -v soffice']).status !== 0) return null;
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-check-lo-'));
  try {
    run('soffice', [
      `-env:UserInstallation=file://${out}/profile`,
      '--headless',
      '--infilter=CSV:44,34,76,1',
      '--convert-to',
      'csv:Text - txt - csv (StarCalc):44,34,76,1',
      '--outdir',
      out,
      file,
    ]);
    return csvRows(path.join(out, path.basename(file)));
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
}

test('"Export formulas as text" writes the cells named as formulas with an apostrophe, only those', async () => {
  const hyperlink = '=HYPERLINK("http://x.example","Bowl")';
  await typeInto(lots[1], 'lot-number', '=1+1');
  await typeInto(lots[4], 'lot-description', hyperlink);
  // Texts and numbers that spreadsheets keep: no formulas.
  await typeInto(lots[0], 'lot-title', '-3 pieces');
  await typeInto(lots[2], 'lot-description', '- a list item');
  await typeInto(lots[3], 'lot-seller-code', '+44 20 7946 0000');
  await markerShows(lots[1], 'formulaStart');
  for (const id of [lots[0], lots[2], lots[3]]) await markerShows(id, '');

  await click(app, 'download-csv');
  const check = await checkWindow(app);
  assert.deepEqual(
    check.lots.map((l) => [l.id, l.kinds]),
    [
      [lots[1], ['formulaStart']],
      [lots[4], ['formulaStart', 'formulaStart']],
    ],
  );
  assert.equal(
    check.lots[0].reasons[0],
    'The lot number "=1+1" is a formula to spreadsheet programs: they show its result, not the text',
  );
  const choice = () =>
    app.execute(`
      const box = document.querySelector('[data-testid="export-check-as-text"]');
      return box && { checked: box.checked, label: box.closest('label').querySelector('.font-medium').textContent,
                       note: document.querySelector('[data-testid="export-check-as-text-note"]').textContent };`);
  assert.deepEqual(await choice(), {
    checked: false,
    label: 'Export formulas as text',
    note:
      "An apostrophe (') goes in front of the 3 cells named as formulas, so spreadsheet programs show them as " +
      'text, apostrophe included. Nothing else in the file changes, and your lots keep what you typed.',
  });
  await (await app.find('[data-testid="export-check-as-text"]')).click();
  assert.equal((await choice()).checked, true);
  await answerCheck(app, 'export-check-anyway');
  const file = await noticeFor(app, downloads, csvName());
  csvCount += 1;

  const rows = csvRows(file);
  const cell = (lot, column) => rows[1 + lots.indexOf(lot)][column];
  assert.deepEqual(
    [cell(lots[1], 0), cell(lots[4], 1), cell(lots[4], 2)],
    ["'=1+1", "'=2+3", `'${hyperlink}`],
  );
  assert.deepEqual(
    [cell(lots[0], 1), cell(lots[2], 2), cell(lots[3], 3)],
    ['-3 pieces', '- a list item', '+44 20 7946 0000'],
  );
  assert.equal(rows.flat().filter((c) => c.startsWith("'")).length, 3, JSON.stringify(rows));
  // LibreOffice runs none of them and shows every text as the file holds it.
  const shown = shownByLibreOffice(file);
  if (shown) assert.deepEqual(shown.map((row) => row.slice(0, 4)), rows.map((row) => row.slice(0, 4)));
  // The lots keep what was typed.
  assert.equal(await app.execute(`return document.querySelector(arguments[0]).value;`, inCard(lots[1], 'lot-number')), '=1+1');

  await typeInto(lots[1], 'lot-number', '2');
  await typeInto(lots[4], 'lot-description', '');
  await typeInto(lots[0], 'lot-title', 'Jug');
  await typeInto(lots[2], 'lot-description', '');
  await typeInto(lots[3], 'lot-seller-code', '');
  await markerShows(lots[1], '');
});

test('a detection that ended in an error is named before the export', async () => {
  // No detection service is set up here: the lot's detection fails.
  await showCard(lots[3]);
  const css = cardCss(lots[3]);
  const sparkle = await app.hoverUntilShown(await app.find(css), `${css} [data-testid="lot-run-detection"]`);
  await sparkle.click();
  await markerShows(lots[3], 'detectionFailed');
  await click(app, 'export-zip');
  const check = await checkWindow(app);
  const named = check.lots.find((l) => l.id === lots[3]);
  assert.ok(named?.kinds.includes('detectionFailed'), JSON.stringify(check.lots));
  assert.match(named.reasons[named.kinds.indexOf('detectionFailed')], /^Image detection failed: "/);
  await answerCheck(app, 'export-check-back');
});

test('screenshots of the window and the card markers at 1400 x 900 and 1024 x 700', async () => {
  await typeInto(lots[1], 'lot-number', '9'.repeat(300));
  await typeInto(lots[2], 'lot-number', '1');
  await markerShows(lots[1], 'longName');
  for (const [width, height] of [
    [1400, 900],
    [1024, 700],
  ]) {
    await app.resize(width, height);
    const fits = () =>
      app.execute(`
        const r = document.querySelector('[data-testid="export-check"]').getBoundingClientRect();
        return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;`);
    await click(app, 'export-zip');
    await checkWindow(app);
    assert.ok(await fits(), `the window fits a ${width} x ${height} view`);
    // Formulas are the spreadsheet's: the archive's window has no such choice.
    assert.equal(await app.execute(`return !!document.querySelector('[data-testid="export-check-as-text"]');`), false);
    await app.settledScreenshot(`export-check-${width}x${height}.png`);
    await answerCheck(app, 'export-check-back');
    await app.settledScreenshot(`export-check-cards-${width}x${height}.png`);
    // The spreadsheet's, with lot 6's formula title and its choice ticked.
    await click(app, 'download-csv');
    await checkWindow(app);
    await (await app.find('[data-testid="export-check-as-text"]')).click();
    assert.ok(await fits(), `the spreadsheet's window fits a ${width} x ${height} view`);
    await app.settledScreenshot(`export-check-formulas-${width}x${height}.png`);
    await answerCheck(app, 'export-check-back');
  }
});
