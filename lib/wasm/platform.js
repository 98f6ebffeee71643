'use strict';
// What the WebAssembly glue takes from Node: where the module's file is and
// how its bytes are read, emnapi's loader and context, the host of the WASI
// calls, and the helper threads (helpers.js, helper.js) with their count
// (places.js). A bundler building for the browser takes
// lib/browser/platform.js in its place (package.json's "browser" map).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const tty = require('node:tty');
const { Worker, MessageChannel, receiveMessageOnPort, parentPort, workerData } = require('node:worker_threads');
const { instantiateNapiModuleSync } = require('@emnapi/core');
const { createContext } = require('@emnapi/runtime');

const file = path.join(__dirname, '..', '..', 'prebuilds', 'wasm32-wasi', 'pngshrink.wasm');

// What the module reads from the environment.
const VARIABLES = ['PNGSHRINK_MEMORY_LIMIT', 'UV_THREADPOOL_SIZE'];

const readModule = () => fs.readFileSync(file);

// emnapi's context registers a beforeExit listener that only runs cleanup
// hooks, which this module has none of; left, one would pile up for every
// instance made.
function createQuietContext() {
  const listeners = new Set(process.listeners('beforeExit'));
  const context = createContext();
  for (const listener of process.listeners('beforeExit')) {
    if (!listeners.has(listener)) process.removeListener('beforeExit', listener);
  }
  return context;
}

/** The WASI host (wasi.js) of a new instance: the environment as it is now. */
function wasiHost() {
  return {
    environment: VARIABLES.filter((name) => process.env[name] !== undefined).map((name) => `${name}=${process.env[name]}`),
    write(fd, data) {
      for (let done = 0; done < data.length; ) done += fs.writeSync(fd, data, done);
    },
    isTerminal: (fd) => tty.isatty(fd),
  };
}

const environment = () => process.env;
const cpuCount = () => os.availableParallelism();

// Every thread may block in Atomics.wait, so every thread's calls may
// have helpers.
const helpersHere = () => true;

// The helpers' parent (keeper.js), and its count of helpers had or asked
// for, which it sets to -1 as it ends: a request counts before it is sent,
// so none is sent to a keeper that has ended.
let keeper = null;

function keeperFor(places) {
  for (;;) {
    if (keeper !== null) {
      const count = Atomics.load(keeper.count, 0);
      if (count >= 0 && Atomics.compareExchange(keeper.count, 0, count, count + 1) === count) return keeper.worker;
      if (count >= 0) continue;
    }
    const count = new Int32Array(new SharedArrayBuffer(4));
    const worker = new Worker(path.join(__dirname, 'keeper.js'), { workerData: { count, places } });
    worker.unref();
    keeper = { worker, count };
  }
}

/**
 * Starts a helper thread (helper.js) with `data`; it holds no process alive.
 * Its parent is the keeper, whose event loop is free while a call waits: the
 * keeper marks a helper that ended as ending, so no event of its end comes
 * here. Its lists go over a port of their own.
 */
function startHelper(data, transferList) {
  const { port1: lists, port2 } = new MessageChannel();
  keeperFor(data.places).postMessage({ ...data, lists: port2 }, [...transferList, port2]);
  lists.unref();
  return { postMessage: (message) => lists.postMessage(message), on() {} };
}

const helperChannel = () => new MessageChannel();

/** In a helper thread: `start(data, parentPort)` with what its parent handed it. */
const serveHelper = (start) => start(workerData, workerData.lists);
/** In a helper: tells its keeper of the piece it is about to claim. */
const announcePiece = (status) => parentPort.postMessage(status);
const onHelperExit = (handler) => process.on('exit', handler);
const endHelper = () => process.exit(0);

module.exports = {
  file,
  readModule,
  instantiateNapiModuleSync,
  createContext: createQuietContext,
  wasiHost,
  environment,
  cpuCount,
  helpersHere,
  startHelper,
  helperChannel,
  receiveMessageOnPort,
  serveHelper,
  announcePiece,
  onHelperExit,
  endHelper,
};
