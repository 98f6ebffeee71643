'use strict';
// The words that a thread of calls (helpers.js), its helpers (helper.js)
// and their parent (keeper.js) share about pieces and helpers.

// A piece's status word. A helper that runs a piece marks it with its own
// number, so that only its own piece is failed when it ends.
const PENDING = 0;
const DONE = 2;
const FAILED = 3;
const CLAIMED = 4; // by the caller, or given up
const RUNNING = 8; // and up: RUNNING + the helper's number

// A helper's busy word: idle, working through a list, or ending.
const IDLE = 0;
const BUSY = 1;
const ENDING = 2;

const runningBy = (id) => RUNNING + id;
const isRunning = (status) => status >= RUNNING;

/** Fails `status`'s piece if helper `id` runs it, and wakes its caller. */
function failRunning(status, id) {
  if (Atomics.compareExchange(status, 0, runningBy(id), FAILED) === runningBy(id)) Atomics.notify(status, 0);
}

module.exports = { PENDING, DONE, FAILED, CLAIMED, IDLE, BUSY, ENDING, runningBy, isRunning, failRunning };
