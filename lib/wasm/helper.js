'use strict';
// A helper thread of the WebAssembly build (helpers.js): runs, in its own
// instance, the pieces of the lists its thread of calls sends, each once it
// has claimed both the piece and a place (places.js), and posts each
// output back on its port. Idle for as long as its thread of calls says
// (helpers.js), it ends, and its instance's memory goes with it.

const instance = require('./instance.js');
const places = require('./places.js');
const platform = require('./platform.js');
const { PENDING, RUNNING, DONE, FAILED, IDLE, ENDING } = require('./helpers.js');

// From the thread of calls that started this one (serveHelper, below).
let port = null;
let busy = null;
let idleTimer = null;

// Whatever happens, the piece ends done or failed: its caller may be
// waiting for it.
function runOne(piece) {
  let done = false;
  try {
    const output = instance.runPiece(piece.kind, new Uint8Array(piece.input));
    if (output) {
      port.postMessage({ ticket: piece.ticket, output }, [output.buffer]);
      done = true;
    }
  } catch {
    // A trap fails this piece only; its caller runs it itself, and the
    // next piece gets a fresh instance.
  }
  Atomics.store(piece.status, 0, done ? DONE : FAILED);
  Atomics.notify(piece.status, 0);
}

// The piece whose place and memory this thread holds, and the one it runs.
let held = null;
let running = null;

// A thread that dies midway (an exit, an uncaught error) fails its piece
// and gives back what it held: its caller, blocked, would wait forever, and
// the places would be lost to every call after.
platform.onHelperExit(() => {
  Atomics.store(busy, 0, ENDING);
  if (held !== null) {
    places.giveBack(held.bound);
    places.leave();
  }
  if (running !== null && Atomics.compareExchange(running.status, 0, RUNNING, FAILED) === RUNNING) {
    Atomics.notify(running.status, 0);
  }
});

function work(list) {
  for (const piece of list) {
    if (Atomics.load(piece.status, 0) !== PENDING) continue;
    if (!places.takeFree()) break;
    if (!places.hold(piece.bound)) {
      // Too large for the memory left now: its caller runs it.
      places.leave();
      continue;
    }
    held = piece;
    if (Atomics.compareExchange(piece.status, 0, PENDING, RUNNING) === PENDING) {
      running = piece;
      runOne(piece);
      running = null;
    }
    held = null;
    places.giveBack(piece.bound);
    places.leave();
    // Under a memory limit, an instance keeps nothing between pieces.
    if (places.limited()) instance.release();
  }
}

function idle(ms) {
  idleTimer = setTimeout(() => {
    if (Atomics.compareExchange(busy, 0, IDLE, ENDING) === IDLE) platform.endHelper();
  }, ms);
}

platform.serveHelper((workerData, parentPort) => {
  ({ port, busy } = workerData);
  instance.useModule(workerData.module, { bare: true });
  places.adopt(workerData.places);
  // Ready before the first piece comes.
  instance.load();
  parentPort.on('message', ({ pieces, idleMs }) => {
    clearTimeout(idleTimer);
    work(pieces);
    Atomics.store(busy, 0, IDLE);
    idle(idleMs);
  });
  // Started ahead of a call that may offer nothing.
  idle(workerData.idleMs);
});
