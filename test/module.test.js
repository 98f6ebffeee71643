'use strict';
// The package's face: the exports object, the functions on it, and loading in
// several environments at once.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { Worker } = require('node:worker_threads');
const { addonPath } = require('../lib/addon-path');
const pngshrink = require('./fixtures/addon');
const entry = require('./fixtures/addon-entry');
const { kinds } = require('./fixtures/images');
const { wasm } = require('./fixtures/backend');

test('the package exports the chosen build\'s module object, keys in order', () => {
  const chosen = require('../lib/backend.js').backend();
  assert.equal(require('../lib/index.js'), chosen.exports);
  // The native addon's exports object is the package's, with nothing between.
  if (chosen.name === 'native') assert.equal(chosen.exports, require(addonPath()));
  assert.deepEqual(Reflect.ownKeys(pngshrink), ['optimizeZopfliPngSync', 'optimizeZopfliPng']);
  for (const key of Object.keys(pngshrink)) {
    const descriptor = Object.getOwnPropertyDescriptor(pngshrink, key);
    assert.equal(typeof descriptor.value, 'function');
    assert.deepEqual([descriptor.writable, descriptor.enumerable, descriptor.configurable], [true, true, true]);
  }
});

test('each function is nameless and declares no parameters', () => {
  for (const fn of Object.values(pngshrink)) {
    assert.equal(fn.name, '');
    assert.equal(fn.length, 0);
  }
});

// How node-addon-api binds a native function: the WebAssembly build's two
// functions are the package's own, around the module's.
test('each native function owns one hidden symbol-keyed record', { skip: wasm && 'native only' }, () => {
  for (const fn of Object.values(pngshrink)) {
    const own = Reflect.ownKeys(fn).filter((k) => typeof k === 'symbol');
    assert.equal(own.length, 1);
    assert.equal(own[0].description, undefined);
    const descriptor = Object.getOwnPropertyDescriptor(fn, own[0]);
    assert.deepEqual([descriptor.writable, descriptor.enumerable, descriptor.configurable], [false, false, false]);
  }
});

test('worker threads get their own working functions', async () => {
  const script = `
    const { parentPort, workerData } = require('node:worker_threads');
    const pngshrink = require(workerData.entry);
    const input = Buffer.from(workerData.input);
    const sync = pngshrink.optimizeZopfliPngSync(input, { iterations: 1 });
    // Changing this environment's exports must not reach any other.
    delete pngshrink.optimizeZopfliPngSync;
    pngshrink.optimizeZopfliPng(input, { iterations: 1 }).then(
      (async) => parentPort.postMessage({ sync, async, keys: Object.keys(pngshrink) }),
      (error) => parentPort.postMessage({ error: error.message }),
    );`;
  const run = () =>
    new Promise((resolve, reject) => {
      const worker = new Worker(script, {
        eval: true,
        workerData: { entry, input: kinds.rgba8 },
      });
      worker.once('message', resolve);
      worker.once('error', reject);
    });
  const expected = pngshrink.optimizeZopfliPngSync(kinds.rgba8, { iterations: 1 });
  const results = await Promise.all([run(), run()]);
  for (const result of results) {
    assert.equal(result.error, undefined);
    assert.deepEqual(Buffer.from(result.sync), expected);
    assert.deepEqual(Buffer.from(result.async), expected);
    assert.deepEqual(result.keys, ['optimizeZopfliPng']);
  }
  assert.deepEqual(Object.keys(pngshrink), ['optimizeZopfliPngSync', 'optimizeZopfliPng']);
});

test('a worker thread ended mid-call does not take the process down', async () => {
  const script = `
    const { parentPort, workerData } = require('node:worker_threads');
    const pngshrink = require(workerData.entry);
    for (let i = 0; i < 4; i++) pngshrink.optimizeZopfliPng(Buffer.from(workerData.input));
    parentPort.postMessage('queued');`;
  const worker = new Worker(script, {
    eval: true,
    workerData: { entry, input: kinds.rgba8 },
  });
  await new Promise((resolve) => worker.once('message', resolve));
  await worker.terminate();
  const result = await pngshrink.optimizeZopfliPng(kinds.grey8, { iterations: 1 });
  assert.ok(result.length <= kinds.grey8.length);
});
