'use strict';
// The WebAssembly build against the native one, side by side (npm run
// bench:wasm; not part of npm run bench):
// 1. one call in one process: optimizeZopfliPngSync on every corpus file,
//    the two builds interleaved, native at PNGSHRINK_THREADS=1, outputs
//    compared byte for byte; the median over the corpus of the per-file
//    time ratio (target: at most 1.5);
// 2. a batch of N copies of one file through optimizeZopfliPng on N worker
//    threads against the same N one after another with the sync call: the
//    efficiency (speed-up / N) of each build, and the largest lateness of a
//    5 ms timer meanwhile.
//
//   node bench/wasm.js [--quick] [--json]

process.env.PNGSHRINK_THREADS = '1'; // read when the native addon loads

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const native = require('../lib/backend.js').backend();
const wasm = require('../lib/wasm/index.js');
const { file: wasmFile } = require('../lib/wasm/instance.js');
const { corpus } = require('./corpus');
const { median, pairedRatio, now } = require('./stats');
const { work, child, progress, runChild } = require('./runner');
const { THROUGHPUT_FILE } = require('./throughput');

const quick = process.argv.includes('--quick');
const repeats = quick ? 1 : 5;
const iterations = 1;

if (native.name !== 'native') throw new Error('bench:wasm needs the native build beside the WebAssembly one');

function oneCall(files) {
  const options = { iterations };
  const rows = files.map((f) => ({ name: f.name, nativeMs: [], wasmMs: [], identical: true }));
  for (let round = 0; round < repeats; round++) {
    progress(`one call, round ${round + 1} of ${repeats}`);
    files.forEach((f, i) => {
      const time = (fn) => {
        const begun = now();
        const output = fn.optimizeZopfliPngSync(f.bytes, options);
        return { ms: now() - begun, output };
      };
      // Which build goes first alternates.
      const first = (round + i) % 2 ? native.exports : wasm;
      const a = time(first);
      const b = time(first === wasm ? native.exports : wasm);
      const [n, w] = first === wasm ? [b, a] : [a, b];
      rows[i].nativeMs.push(n.ms);
      rows[i].wasmMs.push(w.ms);
      if (!n.output.equals(w.output)) rows[i].identical = false;
    });
  }
  for (const row of rows) row.ratio = pairedRatio(row.wasmMs, row.nativeMs);
  return rows;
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

const files = corpus(work);
const calls = oneCall(files);
const batch = batches(files);
const report = {
  repeats,
  iterations,
  wasmBytes: fs.statSync(wasmFile).size,
  medianRatio: median(calls.map((row) => row.ratio)),
  totalRatio: calls.reduce((s, r) => s + median(r.wasmMs), 0) / calls.reduce((s, r) => s + median(r.nativeMs), 0),
  allIdentical: calls.every((row) => row.identical),
  calls,
  batch,
};

if (process.argv.includes('--json')) {
  process.stdout.write(`${JSON.stringify(report, null, 2)}\n`);
} else {
  const f2 = (x) => x.toFixed(2);
  console.log(`WebAssembly / native, one call (sync, --iterations=${iterations}, native at PNGSHRINK_THREADS=1), median of ${repeats}:`);
  for (const row of calls) console.log(`  ${row.name.padEnd(24)} ${f2(row.ratio)}${row.identical ? '' : '  OUTPUT DIFFERS'}`);
  console.log(`  median over the corpus: ${f2(report.medianRatio)} (target: at most 1.5); all time: ${f2(report.totalRatio)}`);
  console.log(`  outputs byte-identical: ${report.allIdentical ? 'all' : 'NOT ALL'}`);
  console.log(`\nBatches of ${THROUGHPUT_FILE}, N at once on N threads against N one after another:`);
  console.log('  N  efficiency native  wasm   largest 5 ms timer delay native  wasm (ms)');
  for (const b of batch) {
    console.log(`  ${String(b.count).padEnd(2)} ${f2(b.nativeEfficiency).padStart(17)} ${f2(b.wasmEfficiency).padStart(5)} ${b.nativeMaxDelayMs.toFixed(1).padStart(38)} ${b.wasmMaxDelayMs.toFixed(1).padStart(5)}`);
  }
  console.log(`\n${path.basename(wasmFile)}: ${report.wasmBytes} bytes`);
}
