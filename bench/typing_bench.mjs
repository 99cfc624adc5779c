// Typing and start-up must cost the same in a big batch as in a small one.
// One run measures a small batch (1 lot, no pool photos) and then a big one
// (500 lots, 2000 pool photos), each restored by the program at start, and
// compares the program with itself:
//   start-up: process start to the restored batch on screen (its log line);
//   typing 5 s after clicking into a card's description: key to next paint,
//     and the frame's own work;
//   typing in the first 2 s after that click, against typing 5 s after it.
// Prints figures, ratios and targets; not a test.
//
//   cmake --build BUILD --target gavelry gavelry_seed_batch
//   GAVELRY_BIN=BUILD/src/gavelry GAVELRY_SEED_BIN=BUILD/bench/gavelry_seed_batch \
//     node bench/typing_bench.mjs [--keys 100] [--lots 500] [--pool 2000] \
//       [--small-lots 1] [--small-pool 0] [--starts 3] [--scroll-through]
//
// Each key goes in through WebDriver (element send keys, one character per
// call) and the next key waits for the core's echo to be painted. Times are
// the page's performance.now():
//   key -> paint:       keydown to the end of the first frame after it
//   key -> echo:        keydown to window.gavelry.receive bringing the lot back
//   key -> echo paint:  keydown to the end of the first frame after the echo
// "End of a frame" is a message posted from that frame's requestAnimationFrame
// callback: it runs once style, layout and paint of the frame are done. The
// first figure is split into the wait for the frame and the frame's own work.
// Redrawn cards are counted two ways, from keydown to the next keydown:
// LotCard renders (its memo class's render, found through Preact's vnode
// tree) and cards whose DOM subtree mutated.

import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor } from '../tests/e2e/lib/harness.mjs';
import { delay, drawAsUsersDo, option, runBench, seedBinary, verdict } from './bench_common.mjs';

const TARGET_TYPING_RATIO = 1.2; // big batch's key -> paint p95 over the small one's
const TARGET_FRAME_P50_MS = 8; // the frame's own work, both sizes
const TARGET_EARLY_RATIO = 1.2; // first 2 s after the click over 5 s after it
const TARGET_STARTUP_RATIO = 1.15; // big batch's start-up over the small one's
const TARGET_CARDS = 1;
const EARLY_MS = 2000;
const SETTLED_MS = 5000;

const KEYS = option('keys', 100);
const LOTS = option('lots', 500);
const POOL = option('pool', 2000);
const SMALL_LOTS = option('small-lots', 1);
const SMALL_POOL = option('small-pool', 0);
const WARMUP = 5;
const STARTS = option('starts', 3);
// Scrolls both lists to their end before typing, as a user going through the batch.
const SCROLL_THROUGH = process.argv.includes('--scroll-through');

const seedBin = seedBinary();


drawAsUsersDo();

// Page side: hooks installed once, then one record per keystroke in
// window.__typingBench.records.
const INSTALL = `
  const target = arguments[0];
  const bench = { records: [], current: null, waiter: null };
  window.__typingBench = bench;
  const painted = (r) => r && r.inputPaint !== null && r.echoPaint !== null;
  const settle = (r) => {
    if (painted(r) && bench.waiter) {
      const waiter = bench.waiter;
      bench.waiter = null;
      waiter(true);
    }
  };
  bench.whenPainted = () =>
    new Promise((resolve) => {
      if (painted(bench.records.at(-1))) return resolve(true);
      bench.waiter = resolve;
      setTimeout(() => resolve(false), 10000);
    });

  // The end of the frame after now: a message posted from the next rAF.
  // Also gives the frame's start (its rAF callback), to tell waiting for the
  // frame from the frame's own work.
  const afterNextFrame = (done) =>
    requestAnimationFrame(() => {
      const start = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done(performance.now(), start);
      channel.port2.postMessage(0);
    });

  window.addEventListener('keydown', () => {
    const r = { keydown: performance.now(), input: null, inputPaint: null, echo: null,
                echoPaint: null, inputFrame: null, receiveMs: 0, rendered: new Set(), mutated: new Set() };
    bench.current = r;
    bench.records.push(r);
    afterNextFrame((t, start) => { r.inputPaint = t; r.inputFrame = start; settle(r); });
  }, true);
  window.addEventListener('input', () => {
    if (bench.current && bench.current.input === null) bench.current.input = performance.now();
  }, true);

  const receive = window.gavelry.receive;
  window.gavelry.receive = function (msg) {
    const r = bench.current;
    const update = typeof msg === 'string' ? JSON.parse(msg) : msg;
    const echoed = r && r.echo === null && update && update.lots &&
      (update.lots.changed || []).some((lot) => lot.id === target);
    const before = performance.now();
    const result = receive.call(this, msg);
    // Preact renders in a microtask queued by the message: one queued now
    // runs after it.
    if (r) queueMicrotask(() => (r.receiveMs += performance.now() - before));
    if (echoed) {
      r.echo = performance.now();
      afterNextFrame((t) => { r.echoPaint = t; settle(r); });
    }
    return result;
  };

  new MutationObserver((mutations) => {
    const r = bench.current;
    if (!r) return;
    for (const m of mutations) {
      const node = m.target.nodeType === 1 ? m.target : m.target.parentElement;
      const card = node && node.closest('[data-testid="lot-card"]');
      if (card) r.mutated.add(card.dataset.id);
    }
  }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });

  // Preact keeps its vnode tree on the root's container (__k: children,
  // __c: component instance). A card is a memo class (it has
  // shouldComponentUpdate) around its view, a function component whose
  // instance calls its constructor (the view) to render; the view also
  // redraws by itself when its lot changes. Counting the views' renders
  // counts card redraws that the DOM may not show.
  let views = 0;
  const visit = (vnode, depth) => {
    if (!vnode || depth > 200) return;
    const c = vnode.__c;
    if (c && c.props && c.props.lot && 'leaving' in c.props && !c.shouldComponentUpdate) {
      const view = c.constructor;
      c.constructor = function (props, context) {
        if (bench.current) bench.current.rendered.add(props.lot.id);
        return view.call(this, props, context);
      };
      views++;
      return;
    }
    for (const child of vnode.__k || []) visit(child, depth + 1);
  };
  for (const el of [document.body, ...document.body.querySelectorAll('*')]) {
    if (el.__k) { visit(el.__k, 0); break; }
  }
  return { renderHook: views > 0 };
`;

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { p50: percentile(sorted, 50), p95: percentile(sorted, 95), max: sorted[sorted.length - 1] };
}

const fmt = (s) => `p50 ${s.p50.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms, max ${s.max.toFixed(1)} ms`;

// Types `keys` characters into `field`, or for `forMs` when given; returns
// the records of the keys typed (the first `warmup` dropped).
async function typeKeys(app, field, { keys = Infinity, forMs = Infinity, warmup = 0 }) {
  await app.execute('window.__typingBench.records = []; window.__typingBench.current = null;');
  const text = 'Minor losses to the veneer, a later key. ';
  const started = Date.now();
  let typed = '';
  for (let i = 0; i < keys + warmup && Date.now() - started < forMs; i++) {
    const key = text[i % text.length];
    await field.sendKeys(key);
    typed += key;
    // One call that returns once the page has painted the echo; it waits
    // without polling, which would load the page's main thread itself.
    const painted = await app.execute('return window.__typingBench.whenPainted();');
    if (!painted) throw new Error(`the echo of key ${i + 1} was not painted within 10 s`);
  }
  const records = await app.execute(`
    return window.__typingBench.records.map((r) => ({
      keydown: r.keydown, input: r.input, inputPaint: r.inputPaint, echo: r.echo,
      echoPaint: r.echoPaint, inputFrame: r.inputFrame, receiveMs: r.receiveMs, rendered: [...r.rendered], mutated: [...r.mutated] }));`);
  return { records: records.slice(warmup), typed };
}

function report(label, measured, renderHook, lotId) {
  const keyPaint = summary(measured.map((r) => r.inputPaint - r.keydown));
  const frameWork = summary(measured.map((r) => r.inputPaint - r.inputFrame));
  console.log(`${label}: ${measured.length} keys`);
  console.log(`  key -> paint:        ${fmt(keyPaint)}`);
  console.log(`    keydown -> input event:   ${fmt(summary(measured.map((r) => r.input - r.keydown)))}`);
  console.log(`    keydown -> frame start:   ${fmt(summary(measured.map((r) => r.inputFrame - r.keydown)))}`);
  console.log(`    frame start -> painted:   ${fmt(frameWork)}`);
  console.log(`  key -> core echo:    ${fmt(summary(measured.map((r) => r.echo - r.keydown)))}`);
  console.log(`    input -> core echo:       ${fmt(summary(measured.map((r) => r.echo - r.input)))}`);
  console.log(`    core echo -> its paint:   ${fmt(summary(measured.map((r) => r.echoPaint - r.echo)))}`);
  console.log(`    page handling the echo (with its render): ${fmt(summary(measured.map((r) => r.receiveMs)))}`);
  console.log(`  key -> echo painted: ${fmt(summary(measured.map((r) => r.echoPaint - r.keydown)))}`);
  const rendered = measured.map((r) => r.rendered.length);
  const mutated = measured.map((r) => r.mutated.length);
  const maxOf = (v) => Math.max(...v);
  const meanOf = (v) => v.reduce((a, b) => a + b, 0) / v.length;
  if (renderHook) {
    const others = measured.filter((r) => r.rendered.some((id) => id !== lotId)).length;
    console.log(
      `  cards rendered per key:  mean ${meanOf(rendered).toFixed(2)}, max ${maxOf(rendered)}` +
        ` (keys that rendered another card: ${others})`,
    );
  }
  console.log(`  cards with DOM changes per key: mean ${meanOf(mutated).toFixed(2)}, max ${maxOf(mutated)}`);
  return { keyPaint, frameWork, cardsMax: renderHook ? maxOf(rendered) : maxOf(mutated) };
}

// Restores a batch of `lots` and `pool` photos and measures start-up and
// typing into the middle card.
// Restarts the program on a seeded batch of `lots` and `pool` photos; returns
// the program's own figure, from its process start to the first frame with
// the restored batch, without WebDriver's session set-up.
async function startUp(app, { lots, pool }) {
  const logFile = path.join(app.dirs.state, 'gavelry', 'gavelry.log');
  const logBefore = fs.existsSync(logFile) ? fs.statSync(logFile).size : 0;
  const { seeded } = await app.restartOnSeededBatch(seedBin, { lots, pool });
  const shown = await waitFor(
    () => /Restored batch on screen (\d+) ms after start/.exec(fs.readFileSync(logFile, 'utf8').slice(logBefore)),
    { message: 'the program to log when the batch was on screen' },
  );
  const startupMs = Number(shown[1]);
  console.log(`lots ${lots}, pool photos ${pool}: batch on screen ${startupMs} ms after the program started`);
  return { startupMs, seeded };
}

// Restores a batch of `lots` and `pool` photos and measures start-up and
// typing into the middle card.
async function measure(app, { lots, pool }) {
  const { startupMs, seeded } = await startUp(app, { lots, pool });
  process.stdout.write(seeded);

  // The restored batch is written back once, 1.5 s after it is loaded; type
  // after that.
  await delay(2000);
  await waitFor(
    () => app.execute('return document.querySelector(\'[data-testid="save-indicator"]\')?.dataset.state === "saved";'),
    { timeout: 30_000, message: 'the first save after the restore' },
  );

  if (SCROLL_THROUGH) {
    // Every card and tile drawn, as after a user scrolled through the batch.
    for (const list of ['lot-list', 'pool-grid']) {
      for (let more = true; more; ) {
        more = await app.execute(`return (async () => {
          const el = document.querySelector('[data-testid="${list}"]');
          const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          for (let i = 0; i < 20; i++) {
            if (el.scrollTop + el.clientHeight >= el.scrollHeight) return false;
            el.scrollTop += el.clientHeight / 2;
            await frame();
          }
          return true;
        })();`);
      }
    }
  }
  const index = Math.max(0, Math.floor(lots / 2) - 1);
  const cards = await app.findAll('[data-testid="lot-card"]');
  const lotId = await app.execute('return arguments[0].dataset.id;', cards[index]);
  // Cards far from view are not drawn yet: bring this one into view first.
  await app.execute("arguments[0].scrollIntoView({block: 'center'});", cards[index]);
  const fieldSelector = `[data-testid="lot-card"][data-id="${lotId}"] [data-testid="lot-description"]`;
  await waitFor(() => app.execute('return !!document.querySelector(arguments[0]);', fieldSelector), {
    message: 'the card to be drawn',
  });
  await app.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});", fieldSelector);
  await delay(300);
  const { renderHook } = await app.execute(INSTALL, lotId);
  const field = await app.find(fieldSelector);

  // Right after the click, then once things settled.
  const clicked = Date.now();
  await field.click();
  const early = await typeKeys(app, field, { forMs: EARLY_MS });
  await delay(Math.max(0, clicked + SETTLED_MS - Date.now()));
  const settled = await typeKeys(app, field, { keys: KEYS, warmup: WARMUP });
  if (settled.records.length !== KEYS) throw new Error(`${settled.records.length} keystrokes recorded, ${KEYS} sent`);
  const value = await field.property('value');
  if (!value.endsWith(early.typed + settled.typed)) throw new Error('the field lost keys');

  const [drawnCards, drawnTiles] = await app.execute(
    `return [document.querySelectorAll('[data-testid="lot-description"]').length,
             document.querySelectorAll('[data-testid="pool-tile"] img').length];`,
  );
  console.log(
    `drawing: ${process.env.GAVELRY_RENDERING}; typing into card ${index + 1};` +
      ` drawn after typing: ${drawnCards} cards, ${drawnTiles} tiles`,
  );
  const earlyFigures = report(`first ${EARLY_MS / 1000} s after the click`, early.records, renderHook, lotId);
  const settledFigures = report(`${SETTLED_MS / 1000} s after the click`, settled.records, renderHook, lotId);
  return { startupMs, early: earlyFigures, settled: settledFigures };
}

async function main() {
  const app = await startApp({ name: 'typing-bench' });
  try {
    // Start-up varies by a few hundred ms from one start to the next on a
    // shared machine: both sizes start in turn, and the medians are compared.
    const smallStarts = [];
    const bigStarts = [];
    console.log(`--- start-up, ${STARTS - 1} of ${STARTS} rounds (the last with the typing)`);
    for (let round = 1; round < STARTS; round++) {
      smallStarts.push((await startUp(app, { lots: SMALL_LOTS, pool: SMALL_POOL })).startupMs);
      bigStarts.push((await startUp(app, { lots: LOTS, pool: POOL })).startupMs);
    }
    console.log(`--- small batch`);
    const small = await measure(app, { lots: SMALL_LOTS, pool: SMALL_POOL });
    smallStarts.push(small.startupMs);
    console.log(`--- big batch`);
    const big = await measure(app, { lots: LOTS, pool: POOL });
    bigStarts.push(big.startupMs);
    const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    console.log(`start-up medians: small ${median(smallStarts)} ms of [${smallStarts}], big ${median(bigStarts)} ms of [${bigStarts}]`);

    console.log('--- targets');
    const results = [
      verdict('typing, key -> paint p95, big against small', big.settled.keyPaint.p95, small.settled.keyPaint.p95,
        TARGET_TYPING_RATIO, ' ms'),
      verdict('first 2 s after the click, key -> paint p95 (big batch) against 5 s after', big.early.keyPaint.p95,
        big.settled.keyPaint.p95, TARGET_EARLY_RATIO, ' ms'),
      verdict('start-up (medians), big against small', median(bigStarts), median(smallStarts), TARGET_STARTUP_RATIO, ' ms'),
    ];
    for (const [name, figures] of [['small', small], ['big', big]]) {
      const ok = figures.settled.frameWork.p50 < TARGET_FRAME_P50_MS;
      console.log(
        `frame's own work p50, ${name} batch: ${figures.settled.frameWork.p50.toFixed(1)} ms` +
          ` (target under ${TARGET_FRAME_P50_MS} ms) ${ok ? 'met' : 'NOT MET'}`,
      );
      results.push(ok);
    }
    const cardsOk = big.settled.cardsMax <= TARGET_CARDS;
    console.log(`cards redrawn per key, big batch: at most ${big.settled.cardsMax} (target ${TARGET_CARDS}) ${cardsOk ? 'met' : 'NOT MET'}`);
    results.push(cardsOk);
    process.exitCode = results.every(Boolean) ? 0 : 1;
  } finally {
    await app.stop();
  }
}

runBench(main);
