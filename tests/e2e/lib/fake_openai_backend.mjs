// A stand-in for an OpenAI-compatible model server on 127.0.0.1, for the
// tests and the bench of gavelry-detect. Every POST /v1/chat/completions is
// checked (model, instructions as the system message, the photos as image
// parts, the API key as a bearer token); what broke the rules is listed in
// `backend.problems`. `backend.policy(request)` decides the answer:
//   { content }         a Chat Completions answer whose message is `content`
//   { status, body }    that status and body (an object is sent as JSON),
//                       with `headers` too when given
//   'hang'              never answer
//   'hold'              wait until the test calls backend.release(request, answer)
//   'drip'              start a 200 answer, then send a byte of it every 200 ms, never ending
//   'processing'        send "102 Processing" every 200 ms, never answering

import http from 'node:http';
import { listenOnLoopback } from './waits.mjs';

export function chatAnswer(content) {
  return {
    id: 'chatcmpl-fake',
    object: 'chat.completion',
    model: 'fake',
    choices: [{ index: 0, finish_reason: 'stop', message: { role: 'assistant', content } }],
  };
}

// expect: { model, instructions, apiKey } (apiKey null: no Authorization).
export async function startFakeBackend({ model, instructions, apiKey = null } = {}) {
  const backend = {
    requests: [],
    problems: [],
    policy: () => ({ content: JSON.stringify({ title: 'A lot', description: 'Described.' }) }),
    release(request, answer) {
      send(request, answer);
    },
    inFlight: () => backend.requests.filter((r) => !r.answered && !r.closed),
    expect: { model, instructions, apiKey },
  };

  const send = (request, answer) => {
    if (request.answered) return;
    request.answered = true;
    const { status, body } = 'content' in answer ? { status: 200, body: chatAnswer(answer.content) } : answer;
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    request.response.writeHead(status, {
      'Content-Type': typeof body === 'string' ? 'text/plain' : 'application/json',
      ...answer.headers,
    });
    request.response.end(text);
  };

  // Never ends: a sign of life every 200 ms until the client leaves.
  const keepBusy = (request, action) => {
    const { response } = request;
    if (action === 'drip') response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': '1000000' });
    const timer = setInterval(() => (action === 'drip' ? response.write(' ') : response.writeProcessing()), 200);
    response.on('close', () => clearInterval(timer));
  };

  const check = (request, req) => {
    const problem = (text) => backend.problems.push(text);
    const { expect } = backend;
    if (req.method !== 'POST' || req.url !== '/v1/chat/completions') problem(`unexpected ${req.method} ${req.url}`);
    const wantAuth = expect.apiKey ? `Bearer ${expect.apiKey}` : undefined;
    if (req.headers.authorization !== wantAuth) problem(`authorization ${req.headers.authorization}`);
    const body = request.body;
    if (!body) return problem('body is not JSON');
    if (expect.model && body.model !== expect.model) problem(`model ${body.model}`);
    const [system, user] = body.messages ?? [];
    if (system?.role !== 'system' || !system.content?.trim()) problem('no system message');
    else if (expect.instructions && system.content !== expect.instructions) problem('not the instructions');
    if (user?.role !== 'user' || !Array.isArray(user.content)) return problem('no user message with parts');
    for (const part of user.content) {
      if (part.type === 'image_url' && typeof part.image_url?.url !== 'string') problem('image part without url');
    }
  };

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const request = { headers: req.headers, response: res, answered: false, closed: false, body: null };
      res.on('close', () => (request.closed = true));
      try {
        request.body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        // reported by check()
      }
      // The photos as sent, in order.
      request.images = (request.body?.messages?.[1]?.content ?? [])
        .filter((part) => part.type === 'image_url')
        .map((part) => part.image_url?.url);
      check(request, req);
      backend.requests.push(request);
      const action = backend.policy(request);
      if (action && typeof action === 'object') send(request, action);
      if (action === 'drip' || action === 'processing') keepBusy(request, action);
    });
  });
  const { port, close } = await listenOnLoopback(server, 'the fake model server');
  backend.url = `http://127.0.0.1:${port}/v1`;
  backend.close = close;
  return backend;
}
