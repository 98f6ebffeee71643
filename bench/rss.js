'use strict';
// 4. Memory: peak RSS on the largest image against the zopflipng command's,
// and RSS growth over 1,000 small calls. (The calibration of the memory
// estimate is another bench, bench/memory.js.)

const cli = require('../test/fixtures/zopflipng-command');
const { median } = require('./stats');
const { cliOut, child, progress, runChild } = require('./runner');

const LEAK_CALLS = 1000;
// Growth per LEAK_CALLS is fitted over this many times as many calls.
const LEAK_ROUNDS = 5;

function memory(files, settings) {
  const area = (f) => f.width * f.height;
  const file = files.reduce((a, b) => (area(b) > area(a) || (area(b) === area(a) && b.bytes.length > a.bytes.length) ? b : a));
  const ours = [];
  const theirs = [];
  for (let r = 0; r < settings.repeats; r++) {
    progress(`peak memory, round ${r + 1} of ${settings.repeats}`);
    ours.push(runChild([child, 'peak', file.file, settings.iterations], { PNGSHRINK_THREADS: '1' }));
    theirs.push(cli.peakKiB(file.file, cliOut, { iterations: settings.iterations }));
  }
  const decodedKiB = (area(file) * 4) / 1024;
  const idleKiB = median(ours.map((o) => o.idleKiB));
  const cliPeakKiB = median(theirs);
  progress(`RSS over ${LEAK_CALLS} small calls`);
  // With helpers allowed, as a process would run by default.
  const leak = runChild(['--expose-gc', child, 'leak', LEAK_CALLS, settings.quick ? 1 : LEAK_ROUNDS], {
    PNGSHRINK_THREADS: undefined,
  });
  return {
    file: file.name,
    width: file.width,
    height: file.height,
    decodedKiB,
    idleKiB,
    peakKiB: median(ours.map((o) => o.peakKiB)),
    cliPeakKiB,
    limitKiB: cliPeakKiB + 3 * decodedKiB + idleKiB,
    leakCalls: LEAK_CALLS,
    leakRounds: settings.quick ? 1 : LEAK_ROUNDS,
    leak,
  };
}

module.exports = { memory };
