// Getting a catalogued batch out of the program, as a user does: lots made
// through the real chooser and typed into the cards, then the CSV file, the
// clipboard columns and the ZIP of renamed photos, each read back by a reader
// that shares nothing with the program (Python's csv and zipfile, unzip,
// xclip). One program start serves the tests; they run in order.

import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { pathToFileURL } from 'node:url';
import {
  PYTHON,
  answerCheck,
  checkWindow,
  click as clickIn,
  inCard,
  makeLot as makeLotIn,
  noticeFor as noticeIn,
  python,
  run,
  typeOver as typeOverIn,
  utcDate,
  zipEntries,
} from './lib/export_steps.mjs';
import { appTests } from './lib/app_tests.mjs';
import { chooseAllFilesInFolder, waitFor } from './lib/harness.mjs';
import { Keys } from './lib/webdriver.mjs';


// Name order is pick order. Four small photos for lots 1 and 2, and six
// large ones for lot 3, which give the optimized export something to scale.
const SMALL = ['a-jug-front.jpg', 'b-jug-back.jpg', 'c-lamp.jpg', 'd-lamp-base.JPG'];
const LARGE = ['e-clock-1.jpg', 'f-clock-2.jpg', 'g-clock-3.jpg', 'h-clock-4.jpg', 'i-clock-5.jpg', 'j-clock-6.jpg'];

let photoDir;
let downloads;
let shownFile; // where the fake file manager notes what it is asked to show
const others = []; // processes the tests start (the fake file manager)

function makePhotos(dir) {
  SMALL.forEach((name, i) => {
    const noise = path.join(dir, `noise-${i}.v`);
    run('vips', ['gaussnoise', noise, '640', '480', '--mean', '128', '--sigma', '40']);
    run('vips', ['linear', noise, path.join(dir, name), '0.7 0.6 0.5', `${30 * i} 20 10`, '--uchar']);
    fs.rmSync(noise);
  });
  // One large photo; the others are copies under their own names (the
  // intake tells photos apart by name and size).
  const noise = path.join(dir, 'noise-large.v');
  run('vips', ['gaussnoise', noise, '6000', '4000', '--mean', '128', '--sigma', '30']);
  run('vips', ['linear', noise, path.join(dir, LARGE[0]), '0.8 0.7 0.6', '10 20 30', '--uchar']);
  fs.rmSync(noise);
  for (const name of LARGE.slice(1)) fs.copyFileSync(path.join(dir, LARGE[0]), path.join(dir, name));
}

const byTestId = (id) => app.byTestId(id);
const click = (testId) => clickIn(app, testId);
const typeOver = (css, text) => typeOverIn(app, css, text);
const makeLot = (first, last) => makeLotIn(app, first, last);
const noticeFor = (fileName, timeout) => noticeIn(app, downloads, fileName, timeout);

// Lots 2 and 3 keep the title "Draft Lot": every export first shows the
// check, naming them, and goes ahead with "Export Anyway".
async function exportAnyway(testId) {
  await click(testId);
  const check = await checkWindow(app);
  assert.deepEqual(
    check.lots.map((l) => [l.id, l.kinds]),
    [
      [lots[1], ['draftTitle']],
      [lots[2], ['draftTitle']],
    ],
  );
  await answerCheck(app, 'export-check-anyway');
}

// The lots as the core last sent them (the page wraps receive() to keep them).
const coreLots = () =>
  app.execute(`
    const byId = new Map();
    for (const m of window.__received) for (const lot of (m.lots && m.lots.changed) || []) byId.set(lot.id, lot);
    return [...byId.values()];`);

function clipboard() {
  return run('xclip', ['-o', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: app.display } });
}

const copied = (testId) =>
  app.execute(`return document.querySelector('[data-testid="${testId}"]').dataset.copied === 'true';`);

let lots; // ids of lots 1..3

before(() => {
  photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-export-photos-'));
  makePhotos(photoDir);
}, { timeout: 120_000 });

// The files' numbers ("name (1).csv") count the exports before.
const { app, test } = appTests({
  name: 'export',
  sessionBus: true,
  beforeProgram: async (starting) => (shownFile = await startFileManager(starting)),
  chained: true,
  setup,
});

async function setup() {
  downloads = path.join(app.dirs.home, 'Downloads');
  await app.recordCoreMessages();

  const upload = await app.byTestId('bulk-upload');
  await Promise.all([upload.click(), chooseAllFilesInFolder(app.display, 'Choose Images', photoDir)]);
  const all = SMALL.length + LARGE.length;
  await waitFor(
    async () =>
      (await app.execute(`return document.querySelector('[data-testid="pool-count"]').textContent.trim();`)) ===
      String(all),
    { timeout: 60_000, message: `${all} photos in the pool` },
  );
  lots = [await makeLot(0, 1), await makeLot(0, 1), await makeLot(0, LARGE.length - 1)];

  await app.typeOver(inCard(lots[0], 'lot-number'), 'A,1');
  await app.typeOver(inCard(lots[0], 'lot-title'), 'Jug "blue"');
  await app.typeOver(inCard(lots[0], 'lot-description'), `Line one${Keys.ENTER}Line two`);
  await (await app.find(inCard(lots[0], 'lot-est-min'))).sendKeys('12.5');
  await app.typeOver(inCard(lots[1], 'lot-number'), '2024/12');
  await app.typeOver(inCard(lots[1], 'lot-seller-code'), 'XY');
  await (await app.find(inCard(lots[1], 'lot-est-max'))).sendKeys('0');
  // The toggle from the keyboard, as the card shows it turned: a pointer
  // click here was lost now and then on a busy machine (the toggle did not
  // turn, with every typed field in place).
  const shipping = await app.find(inCard(lots[1], 'lot-shipping'));
  await app.execute('arguments[0].focus();', shipping);
  await shipping.sendKeys(Keys.ENTER);
  await waitFor(() => app.execute('return arguments[0].getAttribute("aria-pressed") === "false";', shipping), {
    message: 'lot 2 to show no shipping',
  });
  await waitFor(
    async () => {
      const lotsHeld = await coreLots();
      const first = lotsHeld.find((l) => l.id === lots[0]);
      const second = lotsHeld.find((l) => l.id === lots[1]);
      const held =
        first?.description === 'Line one\nLine two' &&
        first.presaleEstimateMin === 12.5 &&
        second?.presaleEstimateMax === 0 &&
        second.shippingAvailable === false &&
        second.sellerCode === 'XY';
      // What the core holds instead, for the message of a timeout.
      if (!held) throw new Error(JSON.stringify({ first, second }));
      return true;
    },
    { message: 'the core to hold the typed lots' },
  );
}

after(async () => {
  for (const child of others) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
});

const HEADER = [
  'Lot Number',
  'Title',
  'Description',
  'Seller Code',
  'Hibid Shipping Availability',
  'Presale Estimate Min Each',
  'Presale Estimate Max Each',
];
const ROWS = [
  ['A,1', 'Jug "blue"', 'Line one\nLine two', '', 'Yes', '12.5', ''],
  ['2024/12', 'Draft Lot', 'Pending image detection...', 'XY', 'No', '', '0'],
  ['3', 'Draft Lot', 'Pending image detection...', '', 'Yes', '', ''],
];

test('"Download Spreadsheet" saves a CSV that Python reads back as exactly the lots', async () => {
  await exportAnyway('download-csv');
  const name = `gavelry_export_${utcDate()}.csv`;
  const file = await noticeFor(name);
  assert.equal(
    await app.execute(`return document.querySelector('[data-testid="download-folder"]').textContent;`),
    downloads,
  );
  const rows = python(
    `import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    print(json.dumps(list(csv.reader(f))))`,
    file,
  );
  assert.deepEqual(rows, [HEADER, ...ROWS]);
  const bytes = fs.readFileSync(file);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'byte-order mark');
  const text = bytes.subarray(3).toString('utf8');
  assert.equal(text.split('\r\n').length, 4, 'header and three lines, CR LF between them');
  assert.ok(!text.endsWith('\n'), 'no line break after the last line');
  assert.ok(text.includes('"Line one\nLine two"'), 'the typed line break kept inside its cell');

  // The panel's button saves the same again, beside it, never over it.
  await exportAnyway('download-csv-small');
  const second = await noticeFor(`gavelry_export_${utcDate()} (1).csv`);
  assert.deepEqual(fs.readFileSync(second), bytes);
});

test('the copy buttons put their columns on the clipboard and show their mark', { chained: false }, async () => {
  await click('copy-all');
  await waitFor(() => copied('copy-all'), { message: 'the check mark on Copy for Spreadsheet' });
  const tsv = (row) =>
    row.map((cell, i) => (i === 0 || i === 4 || i > 4 ? cell : `"${cell.replaceAll('"', '""')}"`)).join('\t');
  assert.equal(clipboard(), ROWS.map(tsv).join('\n'));

  await click('copy-titles');
  await waitFor(() => copied('copy-titles'), { message: 'the check mark on Title' });
  assert.equal(clipboard(), '"Jug ""blue"""\n"Draft Lot"\n"Draft Lot"');
  // Each mark goes 2000 ms after its own copy.
  await waitFor(async () => !(await copied('copy-titles')) && !(await copied('copy-all')), {
    timeout: 5_000,
    message: 'the check marks to go',
  });
});

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const digestOf = (name) => sha256(fs.readFileSync(path.join(photoDir, name)));

test('"Export Images (.zip)" saves every photo named by lot, in order, byte for byte', async () => {
  await exportAnyway('export-zip');
  const file = await noticeFor(`renamed_lot_images_${utcDate()}.zip`, 60_000);
  const expected = [
    ['A,1-1.jpg', digestOf(SMALL[0])],
    ['A,1-2.jpg', digestOf(SMALL[1])],
    ['2024/', sha256('')],
    ['2024/12-1.jpg', digestOf(SMALL[2])],
    ['2024/12-2.JPG', digestOf(SMALL[3])],
    ...LARGE.map((name, i) => [`3-${i + 1}.jpg`, digestOf(name)]),
  ];
  const entries = zipEntries(file);
  assert.deepEqual(
    entries.map(([name, digest]) => [name, digest]),
    expected,
  );
  assert.ok(entries.every(([, , stored]) => stored), 'every entry stored uncompressed');
  run('unzip', ['-tqq', file]);
  assert.equal(await app.execute(`return !!document.querySelector('[data-testid="export-error"]');`), false);
});

test('with "Optimize ZIP" on, the progress window covers the screen while large photos are scaled', { timeout: 180_000 }, async () => {
  await click('optimize-export');
  await waitFor(() => app.execute(`return document.querySelector('[data-testid="optimize-export"]').checked;`), {
    message: 'the box to be ticked',
  });
  await exportAnyway('export-zip');
  await waitFor(() => app.execute(`return !!document.querySelector('[data-testid="export-progress"]');`), {
    timeout: 10_000,
    interval: 20,
    message: 'the progress window',
  });
  const shown = await app.execute(`
    const w = document.querySelector('[data-testid="export-progress"]');
    const r = w.getBoundingClientRect();
    return {
      text: w.textContent,
      covers: r.left === 0 && r.top === 0 && r.width === innerWidth && r.height === innerHeight,
      button: document.querySelector('[data-testid="export-zip"]').textContent,
    };`);
  await app.screenshot('export-progress.png');
  assert.ok(shown.covers, 'the window covers the whole screen');
  assert.match(shown.text, /Exporting Auction Catalog/);
  assert.match(shown.text, /Phase (1 of 2: Preparing & Optimizing|2 of 2: Packaging Archive)/);
  assert.match(shown.text, /Please keep Gavelry open until it finishes\./);
  assert.equal(shown.button, 'Exporting...');

  const file = await noticeFor(`renamed_lot_images_${utcDate()} (1).zip`, 120_000);
  assert.equal(await app.execute(`return !!document.querySelector('[data-testid="export-progress"]');`), false);
  const entries = zipEntries(file);
  assert.deepEqual(
    entries.map(([name]) => name),
    ['A,1-1.jpg', 'A,1-2.jpg', '2024/', '2024/12-1.jpg', '2024/12-2.JPG', ...LARGE.map((_, i) => `3-${i + 1}.jpg`)],
  );
  // Photos that fit are stored as they are; the large ones at 1920 x 1280.
  assert.equal(entries[0][1], digestOf(SMALL[0]));
  assert.equal(entries[4][1], digestOf(SMALL[3]));
  for (const [name, , , size] of entries.slice(5)) assert.deepEqual(size, [1920, 1280], name);
  run('unzip', ['-tqq', file]);
});

// A file manager on the program's session bus that notes what it is asked
// to show, in the file whose path it returns. On the bus before the program
// starts, as on a desktop.
async function startFileManager(starting) {
  const shown = path.join(starting.dirs.root, 'shown.txt');
  const manager = spawn(
    PYTHON,
    [
      '-c',
      `import sys
from gi.repository import Gio, GLib
XML = '''<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>'''
def call(conn, sender, path, iface, method, params, invocation):
    with open(sys.argv[1], 'a') as f:
        f.write('\\n'.join(params.unpack()[0]) + '\\n')
    invocation.return_value(None)
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
bus.register_object('/org/freedesktop/FileManager1', Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call)
Gio.bus_own_name_on_connection(bus, 'org.freedesktop.FileManager1', 0, lambda *a: open(sys.argv[1] + '.ready', 'w'), None)
GLib.MainLoop().run()`,
      shown,
    ],
    { detached: true, stdio: 'ignore', env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: starting.env.DBUS_SESSION_BUS_ADDRESS } },
  );
  others.push(manager);
  await waitFor(() => fs.existsSync(`${shown}.ready`), { message: 'the file manager on the bus' });
  return shown;
}

test('"Show in Folder" asks the file manager to show the saved file', async () => {
  const shown = shownFile;
  await exportAnyway('download-csv');
  const file = await noticeFor(`gavelry_export_${utcDate()} (2).csv`);
  await click('show-in-folder');
  await waitFor(() => fs.existsSync(shown) && fs.readFileSync(shown, 'utf8').trim(), {
    message: 'the file manager to be asked',
  });
  assert.equal(fs.readFileSync(shown, 'utf8').trim(), pathToFileURL(file).href);

  await click('dismiss-download-notice');
  await waitFor(async () => !(await app.execute(`return !!document.querySelector('[data-testid="download-notice"]');`)), {
    message: 'the notice to go',
  });
});
