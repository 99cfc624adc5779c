// Image detection set up through its window, in the real program: a card
// whose detection is not set up opens "Image Detection Settings", which is
// pointed at a fake OpenAI-compatible model server on 127.0.0.1; "Test
// Connection" says in words what each kind of server did; after "Save" the
// program sends the lots to the model server itself; the settings survive a
// restart, and the API key is in the keyring (GNOME Keyring on a private
// bus, read back with secret-tool) and in no file of the program's folders,
// until "Remove it" takes it out. Without a keyring, the window says so and
// keeps the key for this session once the user agrees. With a locked
// keyring whose unlock prompt nobody answers, "Save" says what it waits for,
// and the user may cancel, keep the key for this session only, or unlock it.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe } from 'node:test';
import { fileURLToPath } from 'node:url';
import { appTests } from './lib/app_tests.mjs';
import { startFakeBackend } from './lib/fake_openai_backend.mjs';
import { chooseAllFilesInFolder, findWindow, runSync, waitFor, within } from './lib/harness.mjs';
import { listenOnLoopback } from './lib/waits.mjs';
import { makeBlackPhotos } from './lib/photos.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const INSTRUCTIONS = fs.readFileSync(path.join(here, '../../data/detect-instructions.txt'), 'utf8');
const MODEL = 'fake-vision-2';
const API_KEY = 'sk-e2e-keyring-0123456789abcdef';
// Shortens every wait: a connection test gives up after 2.5 x 2 = 5 s.
const TIMEOUT_SECONDS = 2;
const FILES = ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg'];

const lotJson = (title, description) => JSON.stringify({ title, description });

// A port where nothing listens.
function closedPort() {
  return within(
    10_000,
    'a free port',
    new Promise((resolve) => {
      const server = net.createServer();
      server.listen(0, '127.0.0.1', () => {
        const { port } = server.address();
        server.close(() => resolve(port));
      });
    }),
  );
}

// An https server on 127.0.0.1 whose certificate nobody trusts.
async function untrustedServer(folder) {
  const key = path.join(folder, 'key.pem');
  const cert = path.join(folder, 'cert.pem');
  const made = runSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-subj', '/CN=127.0.0.1', '-days', '1'], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) =>
    res.end('{}'));
  const { port, close } = await listenOnLoopback(server, 'the untrusted https server');
  return { url: `https://127.0.0.1:${port}/v1`, close };
}

// "Test Connection" in the window opened afresh sends the key kept for this
// session.
async function testSendsTheKey(app, backend) {
  await (await app.find('[data-testid="detection-settings"]')).click();
  backend.policy = () => ({ content: lotJson('A dot', 'One pixel.') });
  await (await app.find('[data-testid="detection-test"]')).click();
  const result = await waitFor(
    () => app.execute(`const r = document.querySelector('[data-testid="detection-test-result"]');
      return r && r.dataset.connected !== '' ? r.textContent.trim() : null;`),
    { timeout: 20_000, message: 'the connection test' },
  );
  assert.match(result, /^Connected: /);
  assert.equal(backend.requests.at(-1).headers.authorization, `Bearer ${API_KEY}`);
}

// Every file under `folder` that holds `text`.
function filesHolding(folder, text) {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.isFile() && fs.readFileSync(file).includes(text)) found.push(file);
    }
  };
  if (fs.existsSync(folder)) walk(folder);
  return found;
}

describe('image detection settings', () => {
  let backend;
  let photoDir;
  let untrusted;
  // The tests follow one setting-up, from the first card's failure on.
  const { app, test } = appTests({
    name: 'detection-settings',
    keyring: true,
    env: { GAVELRY_DETECTION_TIMEOUT_SECONDS: String(TIMEOUT_SECONDS) },
    chained: true,
  });

  const cards = () =>
    app.execute(`return [...document.querySelectorAll('[data-testid="lot-card"]')].map((c) => ({
      status: c.dataset.status,
      title: c.querySelector('[data-testid="lot-title"]')?.value ?? null,
      description: c.querySelector('[data-testid="lot-description"]')?.value ?? null,
      failure: c.querySelector('[data-testid="lot-detection-error"]')?.textContent ?? null,
      setUp: !!c.querySelector('[data-testid="lot-detection-setup"]'),
    }));`);
  const windowShown = () => app.execute('return !!document.querySelector(\'[data-testid="detection-settings-window"]\');');
  const testResult = () =>
    app.execute(`const r = document.querySelector('[data-testid="detection-test-result"]');
      return r && r.dataset.connected !== '' ? r.textContent.trim() : null;`);
  const setField = async (testId, value) => {
    const field = await app.find(`[data-testid="${testId}"]`);
    await field.clear();
    if (value) await field.sendKeys(value);
  };
  // Each outcome below differs from the one before, so a new one is told
  // from the last still shown.
  const testConnection = async () => {
    const last = await testResult();
    await (await app.find('[data-testid="detection-test"]')).click();
    return waitFor(async () => {
      const now = await testResult();
      return now !== last && now;
    }, { timeout: 20_000, message: 'the connection test to end' });
  };

  before(async () => {
    photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-settings-photos-'));
    makeBlackPhotos(photoDir, FILES);
    untrusted = await untrustedServer(photoDir);
    backend = await startFakeBackend({ model: MODEL, instructions: INSTRUCTIONS, apiKey: API_KEY });
  }, { timeout: 60_000 });

  after(async () => {
    await backend?.close();
    await untrusted?.close();
    if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
  });

  test('a card whose detection is not set up opens the settings', { timeout: 150_000 }, async () => {
    const upload = await app.find('[data-testid="bulk-upload"]');
    await Promise.all([upload.click(), chooseAllFilesInFolder(app.display, 'Choose Images', photoDir)]);
    await waitFor(
      () => app.execute(`return document.querySelectorAll('[data-testid="pool-tile"]').length === ${FILES.length};`),
      { timeout: 90_000, message: 'the photos in the pool' },
    );
    for (let lot = 1; lot <= 2; lot++) {
      const tiles = await app.findAll('[data-testid="pool-tile"]');
      await tiles[0].click();
      await tiles[1].click();
      await waitFor(async () => (await cards()).length === lot, { message: `lot ${lot}` });
    }
    await (await app.find('[data-testid="run-all"]')).click();
    const failed = await waitFor(
      async () => {
        const now = await cards();
        return now.every((c) => c.status === 'error') && now;
      },
      { timeout: 20_000, message: 'every lot failed' },
    );
    for (const card of failed) {
      assert.equal(card.failure, 'Image detection is not set up.');
      assert.equal(card.setUp, true);
    }
    assert.equal(
      await app.execute('return document.querySelector(\'[data-testid="lot-detection-setup"]\').textContent.trim();'),
      'Set Up Image Detection',
    );
    for (const [width, height] of [[1024, 700], [1400, 900]]) {
      await app.resize(width, height);
      await app.settledScreenshot(`detection-not-set-up-${width}x${height}.png`);
    }
    await (await app.find('[data-testid="lot-detection-setup"]')).click();
    await waitFor(windowShown, { message: 'the settings window' });
    assert.equal(
      await app.execute('return document.querySelector(\'[data-testid="detection-settings-window"] h2\').textContent;'),
      'Image Detection Settings',
    );
  });

  test('"Test Connection" says in words what each server did', async () => {
    await (await app.find('[data-testid="detection-mode-modelServer"]')).click();
    await setField('detection-model-server-url', backend.url);
    await setField('detection-model', MODEL);
    await setField('detection-api-key', API_KEY);
    for (const [width, height] of [[1400, 900], [1024, 700]]) {
      await app.resize(width, height);
      await app.settledScreenshot(`detection-settings-${width}x${height}.png`);
    }
    await app.resize(1400, 900);

    backend.policy = () => ({ content: lotJson('A dot', 'One pixel.') });
    assert.match(await testConnection(), new RegExp(`^Connected: ${MODEL} answered in \\d+\\.\\d s$`));
    const sent = backend.requests.at(-1);
    assert.equal(sent.images.length, 1);
    assert.ok(sent.images[0].startsWith('data:image/png;base64,'));
    assert.deepEqual(backend.problems, []);

    backend.policy = () => ({ status: 401, body: { error: { message: 'Incorrect API key' } } });
    assert.equal(await testConnection(), 'The server refused the key (401)');

    backend.policy = () => 'hang';
    assert.equal(await testConnection(), `No answer in ${2.5 * TIMEOUT_SECONDS} s`);

    const port = await closedPort();
    await setField('detection-model-server-url', `http://127.0.0.1:${port}/v1`);
    assert.equal(await testConnection(), `No server answers at 127.0.0.1:${port}`);

    await setField('detection-model-server-url', untrusted.url);
    assert.equal(await testConnection(), 'The certificate of 127.0.0.1 is not trusted');

    await setField('detection-model-server-url', 'http://192.0.2.1:11434/v1');
    await (await app.find('[data-testid="detection-test"]')).click();
    const refused = await waitFor(
      () => app.execute('return document.querySelector(\'[data-testid="detection-error-modelServerUrl"]\')?.textContent ?? null;'),
      { message: 'the address refused' },
    );
    assert.match(refused, /^Plain http:\/\/ is refused for the model server at 192\.0\.2\.1/);
  });

  test('"Save" applies at once: "Run Image Detection on All Drafts" fills the cards', async () => {
    await setField('detection-model-server-url', backend.url);
    backend.policy = (request) => ({
      content: `Here:\n${lotJson(`Lot of ${request.images.length} photos`, `Photos: ${request.images.length}.`)}`,
    });
    const before = backend.requests.length;
    await (await app.find('[data-testid="detection-save"]')).click();
    await waitFor(async () => !(await windowShown()), { message: 'the window to close' });
    await (await app.find('[data-testid="run-all"]')).click();
    const done = await waitFor(
      async () => {
        const now = await cards();
        return now.every((c) => c.status === 'done') && now;
      },
      { timeout: 30_000, message: 'every lot done' },
    );
    assert.deepEqual(
      done.map(({ title, description }) => ({ title, description })),
      [1, 2].map(() => ({ title: 'Lot of 2 photos', description: 'Photos: 2.' })),
    );
    const lots = backend.requests.slice(before);
    assert.equal(lots.length, 2);
    for (const request of lots) {
      assert.equal(request.headers.authorization, `Bearer ${API_KEY}`);
      assert.equal(request.body.model, MODEL);
      assert.equal(request.images.length, 2);
      assert.ok(request.images.every((url) => url.startsWith('data:image/jpeg;base64,')));
    }
    assert.deepEqual(backend.problems, []);
    await app.settledScreenshot('detection-settings-filled.png');
  });

  test('the key is in the keyring and in no file; a restart keeps the settings', async () => {
    const lookup = runSync('secret-tool', ['lookup', 'kind', 'model-server-api-key'], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: app.env.DBUS_SESSION_BUS_ADDRESS },
      encoding: 'utf8',
    });
    assert.equal(lookup.status, 0, lookup.stderr);
    assert.equal(lookup.stdout, API_KEY);
    const settingsFile = path.join(app.dirs.config, 'gavelry', 'detection.json');
    const settings = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
    assert.equal(settings.mode, 'modelServer');
    assert.equal(settings.model, MODEL);

    await app.restart();
    for (const folder of [app.dirs.config, app.dirs.data, app.dirs.state]) {
      assert.deepEqual(filesHolding(folder, API_KEY), [], folder);
    }
    await (await app.find('[data-testid="detection-settings"]')).click();
    await waitFor(windowShown, { message: 'the settings window' });
    const shown = await app.execute(`return {
      mode: document.querySelector('[data-testid="detection-mode-modelServer"]').checked,
      url: document.querySelector('[data-testid="detection-model-server-url"]').value,
      model: document.querySelector('[data-testid="detection-model"]').value,
      key: document.querySelector('[data-testid="detection-api-key"]').value,
      window: document.querySelector('[data-testid="detection-settings-window"]').textContent,
    };`);
    assert.deepEqual({ ...shown, window: undefined }, { mode: true, url: backend.url, model: MODEL, key: '', window: undefined });
    assert.match(shown.window, /A key is stored in the keyring/);
    backend.policy = () => ({ content: lotJson('A dot', 'One pixel.') });
    assert.match(await testConnection(), /^Connected: /);
    assert.equal(backend.requests.at(-1).headers.authorization, `Bearer ${API_KEY}`);

    // "Remove it" takes the key out of the keyring at once.
    await (await app.find('[data-testid="detection-forget-apiKey"]')).click();
    await waitFor(
      () => app.execute('return !document.querySelector(\'[data-testid="detection-forget-apiKey"]\');'),
      { message: 'the key to be removed' },
    );
    const gone = runSync('secret-tool', ['lookup', 'kind', 'model-server-api-key'], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: app.env.DBUS_SESSION_BUS_ADDRESS },
      encoding: 'utf8',
    });
    assert.equal(gone.stdout, '');
    await (await app.find('[data-testid="detection-cancel"]')).click();
    await waitFor(async () => !(await windowShown()), { message: 'the window to close' });
  });
});

describe('image detection settings without a keyring', () => {
  let backend;
  // No session bus, so no keyring answers.
  const { app, test } = appTests({ name: 'detection-settings-no-keyring' });

  before(async () => {
    backend = await startFakeBackend({ model: MODEL, instructions: INSTRUCTIONS, apiKey: API_KEY });
  }, { timeout: 30_000 });

  after(async () => {
    await backend?.close();
  });

  test('the window says so and keeps the key for this session only once the user agrees', async () => {
    await (await app.find('[data-testid="detection-settings"]')).click();
    await (await app.find('[data-testid="detection-mode-modelServer"]')).click();
    await (await app.find('[data-testid="detection-model-server-url"]')).sendKeys(backend.url);
    await (await app.find('[data-testid="detection-model"]')).sendKeys(MODEL);
    await (await app.find('[data-testid="detection-api-key"]')).sendKeys(API_KEY);
    await (await app.find('[data-testid="detection-save"]')).click();
    const question = await waitFor(
      () => app.execute('return document.querySelector(\'[data-testid="detection-session-question"]\')?.textContent ?? null;'),
      { message: 'the question' },
    );
    assert.match(question, /^No keyring \(Secret Service\) answers on this computer/);
    await app.settledScreenshot('detection-settings-no-keyring.png');
    await (await app.find('[data-testid="detection-session-only"]')).click();
    await waitFor(
      () => app.execute('return !document.querySelector(\'[data-testid="detection-settings-window"]\');'),
      { message: 'the window to close' },
    );
    // The key works for this session, and is in no file.
    await testSendsTheKey(app, backend);
    for (const folder of [app.dirs.config, app.dirs.data, app.dirs.state]) {
      assert.deepEqual(filesHolding(folder, API_KEY), [], folder);
    }
  });
});

describe('image detection settings with a locked keyring', () => {
  const LOGIN = '/org/freedesktop/secrets/collection/login';
  // GNOME Keyring's own question (gcr-prompter), on the program's screen.
  const PROMPT = 'Unlock Login Keyring';
  let backend;

  const onBus = (command, args) => {
    const run = runSync(command, args, { env: app.env, encoding: 'utf8', timeout: 10_000 });
    assert.equal(run.status, 0, `${command}: ${run.stderr}`);
    return run.stdout;
  };
  const secretService = (method, argument) =>
    onBus('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.secrets', '/org/freedesktop/secrets',
      `org.freedesktop.Secret.Service.${method}`, argument]);
  const lock = () => assert.match(secretService('Lock', `array:objpath:${LOGIN}`), new RegExp(`"${LOGIN}"`));
  // The keyring's items holding a key, locked or not; asked of the daemon
  // started for the test, which must not have been replaced by another.
  const keyItems = () => {
    assert.equal(app.keyring.exitCode, null, 'the keyring daemon runs');
    assert.equal(app.keyring.signalCode, null, 'the keyring daemon runs');
    return secretService('SearchItems', 'dict:string:string:kind,model-server-api-key').match(/object path "[^"]+"/g) ?? [];
  };
  const promptShown = () =>
    runSync('xdotool', ['search', '--onlyvisible', '--name', `^${PROMPT}$`], {
      env: { ...process.env, DISPLAY: app.display },
      timeout: 10_000,
    }).status === 0;
  // The user types the keyring's password into its question.
  const unlockThere = async () => {
    const prompt = await findWindow(app.display, PROMPT);
    // Xvfb runs no window manager, so focus the question directly.
    app.xdotool('windowfocus', '--sync', prompt);
    app.xdotool('type', '--delay', '20', 'e2e-keyring-password');
    app.xdotool('key', 'Return');
    await waitFor(() => !promptShown(), { message: 'the keyring to be unlocked' });
  };
  const windowShown = () => app.execute('return !!document.querySelector(\'[data-testid="detection-settings-window"]\');');
  const click = async (testId) => (await app.find(`[data-testid="${testId}"]`)).click();
  const closed = () => waitFor(async () => !(await windowShown()), { message: 'the window to close' });
  // "Save" with a key, until the window says what it waits for.
  const saveKey = async (key) => {
    await click('detection-settings');
    await waitFor(windowShown, { message: 'the settings window' });
    await click('detection-mode-modelServer');
    await (await app.find('[data-testid="detection-model-server-url"]')).sendKeys(backend.url);
    await (await app.find('[data-testid="detection-model"]')).sendKeys(MODEL);
    await (await app.find('[data-testid="detection-api-key"]')).sendKeys(key);
    await click('detection-save');
    return waitFor(
      () => app.execute('return document.querySelector(\'[data-testid="detection-keyring-wait"]\')?.textContent ?? null;'),
      { message: 'the window to say what "Save" waits for' },
    );
  };

  const { app, test } = appTests({
    name: 'detection-settings-locked-keyring',
    keyring: true,
    beforeProgram: (started) => {
      // As on a desktop, the keyring asks on the screen; its prompter
      // keeps to the program's folders.
      const passed = ['DISPLAY', 'HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_DATA_HOME', 'XDG_RUNTIME_DIR',
        'GSETTINGS_BACKEND', 'GDK_BACKEND', 'NO_AT_BRIDGE'];
      onBus('dbus-update-activation-environment', passed.map((name) => `${name}=${started.env[name]}`));
      lock();
    },
  });

  before(async () => {
    backend = await startFakeBackend({ model: MODEL, instructions: INSTRUCTIONS, apiKey: API_KEY });
  });

  after(async () => {
    await backend?.close();
  });

  test('"Save" says what it waits for; after "Cancel" even an unlock stores nothing', async () => {
    const said = await saveKey('sk-cancelled-key');
    assert.equal(
      said.trim(),
      'Waiting for the keyring to store the key (up to 60 seconds). It may be locked: unlock it where it asks for ' +
        'its password, or keep the key for this session only.',
    );
    await findWindow(app.display, PROMPT);
    for (const [width, height] of [[1400, 900], [1024, 700]]) {
      await app.resize(width, height);
      await app.settledScreenshot(`detection-settings-keyring-wait-${width}x${height}.png`);
    }
    await app.resize(1400, 900);

    await click('detection-session-cancel');
    await closed();
    await unlockThere();
    assert.deepEqual(keyItems(), []);
    assert.equal(fs.existsSync(path.join(app.dirs.config, 'gavelry', 'detection.json')), false);
    lock();
  });

  test('a later "Save" waits again, and the key can be kept for this session only', async () => {
    await saveKey(API_KEY);
    await click('detection-session-only');
    await closed();
    await unlockThere();
    assert.deepEqual(keyItems(), []);
    for (const folder of [app.dirs.config, app.dirs.data, app.dirs.state]) {
      assert.deepEqual(filesHolding(folder, API_KEY), [], folder);
    }
    await testSendsTheKey(app, backend);
    await click('detection-cancel');
    await closed();
    lock();
  });

  test('closing the program while "Save" waits leaves the keyring as it was', async () => {
    await saveKey('sk-left-behind');
    await findWindow(app.display, PROMPT);
    await app.restart();
    // GNOME Keyring still asks; the answer changes nothing.
    await unlockThere();
    assert.deepEqual(keyItems(), []);
    lock();
  });

  test('unlocked while "Save" waits, the keyring takes the key', async () => {
    await saveKey(API_KEY);
    await unlockThere();
    await closed();
    assert.equal(keyItems().length, 1);
    const lookup = runSync('secret-tool', ['lookup', 'kind', 'model-server-api-key'], { env: app.env, encoding: 'utf8' });
    assert.equal(lookup.stdout, API_KEY);
  });
});
