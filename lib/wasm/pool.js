'use strict';
// The worker threads that run the WebAssembly build's async calls: as many
// as libuv's pool would have threads (UV_THREADPOOL_SIZE, 4 when unset, 1
// to 1024), each with its own instance, started when calls first need
// them. Calls wait in the order they came for a free worker. An idle pool
// keeps no process alive, as an idle libuv pool does not.

const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { wasmModule } = require('./instance.js');
const places = require('./places.js');

function poolSize() {
  const size = Number.parseInt(process.env.UV_THREADPOOL_SIZE ?? '', 10);
  return Number.isNaN(size) ? 4 : Math.min(Math.max(size, 1), 1024);
}

let size = 0;
const idle = [];
const waiting = [];
let started = 0;

function startWorker() {
  started++;
  const worker = new Worker(path.join(__dirname, 'worker.js'), {
    workerData: { module: wasmModule(), places: places.share() },
  });
  worker.unref();
  worker.on('message', ({ output, error }) => {
    const { resolve, reject } = worker.job;
    worker.job = null;
    // The result came with its own ArrayBuffer, handed over: no copy.
    if (error === undefined) resolve(Buffer.from(output.buffer, output.byteOffset, output.byteLength));
    else reject(new Error(error));
    next(worker);
  });
  // A worker that dies takes only its own call with it.
  const lost = (error) => {
    if (worker.lost) return;
    worker.lost = true;
    started--;
    if (worker.job) worker.job.reject(new Error(`Decoding error: unexpected failure (${error})`));
    worker.job = null;
    const at = idle.indexOf(worker);
    if (at !== -1) idle.splice(at, 1);
    if (waiting.length > 0) dispatch();
  };
  worker.on('error', (error) => lost(error.message));
  worker.on('exit', (code) => lost(`the worker thread exited with code ${code}`));
  return worker;
}

function give(worker, job) {
  worker.job = job;
  worker.ref();
  worker.postMessage(job.record, [job.record.buffer]);
}

function next(worker) {
  if (worker.lost) return;
  const job = waiting.shift();
  if (job) return give(worker, job);
  worker.unref();
  idle.push(worker);
}

function dispatch() {
  size ||= poolSize();
  while (waiting.length > 0 && (idle.length > 0 || started < size)) {
    give(idle.pop() ?? startWorker(), waiting.shift());
  }
}

/** Runs a record from prepareCall; a Promise of the result Buffer. */
function run(record) {
  return new Promise((resolve, reject) => {
    // The record is handed over, so it must own its whole ArrayBuffer.
    const own = record.byteOffset === 0 && record.byteLength === record.buffer.byteLength ? record : Buffer.from(record);
    waiting.push({ record: own, resolve, reject });
    dispatch();
  });
}

module.exports = { run };
