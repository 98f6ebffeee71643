'use strict';
// The WebAssembly build against the native one, side by side (npm run
// bench:wasm; not part of npm run bench):
// 1. one call: optimizeZopfliPngSync and optimizeZopfliPng on every corpus
//    file, the two builds interleaved in one process, outputs compared byte
//    for byte; twice, in a process of its own each: with helpers (the
//    thread budget the machine gives; target: WebAssembly at most 1.3 times
//    native, median over the corpus, sync and async) and with one thread
//    (PNGSHRINK_THREADS=1, no helpers on either side);
// 2. a batch of N copies of one file through optimizeZopfliPng on N worker
//    threads against the same N one after another with the sync call: the
//    efficiency (speed-up / N) of each build, and the largest lateness of a
//    5 ms timer meanwhile.
//
//   node bench/wasm.js [--quick] [--json]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { file: wasmFile } = require('../lib/wasm/instance.js');
const { corpus } = require('./corpus');
const { median, pairedRatio, now } = require('./stats');
const { work, child, progress, runChild } = require('./runner');
const { THROUGHPUT_FILE } = require('./throughput');

const quick = process.argv.includes('--quick');
const repeats = quick ? 1 : 3;
const iterations = 1;
const TARGET = 1.3;

// In a process of its own (`--calls`): each file's times with both builds,
// sync and async, `repeats` rounds, the order alternating.
async function oneCall(files) {
  const native = require('../lib/backend.js').backend();
  if (native.name !== 'native') throw new Error('bench:wasm needs the native build beside the WebAssembly one');
  const wasm = require('../lib/wasm/index.js');
  const builds = { native: native.exports, wasm };
  const options = { iterations };
  const rows = files.map((f) => ({ name: f.name, ms: { native: { sync: [], async: [] }, wasm: { sync: [], async: [] } }, identical: true }));
  // Helpers and pools start before the first timed call.
  for (const build of Object.values(builds)) {
    build.optimizeZopfliPngSync(files[0].bytes, options);
    await build.optimizeZopfliPng(files[0].bytes, options);
  }
  for (let round = 0; round < repeats; round++) {
    progress(`one call (PNGSHRINK_THREADS=${process.env.PNGSHRINK_THREADS ?? 'unset'}), round ${round + 1} of ${repeats}`);
    for (const [i, f] of files.entries()) {
      const order = (round + i) % 2 ? ['native', 'wasm'] : ['wasm', 'native'];
      const outputs = [];
      for (const kind of ['sync', 'async']) {
        for (const name of order) {
          const begun = now();
          const output = kind === 'sync' ? builds[name].optimizeZopfliPngSync(f.bytes, options) : await builds[name].optimizeZopfliPng(f.bytes, options);
          rows[i].ms[name][kind].push(now() - begun);
          outputs.push(output);
        }
      }
      if (!outputs.every((o) => o.equals(outputs[0]))) rows[i].identical = false;
    }
  }
  return rows.map((row) => ({
    name: row.name,
    identical: row.identical,
    ...Object.fromEntries(
      ['sync', 'async'].map((kind) => [
        kind,
        { nativeMs: median(row.ms.native[kind]), wasmMs: median(row.ms.wasm[kind]), ratio: pairedRatio(row.ms.wasm[kind], row.ms.native[kind]) },
      ]),
    ),
  }));
}

function callsIn(threads) {
  const env = { ...process.env };
  delete env.PNGSHRINK_THREADS;
  if (threads !== undefined) env.PNGSHRINK_THREADS = threads;
  const args = [__filename, '--calls', ...(quick ? ['--quick'] : [])];
  const result = spawnSync(process.execPath, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'], maxBuffer: 1 << 24 });
  if (result.status !== 0) throw new Error(`bench:wasm --calls failed (${result.status})`);
  return JSON.parse(result.stdout);
}

function batches(files) {
  const file = files.find((f) => f.name === THROUGHPUT_FILE).file;
  const counts = [1, 2, 4, 8].filter((n) => n <= os.availableParallelism());
  return counts.map((count) => {
    progress(`batch of ${count}`);
    const runs = { native: { sequential: [], parallel: [], delay: [] }, wasm: { sequential: [], parallel: [], delay: [] } };
    for (let round = 0; round < repeats; round++) {
      for (const backend of round % 2 ? ['wasm', 'native'] : ['native', 'wasm']) {
        for (const run of ['sequential', 'parallel']) {
          const result = runChild([child, 'throughput', file, count, iterations, run, work], {
            UV_THREADPOOL_SIZE: String(count),
            PNGSHRINK_BACKEND: backend,
            PNGSHRINK_THREADS: '1',
          });
          runs[backend][run].push(result.ms);
          if (run === 'parallel') runs[backend].delay.push(result.maxDelay);
        }
      }
    }
    const efficiency = (r) => pairedRatio(r.sequential, r.parallel) / count;
    return {
      count,
      nativeEfficiency: efficiency(runs.native),
      wasmEfficiency: efficiency(runs.wasm),
      nativeMaxDelayMs: Math.max(...runs.native.delay),
      wasmMaxDelayMs: Math.max(...runs.wasm.delay),
      batchRatio: pairedRatio(runs.wasm.parallel, runs.native.parallel),
    };
  });
}

const f2 = (x) => x.toFixed(2);
const ms = (x) => String(Math.round(x)).padStart(6);

function summary(rows) {
  return Object.fromEntries(
    ['sync', 'async'].map((kind) => [
      kind,
      {
        median: median(rows.map((row) => row[kind].ratio)),
        total: rows.reduce((s, r) => s + r[kind].wasmMs, 0) / rows.reduce((s, r) => s + r[kind].nativeMs, 0),
      },
    ]),
  );
}

function printCalls(title, rows, sum, target) {
  console.log(`${title}, median of ${repeats} (ms; ratio = WebAssembly / native, paired):`);
  console.log(`  ${'file'.padEnd(36)} native  wasm  sync  | native  wasm async`);
  for (const row of rows) {
    const { sync: s, async: a } = row;
    console.log(
      `  ${row.name.padEnd(36)}${ms(s.nativeMs)}${ms(s.wasmMs)} ${f2(s.ratio)}  |${ms(a.nativeMs)}${ms(a.wasmMs)} ${f2(a.ratio)}${row.identical ? '' : '  OUTPUT DIFFERS'}`,
    );
  }
  const goal = target ? ` (goal: at most ${target})` : '';
  console.log(`  median: sync ${f2(sum.sync.median)}, async ${f2(sum.async.median)}${goal}; all time: sync ${f2(sum.sync.total)}, async ${f2(sum.async.total)}\n`);
}

async function main() {
  if (process.argv.includes('--calls')) {
    process.stdout.write(JSON.stringify(await oneCall(corpus(work))));
    return;
  }
  const files = corpus(work);
  const withHelpers = callsIn(undefined);
  const oneThread = callsIn('1');
  const batch = batches(files);
  const report = {
    repeats,
    iterations,
    cpus: os.availableParallelism(),
    wasmBytes: fs.statSync(wasmFile).size,
    withHelpers: { summary: summary(withHelpers), calls: withHelpers },
    oneThread: { summary: summary(oneThread), calls: oneThread },
    allIdentical: [...withHelpers, ...oneThread].every((row) => row.identical),
    batch,
  };
  if (process.argv.includes('--json')) {
    process.stdout.write(`${JSON.stringify(report, null, 2)}\n`);
    return;
  }
  printCalls(`One call with helpers (${report.cpus} CPUs), --iterations=${iterations}`, withHelpers, report.withHelpers.summary, TARGET);
  printCalls('One call, one thread each (PNGSHRINK_THREADS=1)', oneThread, report.oneThread.summary);
  console.log(`outputs byte-identical: ${report.allIdentical ? 'all' : 'NOT ALL'}`);
  console.log(`\nBatches of ${THROUGHPUT_FILE}, N at once on N threads against N one after another (PNGSHRINK_THREADS=1):`);
  console.log('  N  efficiency native  wasm   largest 5 ms timer delay native  wasm (ms)');
  for (const b of batch) {
    console.log(`  ${String(b.count).padEnd(2)} ${f2(b.nativeEfficiency).padStart(17)} ${f2(b.wasmEfficiency).padStart(5)} ${b.nativeMaxDelayMs.toFixed(1).padStart(38)} ${b.wasmMaxDelayMs.toFixed(1).padStart(5)}`);
  }
  console.log(`\n${path.basename(wasmFile)}: ${report.wasmBytes} bytes`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
