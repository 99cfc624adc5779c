// Typing in a big batch: with 500 lots and 2000 pool photos restored, the
// time from a keystroke in one card's description to the next paint, and how
// many cards redraw per keystroke. Prints figures; not a test.
//
//   cmake --build BUILD --target gavelry gavelry_seed_batch
//   GAVELRY_BIN=BUILD/src/gavelry GAVELRY_SEED_BIN=BUILD/bench/gavelry_seed_batch \
//     node bench/typing_bench.mjs [--keys 100] [--lots 500] [--pool 2000]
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
// Typing starts after the restored batch's first save. Also printed: when the
// batch was first on screen, from the program's own log line.
// Redrawn cards are counted two ways, from keydown to the next keydown:
// LotCard renders (its memo class's render, found through Preact's vnode
// tree) and cards whose DOM subtree mutated.

import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor } from '../tests/e2e/lib/harness.mjs';

const TARGET_P95_MS = 16;
const TARGET_CARDS = 1;

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? Number(process.argv[i + 1]) : fallback;
}
const KEYS = option('keys', 100);
const LOTS = option('lots', 500);
const POOL = option('pool', 2000);
const WARMUP = 5;

const seedBin =
  process.env.GAVELRY_SEED_BIN ||
  (process.env.GAVELRY_BIN && path.join(path.dirname(process.env.GAVELRY_BIN), '..', 'bench', 'gavelry_seed_batch'));
if (!seedBin || !fs.existsSync(seedBin)) {
  console.error('GAVELRY_SEED_BIN must name the built gavelry_seed_batch executable');
  process.exit(2);
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A driven program composites by default (for WebDriver screenshots); draw
// the way this machine's users get it, as the program chooses by itself.
if (!process.env.GAVELRY_RENDERING) {
  const renderNode = fs.existsSync('/dev/dri') && fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
  process.env.GAVELRY_RENDERING = renderNode ? 'composited' : 'software';
}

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
    if (r) r.receiveMs += performance.now() - before;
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
  // __c: component instance); the LotCard memo is the class whose instances
  // get a lot and a leaving flag. Counting its renders counts card redraws
  // that the DOM may not show.
  let cardClass = null;
  const visit = (vnode, depth) => {
    if (!vnode || cardClass || depth > 200) return;
    const c = vnode.__c;
    if (c && c.props && c.props.lot && 'leaving' in c.props && c.shouldComponentUpdate) {
      cardClass = c.constructor;
      return;
    }
    for (const child of vnode.__k || []) visit(child, depth + 1);
  };
  for (const el of [document.body, ...document.body.querySelectorAll('*')]) {
    if (el.__k) visit(el.__k, 0);
    if (cardClass) break;
  }
  if (cardClass) {
    const render = cardClass.prototype.render;
    cardClass.prototype.render = function (props) {
      if (bench.current) bench.current.rendered.add(props.lot.id);
      return render.apply(this, arguments);
    };
  }
  return { renderHook: !!cardClass };
`;

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { p50: percentile(sorted, 50), p95: percentile(sorted, 95), max: sorted[sorted.length - 1] };
}

const fmt = (s) => `p50 ${s.p50.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms, max ${s.max.toFixed(1)} ms`;

async function main() {
  const app = await startApp({ name: 'typing-bench' });
  try {
    // Seed the store while the program is down, then start it on it.
    const { seeded, started } = await app.restartOnSeededBatch(seedBin, { lots: LOTS, pool: POOL });
    process.stdout.write(seeded);
    console.log(`batch on screen ${((Date.now() - started) / 1000).toFixed(1)} s after asking WebDriver to start it`);
    // The program's own figure: from its process start to the first frame
    // with the restored batch, without WebDriver's session set-up.
    const logFile = path.join(app.dirs.state, 'gavelry', 'gavelry.log');
    const shown = await waitFor(
      () => /Restored batch on screen (\d+) ms after start/.exec(fs.readFileSync(logFile, 'utf8')),
      { message: 'the program to log when the batch was on screen' },
    );
    console.log(`batch on screen ${(Number(shown[1]) / 1000).toFixed(2)} s after the program started (its log)`);

    // The restored batch is written back once, 1.5 s after it is loaded; the
    // figures below are for typing after that.
    await delay(2000);
    await waitFor(
      () => app.execute('return document.querySelector(\'[data-testid="save-indicator"]\')?.dataset.state === "saved";'),
      { timeout: 30_000, message: 'the first save after the restore' },
    );

    const index = Math.floor(LOTS / 2) - 1;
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
    const field = await app.find(fieldSelector);
    await field.click();
    // Let the thumbnails and the focus settle before measuring.
    await delay(1000);
    const { renderHook } = await app.execute(INSTALL, lotId);

    const text = 'Minor losses to the veneer, a later key. ';
    const typed = text.repeat(Math.ceil((KEYS + WARMUP) / text.length)).slice(0, KEYS + WARMUP);
    for (let i = 0; i < typed.length; i++) {
      await field.sendKeys(typed[i]);
      // One call that returns once the page has painted the echo; it waits
      // without polling, which would load the page's main thread itself.
      const painted = await app.execute('return window.__typingBench.whenPainted();');
      if (!painted) throw new Error(`the echo of key ${i + 1} was not painted within 10 s`);
    }
    // Stragglers (autosave state) land on the last record.
    await delay(300);
    const records = await app.execute(`
      return window.__typingBench.records.map((r) => ({
        keydown: r.keydown, input: r.input, inputPaint: r.inputPaint, echo: r.echo,
        echoPaint: r.echoPaint, inputFrame: r.inputFrame, receiveMs: r.receiveMs, rendered: [...r.rendered], mutated: [...r.mutated] }));`);
    const value = await field.property('value');
    const measured = records.slice(WARMUP);
    if (process.env.TYPING_BENCH_DUMP) {
      const rows = measured.map((r) =>
        [r.input - r.keydown, r.inputPaint - r.keydown, r.echo - r.keydown, r.echoPaint - r.keydown].map(Math.round).join('\t'));
      fs.writeFileSync(process.env.TYPING_BENCH_DUMP, `input\tinputPaint\techo\techoPaint\n${rows.join('\n')}\n`);
    }
    if (measured.length !== KEYS) throw new Error(`${measured.length} keystrokes recorded, ${KEYS} sent`);

    const keyPaint = summary(measured.map((r) => r.inputPaint - r.keydown));
    const keyEcho = summary(measured.map((r) => r.echo - r.keydown));
    const echoPaint = summary(measured.map((r) => r.echoPaint - r.keydown));
    const rendered = measured.map((r) => r.rendered.length);
    const mutated = measured.map((r) => r.mutated.length);
    const others = measured.filter((r) => r.rendered.some((id) => id !== lotId)).length;
    const maxOf = (v) => Math.max(...v);
    const meanOf = (v) => v.reduce((a, b) => a + b, 0) / v.length;

    console.log(`drawing: ${process.env.GAVELRY_RENDERING}`);
    console.log(`lots ${LOTS}, pool photos ${POOL}; typing into card ${index + 1}, ${KEYS} keys (after ${WARMUP} warm-up)`);
    console.log(`key -> paint:        ${fmt(keyPaint)}`);
    console.log(`  keydown -> input event:   ${fmt(summary(measured.map((r) => r.input - r.keydown)))}`);
    console.log(`  keydown -> frame start:   ${fmt(summary(measured.map((r) => r.inputFrame - r.keydown)))}`);
    console.log(`  frame start -> painted:   ${fmt(summary(measured.map((r) => r.inputPaint - r.inputFrame)))}`);
    console.log(`key -> core echo:    ${fmt(keyEcho)}`);
    console.log(`  input -> core echo:       ${fmt(summary(measured.map((r) => r.echo - r.input)))}`);
    console.log(`  core echo -> its paint:   ${fmt(summary(measured.map((r) => r.echoPaint - r.echo)))}`);
    console.log(`  page handling the echo:   ${fmt(summary(measured.map((r) => r.receiveMs)))}`);
    console.log(`key -> echo painted: ${fmt(echoPaint)}`);
    if (renderHook) {
      console.log(
        `cards rendered per key:  mean ${meanOf(rendered).toFixed(2)}, max ${maxOf(rendered)}` +
          ` (keys that rendered another card: ${others})`,
      );
    } else {
      console.log('cards rendered per key:  n/a (LotCard not found in the vnode tree)');
    }
    console.log(`cards with DOM changes per key: mean ${meanOf(mutated).toFixed(2)}, max ${maxOf(mutated)}`);
    const typedOk = value.endsWith(typed.slice(-20));
    console.log(`field holds every key typed: ${typedOk ? 'yes' : 'NO'}`);

    const cardsMax = renderHook ? maxOf(rendered) : maxOf(mutated);
    const ok = echoPaint.p95 < TARGET_P95_MS && keyPaint.p95 < TARGET_P95_MS && cardsMax <= TARGET_CARDS;
    console.log(
      `${ok ? 'within targets' : 'OUTSIDE TARGETS'} (p95 < ${TARGET_P95_MS} ms, at most ${TARGET_CARDS} card redrawn)`,
    );
    process.exitCode = ok ? 0 : 1;
  } finally {
    await app.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(2);
});
