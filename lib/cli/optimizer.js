'use strict';
// zopflipng prints an "Encoding error" line with C stdio to file descriptor
// 1 when one of its encoding attempts fails, and no option turns that off.
// So the command never loads the addon itself: it optimizes in a child
// process (optimizer-process.js) whose fd 1 is the command's stderr, and
// gets the results back over an IPC channel. Whatever the library prints
// can only reach stderr; stdout carries only what the command writes. The
// child starts with the first file that needs it, so a run that the cache
// answers whole starts none.

const { spawn } = require('node:child_process');
const path = require('node:path');

const PROCESS = path.join(__dirname, 'optimizer-process.js');

class Optimizer {
  constructor() {
    this.child = null;
    this.jobs = new Map();
    this.nextId = 0;
  }

  start() {
    // Its worker pool is sized by UV_THREADPOOL_SIZE, which it inherits.
    const child = spawn(process.execPath, [PROCESS], { stdio: ['ignore', 2, 2, 'ipc'], serialization: 'advanced' });
    child.on('message', ({ id, output, error }) => {
      const job = this.jobs.get(id);
      this.jobs.delete(id);
      if (error !== undefined) job.reject(new Error(error));
      else job.resolve(Buffer.from(output.buffer, output.byteOffset, output.byteLength));
    });
    // A process that dies fails only the files it had; the next file
    // starts another.
    child.on('exit', (code, signal) => {
      if (this.child === child) this.child = null;
      for (const [id, job] of this.jobs) {
        if (job.child !== child) continue;
        this.jobs.delete(id);
        job.reject(new Error(`the optimizer process ended (${signal ?? `exit code ${code}`})`));
      }
    });
    return child;
  }

  /**
   * optimizeZopfliPng(input, options), in the optimizer process; from
   * pngshrink/thorough when `thorough`.
   */
  optimize(input, options, thorough = false) {
    this.child ??= this.start();
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.jobs.set(id, { resolve, reject, child: this.child });
      this.child.send({ id, input, options, thorough });
    });
  }

  /** Lets the optimizer process end. */
  close() {
    this.child?.disconnect();
  }
}

module.exports = { Optimizer };
