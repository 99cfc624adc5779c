// Starts the built gavelry-detect (GAVELRY_DETECT_BIN) on a free port of
// 127.0.0.1 and waits until it serves. Its standard error is kept in
// `service.log()`. The process is killed when the test process exits.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import { named, within } from './waits.mjs';

const live = new Set();
process.on('exit', () => {
  for (const child of live) child.kill('SIGKILL');
});

function freePort() {
  return within(
    10_000,
    'a free port',
    new Promise((resolve, reject) => {
      const server = net.createServer();
      server.on('error', reject);
      server.listen(0, '127.0.0.1', () => {
        const { port } = server.address();
        server.close(() => resolve(port));
      });
    }),
  );
}

// `prefix`: a command that runs it, e.g. ['prlimit', '--nofile=64:64'] (which
// execs it, keeping the pid).
export async function startDetectService({ args = [], env = {}, binary = process.env.GAVELRY_DETECT_BIN, prefix = [] } = {}) {
  if (!binary || !fs.existsSync(binary)) throw new Error(`GAVELRY_DETECT_BIN must name the built gavelry-detect (${binary})`);
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const command = [...prefix, binary, '--listen', `127.0.0.1:${port}`, ...args];
    const child = spawn(command[0], command.slice(1), {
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
      port,
      pid: child.pid,
      log: () => log,
      exitCode: () => child.exitCode,
      stop: async () => {
        if (child.exitCode !== null || child.signalCode !== null) return;
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        // One that does not end on SIGTERM is a failure of its own, and is killed.
        await within(10_000, 'gavelry-detect to exit on SIGTERM', exited).finally(() => {
          child.kill('SIGKILL');
          live.delete(child);
        });
      },
    };
    if (started) return service;
    await service.stop();
    // The port may have been taken in between; otherwise say why it stopped.
    if (!log.includes('Cannot listen') || attempt >= 3) throw new Error(`gavelry-detect did not start: ${log}`);
  }
}

// POSTs a lot to the service (or, with `path`, images to another of its
// endpoints); { status, body } with the body parsed as JSON. `authorization`
// is the header's whole value, where `token` is not enough.
export async function postLot(
  service,
  images,
  { token, authorization, rawBody, path = '/api/generate-lot-details' } = {},
) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (authorization) headers.Authorization = authorization;
  let status;
  const text = await named(`gavelry-detect to answer POST ${path}`, async () => {
    const response = await fetch(`${service.url}${path}`, {
      method: 'POST',
      headers,
      body: rawBody ?? JSON.stringify({ images }),
      signal: AbortSignal.timeout(60_000),
    });
    status = response.status;
    return response.text();
  });
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    body = text;
  }
  return { status, body };
}

// Open descriptors of a process, and its memory in KiB: resident now, and
// the peak since it started.
export function openDescriptors(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).length;
}
export function memoryKiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return { resident: Number(/VmRSS:\s+(\d+)/.exec(status)[1]), peak: Number(/VmHWM:\s+(\d+)/.exec(status)[1]) };
}

// A raw connection to the service, for clients that misbehave: what it
// received, and a promise that settles when the service closes it.
export function rawConnection(service) {
  return within(10_000, 'a connection to gavelry-detect', new Promise((resolve, reject) => {
    const socket = net.connect(service.port, '127.0.0.1');
    const connection = { socket, received: '' };
    connection.closed = new Promise((closed) => socket.on('close', closed));
    socket.on('data', (chunk) => (connection.received += chunk));
    socket.on('error', () => {}); // a reset is one way of being closed
    socket.once('connect', () => resolve(connection));
    socket.once('error', reject);
  }));
}
