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
    this.size = size;
    this.budget = budget;
    this.onSpan = onSpan;
    this.inUse = 0;
    this.idle = [];
    this.threads = [];
    this.waiting = [];
  }

  /** checkResult(input, output, options) in a thread: 'same', 'different' or 'unknown'. */
  check(input, output, options) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ message: { input, output, options }, bytes: checkMemory(input), resolve, reject });
      this.dispatch();
    });
  }

  dispatch() {
    while (this.waiting.length > 0) {
      const job = this.waiting[0];
      if (this.inUse > 0 && this.inUse + job.bytes > this.budget) return;
      if (this.idle.length === 0 && this.threads.length < this.size) this.idle.push(this.start());
      const thread = this.idle.pop();
      if (!thread) return;
      this.waiting.shift();
      try {
        thread.postMessage(job.message);
      } catch (error) {
        // Nothing that cannot be copied to a thread can be checked.
        this.idle.push(thread);
        job.reject(error);
        continue;
      }
      this.inUse += job.bytes;
      thread.job = job;
      thread.ref();
    }
  }

  start() {
    const thread = new Worker(THREAD);
    this.threads.push(thread);
    const finish = () => {
      const { job } = thread;
      thread.job = null;
      this.inUse -= job.bytes;
      return job;
    };
    thread.on('message', ({ verdict, start, end }) => {
      const job = finish();
      thread.unref();
      this.idle.push(thread);
      this.onSpan?.({ start, end });
      job.resolve(verdict);
      this.dispatch();
    });
    // A thread that fails or ends fails only the check it had; the next
    // check starts another.
    const lost = (error) => {
      this.threads = this.threads.filter((t) => t !== thread);
      this.idle = this.idle.filter((t) => t !== thread);
      if (thread.job) finish().reject(error);
      this.dispatch();
    };
    thread.on('error', lost);
    thread.on('exit', (code) => lost(new Error(`a checker thread ended (exit code ${code})`)));
    return thread;
  }

  /** Ends the threads. */
  close() {
    const threads = this.threads;
    this.threads = [];
    this.idle = [];
    for (const thread of threads) thread.terminate();
  }
}

module.exports = { Checker, checkMemory };
