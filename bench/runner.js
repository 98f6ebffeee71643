'use strict';
// What the sections of bench/run.js share: the work folder, the progress
// lines, the measurements that need a process of their own (bench/child.js)
// and the count of cores that the machine runs at once.

const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { median } = require('./stats');

const work = path.join(__dirname, '..', 'build', 'bench');
// Where the zopflipng command writes; each run overwrites it.
const cliOut = path.join(work, 'cli-out.png');
const child = path.join(__dirname, 'child.js');

// The machine runs k threads at once when k threads spinning together each
// keep this share of the speed of one alone.
const CORE_EFFICIENCY = 0.9;

const progress = (message) => process.stderr.write(`bench: ${message}\n`);

// Runs bench/child.js; `env` adds to this process's environment, and a
// variable set to undefined is left out.
function runChild(args, env = {}) {
  const childEnv = { ...process.env, ...env };
  for (const [name, value] of Object.entries(childEnv)) if (value === undefined) delete childEnv[name];
  const result = spawnSync(process.execPath, args.map(String), {
    encoding: 'utf8',
    env: childEnv,
    maxBuffer: 1 << 20,
  });
  if (result.status !== 0) throw new Error(`child ${args.join(' ')} failed: ${result.stderr}`);
  return JSON.parse(result.stdout);
}

// Spins 1..CPUs threads and finds the most that the machine runs at once:
// it may report more CPUs than it has free.
function measureCores(repeats) {
  const reported = os.availableParallelism();
  const steps = 60e6;
  const ms = [];
  for (let threads = 1; threads <= reported; threads++) {
    ms.push(median(Array.from({ length: repeats }, () => runChild([child, 'spin', threads, steps]).ms)));
  }
  const efficiency = ms.map((t) => ms[0] / t);
  const usable = efficiency.findLastIndex((e) => e >= CORE_EFFICIENCY) + 1;
  return { reported, usable, spinEfficiency: efficiency };
}

module.exports = { work, cliOut, child, progress, runChild, measureCores };
