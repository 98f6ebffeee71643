'use strict';
// A thread of checker.js: checks each cached result it is sent.

const { parentPort } = require('node:worker_threads');
const { checkResult } = require('./same-image');

// Buffers arrive as plain Uint8Arrays.
const buffer = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);

parentPort.on('message', ({ input, output, options }) => {
  parentPort.postMessage(checkResult(buffer(input), buffer(output), options));
});
