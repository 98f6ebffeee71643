'use strict';
// Checks of cached results (same-image.js) off the main thread: decoding
// two images in JavaScript takes far longer than reading them, so a re-run
// that the cache answers would otherwise use one core whatever --jobs says.
// Threads start with the first check, up to `size`, and end with close().

const { Worker } = require('node:worker_threads');
const path = require('node:path');

const THREAD = path.join(__dirname, 'checker-thread.js');

class Checker {
  constructor(size) {
    this.size = size;
    this.idle = [];
    this.threads = [];
    this.waiting = [];
  }

  /** checkResult(input, output, options) in a thread: 'same', 'different' or 'unknown'. */
  check(input, output, options) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ message: { input, output, options }, resolve, reject });
      this.dispatch();
    });
  }

  dispatch() {
    while (this.waiting.length > 0) {
      if (this.idle.length === 0 && this.threads.length < this.size) this.idle.push(this.start());
      const thread = this.idle.pop();
      if (!thread) return;
      const job = this.waiting.shift();
      thread.job = job;
      thread.postMessage(job.message);
    }
  }

  start() {
    const thread = new Worker(THREAD);
    this.threads.push(thread);
    thread.on('message', (verdict) => {
      const { job } = thread;
      thread.job = null;
      this.idle.push(thread);
      job.resolve(verdict);
      this.dispatch();
    });
    // A thread that fails fails only its check; the next check starts another.
    thread.on('error', (error) => {
      this.threads = this.threads.filter((t) => t !== thread);
      this.idle = this.idle.filter((t) => t !== thread);
      thread.job?.reject(error);
      this.dispatch();
    });
    return thread;
  }

  /** Ends the threads. */
  close() {
    for (const thread of this.threads) thread.terminate();
    this.threads = [];
    this.idle = [];
  }
}

module.exports = { Checker };
