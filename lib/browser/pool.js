'use strict';
// The page's async calls, in place of lib/wasm/pool.js (package.json's
// "browser" map): each call runs in a module Web Worker of its own, which
// gets the compiled module and the call's record and is ended with its
// result, so the tab keeps no instance's memory between calls. At most as
// many run at once as the machine has logical CPUs; the others wait in
// order. The worker comes from the entry (useWorkers), since a bundler
// finds the worker's file only in `new Worker(new URL(…,
// import.meta.url))` written in an ES module.

const { wasmModule } = require('../wasm/instance.js');
const places = require('../wasm/places.js');

let makeWorker = null;
let running = 0;
const waiting = [];

/** Sets how a worker is made: a function returning a new Worker. */
function useWorkers(factory) {
  makeWorker = factory;
}

const limit = () => globalThis.navigator?.hardwareConcurrency || 4;

function start({ record, resolve, reject }) {
  running++;
  const worker = makeWorker();
  const settle = (done, value) => {
    worker.terminate();
    running--;
    if (waiting.length > 0) start(waiting.shift());
    done(value);
  };
  worker.onmessage = ({ data: { output, error } }) => {
    if (error === undefined) settle(resolve, output);
    else settle(reject, new Error(error));
  };
  // A worker that fails to start or dies takes only its own call with it.
  worker.onerror = (event) => {
    event.preventDefault?.();
    settle(reject, new Error(`Decoding error: unexpected failure (${event.message || 'the worker failed'})`));
  };
  // The record owns its ArrayBuffer (the module made it), handed over. The
  // page's count of instances at work is shared with every call's helpers.
  worker.postMessage({ module: wasmModule(), record, places: places.share() }, [record.buffer]);
}

/** Runs a record from prepareCall; a Promise of the result Uint8Array. */
function run(record) {
  return new Promise((resolve, reject) => {
    const job = { record, resolve, reject };
    if (running < limit()) start(job);
    else waiting.push(job);
  });
}

module.exports = { run, useWorkers };
