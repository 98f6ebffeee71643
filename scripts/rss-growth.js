'use strict';
// Prints the process's resident memory after 100 and after 1,000 calls of
// both functions (successes, decoding errors and argument errors, in turn),
// with a full garbage collection before each reading. Memory that grows
// with the number of calls points at a leak.
//
//   node scripts/rss-growth.js [CALLS]   (default 1000)

const path = require('node:path');

if (typeof global.gc !== 'function') {
  const { status } = require('node:child_process').spawnSync(
    process.execPath,
    ['--expose-gc', __filename, ...process.argv.slice(2)],
    { stdio: 'inherit' },
  );
  process.exit(status ?? 1);
}

const pngshrink = require(path.join(__dirname, '..', 'lib', 'index.js'));
const { kinds } = require('../test/fixtures/images');

const total = Number(process.argv[2] ?? 1000);
const inputs = [kinds.rgba8, kinds.palette8, kinds.grey16, kinds.rgb8.subarray(0, 200), Buffer.alloc(64, 'x')];

async function call(i) {
  const input = inputs[i % inputs.length];
  const options = { iterations: 1, keepChunks: ['tEXt'] };
  try {
    if (i % 2) await pngshrink.optimizeZopfliPng(input, options);
    else pngshrink.optimizeZopfliPngSync(i % 10 === 4 ? 'not a buffer' : input, options);
  } catch {
    // Errors are part of the workload.
  }
}

function rssMiB() {
  global.gc();
  return process.memoryUsage().rss / 2 ** 20;
}

async function main() {
  const readings = {};
  for (let i = 1; i <= total; i++) {
    await call(i);
    if (i === 100 || i === total) readings[i] = rssMiB();
  }
  for (const [calls, rss] of Object.entries(readings)) console.log(`RSS after ${calls} calls: ${rss.toFixed(1)} MiB`);
  const growth = readings[total] - readings[100];
  console.log(`growth: ${growth.toFixed(1)} MiB over ${total - 100} calls (${((growth * 2 ** 20) / (total - 100)).toFixed(0)} bytes per call)`);
}

main();
