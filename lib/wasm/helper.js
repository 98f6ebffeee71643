'use strict';
// A helper thread of the WebAssembly build (helpers.js), in Node started by
// its thread of calls' keeper (keeper.js): runs, in its own instance, the
// pieces of the lists that its thread of calls sends, each once it has
// claimed both the piece and a place (places.js), and posts each output back
// on its port. Idle for as long as its thread of calls says (helpers.js), it
// ends, and its instance's memory goes with it.

const instance = require('./instance.js');
const places = require('./places.js');
const platform = require('./platform.js');
const { PENDING, DONE, FAILED, IDLE, ENDING, runningBy, failRunning } = require('./helper-state.js');

// From the thread of calls that started this one (serveHelper, below).
let port = null;
let busy = null;
let held = null;
let id = 0;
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

// The piece this thread runs.
let running = null;

// A thread that ends midway (an exit, an uncaught error) fails its piece
// and gives back what it held: its caller, blocked, would wait forever, and
// the places would be lost to every call after. In Node its keeper does
// the same when this code cannot run (the JS heap ran out); either does it
// once.
platform.onHelperExit(() => {
  Atomics.store(busy, 0, ENDING);
  places.releaseHeld(held);
  if (running !== null) failRunning(running.status, id);
});

function work(list) {
  for (const piece of list) {
    if (Atomics.load(piece.status, 0) !== PENDING) continue;
    if (!places.takeFree(held)) break;
    if (places.holdPiece(held, piece.bound)) {
      // The keeper hears of the piece before it is claimed, in case this
      // thread ends with it.
      platform.announcePiece(piece.status);
      if (Atomics.compareExchange(piece.status, 0, PENDING, runningBy(id)) === PENDING) {
        running = piece;
        runOne(piece);
        running = null;
      }
    }
    // Too large for the memory left now, its caller runs it.
    places.releaseHeld(held);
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
  ({ port, busy, held, id } = workerData);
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
