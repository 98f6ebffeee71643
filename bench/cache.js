'use strict';
// The --cache figure: the command run twice over the benchmark corpus with
// one cache, the second time over the unchanged tree. The second run must
// be at least 50 times faster and give the same outputs and exit status.
// Each pair of runs gets a fresh cache; the figure is the median ratio.
// Then the cost of checking the pixels of cached results before they are
// written out: second runs with the check and without it (bench/unchecked.js),
// taken in turns over the same cache, `checkRepeats` of each, over a tree
// of `copies` copies of the corpus (each copy's files are found in the
// cache that the first run filled, and each is checked).
//
//   npm run bench:cache [-- --repeats=R --check-repeats=C --copies=K --iterations=N --jobs=J --json]
//
// Default: the command's own default iterations, 3 pairs, jobs = CPUs.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { corpus } = require('./corpus');
const { work } = require('./runner');
const { median, pairedRatio, now } = require('./stats');

const root = path.join(__dirname, '..');
const BIN = path.join(root, 'bin', 'pngshrink.js');
const TARGET = 50;
const UNCHECKED = ['--require', path.join(__dirname, 'unchecked.js')];

function parseArguments(argv) {
  const settings = { repeats: 3, checkRepeats: 5, copies: 1, iterations: undefined, jobs: os.availableParallelism(), json: false };
  const numbers = { '--repeats': 'repeats', '--check-repeats': 'checkRepeats', '--copies': 'copies', '--iterations': 'iterations', '--jobs': 'jobs' };
  for (const arg of argv) {
    const [name, value] = arg.split('=');
    if (name === '--json') settings.json = true;
    else if (numbers[name] && /^\d+$/.test(value ?? '')) settings[numbers[name]] = Number(value);
    else throw new Error(`unknown argument ${arg}; use --repeats=R, --check-repeats=C, --copies=K, --iterations=N, --jobs=J, --json`);
  }
  return settings;
}

function snapshot(dir) {
  return Object.fromEntries(fs.readdirSync(dir).sort().map((name) => [name, fs.readFileSync(path.join(dir, name)).toString('base64')]));
}

// One run of the command: wall time in ms (both processes' start-up
// included), exit status and the JSON summary. `node` are options for Node.
function runCommand(args, node = []) {
  const begun = now();
  const result = spawnSync(process.execPath, [...node, BIN, '--json', ...args], { encoding: 'utf8', maxBuffer: 1 << 26 });
  const ms = now() - begun;
  if (result.error) throw result.error;
  const summary = JSON.parse(result.stdout.trim().split('\n').at(-1));
  return { ms, status: result.status, summary };
}

// Second runs over a filled cache, with the pixel check and without, in
// turns, over `copies` copies of `input` (folders c1, c2, ...): [{
// checkedMs, uncheckedMs, same }], `same` when both wrote the first run's
// outputs for every copy and took every file from the cache.
function checkCost(settings, args, input, dir, expected) {
  const tree = path.join(dir, 'copies');
  const copies = Array.from({ length: settings.copies }, (_, k) => `c${k + 1}`);
  for (const copy of copies) fs.cpSync(input, path.join(tree, copy), { recursive: true });
  const want = JSON.stringify(snapshot(expected));
  const runs = [];
  for (let i = 0; i < settings.checkRepeats; i++) {
    process.stderr.write(`pixel check ${i + 1} of ${settings.checkRepeats}\n`);
    const [checked, unchecked] = [[], UNCHECKED].map((node, n) => {
      const out = path.join(dir, `check-${i}-${n}`);
      const run = runCommand([...args, '-o', out, tree], node);
      const outputs = copies.every((copy) => JSON.stringify(snapshot(path.join(out, copy))) === want);
      return { ...run, same: outputs && run.summary.cached === run.summary.files && run.summary.files === copies.length * fs.readdirSync(input).length };
    });
    runs.push({ checkedMs: checked.ms, uncheckedMs: unchecked.ms, same: checked.same && unchecked.same });
  }
  return runs;
}

function main() {
  const settings = parseArguments(process.argv.slice(2));
  const files = corpus(work);
  const options = ['-r', '-j', String(settings.jobs), ...(settings.iterations ? ['--iterations', String(settings.iterations)] : [])];
  const pairs = [];
  const checks = [];
  for (let i = 0; i < settings.repeats; i++) {
    const dir = fs.mkdtempSync(path.join(work, 'cache-run-'));
    try {
      const cache = ['--cache-dir', path.join(dir, 'cache')];
      // The corpus alone: its folder also holds the large images of
      // `npm run bench`, once that has run.
      const input = path.join(dir, 'input');
      fs.mkdirSync(input);
      for (const f of files) fs.copyFileSync(f.file, path.join(input, f.name));
      process.stderr.write(`pair ${i + 1} of ${settings.repeats}: first run\n`);
      const first = runCommand([...options, ...cache, '-o', path.join(dir, 'first'), input]);
      process.stderr.write(`pair ${i + 1} of ${settings.repeats}: second run\n`);
      const second = runCommand([...options, ...cache, '-o', path.join(dir, 'second'), input]);
      pairs.push({
        firstMs: first.ms,
        secondMs: second.ms,
        ratio: first.ms / second.ms,
        sameOutputs: JSON.stringify(snapshot(path.join(dir, 'first'))) === JSON.stringify(snapshot(path.join(dir, 'second'))),
        sameStatus: first.status === second.status,
        cachedSecond: second.summary.cached,
        files: second.summary.files,
        // Apparent size, and the disk blocks used.
        cacheBytes: Number(spawnSync('du', ['-sb', path.join(dir, 'cache')], { encoding: 'utf8' }).stdout.split('\t')[0]),
        cacheDiskBytes: 1024 * Number(spawnSync('du', ['-sk', path.join(dir, 'cache')], { encoding: 'utf8' }).stdout.split('\t')[0]),
        outputBytes: first.summary.after,
      });
      if (i === 0) checks.push(...checkCost(settings, [...options, ...cache], input, dir, path.join(dir, 'first')));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
  const report = {
    machine: { cpus: os.availableParallelism(), load: os.loadavg(), node: process.version },
    settings,
    pairs,
    medianRatio: median(pairs.map((p) => p.ratio)),
    allSame: pairs.every((p) => p.sameOutputs && p.sameStatus && p.cachedSecond === p.files),
    check: {
      runs: checks,
      medianCheckedMs: median(checks.map((c) => c.checkedMs)),
      medianUncheckedMs: median(checks.map((c) => c.uncheckedMs)),
      ratio: pairedRatio(checks.map((c) => c.checkedMs), checks.map((c) => c.uncheckedMs)),
      allSame: checks.every((c) => c.same),
    },
  };
  report.met = report.medianRatio >= TARGET && report.allSame;
  if (settings.json) {
    process.stdout.write(`${JSON.stringify(report, null, 2)}\n`);
    return;
  }
  console.log(`--cache over the corpus (${files.length} files), -j ${settings.jobs}, iterations ${settings.iterations ?? 'default'}; load ${report.machine.load.map((l) => l.toFixed(2)).join(' ')}`);
  for (const p of pairs) {
    console.log(`first ${(p.firstMs / 1000).toFixed(2)} s, second ${p.secondMs.toFixed(0)} ms: ${p.ratio.toFixed(1)}x; ` +
      `outputs ${p.sameOutputs ? 'same' : 'DIFFER'}, exit status ${p.sameStatus ? 'same' : 'DIFFERS'}, ${p.cachedSecond} of ${p.files} from the cache; ` +
      `cache ${(p.cacheBytes / 1000).toFixed(1)} kB (${(p.cacheDiskBytes / 1000).toFixed(1)} kB on disk) for ${(p.outputBytes / 1000).toFixed(1)} kB of outputs`);
  }
  console.log(`median ratio ${report.medianRatio.toFixed(1)} (target >= ${TARGET}): ${report.met ? 'met' : 'NOT met'}`);
  const c = report.check;
  console.log(`second run over ${settings.copies} cop${settings.copies === 1 ? 'y' : 'ies'} of the corpus with the pixel check of cached results / without, ${c.runs.length} turns: ${c.ratio.toFixed(2)}x ` +
    `(medians ${c.medianCheckedMs.toFixed(0)} ms / ${c.medianUncheckedMs.toFixed(0)} ms; turns ${c.runs.map((r) => (r.checkedMs / r.uncheckedMs).toFixed(2)).join(', ')}); ` +
    `outputs ${c.allSame ? 'the same' : 'DIFFER'}`);
}

try {
  main();
} catch (error) {
  console.error(`bench: ${error.message}`);
  process.exit(1);
}
