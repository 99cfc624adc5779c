// gavelry-detect between a client and a fake OpenAI-compatible model server
// on 127.0.0.1: what it sends the model (model, instructions, photos in
// order, the API key), how it answers for each kind of model answer and
// failure, bad and oversized requests, its limit on calls at once, its
// client token; then the real program, gavelry-detect and the fake model
// server together, "Run Image Detection on All Drafts" filling the cards.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chatAnswer, startFakeBackend } from './lib/fake_openai_backend.mjs';
import {
  openDescriptors,
  postLot,
  rawConnection,
  memoryKiB,
  startDetectService,
} from './lib/detect_service.mjs';
import { appTests } from './lib/app_tests.mjs';
import { chooseAllFilesInFolder, waitFor } from './lib/harness.mjs';
import { makeBlackPhotos } from './lib/photos.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const INSTRUCTIONS = fs.readFileSync(path.join(here, '../../data/detect-instructions.txt'), 'utf8');
const MODEL = 'fake-vision-1';
const API_KEY = 'sk-test-0123456789abcdef';
const BACKEND_TIMEOUT_SECONDS = 2;

const photo = (n) => `data:image/jpeg;base64,${Buffer.from(`photo ${n} bytes`).toString('base64')}`;
const PHOTOS = [photo(1), photo(2), photo(3)];
const lotJson = (title, description = 'A brass clock with a white enamel dial.') =>
  JSON.stringify({ title, description });

describe('gavelry-detect against a fake model server', () => {
  let backend;
  let service;

  before(async () => {
    backend = await startFakeBackend({ model: MODEL, instructions: INSTRUCTIONS, apiKey: API_KEY });
    service = await startDetectService({
      args: ['--backend-url', backend.url, '--model', MODEL, '--max-concurrent', '2',
             '--backend-timeout', String(BACKEND_TIMEOUT_SECONDS)],
      env: { GAVELRY_DETECT_API_KEY: API_KEY },
    });
  });

  after(async () => {
    await service?.stop();
    await backend?.close();
  });

  test('sends the model, the instructions, every photo in order and the key, and answers the lot', { timeout: 60_000 }, async () => {
    backend.policy = () => ({ content: lotJson('Brass carriage clock') });
    const before = backend.requests.length;
    const answer = await postLot(service, PHOTOS);
    assert.deepEqual(answer, {
      status: 200,
      body: { title: 'Brass carriage clock', description: 'A brass clock with a white enamel dial.' },
    });
    assert.equal(backend.requests.length, before + 1);
    const sent = backend.requests.at(-1);
    assert.deepEqual(sent.images, PHOTOS);
    assert.deepEqual(sent.body.response_format, { type: 'json_object' });
    assert.deepEqual(backend.problems, []);
  });

  test('reads the title and description out of each kind of model answer', { timeout: 60_000 }, async () => {
    const eighty = 'Victorian mahogany writing slope with brass corners and a fitted interior, boxed';
    assert.equal(eighty.length, 80);
    const cases = [
      { name: 'JSON in prose', content: `Sure! Here it is:\n${lotJson('Clock')}\nHope this helps.`,
        expect: { status: 200, body: { title: 'Clock', description: 'A brass clock with a white enamel dial.' } } },
      { name: 'a code fence', content: '```json\n' + lotJson('Clock') + '\n```',
        expect: { status: 200, body: { title: 'Clock', description: 'A brass clock with a white enamel dial.' } } },
      { name: 'an 80-character title', content: lotJson(eighty, 'Boxed.'),
        expect: { status: 200, body: { title: eighty.slice(0, 50), description: 'Boxed.' } } },
      { name: 'a title past 50 in emoji', content: lotJson('x'.repeat(49) + '🕰️ clock', 'd'),
        expect: { status: 200, body: { title: 'x'.repeat(49), description: 'd' } } },
      { name: 'an empty answer', content: '',
        expect: { status: 502, body: { error: 'The model gave an empty answer', code: 'empty_answer' } } },
      { name: 'prose only', content: 'I see a clock.',
        expect: { status: 502, body: { error: 'The model\'s answer holds no title and description: "I see a clock."', code: 'unreadable_answer' } } },
    ];
    for (const c of cases) {
      backend.policy = () => ({ content: c.content });
      assert.deepEqual(await postLot(service, PHOTOS), c.expect, c.name);
    }
    assert.deepEqual(backend.problems, []);
  });

  test("passes the model server's own failures on as 502 with its message", { timeout: 60_000 }, async () => {
    const cases = [
      { answer: { status: 429, body: { error: { message: 'Rate limit reached for requests', type: 'requests' } } },
        expect: { status: 502, body: { error: 'The model server answered 429: Rate limit reached for requests', code: 'backend_busy' } } },
      { answer: { status: 500, body: { error: { message: 'CUDA out of memory' } } },
        expect: { status: 502, body: { error: 'The model server answered 500: CUDA out of memory', code: 'backend_error' } } },
      { answer: { status: 500, body: 'Internal Server Error' },
        expect: { status: 502, body: { error: 'The model server answered 500: Internal Server Error', code: 'backend_error' } } },
      // A key the provider refuses, echoed back: never passed on.
      { answer: { status: 401, body: { error: { message: `Incorrect API key provided: ${API_KEY}` } } },
        expect: { status: 502, body: { error: 'The model server answered 401: Incorrect API key provided: [API key]', code: 'backend_error' } } },
      { answer: { status: 200, body: { object: 'list', data: [] } },
        expect: { status: 502, body: { error: "The model server's answer is not a Chat Completions answer (no choices[0].message.content)", code: 'backend_answer' } } },
    ];
    for (const c of cases) {
      backend.policy = () => c.answer;
      assert.deepEqual(await postLot(service, PHOTOS), c.expect, JSON.stringify(c.answer));
    }
  });

  test('a model server that does not answer in time gives 504, and the service goes on', { timeout: 60_000 }, async () => {
    backend.policy = () => 'hang';
    const started = Date.now();
    const answer = await postLot(service, PHOTOS);
    const took = Date.now() - started;
    assert.deepEqual(answer, {
      status: 504,
      body: {
        error: `The model server at ${backend.url} did not answer within ${BACKEND_TIMEOUT_SECONDS} seconds`,
        code: 'backend_timeout',
      },
    });
    assert.ok(took >= BACKEND_TIMEOUT_SECONDS * 1000 - 100 && took < BACKEND_TIMEOUT_SECONDS * 1000 + 5000, `${took} ms`);
    backend.policy = () => ({ content: lotJson('After the hang') });
    assert.equal((await postLot(service, PHOTOS)).body.title, 'After the hang');
  });

  test('refuses bad and oversized requests with a clear message and keeps serving', { timeout: 60_000 }, async () => {
    const before = backend.requests.length;
    const cases = [
      { rawBody: '{"photos": []}', status: 400, error: 'The request has no "images" array of photo data URLs' },
      { rawBody: 'not json at all', status: 400, error: 'The request body is not JSON' },
      { images: [PHOTOS[0], 'https://example.com/a.jpg'], status: 400,
        error: 'Photo 2 is not an image data URL (data:image/...;base64,...)' },
      { images: ['data:text/plain;base64,aGVsbG8='], status: 400,
        error: 'Photo 1 is not an image data URL (data:image/...;base64,...)' },
      { rawBody: JSON.stringify({ images: ['data:image/jpeg;base64,' + 'A'.repeat(64 * 1024 * 1024)] }),
        status: 413, error: 'The request is larger than 64 MiB' },
    ];
    for (const c of cases) {
      const answer = await postLot(service, c.images, { rawBody: c.rawBody });
      assert.equal(answer.status, c.status, c.error);
      assert.equal(answer.body.error, c.error);
      assert.equal(typeof answer.body.code, 'string');
    }
    // Sent in chunks, without a length up front.
    const chunked = await fetch(`${service.url}/api/generate-lot-details`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      duplex: 'half',
      signal: AbortSignal.timeout(30_000),
      body: new ReadableStream({
        start(controller) {
          const block = new TextEncoder().encode('A'.repeat(8 * 1024 * 1024));
          controller.enqueue(new TextEncoder().encode('{"images": ["data:image/jpeg;base64,'));
          for (let i = 0; i < 9; i++) controller.enqueue(block);
          controller.enqueue(new TextEncoder().encode('"]}'));
          controller.close();
        },
      }),
    });
    assert.equal(chunked.status, 413);
    assert.equal(backend.requests.length, before, 'nothing reached the model server');

    backend.policy = () => ({ content: lotJson('Still serving') });
    assert.equal((await postLot(service, PHOTOS)).body.title, 'Still serving');
    assert.equal(service.exitCode(), null);
  });

  test('makes at most --max-concurrent model calls at once; the others wait their turn', { timeout: 60_000 }, async () => {
    backend.policy = () => 'hold';
    const before = backend.requests.length;
    const answers = [1, 2, 3, 4].map((n) => postLot(service, [photo(n)]));
    await waitFor(() => backend.inFlight().length === 2, { message: 'two calls at the model server' });
    // Give the others every chance to arrive too soon.
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(backend.requests.length, before + 2);
    for (let released = 0; released < 4; released++) {
      await waitFor(() => backend.inFlight().length > 0, { message: 'a waiting call' });
      assert.ok(backend.inFlight().length <= 2);
      const request = backend.inFlight()[0];
      backend.release(request, { content: lotJson(`Lot of ${request.images[0]}`) });
    }
    const titles = (await Promise.all(answers)).map((a) => a.body.title);
    assert.deepEqual(titles, [1, 2, 3, 4].map((n) => `Lot of ${photo(n)}`.slice(0, 50)));
  });

  test('clients that leave while their lot waits or runs do not stop the service', { timeout: 60_000 }, async () => {
    backend.policy = () => 'hold';
    const before = backend.requests.length;
    const leaving = [1, 2, 3].map(() => new AbortController());
    const gone = leaving.map((controller, i) =>
      fetch(`${service.url}/api/generate-lot-details`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ images: [photo(i)] }),
        signal: controller.signal,
      }).catch((error) => error.name),
    );
    await waitFor(() => backend.inFlight().length === 2, { message: 'two calls at the model server' });
    for (const controller of leaving) controller.abort();
    assert.deepEqual(await Promise.all(gone), ['AbortError', 'AbortError', 'AbortError']);
    for (const request of backend.inFlight()) backend.release(request, { content: lotJson('Nobody waits') });
    // The third, queued when its client left, still reaches the model server.
    await waitFor(() => backend.requests.length === before + 3 && backend.inFlight().length === 1, {
      message: 'the queued call',
    });
    backend.release(backend.inFlight()[0], { content: lotJson('Nobody waits') });

    backend.policy = () => ({ content: lotJson('Next client') });
    assert.equal((await postLot(service, PHOTOS)).body.title, 'Next client');
    assert.equal(service.exitCode(), null);
    assert.doesNotMatch(service.log(), /CRITICAL|WARNING/);
  });

  test('masks the API key in any case, and any cut of it, in what it answers', { timeout: 60_000 }, async () => {
    const cases = [
      { answer: { status: 401, body: { error: { message: `Incorrect API key provided: ${API_KEY.toUpperCase()}` } } },
        expect: { status: 502, body: { error: 'The model server answered 401: Incorrect API key provided: [API key]', code: 'backend_error' } } },
      { answer: { status: 401, body: { error: { message: `Incorrect API key provided: ${API_KEY.slice(0, 12)}****` } } },
        expect: { status: 502, body: { error: 'The model server answered 401: Incorrect API key provided: [API key]****', code: 'backend_error' } } },
      { answer: { content: lotJson(`Card reading ${API_KEY}`, `Printed on it: ${API_KEY.slice(4).toUpperCase()}.`) },
        expect: { status: 200, body: { title: 'Card reading [API key]', description: 'Printed on it: [API key].' } } },
    ];
    for (const c of cases) {
      backend.policy = () => c.answer;
      assert.deepEqual(await postLot(service, PHOTOS), c.expect, JSON.stringify(c.answer));
    }
  });

  test('never writes the API key, or eight characters of it, to its log', { timeout: 60_000 }, () => {
    assert.ok(service.log().includes('with an API key'));
    const log = service.log().toLowerCase();
    for (let at = 0; at + 8 <= API_KEY.length; at++) {
      assert.ok(!log.includes(API_KEY.slice(at, at + 8).toLowerCase()), `${API_KEY.slice(at, at + 8)} in ${service.log()}`);
    }
  });
});

// One HTTP/1.1 exchange on a connection of its own, without "Connection:
// close", the way Python's http.client does it: the client closes its side
// once it has the answer. Resolves with the answer's status, or rejects
// when none comes within `timeout`.
async function exchangeThenClose(service, request, { timeout = 5_000 } = {}) {
  const connection = await rawConnection(service);
  const complete = () => {
    const end = connection.received.indexOf('\r\n\r\n');
    if (end < 0) return false;
    const length = Number(/content-length: *(\d+)/i.exec(connection.received.slice(0, end))?.[1] ?? 0);
    return connection.received.length >= end + 4 + length;
  };
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer to ${request.split('\r\n')[0]} in ${timeout} ms`)), timeout);
      connection.socket.on('data', () => complete() && (clearTimeout(timer), resolve()));
      connection.socket.write(request);
    });
    return Number(connection.received.split(' ')[1]);
  } finally {
    connection.socket.destroy();
  }
}

const requestText = (method, path, { body = '', token, headers = '' } = {}) =>
  `${method} ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
  (token ? `Authorization: Bearer ${token}\r\n` : '') + headers +
  (method === 'POST' ? `Content-Length: ${Buffer.byteLength(body)}\r\n` : '') + `\r\n${body}`;

describe('gavelry-detect against slow and hostile peers', () => {
  const TOKEN = 'client-secret';
  const CLIENT_TIMEOUT_SECONDS = 2;
  let backend;
  let service;

  before(async () => {
    backend = await startFakeBackend({ model: MODEL, apiKey: null });
    service = await startDetectService({
      // Few descriptors, so that any it keeps runs it out soon.
      prefix: ['prlimit', '--nofile=64:64'],
      args: ['--backend-url', backend.url, '--model', MODEL, '--token', TOKEN, '--max-concurrent', '2',
             '--backend-timeout', String(BACKEND_TIMEOUT_SECONDS),
             '--client-timeout', String(CLIENT_TIMEOUT_SECONDS)],
      env: { GAVELRY_DETECT_API_KEY: '' },
    });
  });

  after(async () => {
    await service?.stop();
    await backend?.close();
  });

  test('closes every connection after its answer, whatever the answer, so descriptors last', { timeout: 60_000 }, async () => {
    backend.policy = () => ({ content: lotJson('Clock') });
    const lot = JSON.stringify({ images: [PHOTOS[0]] });
    const kinds = [
      [requestText('GET', '/nothing'), 404],
      [requestText('GET', '/api/generate-lot-details', { token: TOKEN }), 405],
      [requestText('POST', '/api/generate-lot-details', { body: lot }), 401],
      [requestText('POST', '/api/generate-lot-details', { body: 'not json', token: TOKEN }), 400],
      [requestText('POST', '/api/generate-lot-details', { body: lot, token: TOKEN }), 200],
    ];
    // Once each, so that what stays open for good (the connection kept to
    // the model server) is open when counting starts.
    for (const [request, status] of kinds) assert.equal(await exchangeThenClose(service, request), status);
    const start = openDescriptors(service.pid);
    for (let i = 0; i < 150; i++) {
      const [request, status] = kinds[i % kinds.length];
      assert.equal(await exchangeThenClose(service, request), status, `request ${i + 1}`);
    }
    await waitFor(() => openDescriptors(service.pid) <= start, {
      message: `the service back to ${start} descriptors (${openDescriptors(service.pid)})`,
    });
    assert.equal(service.exitCode(), null);
  });

  test('refuses a request without the token or over the size on its headers, and keeps none of its body', { timeout: 60_000 }, async () => {
    const lotStart = '{"images": ["data:image/jpeg;base64,';
    const cases = [
      { headers: '', status: 401, code: 'unauthorized' },
      { headers: `Authorization: Bearer ${TOKEN}\r\n`, status: 413, code: 'too_large' },
    ];
    const peakBefore = memoryKiB(service.pid).peak;
    for (const c of cases) {
      const connection = await rawConnection(service);
      connection.socket.write(
        `POST /api/generate-lot-details HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n${c.headers}` +
          `Content-Length: ${512 * 1024 * 1024}\r\n\r\n${lotStart}`,
      );
      // Answered with the body not sent, then closed.
      await waitFor(() => connection.received.includes(`"code":"${c.code}"`), { message: `the ${c.status}` });
      assert.match(connection.received, new RegExp(`^HTTP/1.1 ${c.status} `));
      assert.match(connection.received, /\r\nConnection: close\r\n/i);
      await Promise.race([
        connection.closed,
        new Promise((_, reject) => setTimeout(() => reject(new Error('the connection stayed open')), 10_000)),
      ]);
    }
    // A client that sends its body all the same: it is dropped as it comes.
    const connection = await rawConnection(service);
    connection.socket.write(
      `POST /api/generate-lot-details HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ${256 * 1024 * 1024}\r\n\r\n`,
    );
    const block = Buffer.alloc(1024 * 1024, 'A');
    let open = true;
    connection.closed.then(() => (open = false));
    for (let sent = 0; sent < 256 && open; sent++) {
      if (!connection.socket.write(block)) {
        await Promise.race([new Promise((resolve) => connection.socket.once('drain', resolve)), connection.closed]);
      }
    }
    await connection.closed;
    assert.match(connection.received, /^HTTP\/1.1 401 /);
    const peakAfter = memoryKiB(service.pid).peak;
    assert.ok(peakAfter - peakBefore < 32 * 1024, `peak memory grew from ${peakBefore} to ${peakAfter} KiB`);
    assert.equal(service.exitCode(), null);
  });

  test('closes a connection whose headers or body do not arrive in time', { timeout: 60_000 }, async () => {
    // Headers a line at a time, never finished.
    const slow = await rawConnection(service);
    slow.socket.write('POST /api/generate-lot-details HTTP/1.1\r\nHost: 127.0.0.1\r\n');
    const drip = setInterval(() => slow.socket.write('X-Slow: yes\r\n'), 300);
    const started = Date.now();
    try {
      await Promise.race([
        slow.closed,
        new Promise((_, reject) => setTimeout(() => reject(new Error('the slow headers were never cut off')), 15_000)),
      ]);
    } finally {
      clearInterval(drip);
    }
    const took = Date.now() - started;
    assert.ok(took >= CLIENT_TIMEOUT_SECONDS * 1000 - 100 && took < CLIENT_TIMEOUT_SECONDS * 1000 + 5000, `${took} ms`);
    assert.equal(slow.received, '');

    // A body that stops half way: a 408, then the connection closed.
    const stalled = await rawConnection(service);
    stalled.socket.write(
      `POST /api/generate-lot-details HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${TOKEN}\r\n` +
        'Content-Length: 1000\r\n\r\n{"images": [',
    );
    await Promise.race([
      stalled.closed,
      new Promise((_, reject) => setTimeout(() => reject(new Error('the stalled body was never cut off')), 15_000)),
    ]);
    assert.match(stalled.received, /^HTTP\/1.1 408 /);
    assert.match(stalled.received, new RegExp(`"The request's body did not arrive within ${CLIENT_TIMEOUT_SECONDS} seconds"`));
  });

  test('gives up on a model server that drips its answer or answers "102 Processing" for ever', { timeout: 60_000 }, async () => {
    for (const policy of ['drip', 'processing']) {
      backend.policy = () => policy;
      const started = Date.now();
      const answer = await postLot(service, PHOTOS, { token: TOKEN });
      const took = Date.now() - started;
      assert.deepEqual(answer, {
        status: 504,
        body: {
          error: `The model server at ${backend.url} did not answer within ${BACKEND_TIMEOUT_SECONDS} seconds`,
          code: 'backend_timeout',
        },
      }, policy);
      assert.ok(took >= BACKEND_TIMEOUT_SECONDS * 1000 - 100 && took < BACKEND_TIMEOUT_SECONDS * 1000 + 5000, `${policy}: ${took} ms`);
    }
  });

  test('a lot still waiting for its turn at its deadline is answered 503 with Retry-After', { timeout: 60_000 }, async () => {
    backend.policy = () => 'drip';
    const post = () =>
      fetch(`${service.url}/api/generate-lot-details`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${TOKEN}` },
        body: JSON.stringify({ images: PHOTOS }),
        signal: AbortSignal.timeout(30_000),
      }).then(async (response) => ({
        status: response.status,
        retryAfter: response.headers.get('retry-after'),
        body: await response.json(),
      }));
    const first = [post(), post()];
    await waitFor(() => backend.inFlight().length === 2, { message: 'both model calls dripping' });
    // Its turn comes when the others end, at their deadlines, just before its own.
    const started = Date.now();
    const third = await post();
    const took = Date.now() - started;
    assert.equal(third.status, 503);
    assert.equal(third.body.code, 'busy');
    assert.match(third.body.error, /^The image-detection service is busy: this lot waited \d+ seconds? for one of its 2 model calls at once; try again in \d+ seconds?$/);
    assert.ok(Number(third.retryAfter) >= 1, `Retry-After ${third.retryAfter}`);
    assert.ok(took < BACKEND_TIMEOUT_SECONDS * 1000 + 5000, `${took} ms`);
    assert.deepEqual((await Promise.all(first)).map((a) => a.status), [504, 504]);
  });

  test('an answer with headers too large to read gives a clear 502', { timeout: 60_000 }, async () => {
    backend.policy = () => ({ status: 200, body: chatAnswer(lotJson('Clock')), headers: { 'X-Big': 'a'.repeat(1024 * 1024) } });
    assert.deepEqual(await postLot(service, PHOTOS, { token: TOKEN }), {
      status: 502,
      body: {
        error: `The model server at ${backend.url} sent an answer with headers larger than 64 KiB, so it was not read`,
        code: 'backend_answer',
      },
    });
  });

  test('takes the token with the scheme in any case', { timeout: 60_000 }, async () => {
    backend.policy = () => ({ content: lotJson('Any case') });
    for (const scheme of ['bearer', 'BEARER', 'Bearer']) {
      const answer = await postLot(service, PHOTOS, { authorization: `${scheme} ${TOKEN}` });
      assert.equal(answer.status, 200, scheme);
    }
    assert.equal(service.exitCode(), null);
  });
});

test('an empty --token is refused at start-up', { timeout: 30_000 }, () => {
  const started = spawnSync(process.env.GAVELRY_DETECT_BIN, ['--listen', '127.0.0.1:1', '--model', MODEL, '--token', ''], {
    encoding: 'utf8',
    timeout: 10_000,
  });
  assert.equal(started.status, 2, started.stderr);
  assert.match(started.stderr, /--token is empty: give the token clients must send, or leave the option out/);
});

describe('gavelry-detect without a key, and with a client token', () => {
  let backend;
  let service;

  before(async () => {
    backend = await startFakeBackend({ model: MODEL, apiKey: null });
    service = await startDetectService({
      args: ['--backend-url', backend.url, '--model', MODEL, '--token', 'client-secret'],
      env: { GAVELRY_DETECT_API_KEY: '' },
    });
  });

  after(async () => {
    await service?.stop();
    await backend?.close();
  });

  test('a client without the token is refused', { timeout: 60_000 }, async () => {
    for (const token of [undefined, 'wrong']) {
      const answer = await postLot(service, PHOTOS, { token });
      assert.equal(answer.status, 401);
      assert.equal(answer.body.code, 'unauthorized');
    }
    assert.equal(backend.requests.length, 0);
  });

  test('a model server that wants a key when none is set gives 401 "missing_api_key"', { timeout: 60_000 }, async () => {
    backend.policy = () => ({ status: 401, body: { error: { message: 'You did not provide an API key.' } } });
    const answer = await postLot(service, PHOTOS, { token: 'client-secret' });
    assert.equal(answer.status, 401);
    assert.equal(answer.body.code, 'missing_api_key');
    assert.match(answer.body.error, /needs an API key: start gavelry-detect with --api-key or the environment variable GAVELRY_DETECT_API_KEY/);
    assert.deepEqual(backend.problems, []);
  });
});

describe('the program, gavelry-detect and the model server together', () => {
  let backend;
  let service;
  let photoDir;
  const program = appTests({ name: 'detect-service', env: () => ({ GAVELRY_DETECTION_URL: service.url }) });
  const { app } = program;

  // Three lots of two photos; the second photo of each is larger than the
  // program sends, so it arrives scaled to 1200 px.
  const FILES = ['a-photo.jpg', 'b-photo.jpg', 'c-photo.jpg', 'd-photo.jpg', 'e-photo.jpg', 'f-photo.jpg'];

  before(async () => {
    photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-detect-photos-'));
    makeBlackPhotos(photoDir, FILES, (i) => (i % 2 === 0 ? [400, 300] : [2000, 1500]));
    backend = await startFakeBackend({ model: MODEL, instructions: INSTRUCTIONS, apiKey: null });
    backend.policy = (request) => ({
      content: `Here you are:\n${lotJson(`Lot of ${request.images.length} photos`, `Photos: ${request.images.length}.`)}`,
    });
    service = await startDetectService({ args: ['--backend-url', backend.url, '--model', MODEL] });
  }, { timeout: 60_000 });

  after(async () => {
    await service?.stop();
    await backend?.close();
    if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
  });

  program.test('"Run Image Detection on All Drafts" fills every card', async () => {
    const cards = () =>
      app.execute(`return [...document.querySelectorAll('[data-testid="lot-card"]')].map((c) => ({
        status: c.dataset.status,
        title: c.querySelector('[data-testid="lot-title"]')?.value ?? null,
        description: c.querySelector('[data-testid="lot-description"]')?.value ?? null,
      }));`);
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
      await waitFor(async () => (await cards()).length === lot, { message: `lot ${lot}` });
    }

    assert.equal(
      await app.execute('return document.querySelector(\'[data-testid="run-all"]\').textContent.trim();'),
      'Run Image Detection on All Drafts',
    );
    await (await app.find('[data-testid="run-all"]')).click();
    const done = await waitFor(
      async () => {
        const now = await cards();
        return now.every((c) => c.status === 'done') && now;
      },
      { timeout: 30_000, message: 'every lot done' },
    );
    assert.deepEqual(done, [1, 2, 3].map(() => ({ status: 'done', title: 'Lot of 2 photos', description: 'Photos: 2.' })));
    assert.deepEqual(backend.problems, []);
    assert.equal(backend.requests.length, 3);
    for (const request of backend.requests) {
      assert.equal(request.images.length, 2);
      assert.ok(request.images.every((url) => url.startsWith('data:image/jpeg;base64,')));
    }
    // Once the page has painted what it shows now.
    await app.twoFrames();
    await app.screenshot('detect-service-filled.png');
  });
});
