'use strict';
// Checks of cached results (same-image.js) off the main thread: decoding
// two images in JavaScript takes far longer than reading them, so a re-run
// that the cache answers would otherwise use one core whatever --jobs says.
// Threads start with the first check, up to `size`, and hold the process
// only while they check. Decoding takes memory that the module's own
// admission does not see, so checks run at once only while their estimated
// memory fits in a quarter of the machine's (one always runs).

const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { WorkerPool } = require('../worker-pool.js');
const { animationOf } = require('./apng');

const THREAD = path.join(__dirname, 'checker-thread.js');

// What pngjs holds at its peak for one pixel of an image: the inflated
// rows, the unfiltered rows and the RGBA samples, at 2 bytes a sample for
// 16-bit images. An animation's check holds besides, for each file, the
// canvas, a frame kept to compare and the area a frame restores.
const BYTES_PER_PIXEL = { 8: 12, 16: 24 };
const ANIMATION_BYTES_PER_PIXEL = 12;

/** The memory a check of `input` against a result of its size may take. */
function checkMemory(input) {
  if (input.length < 33) return 0;
  const pixels = input.readUInt32BE(16) * input.readUInt32BE(20);
  const animation = animationOf(input) === null ? 0 : ANIMATION_BYTES_PER_PIXEL;
  return 2 * pixels * (BYTES_PER_PIXEL[input[24] === 16 ? 16 : 8] + animation);
}

const machineMemory = () => Math.min(os.totalmem(), process.constrainedMemory?.() || Infinity);

class Checker {
  /**
   * `size`: threads at most; `budget`: bytes that checks at once may take;
   * `onSpan({ start, end })`, when given, hears when each check ran (ms).
   */
  constructor(size, { budget = machineMemory() / 4, onSpan } = {}) {
    let inUse = 0;
    this.pool = new WorkerPool({
      size: () => size,
      create: () => new Worker(THREAD),
      // Nothing that cannot be copied to a thread can be checked.
      send: (thread, job) => thread.postMessage(job.message),
      settle: ({ verdict, start, end }, { resolve }) => {
        onSpan?.({ start, end });
        resolve(verdict);
      },
      lost: (reason) => (reason instanceof Error ? reason : new Error(`a checker thread ended (exit code ${reason})`)),
      admit: (job) => inUse === 0 || inUse + job.bytes <= budget,
      started: (job) => (inUse += job.bytes),
      ended: (job) => (inUse -= job.bytes),
    });
  }

  /** checkResult(input, output, options) in a thread: 'same', 'different' or 'unknown'. */
  check(input, output, options) {
    return this.pool.run({ message: { input, output, options }, bytes: checkMemory(input) });
  }

  /** The threads running now. */
  get threads() {
    return this.pool.threads;
  }

  /** Ends the threads. */
  close() {
    this.pool.close();
  }
}

module.exports = { Checker, checkMemory };
