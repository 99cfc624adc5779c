// Photo files for the end-to-end tests, made with the vips command line.

import fs from 'node:fs';
import path from 'node:path';
import { runSync } from './waits.mjs';

export function vips(...args) {
  const result = runSync('vips', args, { encoding: 'utf8', timeout: 60_000 });
  if (result.status !== 0) throw new Error(`vips ${args.join(' ')} failed: ${result.stderr}`);
}

// Writes a JPEG of tinted noise under each name into `dir`, each tint a
// little warmer than the one before, so no two files are alike and the tiles
// are told apart at a glance. Give names distinct first letters: the
// chooser's location bar completes a prefix that every name in a folder shares.
export function makeTintedPhotos(dir, names, { width = 480, height = 360 } = {}) {
  names.forEach((name, i) => {
    const noise = path.join(dir, `noise-${i}.v`);
    vips('gaussnoise', noise, String(width), String(height), '--mean', '128', '--sigma', '40');
    vips('linear', noise, path.join(dir, name), '0.7 0.6 0.5', `${12 * i} 20 10`, '--uchar');
    fs.rmSync(noise);
  });
}

// Writes a black JPEG under each name into `dir`; `size(i)` gives the i-th
// photo's [width, height] (distinct sizes make distinct files).
export function makeBlackPhotos(dir, names, size = () => [400, 300]) {
  names.forEach((name, i) => {
    const [width, height] = size(i);
    vips('black', path.join(dir, name), String(width), String(height), '--bands', '3');
  });
}
