'use strict';
// 5. Sizes: thorough mode against the default and against the peers
// (bench/peers.js: optipng -o7 and oxipng -o6 -Z, each with every
// ancillary chunk stripped), on every corpus file, with the library's own
// iteration counts, as users get them. Ours go through the async call one
// file at a time; which of the two goes first alternates, and their times
// are paired per file and round. Each peer runs once per file, in the
// first round, since its sizes do not change and it takes minutes. Every
// result's pixels are checked with the tests' own decoder.

const path = require('node:path');
const pngshrink = require('../lib/index.js');
const thorough = require('../lib/thorough/index.js');
const { decode } = require('../test/fixtures/png');
const peers = require('./peers');
const { median, sum, pairedRatio, now } = require('./stats');

const SIDES = { default: pngshrink, thorough };

// One async call: wall and CPU time (every thread of the process, so the
// pool's and the helpers' work counts) and the result.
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
  const rows = files.map((f) => ({ name: f.name, inputBytes: f.bytes.length, runs: { default: [], thorough: [] }, peers: {} }));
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
      if (r > 0) continue;
      for (const name of Object.keys(peers.PEERS)) {
        progress(`${peers.PEERS[name].command} ${f.name}`);
        const { ms, cpuMs, bytes } = peers.optimize(name, f.file, path.join(work, `${name}-out.png`));
        row.peers[name] = { bytes: bytes.length, ms, cpuMs, samePixels: samePixels(bytes, f.bytes) };
      }
    }
  }
  const times = (side, key) => rows.map((row) => row.runs[side].map((run) => run[key]));
  // Per round, the corpus's total on one side.
  const perRound = (side, key) => times(side, key)[0].map((_, r) => sum(times(side, key).map((t) => t[r])));
  const total = (pick) => sum(rows.map(pick));
  const perFile = rows.map(({ runs, ...row }) => ({
    ...row,
    defaultMs: median(runs.default.map((run) => run.ms)),
    thoroughMs: median(runs.thorough.map((run) => run.ms)),
    defaultCpuMs: median(runs.default.map((run) => run.cpuMs)),
    thoroughCpuMs: median(runs.thorough.map((run) => run.cpuMs)),
    timeRatio: pairedRatio(runs.thorough.map((run) => run.ms), runs.default.map((run) => run.ms)),
  }));
  // The first round ran beside the peers.
  const firstRound = (side, key) => perRound(side, key)[0];
  const peerTotals = Object.fromEntries(
    Object.entries(peers.PEERS).map(([name, peer]) => {
      const cpuMs = total((row) => row.peers[name].cpuMs);
      return [name, {
        command: peer.command,
        bytes: total((row) => row.peers[name].bytes),
        ms: total((row) => row.peers[name].ms),
        cpuMs,
        // Our CPU time over the peer's, helpers and pool threads included.
        thoroughCpuRatio: firstRound('thorough', 'cpuMs') / cpuMs,
        defaultCpuRatio: firstRound('default', 'cpuMs') / cpuMs,
        filesWon: rows.filter((row) => row.peers[name].bytes < row.thoroughBytes).map((row) => row.name),
      }];
    }),
  );
  return {
    repeats,
    files: perFile,
    inputBytes: total((row) => row.inputBytes),
    defaultBytes: total((row) => row.defaultBytes),
    thoroughBytes: total((row) => row.thoroughBytes),
    peers: peerTotals,
    allSamePixels: rows.every((row) => row.defaultSamePixels && row.thoroughSamePixels && Object.values(row.peers).every((p) => p.samePixels)),
    // Wall time: the corpus one file at a time; CPU time: what a batch that
    // fills every core pays.
    timeRatio: pairedRatio(perRound('thorough', 'ms'), perRound('default', 'ms')),
    cpuRatio: pairedRatio(perRound('thorough', 'cpuMs'), perRound('default', 'cpuMs')),
    medianFileTimeRatio: median(perFile.map((f) => f.timeRatio)),
  };
}

module.exports = { sizes };
