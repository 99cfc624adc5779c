// gavelry-detect's POST /api/read-lot-stickers between a client and a fake
// OpenAI-compatible model server on 127.0.0.1: what it asks the model (the
// sticker instructions, each image after its index), how it answers each
// kind of model answer, the limit of 16 images, its client token, and the
// failures it shares with the lot-details endpoint.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startFakeBackend } from './lib/fake_openai_backend.mjs';
import { postLot, startDetectService } from './lib/detect_service.mjs';

const MODEL = 'fake-vision-1';
const TOKEN = 'client-token-0123';
const BACKEND_TIMEOUT_SECONDS = 2;

const image = (n) => `data:image/jpeg;base64,${Buffer.from(`sticker ${n}`).toString('base64')}`;

const postStickers = (service, images, { token = TOKEN, rawBody } = {}) =>
  postLot(service, images, { token, rawBody, path: '/api/read-lot-stickers' });

describe('read-lot-stickers against a fake model server', () => {
  let backend;
  let service;

  before(async () => {
    backend = await startFakeBackend({ model: MODEL });
    service = await startDetectService({
      args: ['--backend-url', backend.url, '--model', MODEL, '--token', TOKEN,
             '--backend-timeout', String(BACKEND_TIMEOUT_SECONDS)],
    });
  });

  after(async () => {
    await service?.stop();
    await backend?.close();
  });

  test('asks the model with each image after its index and answers the stickers it read', { timeout: 60_000 }, async () => {
    backend.policy = () => ({
      content: JSON.stringify({ stickers: [{ index: 1, lotNumber: ' 112 ' }, { index: 2, lotNumber: '113' }] }),
    });
    const images = [image(0), image(1), image(2)];
    const answer = await postStickers(service, images);
    assert.deepEqual(answer, {
      status: 200,
      body: { stickers: [{ index: 1, lotNumber: '112' }, { index: 2, lotNumber: '113' }] },
    });
    const sent = backend.requests.at(-1);
    assert.deepEqual(sent.images, images);
    const [system, user] = sent.body.messages;
    assert.match(system.content, /lot-number sticker/);
    assert.deepEqual(
      user.content.filter((part) => part.type === 'text').map((part) => part.text),
      ['3 images, numbered from 0 in order. Answer with the JSON object.', 'Image 0:', 'Image 1:', 'Image 2:'],
    );
    assert.deepEqual(sent.body.response_format, { type: 'json_object' });
    assert.deepEqual(backend.problems, []);
  });

  test('reads the list out of each kind of model answer', { timeout: 60_000 }, async () => {
    const cases = [
      { content: '```json\n{"stickers": [{"index": 0, "lotNumber": "7"}]}\n```', expect: [{ index: 0, lotNumber: '7' }] },
      { content: 'Found: {"stickers": [{"index": "1", "lotNumber": 8}]}', expect: [{ index: 1, lotNumber: '8' }] },
      { content: '{"stickers": [{"index": 5, "lotNumber": "9"}, {"index": 0, "lotNumber": ""}]}', expect: [] },
      { content: '{"stickers": []}', expect: [] },
    ];
    for (const c of cases) {
      backend.policy = () => ({ content: c.content });
      assert.deepEqual(await postStickers(service, [image(0), image(1)]), { status: 200, body: { stickers: c.expect } }, c.content);
    }
    backend.policy = () => ({ content: 'No stickers here, sorry.' });
    const prose = await postStickers(service, [image(0)]);
    assert.equal(prose.status, 502);
    assert.equal(prose.body.code, 'unreadable_answer');
  });

  test('refuses more than 16 images, bad requests and a missing token, as the other endpoint', { timeout: 60_000 }, async () => {
    const before = backend.requests.length;
    const seventeen = await postStickers(service, Array.from({ length: 17 }, (_, i) => image(i)));
    assert.deepEqual(seventeen, {
      status: 400,
      body: { error: 'The request has 17 photos: at most 16 are read at a time', code: 'bad_request' },
    });
    assert.equal((await postStickers(service, [])).status, 400);
    assert.equal((await postStickers(service, ['http://example.com/a.jpg'])).status, 400);
    assert.equal((await postStickers(service, [image(0)], { token: null })).status, 401);
    const get = await fetch(`${service.url}/api/read-lot-stickers`, {
      headers: { Authorization: `Bearer ${TOKEN}` },
      signal: AbortSignal.timeout(30_000),
    });
    assert.equal(get.status, 405);
    assert.equal(backend.requests.length, before, 'nothing refused reached the model');

    backend.policy = () => ({ content: '{"stickers": []}' });
    assert.equal((await postStickers(service, Array.from({ length: 16 }, (_, i) => image(i)))).status, 200);
  });

  test('a model server that fails or hangs is told as for lot details', { timeout: 60_000 }, async () => {
    backend.policy = () => ({ status: 500, body: { error: { message: 'model crashed' } } });
    assert.deepEqual(await postStickers(service, [image(0)]), {
      status: 502,
      body: { error: 'The model server answered 500: model crashed', code: 'backend_error' },
    });
    backend.policy = () => 'hang';
    const hung = await postStickers(service, [image(0)]);
    assert.equal(hung.status, 504);
    assert.equal(hung.body.code, 'backend_timeout');
  });
});
