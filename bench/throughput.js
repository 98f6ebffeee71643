'use strict';
// 2-3. Throughput and latency: N files through optimizeZopfliPng at once on
// a pool of N threads against one after another with the sync call, and the
// zopflipng command the same two ways. Latency, the largest lateness of a
// 5 ms interval timer, is measured within the parallel runs, so the two
// sections share their runs and this file. The same batch with helpers
// allowed is measured here too; section 6 sets a target on it.

const { median, pairedRatio } = require('./stats');
const { work, child, progress, runChild } = require('./runner');

const THROUGHPUT_FILE = 'photo-256.png';

function throughputCounts(cores) {
  const counts = [];
  for (let n = 1; n < cores.usable; n *= 2) counts.push(n);
  counts.push(cores.usable);
  if (cores.reported > cores.usable) counts.push(cores.reported);
  return counts;
}

// The runs of a throughput round, each in a process of its own, and its
// thread budget: 1, no helpers, as before there were any; or every CPU,
// helpers taking the places that the calls leave (`withHelpers`, the same
// batch as `parallel`).
const THROUGHPUT_RUNS = {
  sequential: { run: 'sequential', budget: '1' },
  parallel: { run: 'parallel', budget: '1' },
  withHelpers: { run: 'parallel', budget: undefined },
  cliSequential: { run: 'cliSequential', budget: '1' },
  cliParallel: { run: 'cliParallel', budget: '1' },
};

function throughput(files, cores, settings) {
  const file = files.find((f) => f.name === THROUGHPUT_FILE);
  const names = Object.keys(THROUGHPUT_RUNS);
  return throughputCounts(cores).map((count) => {
    progress(`throughput and latency, ${count} at once`);
    // A batch of one or two files is short and its time noisy: more rounds.
    const repeats = settings.repeats * Math.max(1, Math.round(4 / count));
    const r = Object.fromEntries(names.map((name) => [name, []]));
    const maxDelay = [];
    for (let round = 0; round < repeats; round++) {
      names.forEach((_, k) => {
        const name = names[(k + round) % names.length];
        const { run, budget } = THROUGHPUT_RUNS[name];
        const result = runChild([child, 'throughput', file.file, count, settings.iterations, run, work], {
          UV_THREADPOOL_SIZE: String(count),
          PNGSHRINK_THREADS: budget,
        });
        r[name].push(result.ms);
        if (name === 'parallel') maxDelay.push(result.maxDelay);
      });
    }
    const speedup = pairedRatio(r.sequential, r.parallel);
    const cliSpeedup = pairedRatio(r.cliSequential, r.cliParallel);
    return {
      count,
      sequentialMs: median(r.sequential),
      parallelMs: median(r.parallel),
      speedup,
      efficiency: speedup / count,
      cliEfficiency: cliSpeedup / count,
      parallelRatio: pairedRatio(r.parallel, r.cliParallel),
      withHelpersMs: median(r.withHelpers),
      helpersThroughput: pairedRatio(r.parallel, r.withHelpers),
      spinEfficiency: cores.spinEfficiency[count - 1],
      maxDelayMs: Math.max(...maxDelay),
      medianDelayMs: median(maxDelay),
      withinCores: count <= cores.usable,
    };
  });
}

module.exports = { throughput, THROUGHPUT_FILE };
