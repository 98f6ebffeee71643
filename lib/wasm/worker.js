'use strict';
// A worker thread of the WebAssembly build's pool: runs the records that
// the calling thread prepared, one at a time, in its own instance.

const { parentPort, workerData } = require('node:worker_threads');
const { call, useModule } = require('./instance.js');
const places = require('./places.js');

useModule(workerData.module);
places.adopt(workerData.places);
parentPort.on('message', (record) => {
  places.enter();
  try {
    const output = call('runCall', [record]);
    // The result has an ArrayBuffer of its own, handed over without a copy.
    parentPort.postMessage({ output }, [output.buffer]);
  } catch (error) {
    parentPort.postMessage({ error: error.message });
  } finally {
    places.leave();
  }
});
