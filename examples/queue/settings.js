'use strict';
// What the producer and the worker agree on: where Redis is, the queue's
// name, and how jobs are kept.
//
//   REDIS_URL        redis://[user:password@]host[:port][/db], default redis://127.0.0.1:6379
//   PNGSHRINK_QUEUE  the queue's name, default pngshrink

const url = new URL(process.env.REDIS_URL || 'redis://127.0.0.1:6379');

const connection = {
  host: url.hostname,
  port: Number(url.port || 6379),
  username: decodeURIComponent(url.username) || undefined,
  password: decodeURIComponent(url.password) || undefined,
  db: Number(url.pathname.slice(1) || 0),
};

const QUEUE = process.env.PNGSHRINK_QUEUE || 'pngshrink';

const HOUR = 3600;
// Finished jobs stay a while, for their results and so that enqueueing an
// unchanged file again within that time adds nothing; then Redis forgets them.
const KEEP = { removeOnComplete: { age: 24 * HOUR }, removeOnFail: { age: 7 * 24 * HOUR } };

module.exports = { connection, QUEUE, KEEP };
