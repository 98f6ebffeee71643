'use strict';
// The WebAssembly instances at work in the whole process, counted across
// its threads in one SharedArrayBuffer that every worker thread is handed:
// calls (sync ones on their thread, async ones on the pool's) and helpers.
// A call always counts itself, as the native build's calls do; a helper
// takes only a place that is free, so that calls and helpers together stay
// within PNGSHRINK_THREADS (else the CPUs this process may run on), and a
// call alone gets them all. Under PNGSHRINK_MEMORY_LIMIT, what helpers hold
// is counted too: each piece's bound and its instance's own memory.

const platform = require('./platform.js');

const MAX_BUDGET = 1024;
// Int32 slots: instances at work, the most at once, the budget, and the
// helpers' memory in KiB (held, then the limit).
const WORKING = 0;
const PEAK = 1;
const BUDGET = 2;
const HELD = 3;
const LIMIT = 4;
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
    slots = new Int32Array(new (globalThis.SharedArrayBuffer ?? ArrayBuffer)(5 * 4));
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

function notePeak(working) {
  const v = view();
  for (let peak = Atomics.load(v, PEAK); working > peak; peak = Atomics.load(v, PEAK)) {
    if (Atomics.compareExchange(v, PEAK, peak, working) === peak) return;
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

/** For a helper: takes a free place, if any. */
function takeFree() {
  const v = view();
  for (;;) {
    const working = Atomics.load(v, WORKING);
    if (working >= v[BUDGET]) return false;
    if (Atomics.compareExchange(v, WORKING, working, working + 1) === working) {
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

/** Holds `bytes` for a helper's piece when they fit; false otherwise. */
function hold(bytes) {
  const v = view();
  if (!limited()) return true;
  for (;;) {
    const held = Atomics.load(v, HELD);
    if (held + kib(bytes) > v[LIMIT]) return false;
    if (Atomics.compareExchange(v, HELD, held, held + kib(bytes)) === held) return true;
  }
}

function giveBack(bytes) {
  if (limited()) Atomics.sub(view(), HELD, kib(bytes));
}

/** The most instances that were at work at once, so far. */
const peak = () => Atomics.load(view(), PEAK);

module.exports = { share, adopt, enter, leave, takeFree, budget, freePlaces, limited, couldFit, hold, giveBack, peak };
