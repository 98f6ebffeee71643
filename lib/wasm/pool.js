'use strict';
// The worker threads that run the WebAssembly build's async calls: as many
// as libuv's pool would have threads (UV_THREADPOOL_SIZE, 4 when unset, 1
// to 1024), each with its own instance, started when calls first need
// them. Calls wait in the order they came for a free worker. An idle pool
// keeps no process alive, as an idle libuv pool does not.

const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { WorkerPool } = require('../worker-pool.js');
const { wasmModule } = require('./instance.js');
const places = require('./places.js');

function poolSize() {
  const size = Number.parseInt(process.env.UV_THREADPOOL_SIZE ?? '', 10);
  return Number.isNaN(size) ? 4 : Math.min(Math.max(size, 1), 1024);
}

const pool = new WorkerPool({
  size: poolSize,
  create: () => new Worker(path.join(__dirname, 'worker.js'), { workerData: { module: wasmModule(), places: places.share() } }),
  send: (worker, record) => worker.postMessage(record, [record.buffer]),
  // The result came with its own ArrayBuffer, handed over: no copy.
  settle: ({ output, error }, { resolve, reject }) =>
    error === undefined ? resolve(Buffer.from(output.buffer, output.byteOffset, output.byteLength)) : reject(new Error(error)),
  lost: (reason) =>
    new Error(`Decoding error: unexpected failure (${reason instanceof Error ? reason.message : `the worker thread exited with code ${reason}`})`),
});

/** Runs a record from prepareCall; a Promise of the result Buffer. */
function run(record) {
  // The record is handed over, so it must own its whole ArrayBuffer.
  return pool.run(record.byteOffset === 0 && record.byteLength === record.buffer.byteLength ? record : Buffer.from(record));
}

module.exports = { run };
