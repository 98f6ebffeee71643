'use strict';
// A thread of checker.js: checks each cached result it is sent.

const { parentPort } = require('node:worker_threads');
const { checkResult } = require('./same-image');

// Buffers arrive as plain Uint8Arrays.
const buffer = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);

const now = () => performance.timeOrigin + performance.now();

parentPort.on('message', ({ input, output, options }) => {
  const start = now();
  const verdict = checkResult(buffer(input), buffer(output), options);
  parentPort.postMessage({ verdict, start, end: now() });
});
