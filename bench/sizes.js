'use strict';
// 5. Sizes: thorough mode against the default and against optipng -o7
// -strip all, on every corpus file, with the library's own iteration
// counts, as users get them. Ours go through the async call one file at a
// time, so thorough's trials run at once on the pool; which of the two goes
// first alternates, and their times are paired per file and round. optipng
// runs once, in the first round, since its sizes do not change and it takes
// minutes.

const path = require('node:path');
const pngshrink = require('../lib/index.js');
const thorough = require('../lib/thorough/index.js');
const { decode } = require('../test/fixtures/png');
const optipng = require('./optipng');
const { median, sum, pairedRatio, now } = require('./stats');

const SIDES = { default: pngshrink, thorough };

// One async call: wall and CPU time (every thread of the process, so the
// pool's work counts) and the result.
async function timed(optimize, input) {
  const cpu = process.cpuUsage();
  const begun = now();
  const output = await optimize(input);
  const ms = now() - begun;
  const { user, system } = process.cpuUsage(cpu);
  return { ms, cpuMs: (user + system) / 1000, output };
}

// Whether two PNG files show the same pixels, by the tests' own decoder.
function samePixels(a, b) {
  const [x, y] = [decode(a), decode(b)];
  return x.width === y.width && x.height === y.height && x.rgba.equals(y.rgba);
}

async function sizes(files, work, repeats, progress) {
  const rows = files.map((f) => ({ name: f.name, inputBytes: f.bytes.length, runs: { default: [], thorough: [] } }));
  const optipngOut = path.join(work, 'optipng-out.png');
  for (let r = 0; r < repeats; r++) {
    progress(`sizes, default and thorough, round ${r + 1} of ${repeats}`);
    for (const [i, f] of files.entries()) {
      const row = rows[i];
      const order = (r + i) % 2 ? ['default', 'thorough'] : ['thorough', 'default'];
      for (const side of order) {
        const run = await timed((input) => SIDES[side].optimizeZopfliPng(input), f.bytes);
        if (r === 0) {
          row[`${side}Bytes`] = run.output.length;
          row[`${side}SamePixels`] = samePixels(run.output, f.bytes);
        } else if (run.output.length !== row[`${side}Bytes`]) {
          throw new Error(`${side} gave ${f.name} a different size in round ${r + 1}`);
        }
        row.runs[side].push({ ms: run.ms, cpuMs: run.cpuMs });
      }
      if (r === 0) {
        progress(`${optipng.command} ${f.name}`);
        const { ms, bytes } = optipng.optimize(f.file, optipngOut);
        Object.assign(row, { optipngBytes: bytes.length, optipngMs: ms, optipngSamePixels: samePixels(bytes, f.bytes) });
      }
    }
  }
  const times = (side, key) => rows.map((row) => row.runs[side].map((run) => run[key]));
  // Per round, the corpus's total on one side.
  const perRound = (side, key) => times(side, key)[0].map((_, r) => sum(times(side, key).map((t) => t[r])));
  const total = (key) => sum(rows.map((row) => row[key]));
  const perFile = rows.map(({ runs, ...row }) => ({
    ...row,
    defaultMs: median(runs.default.map((run) => run.ms)),
    thoroughMs: median(runs.thorough.map((run) => run.ms)),
    timeRatio: pairedRatio(runs.thorough.map((run) => run.ms), runs.default.map((run) => run.ms)),
  }));
  return {
    command: optipng.command,
    repeats,
    files: perFile,
    inputBytes: total('inputBytes'),
    defaultBytes: total('defaultBytes'),
    thoroughBytes: total('thoroughBytes'),
    optipngBytes: total('optipngBytes'),
    allSamePixels: rows.every((row) => row.defaultSamePixels && row.thoroughSamePixels && row.optipngSamePixels),
    // Wall time: the corpus one file at a time; CPU time: what a batch that
    // fills every core pays.
    timeRatio: pairedRatio(perRound('thorough', 'ms'), perRound('default', 'ms')),
    cpuRatio: pairedRatio(perRound('thorough', 'cpuMs'), perRound('default', 'cpuMs')),
    medianFileTimeRatio: median(perFile.map((f) => f.timeRatio)),
    // optipng ran in the first round only.
    optipngTimeRatio: total('optipngMs') / perRound('default', 'ms')[0],
  };
}

module.exports = { sizes };
