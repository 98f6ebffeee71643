'use strict';
// The helpers of this thread's calls (src/parallel/instance_pieces.h):
// worker threads, each with an instance of its own, that run the pieces
// which a call offers while it works on, then hand the outputs back. A
// call's instance reaches this through its imports, and blocks in them:
//
// - offerPiece copies the piece's input into a SharedArrayBuffer, beside
//   a status word that helpers and the caller claim it with (a piece runs
//   once, wherever the claim succeeds), and wakes idle helpers with the
//   list of pieces not yet claimed, the highest priority first;
// - awaitPiece claims a piece that no helper has started (the caller then
//   runs it), or waits on its status word with Atomics.wait until its
//   helper is done, and takes the output from that helper's MessagePort
//   with receiveMessageOnPort, since this thread's event loop is blocked;
// - claimPiece claims a piece that no helper has started, or tells whether
//   its helper still runs it, without waiting: a call runs another job
//   meanwhile;
// - copyPiece puts the output into the caller's memory; dropPiece gives a
//   piece up.
//
// Helpers start when pieces first need them, at most the thread budget
// less one per thread of calls, take each piece's place and memory through
// places.js, hold no process alive, and end after a while idle (longer
// while calls keep coming), so their instances' memory is given back. In
// Node their parent is a keeper thread (keeper.js, through platform.js),
// not this one, whose event loop is blocked while a call waits: it hears
// when a helper ends and fails the piece that the helper ran.

const places = require('./places.js');
const platform = require('./platform.js');
const { PENDING, DONE, CLAIMED, IDLE, BUSY, ENDING, isRunning } = require('./helper-state.js');

// An instance's own memory before any piece (its initial memory), counted
// beside each piece's bound, and the most that a piece may hold.
const INSTANCE_BYTES = 16 * 2 ** 20;
const INSTANCE_ROOM = 2 ** 32 - INSTANCE_BYTES;

// How long a helper stays idle before it ends: twice the time between
// this thread's last two calls, within these bounds, so that helpers stay
// warm while calls keep coming (a thread and its instance take longer to
// start than a small call's pieces take) and go soon after they stop.
const IDLE_MS = 5000;
const MOST_IDLE_MS = 30000;
let idleMs = IDLE_MS;
let lastCall = null;

const helpers = [];
const pieces = new Map(); // by ticket, until spent
const outputs = new Map(); // by ticket, once a helper's port brought them
let pending = []; // offered and not yet claimed, the highest priority first
let lastTicket = 0;
let lastHelper = 0;

function startHelper(wasmModule) {
  const { port1, port2 } = platform.helperChannel();
  const helper = { port: port1, busy: new Int32Array(new SharedArrayBuffer(4)), held: places.helperHeld(), id: ++lastHelper };
  const data = { module: wasmModule(), places: places.share(), port: port2, busy: helper.busy, held: helper.held, id: helper.id, idleMs };
  helper.worker = platform.startHelper(data, [port2]);
  // Outputs that arrive while this thread runs its event loop: those of
  // pieces given up are let go.
  port1.on('message', keep);
  port1.unref();
  const gone = () => {
    const at = helpers.indexOf(helper);
    if (at === -1) return;
    drain([helper]);
    helpers.splice(at, 1);
    port1.close();
  };
  // Where the platform tells of a helper's end; in Node, its keeper marks
  // it ending instead (prune).
  helper.worker.on('exit', gone);
  helper.worker.on('error', gone);
  helper.gone = gone;
  helpers.push(helper);
  return helper;
}

// Helpers marked ending leave the list.
function prune() {
  for (const helper of helpers.filter(({ busy }) => Atomics.load(busy, 0) === ENDING)) helper.gone();
}

function keep({ ticket, output }) {
  if (pieces.has(ticket)) outputs.set(ticket, output);
}

function drain(from = helpers) {
  for (const { port } of from) {
    for (let message = platform.receiveMessageOnPort(port); message; message = platform.receiveMessageOnPort(port)) {
      keep(message.message);
    }
  }
}

// Wakes idle helpers, starting new ones as needed, for as many of the
// pending pieces as there are free places.
function schedule(wasmModule) {
  pending = pending.filter((piece) => Atomics.load(piece.status, 0) === PENDING);
  if (pending.length === 0) return;
  // Busy helpers work through older lists, which may not hold these.
  let wanted = Math.min(pending.length, places.freePlaces());
  const list = pending.map(({ ticket, kind, input, status, bound }) => ({ ticket, kind, input, status, bound }));
  prune();
  for (const helper of helpers) {
    if (wanted <= 0) return;
    if (Atomics.compareExchange(helper.busy, 0, IDLE, BUSY) !== IDLE) continue;
    helper.worker.postMessage({ pieces: list, idleMs });
    wanted--;
  }
  for (let live = helpers.length; wanted > 0 && live < places.budget() - 1; wanted--, live++) {
    const helper = startHelper(wasmModule);
    Atomics.store(helper.busy, 0, BUSY);
    helper.worker.postMessage({ pieces: list, idleMs });
  }
}

/**
 * Starts this thread's helpers as a call begins, as many as there are free
 * places now: a thread takes longer to start than the call takes to reach
 * its first pieces.
 */
function prestart(wasmModule) {
  const now = performance.now();
  if (lastCall !== null) idleMs = Math.min(MOST_IDLE_MS, Math.max(IDLE_MS, 2 * (now - lastCall)));
  lastCall = now;
  const wanted = Math.min(places.budget() - 1, places.freePlaces());
  prune();
  while (helpers.length < wanted) startHelper(wasmModule);
}

/** The imports of an instance on this thread; `memory()` gives its memory. */
function imports(memory, wasmModule) {
  const bytes = (at, length) => new Uint8Array(memory().buffer, at, length);
  // The caller takes a piece that no helper has started: it runs it itself.
  const claim = (piece) => {
    if (Atomics.compareExchange(piece.status, 0, PENDING, CLAIMED) !== PENDING) return false;
    pieces.delete(piece.ticket);
    schedule(wasmModule);
    return true;
  };
  return {
    helperPlaces() {
      return places.budget() > 1 ? places.freePlaces() : 0;
    },
    offerPiece(kind, at, length, bound, priority) {
      if (places.budget() <= 1 || bound > INSTANCE_ROOM || !places.couldFit(bound + INSTANCE_BYTES)) return -1;
      const input = new SharedArrayBuffer(length);
      new Uint8Array(input).set(bytes(at, length));
      const piece = { ticket: ++lastTicket, kind, input, bound: bound + INSTANCE_BYTES, priority };
      piece.status = new Int32Array(new SharedArrayBuffer(4));
      pieces.set(piece.ticket, piece);
      const after = pending.findIndex((other) => other.priority < priority);
      pending.splice(after === -1 ? pending.length : after, 0, piece);
      schedule(wasmModule);
      return piece.ticket;
    },
    awaitPiece(ticket) {
      const piece = pieces.get(ticket);
      if (claim(piece)) return -1;
      // While it waits, helpers that have finished their lists may take
      // what is left.
      schedule(wasmModule);
      for (let status = Atomics.load(piece.status, 0); isRunning(status); status = Atomics.load(piece.status, 0)) {
        Atomics.wait(piece.status, 0, status);
      }
      if (Atomics.load(piece.status, 0) === DONE) drain();
      piece.output = outputs.get(ticket);
      outputs.delete(ticket);
      if (piece.output === undefined) {
        pieces.delete(ticket);
        return -1;
      }
      return piece.output.length;
    },
    claimPiece(ticket) {
      const piece = pieces.get(ticket);
      if (claim(piece)) return 1;
      return isRunning(Atomics.load(piece.status, 0)) ? 0 : 2;
    },
    copyPiece(ticket, at) {
      const piece = pieces.get(ticket);
      pieces.delete(ticket);
      bytes(at, piece.output.length).set(piece.output);
    },
    dropPiece(ticket) {
      const piece = pieces.get(ticket);
      pieces.delete(ticket);
      outputs.delete(ticket);
      if (piece) Atomics.compareExchange(piece.status, 0, PENDING, CLAIMED);
    },
  };
}

module.exports = { imports, prestart };
