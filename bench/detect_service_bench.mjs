// gavelry-detect's overhead: 100 lots of 3 photos (1200 px JPEG data URLs)
// sent one after another through the service to a fake model server that
// answers at once, side by side with the same Chat Completions requests sent
// straight to that server; and the service's memory (RSS) at the start and
// the end of the run.
//
//   GAVELRY_DETECT_BIN=build/src/detect_service/gavelry-detect node bench/detect_service_bench.mjs [--requests 100]

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { startFakeBackend } from '../tests/e2e/lib/fake_openai_backend.mjs';
import { postLot, startDetectService } from '../tests/e2e/lib/detect_service.mjs';

const { values } = parseArgs({ options: { requests: { type: 'string', default: '100' } } });
const REQUESTS = Number(values.requests);
const WARM_UP = 5;
const TARGET_ADDED_MS = 10;
const TARGET_RSS_GROWTH = 0.1; // flat: at most 10% more at the end

function vips(...args) {
  const result = spawnSync('vips', args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`vips ${args.join(' ')}: ${result.stderr}`);
}

// Photo-like JPEGs at the program's detection size and quality.
function makePhotos() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gavelry-detect-bench-'));
  try {
    return [0, 1, 2].map((i) => {
      const noise = path.join(dir, `noise-${i}.v`);
      const soft = path.join(dir, `soft-${i}.v`);
      const jpeg = path.join(dir, `photo-${i}.jpg`);
      vips('gaussnoise', noise, '1200', String(900 - 50 * i), '--mean', '128', '--sigma', '40');
      vips('gaussblur', noise, soft, '1.2');
      vips('linear', soft, `${jpeg}[Q=85]`, '0.9 0.8 0.7', `${10 * i} 20 5`, '--uchar');
      return `data:image/jpeg;base64,${fs.readFileSync(jpeg).toString('base64')}`;
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function rssKiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function timed(fn) {
  const start = process.hrtime.bigint();
  await fn();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

const photos = makePhotos();
const instructions = fs.readFileSync(new URL('../data/detect-instructions.txt', import.meta.url), 'utf8');
const backend = await startFakeBackend({ model: 'bench-model', instructions });
backend.policy = () => ({ content: JSON.stringify({ title: 'Bench lot', description: 'Three photos.' }) });
const service = await startDetectService({ args: ['--backend-url', backend.url, '--model', 'bench-model'] });

// The request the service sends, made once, sent straight to the server.
const directBody = JSON.stringify({
  model: 'bench-model',
  messages: [
    { role: 'system', content: instructions },
    {
      role: 'user',
      content: [
        { type: 'text', text: 'The 3 photos of one lot, in order. Answer with the JSON object.' },
        ...photos.map((url) => ({ type: 'image_url', image_url: { url } })),
      ],
    },
  ],
  stream: false,
  response_format: { type: 'json_object' },
});
async function direct() {
  const response = await fetch(`${backend.url}/chat/completions`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: directBody,
  });
  if (response.status !== 200) throw new Error(`model server answered ${response.status}`);
  await response.json();
}
// Written once too, so both sides time only the sending.
const serviceBody = JSON.stringify({ images: photos });
async function throughService() {
  const answer = await postLot(service, null, { rawBody: serviceBody });
  if (answer.status !== 200) throw new Error(`service answered ${answer.status}: ${JSON.stringify(answer.body)}`);
}

try {
  for (let i = 0; i < WARM_UP; i++) {
    await direct();
    await throughService();
  }
  const rssStart = rssKiB(service.pid);
  const directMs = [];
  const serviceMs = [];
  for (let i = 0; i < REQUESTS; i++) {
    // Side by side, in turn, so both see the same moments of the machine.
    directMs.push(await timed(direct));
    serviceMs.push(await timed(throughService));
  }
  const rssEnd = rssKiB(service.pid);
  if (backend.problems.length) throw new Error(`the model server saw: ${backend.problems.join('; ')}`);

  const bytes = Buffer.byteLength(serviceBody);
  const added = median(serviceMs) - median(directMs);
  const growth = (rssEnd - rssStart) / rssStart;
  console.log(`gavelry-detect overhead: ${REQUESTS} lots of 3 photos (1200 px JPEG, ${(bytes / 1e6).toFixed(2)} MB of JSON each)`);
  console.log(`  straight to the model server: median ${median(directMs).toFixed(2)} ms per request`);
  console.log(`  through gavelry-detect:       median ${median(serviceMs).toFixed(2)} ms per request`);
  console.log(`  added by the service:         ${added.toFixed(2)} ms at the median (target at most ${TARGET_ADDED_MS} ms: ${added <= TARGET_ADDED_MS ? 'met' : 'NOT met'})`);
  console.log(`  service memory (RSS):         ${(rssStart / 1024).toFixed(1)} MB at the start, ${(rssEnd / 1024).toFixed(1)} MB at the end, ${(growth * 100).toFixed(1)}% (target flat, at most +${TARGET_RSS_GROWTH * 100}%: ${growth <= TARGET_RSS_GROWTH ? 'met' : 'NOT met'})`);
} finally {
  await service.stop();
  await backend.close();
}
