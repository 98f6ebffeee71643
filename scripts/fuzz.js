'use strict';
// Builds the libFuzzer targets in fuzz/ and runs them for a bounded time.
//
//   npm run fuzz [-- SECONDS [TARGET]]
//
// SECONDS (default 60) is shared between the targets, or all given to
// TARGET (fuzz_png or fuzz_png_framed). The corpus lives, and grows, in
// build/fuzz/corpus/; the seeds are written there on every run. Prints the
// executions of each target and any crash, whose input is kept in
// build/fuzz/crashes/; exits 1 when there is one. The targets run with a
// thread budget of 4, so that helper threads take part (the parallel
// deflate and filter trials see the same hostile input) without taking the
// whole machine.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const out = path.join(root, 'build', 'fuzz');
const targets = ['fuzz_png', 'fuzz_png_framed'];

const seconds = Number(process.argv[2] ?? 60);
const chosen = process.argv[3] ? [process.argv[3]] : targets;
if (!(seconds >= 1) || !chosen.every((t) => targets.includes(t))) {
  console.error(`usage: npm run fuzz [-- SECONDS [${targets.join('|')}]]`);
  process.exit(2);
}

function run(command, args) {
  const result = spawnSync(command, args, { stdio: 'inherit', cwd: root });
  if (result.status !== 0) process.exit(1);
}

run('cmake', ['-S', 'fuzz', '-B', out, '-DCMAKE_CXX_COMPILER=clang++-14']);
run('cmake', ['--build', out, '-j', '2']);
const corpus = path.join(out, 'corpus');
run(process.execPath, ['fuzz/make-corpus.js', corpus]);
const crashes = path.join(out, 'crashes');
fs.mkdirSync(crashes, { recursive: true });

// libFuzzer's closing statistics, printed with -print_final_stats=1.
function stat(log, name) {
  const match = log.match(new RegExp(`^stat::${name}:\\s*(\\d+)`, 'm'));
  return match ? Number(match[1]) : NaN;
}

let failed = false;
let totalExecutions = 0;
let totalSeconds = 0;
const share = Math.max(1, Math.floor(seconds / chosen.length));
for (const target of chosen) {
  const logFile = path.join(out, `${target}.log`);
  const log = fs.openSync(logFile, 'w');
  const started = Date.now();
  const result = spawnSync(
    path.join(out, target),
    [
      `-max_total_time=${share}`,
      '-print_final_stats=1',
      '-keep_seed=1', // The library is blind to coverage: keep every seed.
      '-max_len=4096',
      '-timeout=30',
      '-close_fd_mask=1', // The library prints its encoding errors.
      // A truncated file may make the library reserve (never touch) the
      // size that its header declares, up to 2 GiB below our size limit.
      '-malloc_limit_mb=4096',
      '-rss_limit_mb=4096',
      `-artifact_prefix=${crashes}/${target}-`,
      path.join(corpus, target),
    ],
    {
      cwd: root,
      stdio: ['ignore', 'ignore', log],
      // Zopfli allocates and frees megabytes per call; the default 256 MB
      // quarantine for freed memory only slows it down, 16 MB still holds
      // our own recent frees.
      env: { ...process.env, ASAN_OPTIONS: 'quarantine_size_mb=16', PNGSHRINK_THREADS: '4' },
    },
  );
  fs.closeSync(log);
  const text = fs.readFileSync(logFile, 'utf8');
  const elapsed = (Date.now() - started) / 1000;
  const executions = stat(text, 'number_of_executed_units');
  const perSecond = stat(text, 'average_exec_per_sec');
  const units = fs.readdirSync(path.join(corpus, target)).length;
  totalExecutions += executions || 0;
  totalSeconds += elapsed;
  console.log(
    `${target}: ${executions} executions in ${elapsed.toFixed(0)} s ` +
      `(${perSecond}/s), corpus ${units} inputs, peak RSS ${stat(text, 'peak_rss_mb')} MB`,
  );
  if (result.status !== 0) {
    failed = true;
    const report = text.split('\n').filter((l) => /ERROR|SUMMARY|broken promise|artifact_prefix|Test unit written/.test(l));
    console.log(`${target}: CRASH (exit ${result.status ?? result.signal}), log in ${logFile}`);
    for (const line of report) console.log(`  ${line}`);
  }
}
console.log(`total: ${totalExecutions} executions in ${totalSeconds.toFixed(0)} s, ${failed ? 'CRASHED' : 'no crash'}`);
process.exit(failed ? 1 : 0);
