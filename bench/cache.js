'use strict';
// The --cache figure: the command run twice over the benchmark corpus with
// one cache, the second time over the unchanged tree. The second run must
// be at least 50 times faster and give the same outputs and exit status.
// Each pair of runs gets a fresh cache; the figure is the median ratio.
//
//   npm run bench:cache [-- --repeats=R --iterations=N --jobs=J --json]
//
// Default: the command's own default iterations, 3 pairs, jobs = CPUs.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { corpus } = require('./corpus');
const { median, now } = require('./stats');

const root = path.join(__dirname, '..');
const work = path.join(root, 'build', 'bench');
const BIN = path.join(root, 'bin', 'pngshrink.js');
const TARGET = 50;

function parseArguments(argv) {
  const settings = { repeats: 3, iterations: undefined, jobs: os.availableParallelism(), json: false };
  for (const arg of argv) {
    const [name, value] = arg.split('=');
    if (name === '--json') settings.json = true;
    else if (['--repeats', '--iterations', '--jobs'].includes(name) && /^\d+$/.test(value ?? '')) settings[name.slice(2)] = Number(value);
    else throw new Error(`unknown argument ${arg}; use --repeats=R, --iterations=N, --jobs=J, --json`);
  }
  return settings;
}

function snapshot(dir) {
  return Object.fromEntries(fs.readdirSync(dir).sort().map((name) => [name, fs.readFileSync(path.join(dir, name)).toString('base64')]));
}

// One run of the command: wall time in ms (both processes' start-up
// included), exit status and the JSON summary.
function runCommand(args) {
  const begun = now();
  const result = spawnSync(process.execPath, [BIN, '--json', ...args], { encoding: 'utf8', maxBuffer: 1 << 26 });
  const ms = now() - begun;
  if (result.error) throw result.error;
  const summary = JSON.parse(result.stdout.trim().split('\n').at(-1));
  return { ms, status: result.status, summary };
}

function main() {
  const settings = parseArguments(process.argv.slice(2));
  const files = corpus(work);
  const options = ['-r', '-j', String(settings.jobs), ...(settings.iterations ? ['--iterations', String(settings.iterations)] : [])];
  const pairs = [];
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
}

try {
  main();
} catch (error) {
  console.error(`bench: ${error.message}`);
  process.exit(1);
}
