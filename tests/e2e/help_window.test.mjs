// The User Instructions window as a user meets it: opened from the header's
// question mark, every topic visited, closed by its button only (Escape and
// the backdrop leave it open), with the keyboard kept inside while it is open.

import assert from 'node:assert/strict';
import { appTests } from './lib/app_tests.mjs';
import { waitFor } from './lib/harness.mjs';
import { Keys } from './lib/webdriver.mjs';


// Each topic: its heading, and one sentence (or its start) from its text.
const TOPICS = [
  ['photography', 'Photography Tips', 'Include a close-up of a ruler or caliper reading'],
  ['pool', 'Image Pool', 'The search box above the pool filters photos by file name.'],
  ['lots', 'Cataloged Lots', 'Est. Min $ and Est. Max $ set the presale estimate range shown to bidders'],
  ['ai', 'Description and Title', 'Image detection looks at all the photos of a lot together'],
  ['sellercode', 'Seller Code', 'The Seller Code says which consignor a lot belongs to'],
  ['startlot', 'Start Lot Number', 'Start Lot Number sets what number the next lot you create will begin at.'],
  ['spreadsheet', 'Spreadsheet', 'Auction Flex accepts blank cells in these columns.'],
  ['keyboard', 'Keyboard', 'Everything on the main screen can be done with the keyboard.'],
];

const { app, test } = appTests({ name: 'help-window' });

// Closing goes through the core and back. Something that must not happen has
// no event to wait on: give it well over a round trip to the core.
const roundTrip = () =>
  app.awaitInPage('half a second', 'return new Promise((resolve) => setTimeout(() => resolve(true), 500));');
const isOpen = () => app.execute('return !!document.querySelector(\'[data-testid="help-window"]\');');
const shownTopic = () =>
  app.execute(`return {
    title: document.querySelector('[data-testid="help-section-title"]').textContent.trim(),
    current: document.querySelector('[data-testid="help-window"] [aria-current="true"]').dataset.testid,
    text: document.querySelector('[data-testid="help-text"]').innerText,
  };`);
const focusedTestId = () => app.execute('return document.activeElement?.dataset?.testid ?? null;');

// Once nothing moves: no transition or finite animation is running.
const settled = () =>
  waitFor(
    () =>
      app.execute(
        'return document.getAnimations().every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity);',
      ),
    { timeout: 5_000, message: 'the window to settle' },
  );

async function open() {
  await (await app.byTestId('help')).click();
  await waitFor(isOpen, { timeout: 5_000, message: 'the help window to open' });
}

async function expectClosed(how) {
  await waitFor(async () => !(await isOpen()), { timeout: 5_000, message: `the help window to close by ${how}` });
  await waitFor(async () => (await focusedTestId()) === 'help', {
    timeout: 2_000,
    message: `focus to come back to the help button after ${how}`,
  });
}

test('the help window shows every topic with its heading and its text, and closes', async () => {
  await open();
  const list = await app.execute(
    'return [...document.querySelectorAll(\'[data-testid^="help-topic-"]\')].map((b) => [b.dataset.testid, b.textContent.trim()]);',
  );
  assert.deepEqual(
    list,
    TOPICS.map(([id, label]) => [`help-topic-${id}`, label]),
  );
  assert.equal((await shownTopic()).title, 'Photography Tips');
  assert.deepEqual(
    await app.execute(
      'return [...document.querySelectorAll(\'[data-testid="help-window"] nav p, [data-testid="help-window"] nav h2\')].map((e) => e.textContent);',
    ),
    ['User Instructions', 'How Gavelry works'],
  );

  for (const [id, label, sentence] of TOPICS) {
    await (await app.byTestId(`help-topic-${id}`)).click();
    const shown = await waitFor(
      async () => {
        const topic = await shownTopic();
        return topic.title === label && topic;
      },
      { timeout: 5_000, message: `the "${label}" topic to show` },
    );
    assert.equal(shown.current, `help-topic-${id}`);
    assert.ok(shown.text.includes(sentence), `"${label}" does not say: ${sentence}`);
    if (id === 'spreadsheet') {
      await settled();
      await app.screenshot('help-window-1400x900.png');
      assert.equal(
        await app.execute('return document.querySelector(\'[data-testid="help-text"] code\').textContent;'),
        '12-3.jpg',
      );
    }
  }

  const close = await app.byTestId('help-close');
  assert.equal(await close.attribute('title'), 'Close');
  await close.click();
  await expectClosed('its close button');
});

test('every opening starts at Photography Tips', async () => {
  await open();
  assert.equal((await shownTopic()).title, 'Photography Tips');
  await (await app.byTestId('help-topic-ai')).click();
  await waitFor(async () => (await shownTopic()).title === 'Description and Title', { message: 'the topic to change' });
  await (await app.byTestId('help-close')).click();
  await expectClosed('its close button');
  await open();
  assert.equal((await shownTopic()).title, 'Photography Tips');
  await (await app.byTestId('help-close')).click();
  await expectClosed('its close button');
});

test('only the close button closes the window: Escape, the panel and the backdrop leave it open', async () => {
  await open();
  await (await app.find(':focus')).sendKeys(Keys.ESCAPE);
  await roundTrip();
  assert.equal(await isOpen(), true, 'Escape closed the window');
  // A click inside the panel (on its text) leaves it open.
  await (await app.byTestId('help-text')).click();
  assert.equal(await isOpen(), true, 'a click inside the panel closed the window');
  // The backdrop's corner lies outside the panel.
  await app.session.command('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, x: 5, y: 5 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await roundTrip();
  assert.equal(await isOpen(), true, 'a click on the backdrop closed the window');
  await (await app.byTestId('help-close')).click();
  await expectClosed('its close button');
});

test('the keyboard stays inside the open window and the screen behind cannot be reached', async () => {
  await open();
  const inside = () =>
    app.execute('return document.querySelector(\'[data-testid="help-window"]\').contains(document.activeElement);');
  await waitFor(inside, { timeout: 2_000, message: 'focus to be in the window at opening' });
  // Round the whole window and further, both ways.
  for (let i = 0; i < 10; i++) {
    await (await app.find(':focus')).sendKeys(Keys.TAB);
    assert.equal(await inside(), true, `Tab ${i + 1} left the window`);
  }
  for (let i = 0; i < 10; i++) {
    await (await app.find(':focus')).sendKeys(`${Keys.SHIFT}${Keys.TAB}`);
    assert.equal(await inside(), true, `Shift+Tab ${i + 1} left the window`);
  }
  // The header lies under the backdrop: what the pointer would hit there is the backdrop.
  const hit = await app.execute(`
    const r = document.querySelector('[data-testid="help"]').getBoundingClientRect();
    return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.dataset.testid ?? null;
  `);
  assert.equal(hit, 'help-backdrop');
  await (await app.byTestId('help-close')).click();
  await expectClosed('its close button');
});

const textScroll = () => app.execute('return document.querySelector(\'[data-testid="help-text"]\').scrollTop;');

// Presses a key as a user does, wherever the focus is.
const press = (key) => app.press(key);

// The text pane has the focus from the opening and after a topic is chosen,
// so Page Down, Space and the arrow keys scroll it; Tab reaches it too. Run
// at 1400 x 900 and again at the smallest window (the last test).
async function expectTextScrollsByKeyboard(size) {
  await open();
  assert.equal(await focusedTestId(), 'help-text', `${size}: the text has no focus at opening`);
  await settled();
  await app.screenshot(`help-window-text-focus-${size}.png`);
  // A long topic, chosen from the keyboard.
  await (await app.byTestId('help-topic-photography')).sendKeys(Keys.TAB); // to the next topic
  await press('\uE007'); // Enter on "Image Pool"
  await waitFor(async () => (await shownTopic()).title === 'Image Pool', { message: 'the topic to change' });
  await settled();
  await app.screenshot(`help-window-text-ring-${size}.png`);
  await (await app.byTestId('help-topic-spreadsheet')).click();
  await waitFor(async () => (await shownTopic()).title === 'Spreadsheet', { message: 'the Spreadsheet topic' });
  assert.equal(await focusedTestId(), 'help-text', `${size}: the text has no focus after choosing a topic`);
  await app.execute('document.querySelector(\'[data-testid="help-text"]\').scrollTop = 0;');
  let last = await textScroll();
  for (const [name, key] of [['Arrow Down', Keys.ARROW_DOWN], ['Page Down', Keys.PAGE_DOWN], ['Space', Keys.SPACE]]) {
    await press(key);
    const now = await waitFor(async () => {
      const top = await textScroll();
      return top > last && top;
    }, { timeout: 3_000, message: `${name} to scroll the text (${size})` });
    last = now;
  }
  await (await app.byTestId('help-close')).click();
  await expectClosed('its close button');
}

test('the text scrolls by keyboard: Page Down, Space and Arrow Down', async () => {
  await expectTextScrollsByKeyboard('1400x900');
});

// Leaves the window at its smallest size.
test('at the smallest window the panel is 896 x 560 and its two columns scroll inside it', async () => {
  await app.session.setWindowRect({ width: 1024, height: 700 });
  await waitFor(
    async () => {
      const [w, h] = await app.execute('return [innerWidth, innerHeight];');
      return w === 1024 && h === 700;
    },
    { timeout: 5_000, message: 'a 1024 x 700 view' },
  );
  await open();
  await (await app.byTestId('help-topic-spreadsheet')).click();
  const sizes = await app.execute(`
    // Layout sizes: the window may still be scaling in.
    const panel = document.querySelector('[data-testid="help-window"]');
    const text = document.querySelector('[data-testid="help-text"]');
    return { width: panel.offsetWidth, height: panel.offsetHeight, textScrolls: text.scrollHeight > text.clientHeight,
             pageScrolls: document.scrollingElement.scrollHeight > innerHeight };
  `);
  assert.deepEqual(sizes, { width: 896, height: 560, textScrolls: true, pageScrolls: false });
  await settled();
  await app.screenshot('help-window-1024x700.png');
  await (await app.byTestId('help-close')).click();
  await expectClosed('its close button');
  await expectTextScrollsByKeyboard('1024x700');
});
