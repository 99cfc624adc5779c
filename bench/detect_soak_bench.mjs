// gavelry-detect under a long run of clients that misbehave, against a fake
// model server that answers at once, all on 127.0.0.1: 20,000 requests over
// 200 connections at once, each a lot sent whole and read, a body cut off
// half way (the connection closed or reset), a lot sent and its answer not
// waited for, or a client that stalls in its headers or its body until the
// service closes it. Meanwhile a normal lot is sent every 250 ms and timed,
// side by side with the same lot timed before the run on the idle service.
// At the end, the service's open descriptors and resident memory are
// compared with where they started.
//
//   GAVELRY_DETECT_BIN=build/src/detect_service/gavelry-detect node bench/detect_soak_bench.mjs \
//     [--requests 20000] [--connections 200] [--client-timeout 2] [--max-seconds 600]
//
// It stops by itself: at the end of the run, or after --max-seconds.

import crypto from 'node:crypto';
import net from 'node:net';
import { parseArgs } from 'node:util';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import http from 'node:http';
import { chatAnswer } from '../tests/e2e/lib/fake_openai_backend.mjs';
import { memoryKiB, openDescriptors, startDetectService } from '../tests/e2e/lib/detect_service.mjs';

// The model server and the probe run on threads of their own, so that
// their times are their own and the service's, not those of this
// process's event loop, busy with the run's connections.
if (!isMainThread && workerData.role === 'model') {
  // Drops the request unread and answers at once: the run measures the
  // service, not a model server in JavaScript.
  const answer = JSON.stringify(chatAnswer(JSON.stringify({ title: 'Soak lot', description: 'Three photos.' })));
  const model = http.createServer((request, response) => {
    request.resume();
    request.on('end', () => response.writeHead(200, { 'Content-Type': 'application/json' }).end(answer));
  });
  model.listen(0, '127.0.0.1', () => parentPort.postMessage(model.address().port));
  parentPort.on('message', () => {
    model.closeAllConnections();
    model.close(() => process.exit(0));
  });
} else if (!isMainThread) {
  const { port: probePort, body, intervalMs } = workerData;
  let running = true;
  parentPort.on('message', () => (running = false));
  const once = () =>
    new Promise((resolve) => {
      const start = process.hrtime.bigint();
      const socket = net.connect(probePort, '127.0.0.1');
      let received = '';
      const done = (status) => {
        socket.destroy();
        resolve({ status, ms: Number(process.hrtime.bigint() - start) / 1e6 });
      };
      socket.setEncoding('latin1');
      socket.on('data', (chunk) => {
        received += chunk;
        const end = received.indexOf('\r\n\r\n');
        const length = Number(/content-length: *(\d+)/i.exec(received.slice(0, Math.max(end, 0)))?.[1] ?? -1);
        if (end >= 0 && received.length >= end + 4 + length) done(Number(received.split(' ')[1]));
      });
      socket.on('error', () => done(0));
      socket.on('close', () => done(0));
      socket.once('connect', () => socket.write(body));
    });
  while (running) {
    parentPort.postMessage(await once());
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
  parentPort.postMessage('stopped');
  process.exit(0);
}

if (isMainThread) await main();

async function main() {

const { values } = parseArgs({
  options: {
    requests: { type: 'string', default: '20000' },
    connections: { type: 'string', default: '200' },
    'client-timeout': { type: 'string', default: '2' },
    'max-seconds': { type: 'string', default: '600' },
    'max-concurrent': { type: 'string', default: '4' },
  },
});
const REQUESTS = Number(values.requests);
const CONNECTIONS = Number(values.connections);
const CLIENT_TIMEOUT_S = Number(values['client-timeout']);
const MAX_SECONDS = Number(values['max-seconds']);
const TARGET_GROWTH = 0.1; // descriptors and memory within 10% of the start
const TARGET_PROBE_MS = 100; // a normal lot answered within this, throughout
const LINGER_MS = 2000; // the service's read-and-drop after a refusal

const deadline = Date.now() + MAX_SECONDS * 1000;
const overdue = () => Date.now() > deadline;

// Three photo-like data URLs of 8 kB each: small, so the run measures
// connections rather than copying.
const photo = () => `data:image/jpeg;base64,${crypto.randomBytes(6_000).toString('base64')}`;
const LOT = JSON.stringify({ images: [photo(), photo(), photo()] });

let port;
const head = (length) =>
  `POST /api/generate-lot-details HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
  `Content-Length: ${length}\r\n\r\n`;
const WHOLE = head(Buffer.byteLength(LOT)) + LOT;

// One connection: writes `parts` (texts, or numbers of milliseconds to wait),
// then either ends at once ('end', 'reset'), reads the whole answer
// ('answer'), or waits for the service to close it ('closed'). Resolves
// with the answer's status, 0 for none; never rejects.
function exchange(parts, then) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let received = '';
    let settled = false;
    const settle = () => {
      if (settled) return;
      settled = true;
      socket.destroy();
      const status = Number(/^HTTP\/1\.1 (\d+)/.exec(received)?.[1] ?? 0);
      resolve(status);
    };
    const complete = () => {
      const end = received.indexOf('\r\n\r\n');
      if (end < 0) return false;
      const length = Number(/content-length: *(\d+)/i.exec(received.slice(0, end))?.[1] ?? 0);
      return received.length >= end + 4 + length;
    };
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => {
      received += chunk;
      if (then === 'answer' && complete()) settle();
    });
    socket.on('error', settle);
    socket.on('close', settle);
    // A stalled client is given up by the service; this only bounds the bench.
    const guard = setTimeout(settle, (CLIENT_TIMEOUT_S * 2 + 10) * 1000);
    socket.on('close', () => clearTimeout(guard));
    socket.once('connect', async () => {
      for (const part of parts) {
        if (typeof part === 'number') await new Promise((r) => setTimeout(r, part));
        else if (!socket.destroyed) socket.write(part);
      }
      if (then === 'end') {
        socket.end();
        settle();
      } else if (then === 'reset') {
        socket.resetAndDestroy();
        settle();
      }
    });
  });
}

const HALF = Math.floor(WHOLE.length / 2);
// Weighted kinds of client; `expect` is the status a healthy service gives.
const KINDS = [
  { name: 'whole lot, answer read', weight: 60, run: () => exchange([WHOLE], 'answer'), expect: 200 },
  { name: 'body cut off, closed', weight: 10, run: () => exchange([WHOLE.slice(0, HALF)], 'end'), expect: 0 },
  { name: 'body cut off, reset', weight: 10, run: () => exchange([WHOLE.slice(0, HALF)], 'reset'), expect: 0 },
  { name: 'lot sent, answer not awaited', weight: 10, run: () => exchange([WHOLE, 5], 'end'), expect: 0 },
  { name: 'stalls in its headers', weight: 5, run: () => exchange([WHOLE.slice(0, 60)], 'closed'), expect: 0 },
  { name: 'stalls in its body', weight: 5, run: () => exchange([WHOLE.slice(0, HALF)], 'closed'), expect: 408 },
];
const schedule = KINDS.flatMap((kind) => Array(kind.weight).fill(kind));

// Times a normal lot every `intervalMs` on its own thread until stopped;
// stop() resolves with the timings.
function startProbe(intervalMs) {
  const worker = new Worker(new URL(import.meta.url), { workerData: { role: 'probe', port, body: WHOLE, intervalMs } });
  const timings = [];
  const stopped = new Promise((resolve) =>
    worker.on('message', (message) => (message === 'stopped' ? resolve(timings) : timings.push(message))),
  );
  return { stop: () => (worker.postMessage('stop'), stopped) };
}

const percentile = (list, p) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

const model = new Worker(new URL(import.meta.url), { workerData: { role: 'model' } });
const modelPort = await new Promise((resolve) => model.once('message', resolve));
const backend = {
  url: `http://127.0.0.1:${modelPort}/v1`,
  close: () => new Promise((resolve) => (model.once('exit', resolve), model.postMessage('stop'))),
};
const service = await startDetectService({
  // As many model calls at once as connections: no lot waits for a turn,
  // so a probe's time is the service's own, not a queue of the run's lots.
  args: ['--backend-url', backend.url, '--model', 'soak-model', '--max-concurrent', values['max-concurrent'],
         '--client-timeout', String(CLIENT_TIMEOUT_S)],
});
port = service.port;

try {
  // Warm up with lots at once, so that the connections the service keeps to
  // the model server are open before counting.
  for (let round = 0; round < 20; round++) {
    await Promise.all(Array.from({ length: 20 }, () => exchange([WHOLE], 'answer')));
  }
  const descriptorsBeforeWarmUp = openDescriptors(service.pid);
  const memoryBeforeWarmUp = memoryKiB(service.pid).resident;
  const idleProbe = startProbe(25);
  await new Promise((r) => setTimeout(r, 2000));
  const idle = (await idleProbe.stop()).map((t) => t.ms);

  // A round of the same mix at the same concurrency: the heap grows to its
  // working size (freed memory is kept for reuse), so growth past this is
  // what the long run adds.
  const warmUp = Math.min(2000, REQUESTS / 10);
  let next = 0;
  let limit = warmUp;
  const ignore = new Map(KINDS.map((kind) => [kind.name, { sent: 0, statuses: new Map() }]));
  let counts = ignore;
  const worker = async () => {
    while (next < limit && !overdue()) {
      const kind = schedule[next++ % schedule.length];
      const status = await kind.run();
      const count = counts.get(kind.name);
      count.sent++;
      count.statuses.set(status, (count.statuses.get(status) ?? 0) + 1);
    }
  };
  await Promise.all(Array.from({ length: CONNECTIONS }, worker));
  const settle = async (target) => {
    const by = Date.now() + (CLIENT_TIMEOUT_S * 2 + LINGER_MS / 1000 + 5) * 1000;
    while (Date.now() < by && openDescriptors(service.pid) > target) await new Promise((r) => setTimeout(r, 250));
  };
  await settle(descriptorsBeforeWarmUp);
  const descriptorsStart = openDescriptors(service.pid);
  const memoryStart = memoryKiB(service.pid).resident;

  counts = new Map(KINDS.map((kind) => [kind.name, { sent: 0, statuses: new Map() }]));
  next = 0;
  limit = REQUESTS;
  const started = Date.now();
  const probe = startProbe(250);
  await Promise.all(Array.from({ length: CONNECTIONS }, worker));
  const timings = await probe.stop();
  const during = timings.filter((t) => t.status === 200).map((t) => t.ms);
  const failedProbes = timings.filter((t) => t.status !== 200).map((t) => t.status);
  const soakSeconds = (Date.now() - started) / 1000;

  // Every connection the service closes by itself (stalls, lingering
  // refusals) is closed by then.
  await settle(descriptorsStart);
  const descriptorsEnd = openDescriptors(service.pid);
  const memoryEnd = memoryKiB(service.pid).resident;
  const memoryPeak = memoryKiB(service.pid).peak;

  const sent = [...counts.values()].reduce((sum, c) => sum + c.sent, 0);
  const met = (ok) => (ok ? 'met' : 'NOT met');
  const growth = (end, start) => (end - start) / start;
  console.log(`gavelry-detect soak: ${sent} requests over ${CONNECTIONS} connections in ${soakSeconds.toFixed(1)} s` +
    `${sent < REQUESTS ? ` (stopped at --max-seconds ${MAX_SECONDS})` : ''}; client time-out ${CLIENT_TIMEOUT_S} s`);
  for (const kind of KINDS) {
    const { sent: n, statuses } = counts.get(kind.name);
    const seen = [...statuses].map(([status, times]) => `${status || 'none'} x${times}`).join(', ');
    console.log(`  ${kind.name.padEnd(30)} ${String(n).padStart(6)}  answers: ${seen} (expected ${kind.expect || 'none'})`);
  }
  const descriptorsGrowth = growth(descriptorsEnd, descriptorsStart);
  const memoryGrowth = growth(memoryEnd, memoryStart);
  console.log(`  open descriptors:  ${descriptorsStart} at the start, ${descriptorsEnd} at the end, ` +
    `${(descriptorsGrowth * 100).toFixed(1)}% (target within ${TARGET_GROWTH * 100}%: ${met(Math.abs(descriptorsGrowth) <= TARGET_GROWTH)})`);
  console.log(`  resident memory:   ${(memoryStart / 1024).toFixed(1)} MB at the start, ${(memoryEnd / 1024).toFixed(1)} MB at the end, ` +
    `${(memoryGrowth * 100).toFixed(1)}% (target within ${TARGET_GROWTH * 100}%: ${met(Math.abs(memoryGrowth) <= TARGET_GROWTH)}); peak ${(memoryPeak / 1024).toFixed(1)} MB; ` +
    `${(memoryBeforeWarmUp / 1024).toFixed(1)} MB before the warm-up round of ${warmUp}`);
  const worst = during.length ? Math.max(...during) : Infinity;
  console.log(`  a normal lot, idle service:  median ${percentile(idle, 50).toFixed(1)} ms, p99 ${percentile(idle, 99).toFixed(1)} ms`);
  console.log(`  a normal lot, during the run: median ${percentile(during, 50).toFixed(1)} ms, p99 ${percentile(during, 99).toFixed(1)} ms, ` +
    `max ${worst.toFixed(1)} ms over ${during.length} lots (${(percentile(during, 50) / percentile(idle, 50)).toFixed(2)}x idle at the median); ` +
    `target every one under ${TARGET_PROBE_MS} ms: ${met(worst < TARGET_PROBE_MS && failedProbes.length === 0)}` +
    `${failedProbes.length ? `; ${failedProbes.length} not answered 200 (${failedProbes.join(', ')})` : ''}`);
  const logged = [...service.log().matchAll(/photo\(s\) -> 200 in (\d+) ms/g)].map((m) => Number(m[1]));
  console.log(`  the service's own time per lot (read to answered): median ${percentile(logged, 50)} ms, p99 ${percentile(logged, 99)} ms, max ${Math.max(...logged)} ms`);
  if (service.exitCode() !== null) console.log(`  the service ENDED (exit ${service.exitCode()})`);
} finally {
  await service.stop();
  await backend.close();
}
}
