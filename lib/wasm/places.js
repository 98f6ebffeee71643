'use strict';
// The WebAssembly instances at work in the whole process, counted across
// its threads in one SharedArrayBuffer that every worker thread is handed:
// calls (sync ones on their thread, async ones on the pool's) and helpers.
// A call always counts itself, as the native build's calls do; a helper
// takes only a place that is free, so that calls and helpers together stay
// within PNGSHRINK_THREADS (else the CPUs this process may run on), and a
// call alone gets them all. Under PNGSHRINK_MEMORY_LIMIT, memory is counted
// in one account too: each call's reservation (its estimated peak), and
// what helpers hold, each piece's bound and its instance's own memory.

const platform = require('./platform.js');

const MAX_BUDGET = 1024;
// Int32 slots: instances at work, the most at once, the budget, and the
// memory of calls and helpers in KiB (held, the limit, the most held).
const WORKING = 0;
const PEAK = 1;
const BUDGET = 2;
const HELD = 3;
const LIMIT = 4;
const HELD_PEAK = 5;
const NO_LIMIT = 0x7fffffff;

/** PNGSHRINK_THREADS when a whole number from 1 to 1024, else 0. */
function parseBudget(text) {
  if (!/^\d+$/.test(text ?? '')) return 0;
  const value = Number(text);
  return value >= 1 && value <= MAX_BUDGET ? value : 0;
}

/** PNGSHRINK_MEMORY_LIMIT in KiB (as the module reads it), else none. */
function memoryLimit(text) {
  const match = /^(\d+)([KkMmGg]?)$/.exec(text ?? '');
  if (!match) return NO_LIMIT;
  const shift = { '': 0, k: 10, m: 20, g: 30 }[match[2].toLowerCase()];
  const kib = Math.floor((Number(match[1]) * 2 ** shift) / 1024);
  return kib > 0 && kib < NO_LIMIT ? kib : NO_LIMIT;
}

let slots = null;

/** The shared buffer, made by the first thread that needs it. */
function share() {
  if (slots === null) {
    // A page that is not cross-origin isolated has no SharedArrayBuffer,
    // and no helpers to share the count with.
    slots = new Int32Array(new (globalThis.SharedArrayBuffer ?? ArrayBuffer)(6 * 4));
    const environment = platform.environment();
    slots[BUDGET] = parseBudget(environment.PNGSHRINK_THREADS) || platform.cpuCount();
    slots[LIMIT] = memoryLimit(environment.PNGSHRINK_MEMORY_LIMIT);
  }
  return slots.buffer;
}

/** In a worker thread: counts with the buffer its parent shared. */
function adopt(buffer) {
  slots = new Int32Array(buffer);
}

function view() {
  if (slots === null) share();
  return slots;
}

function notePeak(working, slot = PEAK) {
  const v = view();
  for (let peak = Atomics.load(v, slot); working > peak; peak = Atomics.load(v, slot)) {
    if (Atomics.compareExchange(v, slot, peak, working) === peak) return;
  }
}

/** A call starts: it counts, whatever the others. */
function enter() {
  notePeak(Atomics.add(view(), WORKING, 1) + 1);
}

/** A call, or a helper's piece, is over. */
function leave() {
  Atomics.sub(view(), WORKING, 1);
}

// A helper's words of what it holds (helperHeld), which its parent gives
// back if it ends without doing so itself: a place, and memory in KiB.
const HELD_PLACE = 0;
const HELD_KIB = 1;
const helperHeld = () => new Int32Array(new SharedArrayBuffer(2 * 4));

/** For a helper: takes a free place into `held`, if any. */
function takeFree(held) {
  const v = view();
  for (;;) {
    const working = Atomics.load(v, WORKING);
    if (working >= v[BUDGET]) return false;
    if (Atomics.compareExchange(v, WORKING, working, working + 1) === working) {
      Atomics.store(held, HELD_PLACE, 1);
      notePeak(working + 1);
      return true;
    }
  }
}

const budget = () => view()[BUDGET];
const freePlaces = () => Math.max(0, budget() - Atomics.load(view(), WORKING));
const limited = () => view()[LIMIT] !== NO_LIMIT;
const kib = (bytes) => Math.ceil(bytes / 1024);

/** Whether `bytes` could ever fit among the helpers' memory. */
function couldFit(bytes) {
  return kib(bytes) <= view()[LIMIT];
}

/**
 * Holds `bytes` when they fit beside what is held; false otherwise. With
 * `wait` (a call's reservation, which fits alone), waits until they fit:
 * what others hold is given back as their calls and pieces end, and no one
 * waits while holding.
 */
function hold(bytes, wait = false) {
  const v = view();
  if (!limited()) return true;
  for (;;) {
    const held = Atomics.load(v, HELD);
    if (held + kib(bytes) > v[LIMIT]) {
      if (!wait) return false;
      Atomics.wait(v, HELD, held);
    } else if (Atomics.compareExchange(v, HELD, held, held + kib(bytes)) === held) {
      notePeak(held + kib(bytes), HELD_PEAK);
      return true;
    }
  }
}

function giveBack(bytes) {
  if (!limited()) return;
  Atomics.sub(view(), HELD, kib(bytes));
  Atomics.notify(view(), HELD);
}

/** For a helper: holds a piece's `bytes` into `held` when they fit. */
function holdPiece(held, bytes) {
  if (!hold(bytes)) return false;
  if (limited()) Atomics.store(held, HELD_KIB, kib(bytes));
  return true;
}

/** Gives back what `held` holds, once: by its helper, or its parent. */
function releaseHeld(held) {
  const memory = Atomics.exchange(held, HELD_KIB, 0);
  if (memory !== 0) {
    Atomics.sub(view(), HELD, memory);
    Atomics.notify(view(), HELD);
  }
  if (Atomics.exchange(held, HELD_PLACE, 0) !== 0) leave();
}

/** The most instances that were at work at once, so far. */
const peak = () => Atomics.load(view(), PEAK);
/** The memory held now, and the most held at once so far, in bytes (under a limit). */
const heldNow = () => Atomics.load(view(), HELD) * 1024;
const heldPeak = () => Atomics.load(view(), HELD_PEAK) * 1024;

module.exports = {
  share,
  adopt,
  enter,
  leave,
  helperHeld,
  takeFree,
  budget,
  freePlaces,
  limited,
  couldFit,
  hold,
  giveBack,
  holdPiece,
  releaseHeld,
  peak,
  heldNow,
  heldPeak,
};
