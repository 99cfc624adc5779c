// What the program's benches under Xvfb share: their options, the seeding
// tool, the verdict line and how they end.

import fs from 'node:fs';
import path from 'node:path';

// The number after --name on the command line, or `fallback`.
export function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? Number(process.argv[i + 1]) : fallback;
}

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// gavelry_seed_batch: GAVELRY_SEED_BIN, else beside the program's build.
export function seedBinary() {
  const seedBin =
    process.env.GAVELRY_SEED_BIN ||
    (process.env.GAVELRY_BIN && path.join(path.dirname(process.env.GAVELRY_BIN), '..', 'bench', 'gavelry_seed_batch'));
  if (!seedBin || !fs.existsSync(seedBin)) {
    console.error('GAVELRY_SEED_BIN must name the built gavelry_seed_batch executable');
    process.exit(2);
  }
  return seedBin;
}

// A driven program composites by default (for WebDriver screenshots); the
// benches draw the way this machine's users get it, as the program chooses
// by itself.
export function drawAsUsersDo() {
  if (process.env.GAVELRY_RENDERING) return;
  const renderNode = fs.existsSync('/dev/dri') && fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
  process.env.GAVELRY_RENDERING = renderNode ? 'composited' : 'software';
}

// Prints both figures, the ratio and the target; true when it is met.
export function verdict(label, figure, reference, target, unit = '') {
  const ratio = figure / reference;
  const ok = ratio <= target;
  console.log(
    `${label}: ${figure.toFixed(1)}${unit} against ${reference.toFixed(1)}${unit}, ratio ${ratio.toFixed(2)}` +
      ` (target at most ${target}) ${ok ? 'met' : 'NOT MET'}`,
  );
  return ok;
}

// Runs the bench; a failure to run at all is exit status 2.
export function runBench(main) {
  main().catch((error) => {
    console.error(error);
    process.exit(2);
  });
}
