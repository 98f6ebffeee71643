'use strict';
// The worker pool must have a thread for every job, or jobs wait for each
// other. libuv reads UV_THREADPOOL_SIZE once, when the first task is queued,
// so this must run before any asynchronous fs, dns, zlib or crypto call.

const LIBUV_DEFAULT = 4;

function ensurePoolSize(size) {
  const current = Number.parseInt(process.env.UV_THREADPOOL_SIZE, 10) || LIBUV_DEFAULT;
  if (current < size) process.env.UV_THREADPOOL_SIZE = String(size);
}

module.exports = { ensurePoolSize };
