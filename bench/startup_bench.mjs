// Start-up and memory must cost the same with 10,000 photos as with 10. One
// run starts the program on a small batch (10 photos) and a big one (10,000
// photos in 2,500 lots) in turn, each seeded with thumbnails of about 15 kB
// as intake makes them, and compares the program with itself:
//   start-up: process start to the restored batch on screen (its log line),
//     the median of --starts starts of each;
//   resident memory of the program's process and of its web process once
//     the first screen's thumbnails have loaded, the median too.
// Prints both figures, the ratio and the target; not a test.
//
//   cmake --build BUILD --target gavelry gavelry_seed_batch
//   GAVELRY_BIN=BUILD/src/gavelry GAVELRY_SEED_BIN=BUILD/bench/gavelry_seed_batch \
//     node bench/startup_bench.mjs [--starts 3] [--lots 2500] [--per-lot 4]

import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor } from '../tests/e2e/lib/harness.mjs';
import { delay, drawAsUsersDo, option, runBench, seedBinary, verdict } from './bench_common.mjs';

const TARGET_STARTUP_RATIO = 1.3;
const TARGET_MEMORY_RATIO = 2;

const STARTS = option('starts', 3);
const BIG = { lots: option('lots', 2500), perLot: option('per-lot', 4), pool: 0 };
const SMALL = { lots: 2, perLot: 4, pool: 2 };
const photos = (size) => size.lots * size.perLot + size.pool;

const seedBin = seedBinary();

drawAsUsersDo();


function residentMb(pid) {
  try {
    const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
    return line ? Number(line.split(/\s+/)[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

// The WebKit web processes started for the program (its descendants).
function webProcesses(root) {
  const parents = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const after = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(name), { parent: Number(after[1]), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {
      // gone meanwhile
    }
  }
  const descends = (pid) => {
    for (let at = parents.get(pid); at; at = parents.get(at.parent)) if (at.parent === root) return true;
    return false;
  };
  return [...parents].filter(([pid, p]) => p.comm.startsWith('WebKitWebProces') && descends(pid)).map(([pid]) => pid);
}

async function startOnce(app, size) {
  const logFile = path.join(app.dirs.state, 'gavelry', 'gavelry.log');
  const logBefore = fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8').length : 0;
  await app.restartOnSeededBatch(seedBin, { ...size, timeout: 180_000 });
  const shown = await waitFor(
    () => /Restored batch on screen (\d+) ms after start/.exec(fs.readFileSync(logFile, 'utf8').slice(logBefore)),
    { timeout: 60_000, message: 'the start-up log line' },
  );
  // The first screen's thumbnails, read from the store as they are drawn.
  await waitFor(
    () =>
      app.execute(`
        const shown = [...document.images].filter((i) => { const r = i.getBoundingClientRect();
          return r.bottom > 0 && r.top < innerHeight && r.width > 0; });
        return shown.length > 0 && shown.every((i) => i.complete && i.naturalWidth > 0);`),
    { timeout: 60_000, message: 'the thumbnails on screen' },
  );
  await delay(2000);
  const program = residentMb(app.programPid);
  const web = webProcesses(app.programPid).reduce((sum, pid) => sum + residentMb(pid), 0);
  const startupMs = Number(shown[1]);
  console.log(
    `${photos(size)} photos in ${size.lots} lots: on screen ${startupMs} ms after start; ` +
      `program ${program.toFixed(0)} MB, web process ${web.toFixed(0)} MB`,
  );
  return { startupMs, program, web };
}

async function main() {
  const app = await startApp({ name: 'startup-bench' });
  try {
    const runs = { small: [], big: [] };
    for (let round = 0; round < STARTS; round++) {
      runs.small.push(await startOnce(app, SMALL));
      runs.big.push(await startOnce(app, BIG));
    }
    const median = (list, key) => [...list.map((r) => r[key])].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    console.log('--- targets (medians)');
    const results = [
      verdict('start-up to the batch on screen, big against small', median(runs.big, 'startupMs'), median(runs.small, 'startupMs'),
        TARGET_STARTUP_RATIO, ' ms'),
      verdict('program resident memory, big against small', median(runs.big, 'program'), median(runs.small, 'program'),
        TARGET_MEMORY_RATIO, ' MB'),
    ];
    const [bigWeb, smallWeb] = [median(runs.big, 'web'), median(runs.small, 'web')];
    console.log(
      `web process resident memory: big ${bigWeb.toFixed(1)} MB against small ${smallWeb.toFixed(1)} MB, ` +
        `ratio ${(bigWeb / smallWeb).toFixed(2)} (no target)`,
    );
    process.exitCode = results.every(Boolean) ? 0 : 1;
  } finally {
    await app.stop();
  }
}

runBench(main);
