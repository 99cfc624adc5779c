// A stand-in for the image-detection service on 127.0.0.1, for end-to-end
// tests. Every request to POST /api/generate-lot-details is kept with the
// photos it carried (each checked to be a JPEG data URL, its size read from
// the JPEG header) and handled by `stub.policy(request)`, which returns:
//   { status, body }  answer at once (an object body is sent as JSON);
//   'hold'            keep it until the test calls stub.answer(request, ...),
//                     sending "102 Processing" every second meanwhile, as a
//                     service at work does (the program gives up on silence);
//   'hang'            never answer (the client must give up by itself);
//   'drip'            start a 200 answer, then send a byte of it every 500 ms,
//                     never ending;
//   'chunks'          start a chunked 200 answer, then send a chunk every
//                     500 ms, never ending.

import http from 'node:http';
import https from 'node:https';
import { listenOnLoopback } from './waits.mjs';

// Width and height from a JPEG's start-of-frame segment, or null.
export function jpegSize(bytes) {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    const length = bytes.readUInt16BE(at + 2);
    const isFrame = marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker);
    if (isFrame) return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    at += 2 + length;
  }
  return null;
}

const DATA_URL = /^data:([^;,]*);base64,(.*)$/s;

function readPhotos(images) {
  return images.map((url) => {
    const match = typeof url === 'string' && DATA_URL.exec(url);
    if (!match) return { type: null, bytes: null, size: null };
    const bytes = Buffer.from(match[2], 'base64');
    return { type: match[1], bytes, size: jpegSize(bytes) };
  });
}

// `tls`: { key, cert } to serve https instead of http.
export async function startDetectionStub({ tls } = {}) {
  const stub = {
    requests: [],
    problems: [], // requests that broke the wire format
    policy: () => 'hold',
    answer(request, status, body) {
      if (request.answered) throw new Error('answered twice');
      request.answered = true;
      clearInterval(request.keepAlive);
      const text = typeof body === 'string' ? body : JSON.stringify(body);
      request.response.writeHead(status, {
        'Content-Type': typeof body === 'string' ? 'text/html' : 'application/json',
      });
      request.response.end(text);
    },
    inFlight() {
      return stub.requests.filter((r) => !r.answered && !r.closed);
    },
  };

  const handle = (req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const request = {
        method: req.method,
        path: req.url,
        headers: req.headers,
        response: res,
        answered: false,
        closed: false,
        photos: [],
      };
      res.on('close', () => {
        request.closed = true;
        clearInterval(request.keepAlive);
      });
      try {
        const body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        request.photos = readPhotos(body.images);
      } catch (error) {
        stub.problems.push(`body is not JSON: ${error.message}`);
      }
      if (req.method !== 'POST' || req.url !== '/api/generate-lot-details') {
        stub.problems.push(`unexpected ${req.method} ${req.url}`);
      }
      if (req.headers['content-type'] !== 'application/json') {
        stub.problems.push(`content type ${req.headers['content-type']}`);
      }
      for (const [i, photo] of request.photos.entries()) {
        if (photo.type !== 'image/jpeg' || !photo.size) {
          stub.problems.push(`photo ${i + 1} is not a JPEG data URL`);
        } else if (photo.size.width > 1200 || photo.size.height > 1200) {
          stub.problems.push(`photo ${i + 1} is ${photo.size.width} x ${photo.size.height}`);
        }
      }
      stub.requests.push(request);
      const action = stub.policy(request);
      if (action && typeof action === 'object') stub.answer(request, action.status, action.body);
      if (action === 'hold') request.keepAlive = setInterval(() => res.writeProcessing(), 1000);
      if (action === 'drip' || action === 'chunks') {
        res.writeHead(200, { 'Content-Type': 'application/json', ...(action === 'drip' && { 'Content-Length': '1000000' }) });
        request.keepAlive = setInterval(() => res.write(' '), 500);
      }
    });
  };

  const server = tls ? https.createServer(tls, handle) : http.createServer(handle);
  server.on('tlsClientError', () => stub.tlsFailures++);
  stub.tlsFailures = 0;
  const { port, close } = await listenOnLoopback(server, 'the stub service');
  stub.url = `${tls ? 'https' : 'http'}://127.0.0.1:${port}`;
  stub.close = close;
  return stub;
}
