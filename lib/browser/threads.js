'use strict';
// A page's helper threads (lib/wasm/helpers.js, helper.js) as module Web
// Workers, for the platform layer (platform.js). Only where the page is
// cross-origin isolated (else there is no SharedArrayBuffer), and only for
// calls in a dedicated worker: a page's main thread may not block in
// Atomics.wait, so its sync calls keep to one thread.
//
// A caller blocked in Atomics.wait has no event loop to take a helper's
// messages, and a page has no receiveMessageOnPort; so a helper's outputs
// come through a mailbox in shared memory instead of a MessagePort: a
// growable SharedArrayBuffer with a lock word, the bytes in use, then each
// output as its ticket, its length and its bytes.

const { BUSY } = require('../wasm/helper-state.js');

let makeHelper = null;
let wanted = true;
// Once a helper failed to load (as under Vite's dev server, which serves
// the glue's CommonJS unconverted in a worker), this thread starts none.
let unloadable = false;

/** Sets how a helper worker is made: a function returning a new Worker (helper-workers.mjs). */
function useHelpers(factory) {
  makeHelper = factory;
}

/** Whether this thread's calls from now on may have helpers, where they can. */
function wantHelpers(yes) {
  wanted = yes;
}

const helpersHere = () =>
  wanted &&
  !unloadable &&
  globalThis.crossOriginIsolated === true &&
  typeof DedicatedWorkerGlobalScope !== 'undefined' &&
  globalThis instanceof DedicatedWorkerGlobalScope &&
  typeof globalThis.SharedArrayBuffer?.prototype.grow === 'function' &&
  makeHelper !== null;

const HEADER = 8;
// An output beyond this fails its piece, which its caller then runs.
const MOST_BYTES = 2 ** 30;

function locked(buffer, run) {
  const lock = new Int32Array(buffer, 0, 1);
  while (Atomics.compareExchange(lock, 0, 0, 1) !== 0) Atomics.wait(lock, 0, 1);
  try {
    return run(new DataView(buffer));
  } finally {
    Atomics.store(lock, 0, 0);
    Atomics.notify(lock, 0);
  }
}

function helperChannel() {
  const buffer = new SharedArrayBuffer(HEADER, { maxByteLength: MOST_BYTES });
  // The caller's end: read by receiveMessageOnPort alone.
  const port1 = { buffer, queue: [], on() {}, unref() {}, close() {} };
  return { port1, port2: { buffer } };
}

/** In a helper: the end of its mailbox that it posts { ticket, output } on. */
function mailbox({ buffer }) {
  return {
    postMessage({ ticket, output }) {
      locked(buffer, (view) => {
        const used = view.getInt32(4, true);
        const end = HEADER + used + 8 + output.length;
        if (end > buffer.byteLength) buffer.grow(Math.min(MOST_BYTES, Math.max(end, 2 * buffer.byteLength)));
        view.setInt32(HEADER + used, ticket, true);
        view.setInt32(HEADER + used + 4, output.length, true);
        new Uint8Array(buffer, HEADER + used + 8, output.length).set(output);
        view.setInt32(4, end - HEADER, true);
      });
    },
  };
}

/** The caller's next output from a helper's mailbox, as { message }, or undefined. */
function receiveMessageOnPort(port) {
  if (port.queue.length === 0) {
    locked(port.buffer, (view) => {
      const end = HEADER + view.getInt32(4, true);
      for (let at = HEADER; at < end; ) {
        const ticket = view.getInt32(at, true);
        const length = view.getInt32(at + 4, true);
        port.queue.push({ ticket, output: new Uint8Array(port.buffer, at + 8, length).slice() });
        at += 8 + length;
      }
      view.setInt32(4, 0, true);
    });
  }
  const message = port.queue.shift();
  return message && { message };
}

// The helpers this thread started: each one's busy word, and whether it
// has loaded (a Promise).
const started = [];

/**
 * Starts a helper worker with `data` (its first message); what helpers.js
 * needs of it: postMessage, and `on` its 'exit' (it ended itself) or
 * 'error' (it failed to load).
 */
function startHelper(data) {
  const worker = makeHelper();
  const listeners = { exit: [], error: [] };
  const helper = { busy: data.busy };
  helper.loaded = new Promise((resolve) => {
    helper.load = resolve;
  });
  const gone = (event, value) => {
    worker.terminate();
    helper.load();
    if (!started.includes(helper)) return;
    started.splice(started.indexOf(helper), 1);
    for (const listener of listeners[event]) listener(value);
  };
  worker.onmessage = ({ data: message }) => (message === 'loaded' ? helper.load() : gone('exit', 0));
  worker.onerror = (event) => {
    event.preventDefault();
    unloadable = true;
    gone('error', new Error(event.message || 'the helper failed to load'));
  };
  worker.postMessage(data);
  started.push(helper);
  return { postMessage: (message) => worker.postMessage(message), on: (event, listener) => listeners[event].push(listener) };
}

/**
 * Resolves once this thread's helpers have loaded. A worker's new worker
 * loads only while the worker's event loop runs, so helpers started while
 * a call blocks would sit out the call: a call's worker lets them load
 * first (answer.mjs).
 */
const helpersLoaded = () => Promise.all(started.map((helper) => helper.loaded));

const turn = () => new Promise((resolve) => setTimeout(resolve, 5));

/**
 * Resolves once no helper of this thread works on a list: a call's worker
 * ends with its call (pool.js), and its helpers with it, so none may be
 * ended while it holds a place in the page's count. Those started in the
 * call load meanwhile, find its pieces taken, and go idle.
 */
async function helpersIdle() {
  while (started.some((helper) => Atomics.load(helper.busy, 0) === BUSY)) await turn();
}

// A page's helpers end only by their own code (endHelper), which fails
// their piece itself: no keeper needs to hear of it.
function announcePiece() {}

const exitHandlers = [];
const onHelperExit = (handler) => exitHandlers.push(handler);

/** In a helper: runs what it holds to the end, tells its parent, and closes. */
function endHelper() {
  for (const handler of exitHandlers.splice(0)) handler();
  self.postMessage('exit');
  self.close();
}

/** In a helper: `start(data, parentPort)` once its parent's first message brings the data. */
function serveHelper(start) {
  // An uncaught error ends the helper as a death ends a Node thread, with
  // its piece failed and its place given back.
  self.addEventListener('error', (event) => {
    event.preventDefault();
    endHelper();
  });
  self.onmessage = ({ data }) => {
    const listeners = [];
    self.onmessage = ({ data: message }) => listeners.forEach((listener) => listener(message));
    start({ ...data, port: mailbox(data.port) }, { on: (event, listener) => listeners.push(listener) });
    self.postMessage('loaded');
  };
}

module.exports = {
  useHelpers,
  wantHelpers,
  helpersHere,
  helperChannel,
  receiveMessageOnPort,
  startHelper,
  helpersLoaded,
  helpersIdle,
  serveHelper,
  announcePiece,
  onHelperExit,
  endHelper,
};
