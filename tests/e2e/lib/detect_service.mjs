// Starts the built gavelry-detect (GAVELRY_DETECT_BIN) on a free port of
// 127.0.0.1 and waits until it serves. Its standard error is kept in
// `service.log()`. The process is killed when the test process exits.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';

const live = new Set();
process.on('exit', () => {
  for (const child of live) child.kill('SIGKILL');
});

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function startDetectService({ args = [], env = {}, binary = process.env.GAVELRY_DETECT_BIN } = {}) {
  if (!binary || !fs.existsSync(binary)) throw new Error(`GAVELRY_DETECT_BIN must name the built gavelry-detect (${binary})`);
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const child = spawn(binary, ['--listen', `127.0.0.1:${port}`, ...args], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    live.add(child);
    let log = '';
    child.stderr.on('data', (chunk) => (log += chunk));
    const started = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), 10_000);
      const done = (value) => {
        clearTimeout(timer);
        resolve(value);
      };
      child.stderr.on('data', () => log.includes('serving ') && done(true));
      child.on('exit', () => done(false));
    });
    const service = {
      url: `http://127.0.0.1:${port}`,
      pid: child.pid,
      log: () => log,
      exitCode: () => child.exitCode,
      stop: async () => {
        if (child.exitCode !== null || child.signalCode !== null) return;
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
        live.delete(child);
      },
    };
    if (started) return service;
    await service.stop();
    // The port may have been taken in between; otherwise say why it stopped.
    if (!log.includes('Cannot listen') || attempt >= 3) throw new Error(`gavelry-detect did not start: ${log}`);
  }
}

// POSTs a lot to the service (or, with `path`, images to another of its
// endpoints); { status, body } with the body parsed as JSON.
export async function postLot(service, images, { token, rawBody, path = '/api/generate-lot-details' } = {}) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(`${service.url}${path}`, {
    method: 'POST',
    headers,
    body: rawBody ?? JSON.stringify({ images }),
  });
  const text = await response.text();
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    body = text;
  }
  return { status: response.status, body };
}
