'use strict';
// Worker threads that run one job at a time each, for the command's pixel
// checker (lib/cli/checker.js) and the WebAssembly build's async calls
// (lib/wasm/pool.js): threads start when jobs first need them, up to a
// size; jobs wait in the order they came; an idle thread keeps no process
// alive; a thread that fails or ends rejects only the job it had, and the
// next job starts another. Each user keeps its own extras in the hooks.

class WorkerPool {
  /**
   * Hooks:
   * - `size()`: the most threads, read when the first job comes;
   * - `create()`: a new Worker;
   * - `send(thread, job)`: hands it a job; what it throws rejects that job
   *   alone, and the thread stays idle;
   * - `settle(thread's message, { resolve, reject })`: ends the job;
   * - `lost(reason)`: the Error for a job whose thread failed (its error) or
   *   ended (its exit code);
   * - `admit(job)`, optional: whether the first job in line may start now;
   *   if not, it waits until a running one ends;
   * - `started(job)`, `ended(job)`, optional: around each job's run.
   */
  constructor(hooks) {
    this.hooks = hooks;
    this.size = 0;
    this.threads = [];
    this.idle = [];
    this.waiting = [];
  }

  /** Runs `job` on a thread; a Promise of what settle gives. */
  run(job) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ job, resolve, reject });
      this.dispatch();
    });
  }

  dispatch() {
    this.size ||= this.hooks.size();
    while (this.waiting.length > 0) {
      const entry = this.waiting[0];
      if (this.hooks.admit && !this.hooks.admit(entry.job)) return;
      if (this.idle.length === 0 && this.threads.length < this.size) this.idle.push(this.start());
      const thread = this.idle.pop();
      if (!thread) return;
      this.waiting.shift();
      try {
        this.hooks.send(thread, entry.job);
      } catch (error) {
        this.idle.push(thread);
        entry.reject(error);
        continue;
      }
      thread.entry = entry;
      this.hooks.started?.(entry.job);
      thread.ref();
    }
  }

  start() {
    const thread = this.hooks.create();
    thread.unref();
    this.threads.push(thread);
    const finish = () => {
      const { entry } = thread;
      thread.entry = null;
      if (entry) this.hooks.ended?.(entry.job);
      return entry;
    };
    thread.on('message', (message) => {
      const entry = finish();
      thread.unref();
      this.idle.push(thread);
      this.hooks.settle(message, entry);
      this.dispatch();
    });
    const lost = (reason) => {
      if (!this.threads.includes(thread)) return;
      this.threads = this.threads.filter((t) => t !== thread);
      this.idle = this.idle.filter((t) => t !== thread);
      finish()?.reject(this.hooks.lost(reason));
      this.dispatch();
    };
    thread.on('error', lost);
    thread.on('exit', lost);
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

module.exports = { WorkerPool };
