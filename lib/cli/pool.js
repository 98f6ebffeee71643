'use strict';
// Every job needs a thread of the worker pool, or jobs wait for each other,
// and a place in pngshrink's thread budget, or its calls wait for each
// other. libuv reads UV_THREADPOOL_SIZE once, when the first task is
// queued, and the module reads PNGSHRINK_THREADS when it loads, so this
// must run before either.

const os = require('node:os');

const LIBUV_DEFAULT = 4;

function ensurePoolSize(size) {
  const current = Number.parseInt(process.env.UV_THREADPOOL_SIZE, 10) || LIBUV_DEFAULT;
  if (current < size) process.env.UV_THREADPOOL_SIZE = String(size);
  // The budget is the CPUs unless the user chose one, which then stands.
  if (process.env.PNGSHRINK_THREADS === undefined && size > os.availableParallelism()) {
    process.env.PNGSHRINK_THREADS = String(size);
  }
}

module.exports = { ensurePoolSize };
