// The main screen as a user first meets it: window, layout, header actions
// and one round trip through the core. One program start serves every test.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { appTests } from './lib/app_tests.mjs';
import { findWindow, waitFor } from './lib/harness.mjs';

const { app, test } = appTests({ name: 'main-screen' });

const innerSize = () => app.execute('return [window.innerWidth, window.innerHeight];');

test('the window is titled Gavelry', async () => {
  assert.equal(await app.session.title(), 'Gavelry');
  assert.equal(await app.execute('return document.title;'), 'Gavelry');
  // The native title bar shows the GTK window's own title, not the page's.
  await findWindow(app.display, 'Gavelry', { timeout: 5_000 });
});

test('the window opens with a 1400 x 900 view', async () => {
  assert.deepEqual(await innerSize(), [1400, 900]);
});

test('the empty main screen shows both panels and every header action', async () => {
  // The lots' empty state fades in, so its text counts once it is shown.
  const texts = ['Image Pool', 'Cataloged Lots', 'No images uploaded yet', 'Ready to catalog?'];
  const body = await waitFor(
    async () => {
      const text = await (await app.find('body')).text();
      return texts.every((words) => text.includes(words)) && text;
    },
    { timeout: 5000, message: 'both panels and their empty states' },
  ).catch(async () => (await app.find('body')).text());
  for (const words of texts) {
    assert.ok(body.includes(words), `"${words}" is not on screen`);
  }

  // Element text is the rendered text, so CSS upper-casing shows through. A
  // button whose label gave way to keep the header on one row keeps its full
  // name for assistive technology and its tooltip.
  const actions = {
    'start-new-batch': 'Start New Batch',
    'bulk-upload': 'Bulk Upload Images',
    'export-zip': 'Export Images (.zip)',
    'copy-all': 'Copy for Spreadsheet',
    'download-csv': 'Download Spreadsheet',
  };
  for (const [id, label] of Object.entries(actions)) {
    const button = await app.byTestId(id);
    assert.ok(await button.displayed(), `${id} is not displayed`);
    const name = (await button.attribute('aria-label')) ?? (await button.text()).trim();
    assert.equal(name.toLowerCase(), label.toLowerCase(), id);
  }

  const optimize = await app.byTestId('optimize-export');
  assert.equal(await optimize.property('type'), 'checkbox');
  const optimizeLabel = await app.find('label:has([data-testid="optimize-export"])');
  assert.equal((await optimizeLabel.text()).trim(), 'Optimize ZIP for Web/HiBid');

  const help = await app.byTestId('help');
  assert.ok(await help.displayed(), 'the help button is not displayed');
  assert.equal(await help.attribute('title'), 'Open the User Instructions');

  assert.equal((await (await app.byTestId('pool-count')).text()).trim(), '0');
  assert.equal((await (await app.byTestId('lots-count')).text()).trim(), '0');
});

test('export actions are disabled while there are no lots', async () => {
  for (const id of ['export-zip', 'copy-all', 'download-csv']) {
    assert.equal(await (await app.byTestId(id)).property('disabled'), true, `${id} is enabled`);
  }
  // Guards against a header that disables everything.
  assert.equal(await (await app.byTestId('bulk-upload')).property('disabled'), false);
});

test('a screenshot of the empty main screen is saved', async () => {
  const file = await app.screenshot('main-screen-empty.png');
  const png = fs.readFileSync(file);
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  // IHDR holds width and height right after the 16-byte header.
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1400, 900]);
});

test('search text reaches the core and comes back without losing keystrokes', async () => {
  await app.recordCoreMessages();
  const search = await app.byTestId('search');
  await search.sendKeys('vase');

  const echoed = await waitFor(
    () =>
      app.execute(
        'return window.__received.find((m) => m.searchText === "vase" && Array.isArray(m.filteredPool)) || null;',
      ),
    { timeout: 10_000, message: 'the core to echo searchText "vase" with a filteredPool' },
  );
  assert.deepEqual(echoed.filteredPool, []);
  assert.equal(await search.property('value'), 'vase');
  assert.equal((await (await app.byTestId('pool-count')).text()).trim(), '0');
});

// Runs last: it leaves the window at its minimum size.
test('the window cannot be made smaller than 1024 x 700', async () => {
  await app.session.setWindowRect({ width: 800, height: 600 });
  const [width, height] = await waitFor(
    async () => {
      const size = await innerSize();
      return size[0] !== 1400 || size[1] !== 900 ? size : null;
    },
    { timeout: 5_000, message: 'the window to shrink' },
  );
  assert.ok(width >= 1024 && height >= 700, `view shrank to ${width} x ${height}`);
});
