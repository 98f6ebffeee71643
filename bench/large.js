'use strict';
// 6. One large file: a sync call with the default options on large images,
// without helper threads and with 2, 4, 8 and all CPUs' worth of threads,
// against the zopflipng command, outputs compared byte for byte, with peak
// RSS. (The batches with helpers allowed are run with section 2's.)

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const cli = require('../test/fixtures/zopflipng-command');
const { largeCorpus } = require('./corpus');
const { median, pairedRatio } = require('./stats');
const { work, child, progress, runChild } = require('./runner');
const { LARGE_THREADS } = require('./targets');

// The thread budgets to try: none to spare, then 2, 4, 8 and every CPU.
function budgets() {
  const cpus = os.availableParallelism();
  return [1, ...new Set([2, 4, LARGE_THREADS, cpus].filter((n) => n <= cpus))].sort((a, b) => a - b);
}

// Each large file with the command and with every budget, in an order that
// turns round from one repeat to the next, each run in a process of its own.
function largeFiles(settings) {
  const sides = ['command', ...budgets()];
  const rows = largeCorpus(work).map((f) => ({
    ...f,
    ms: Object.fromEntries(sides.map((side) => [side, []])),
    peakKiB: Object.fromEntries(sides.map((side) => [side, []])),
    identical: true,
  }));
  const reference = path.join(work, 'large-command.png');
  const ours = path.join(work, 'large-ours.png');
  for (let r = 0; r < settings.repeats; r++) {
    for (const row of rows) {
      progress(`one large file, ${row.name}, round ${r + 1} of ${settings.repeats}`);
      let expected;
      const outputs = [];
      sides.forEach((_, k) => {
        const side = sides[(k + r) % sides.length];
        let result;
        if (side === 'command') {
          result = cli.optimizeMeasured(row.file, reference, {});
          expected = result.bytes;
        } else {
          result = runChild([child, 'large', row.file, ours], { PNGSHRINK_THREADS: String(side) });
          outputs.push(fs.readFileSync(ours));
        }
        row.ms[side].push(result.ms);
        row.peakKiB[side].push(result.peakKiB);
      });
      row.identical &&= outputs.every((output) => output.equals(expected));
    }
  }
  return rows.map(({ name, width, height, ms, peakKiB, identical }) => ({
    name,
    width,
    height,
    identical,
    budgets: sides.slice(1).map((threads) => ({
      threads,
      ms: median(ms[threads]),
      ratioToCommand: pairedRatio(ms[threads], ms.command),
      ratioToAlone: pairedRatio(ms[threads], ms[1]),
      peakKiB: median(peakKiB[threads]),
    })),
    commandMs: median(ms.command),
    commandPeakKiB: median(peakKiB.command),
  }));
}

module.exports = { largeFiles };
