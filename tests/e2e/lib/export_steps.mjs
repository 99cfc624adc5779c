// Steps shared by the export tests: making lots through the pool, typing into
// cards, waiting for a download's notice, and reading files back with Python.

import fs from 'node:fs';
import path from 'node:path';
import { runSync, waitFor } from './harness.mjs';

const CTRL = '\uE009';
// Debian's own Python: it has csv, zipfile and GLib's bindings.
export const PYTHON = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

export function run(command, args, options = {}) {
  const result = runSync(command, args, { encoding: 'utf8', timeout: 60_000, ...options });
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} failed (${result.status}): ${result.stderr}`);
  }
  return result.stdout;
}

export function python(script, ...args) {
  return JSON.parse(run(PYTHON, ['-c', script, ...args]));
}

// Today's date in UTC, as the file names carry it.
export const utcDate = () => new Date().toISOString().slice(0, 10);

// Clicks a control as a user would after scrolling it into view (the
// panel's button row scrolls sideways; the header stays on top).
export async function click(app, testId) {
  const element = await app.find(`[data-testid="${testId}"]`);
  await app.execute('arguments[0].scrollIntoView({ block: "center", inline: "center" });', element);
  await element.click();
}

export const inCard = (lotId, testId) =>
  `[data-testid="lot-card"][data-id=${JSON.stringify(lotId)}] [data-testid="${testId}"]`;

export async function typeOver(app, css, text) {
  const field = await app.find(css);
  await field.sendKeys(`${CTRL}a`);
  await field.sendKeys(text);
}

export const lotIds = (app) =>
  app.execute(`return [...document.querySelectorAll('[data-testid="lot-card"]')].map((c) => c.dataset.id);`);

// Makes a lot from the pool tiles at `first` and `last` (positions in the
// pool as it shows now); returns its id.
export async function makeLot(app, first, last) {
  const before = (await lotIds(app)).length;
  const tiles = await app.findAll('[data-testid="pool-tile"]');
  await tiles[first].click();
  await tiles[last].click();
  await waitFor(async () => (await lotIds(app)).length === before + 1, { message: `lot ${before + 1}` });
  return (await lotIds(app))[before];
}

// The download notice, once it names `fileName`; returns the file's path.
export async function noticeFor(app, folder, fileName, timeout = 30_000) {
  await waitFor(
    () =>
      app.execute(
        `return document.querySelector('[data-testid="download-file-name"]')?.textContent === arguments[0];`,
        fileName,
      ),
    { timeout, message: `the download notice for ${fileName}` },
  );
  return path.join(folder, fileName);
}

// Every entry of a ZIP in directory order, as Python's zipfile reads it:
// name, SHA-256 of its bytes, stored uncompressed, and for a JPEG its width
// and height.
export function zipEntries(file) {
  return python(
    `import hashlib, json, struct, sys, zipfile
def size(data):
    at = 2
    while at + 9 < len(data):
        marker, length = data[at + 1], struct.unpack('>H', data[at + 2:at + 4])[0]
        if 0xC0 <= marker <= 0xC3:
            height, width = struct.unpack('>HH', data[at + 5:at + 9])
            return [width, height]
        at += 2 + length
    return None
with zipfile.ZipFile(sys.argv[1]) as z:
    out = []
    for i in z.infolist():
        data = z.read(i)
        out.append([i.filename, hashlib.sha256(data).hexdigest(), i.compress_type == zipfile.ZIP_STORED,
                    size(data)])
    print(json.dumps(out))`,
    file,
  );
}

// What the "Check Before Export" window shows, once it is up: the export it
// is for, and each lot named with the kinds of its problems.
export async function checkWindow(app) {
  await waitFor(() => app.execute(`return !!document.querySelector('[data-testid="export-check"]');`), {
    message: 'the "Check Before Export" window',
  });
  return app.execute(`
    const w = document.querySelector('[data-testid="export-check"]');
    return {
      kind: w.dataset.kind,
      title: w.querySelector('h2').textContent,
      lots: [...w.querySelectorAll('[data-testid="export-check-lot"]')].map((l) => ({
        id: l.dataset.id,
        label: l.querySelector('p').textContent,
        kinds: [...l.querySelectorAll('[data-testid="export-check-problem"]')].map((p) => p.dataset.kind),
        reasons: [...l.querySelectorAll('[data-testid="export-check-problem"]')].map((p) => p.textContent),
      })),
    };`);
}

// Answers the check ("export-check-anyway" or "export-check-back") and waits
// for the window to go.
export async function answerCheck(app, testId) {
  await (await app.find(`[data-testid="${testId}"]`)).click();
  await waitFor(async () => !(await app.execute(`return !!document.querySelector('[data-testid="export-check"]');`)), {
    message: 'the check window to close',
  });
}
