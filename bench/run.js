'use strict';
// The benchmark: the module against Debian's zopflipng command, measured side
// by side in one run, so that the figures are ratios that a busy machine
// affects alike on both sides.
//
//   npm run bench [-- --quick --repeats=R --iterations=N]
//   npm run -s bench -- --json      (-s: no npm banner on stdout)
//
// 1. overhead: optimizeZopfliPngSync against the command on every corpus
//    file, interleaved, with the outputs compared byte for byte; the option
//    mapping checked the same way;
// 2. throughput: N files through optimizeZopfliPng at once on a pool of N
//    threads against one after another with the sync call;
// 3. latency: the largest lateness of a 5 ms interval timer meanwhile;
// 4. memory: peak RSS on the largest image against the command's, and RSS
//    growth over 1,000 small calls;
// 5. sizes: thorough mode (pngshrink/thorough) against the default and
//    against optipng -o7 -strip all, in bytes and time (bench/sizes.js).
// 6. one large file: a sync call with the default options on large images,
//    without helper threads and with 2, 4, 8 and all CPUs' worth of
//    threads, against the command, outputs compared byte for byte, with
//    peak RSS; and section 2's batches with helpers allowed.
// Sections 1 to 5 measure the binding without helper threads
// (PNGSHRINK_THREADS=1), as before there were any, but for the RSS growth.
// Progress goes to stderr; the table (or, with --json, one JSON object) to
// stdout.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
// Read when the module loads: no helpers in this process.
process.env.PNGSHRINK_THREADS = '1';
const pngshrink = require('../lib/index.js');
const cli = require('../test/fixtures/zopflipng-command');
const { corpus, largeCorpus } = require('./corpus');
const { median, sum, pairedRatio, now } = require('./stats');
const optipng = require('./optipng');
const { sizes } = require('./sizes');

const root = path.join(__dirname, '..');
const work = path.join(root, 'build', 'bench');
const child = path.join(__dirname, 'child.js');

const TARGETS = {
  overhead: 1.02,
  efficiency: 0.85,
  delayMs: 20,
  largeMedian: 0.6,
  screenshot: 0.5,
  largeRss: 1.5,
  batchWithHelpers: 0.98,
};
// The thread count at which the large-file targets apply.
const LARGE_THREADS = 8;
// The machine runs k threads at once when k threads spinning together each
// keep this share of the speed of one alone.
const CORE_EFFICIENCY = 0.9;
const LEAK_CALLS = 1000;
// Growth per LEAK_CALLS is fitted over this many times as many calls.
const LEAK_ROUNDS = 5;
const LEAK_LIMIT_KIB = 256;
const THROUGHPUT_FILE = 'photo-256.png';

function parseArguments(argv) {
  const settings = { json: false, quick: false, repeats: 5, iterations: 1 };
  for (const arg of argv) {
    const [name, value] = arg.split('=');
    if (name === '--json') settings.json = true;
    else if (name === '--quick') Object.assign(settings, { quick: true, repeats: 1 });
    else if ((name === '--repeats' || name === '--iterations') && Number(value) >= 1) settings[name.slice(2)] = Math.floor(Number(value));
    else throw new Error(`unknown argument ${arg}; use --json, --quick, --repeats=R, --iterations=N`);
  }
  return settings;
}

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

function overhead(files, settings) {
  const options = { iterations: settings.iterations };
  const rows = files.map((f) => ({ ...f, moduleMs: [], cliMs: [], identical: true }));
  const cliOut = path.join(work, 'cli-out.png');
  for (let r = 0; r < settings.repeats; r++) {
    progress(`overhead, round ${r + 1} of ${settings.repeats}`);
    rows.forEach((row, i) => {
      const runModule = () => {
        const begun = now();
        const output = pngshrink.optimizeZopfliPngSync(row.bytes, options);
        row.moduleMs.push(now() - begun);
        return output;
      };
      const runCli = () => {
        const { ms, bytes } = cli.optimize(row.file, cliOut, options);
        row.cliMs.push(ms);
        return bytes;
      };
      // Which side goes first alternates, so that neither always meets a
      // warm (or a cold) cache.
      let ours;
      let theirs;
      if ((r + i) % 2) {
        ours = runModule();
        theirs = runCli();
      } else {
        theirs = runCli();
        ours = runModule();
      }
      row.identical &&= ours.equals(theirs);
      row.outputBytes = ours.length;
    });
  }
  const result = rows.map(({ name, width, height, bytes, outputBytes, moduleMs, cliMs, identical }) => ({
    name,
    width,
    height,
    inputBytes: bytes.length,
    outputBytes,
    moduleMs: median(moduleMs),
    cliMs: median(cliMs),
    ratio: pairedRatio(moduleMs, cliMs),
    identical,
  }));
  // The time of a set of files in each round, on either side.
  const perRound = (set, side) => set[0][side].map((_, r) => sum(set.map((row) => row[side][r])));
  const setRatio = (set) => pairedRatio(perRound(set, 'moduleMs'), perRound(set, 'cliMs'));
  const largestArea = Math.max(...rows.map((f) => f.width * f.height));
  const largest = rows.filter((f) => f.width * f.height === largestArea);
  const startUps = Array.from({ length: 5 * settings.repeats }, () => cli.startUp());
  return {
    files: result,
    medianRatio: median(result.map((f) => f.ratio)),
    largestRatio: setRatio(largest),
    largestFiles: largest.map((f) => f.name),
    totalRatio: setRatio(rows),
    cliStartUpMs: median(startUps),
    allIdentical: result.every((f) => f.identical),
  };
}

// A file that cannot be made smaller: one already optimized. Both sides
// must then give back the input itself.
function optimizedFile(f, options) {
  const name = `optimized-${f.name}`;
  const file = path.join(work, name);
  const bytes = pngshrink.optimizeZopfliPngSync(f.bytes, options);
  fs.writeFileSync(file, bytes);
  return { name, file, bytes };
}

// Each option of ours against its flag, on the files where it matters and
// that are quick to do: the outputs must be the same bytes.
function optionMapping(files, settings) {
  const pick = (...names) => files.filter((f) => names.includes(f.name));
  const fast = { iterations: settings.iterations };
  const small = settings.quick ? ['icon-32.png'] : ['icon-32.png', 'palette-64.png', 'flat-128.png'];
  const cases = [
    [fast, pick(...small).map((f) => optimizedFile(f, fast))],
    [{}, pick(...small)],
    [{ more: true }, pick(...small)],
    [{ ...fast, lossyTransparent: true }, pick('icon-64.png', 'hidden-colour-256.png')],
    [{ ...fast, lossy8bit: true }, pick('grey-alpha16-192.png', 'rgb16-256.png')],
    [{ ...fast, keepChunks: ['tEXt'] }, pick('icon-64.png')],
    [{ ...fast, keepChunks: ['gAMA', 'tEXt'] }, pick('icon-64.png')],
  ];
  progress('option mapping');
  const cliOut = path.join(work, 'cli-out.png');
  return cases.map(([options, on]) => ({
    options,
    flags: cli.flags(options).join(' ') || '(none)',
    files: on.map((f) => f.name),
    identical: on.every((f) => pngshrink.optimizeZopfliPngSync(f.bytes, options).equals(cli.optimize(f.file, cliOut, options).bytes)),
  }));
}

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

function memory(files, settings) {
  const area = (f) => f.width * f.height;
  const file = files.reduce((a, b) => (area(b) > area(a) || (area(b) === area(a) && b.bytes.length > a.bytes.length) ? b : a));
  const ours = [];
  const theirs = [];
  const cliOut = path.join(work, 'cli-out.png');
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

function verdicts(report) {
  const { overhead: o, throughput: t, memory: m, sizes: z } = report;
  const inCores = t.filter((row) => row.withinCores);
  const efficiencies = inCores.filter((row) => row.count > 1).map((row) => row.efficiency);
  // With one core there is no parallel figure, and nothing meets the target.
  const worstEfficiency = efficiencies.length ? Math.min(...efficiencies) : Number.NaN;
  const worstDelay = Math.max(...t.map((row) => row.maxDelayMs));
  const growth = Math.max(m.leak.sync.growthKiB, m.leak.async.growthKiB);
  return [
    { figure: 'overhead, median file', value: o.medianRatio, target: `<= ${TARGETS.overhead}`, met: o.medianRatio <= TARGETS.overhead },
    { figure: 'outputs byte-identical', value: o.allIdentical && report.options.every((c) => c.identical), target: 'all', met: o.allIdentical && report.options.every((c) => c.identical) },
    { figure: `efficiency, N <= ${report.machine.usableCores}`, value: worstEfficiency, target: `>= ${TARGETS.efficiency}`, met: worstEfficiency >= TARGETS.efficiency },
    { figure: 'event-loop delay, ms', value: worstDelay, target: `<= ${TARGETS.delayMs}`, met: worstDelay <= TARGETS.delayMs },
    { figure: 'peak RSS, MiB', value: m.peakKiB / 1024, target: `<= ${(m.limitKiB / 1024).toFixed(1)}`, met: m.peakKiB <= m.limitKiB },
    { figure: `RSS growth per ${m.leakCalls} calls, KiB`, value: growth, target: `<= ${LEAK_LIMIT_KIB}`, met: growth <= LEAK_LIMIT_KIB },
    { figure: 'total bytes, thorough / optipng', value: z.thoroughBytes / z.optipngBytes, target: '< 1', met: z.thoroughBytes < z.optipngBytes },
    { figure: 'same pixels, every result of section 5', value: z.allSamePixels, target: 'all', met: z.allSamePixels },
    ...largeVerdicts(report),
  ];
}

function largeVerdicts({ large, throughput }) {
  const at = (row) => row.budgets.find((b) => b.threads === LARGE_THREADS) ?? row.budgets[row.budgets.length - 1];
  const medianRatio = median(large.map((row) => at(row).ratioToCommand));
  const screenshot = large.find((row) => row.name.startsWith('screenshot'));
  const rss = Math.max(...large.map((row) => at(row).peakKiB / row.budgets[0].peakKiB));
  const identical = large.every((row) => row.identical);
  const batch = Math.min(...throughput.map((row) => row.helpersThroughput));
  const threads = at(large[0]).threads;
  return [
    { figure: `one large file, ${threads} threads / command, median`, value: medianRatio, target: `<= ${TARGETS.largeMedian}`, met: medianRatio <= TARGETS.largeMedian },
    { figure: `the screenshot, ${threads} threads / command`, value: at(screenshot).ratioToCommand, target: `<= ${TARGETS.screenshot}`, met: at(screenshot).ratioToCommand <= TARGETS.screenshot },
    { figure: 'large outputs byte-identical', value: identical, target: 'all', met: identical },
    { figure: `peak RSS, ${threads} threads / 1, largest`, value: rss, target: `<= ${TARGETS.largeRss}`, met: rss <= TARGETS.largeRss },
    { figure: 'batch throughput, helpers allowed / not, worst N', value: batch, target: `>= ${TARGETS.batchWithHelpers}`, met: batch >= TARGETS.batchWithHelpers },
  ];
}

// Formatting the report as text tables.
function table(headers, rows) {
  const cells = [headers, ...rows].map((row) => row.map(String));
  const widths = headers.map((_, c) => Math.max(...cells.map((row) => row[c].length)));
  return cells
    .map((row) => row.map((cell, c) => (c === 0 ? cell.padEnd(widths[c]) : cell.padStart(widths[c]))).join('  '))
    .join('\n');
}

const fixed = (v, digits = 2) => (typeof v === 'number' ? v.toFixed(digits) : String(v));
const mib = (kib) => (kib / 1024).toFixed(1);

function printReport(report) {
  const { machine: m, settings: s, overhead: o, throughput: t, memory: mem } = report;
  const out = [];
  out.push(`pngshrink benchmark: ${m.reportedCpus} CPUs reported, ${m.usableCores} run at once (spin test); ` +
    `load ${m.loadBefore.map((l) => l.toFixed(2)).join(' ')} before, ${m.loadAfter.map((l) => l.toFixed(2)).join(' ')} after`);
  out.push(`${m.cpuModel}, Node ${m.node}; iterations=${s.iterations}, medians of ${s.repeats}, ${m.seconds.toFixed(0)} s in all`);

  out.push('', `1. Overhead: optimizeZopfliPngSync vs zopflipng -y --iterations=${s.iterations} (CLI time includes its start-up)`);
  out.push(table(
    ['file', 'size', 'in', 'out', 'module ms', 'CLI ms', 'ratio', 'identical'],
    o.files.map((f) => [f.name, `${f.width}x${f.height}`, f.inputBytes, f.outputBytes, fixed(f.moduleMs, 1), fixed(f.cliMs, 1), fixed(f.ratio, 3), f.identical ? 'yes' : 'NO']),
  ));
  out.push(`median file ratio ${fixed(o.medianRatio, 3)}; largest files (${o.largestFiles.join(', ')}) ${fixed(o.largestRatio, 3)}; ` +
    `all files ${fixed(o.totalRatio, 3)}; CLI start-up ${fixed(o.cliStartUpMs, 1)} ms`);
  out.push('', 'Option mapping (outputs compared byte for byte)');
  out.push(table(
    ['our options', 'CLI flags', 'files', 'identical'],
    report.options.map((c) => [JSON.stringify(c.options), c.flags, c.files.join(' '), c.identical ? 'yes' : 'NO']),
  ));

  out.push('', `2-3. Throughput and latency: N copies of ${THROUGHPUT_FILE}, optimizeZopfliPng with UV_THREADPOOL_SIZE=N vs optimizeZopfliPngSync one after another`);
  out.push('(references: the same N files through N zopflipng processes; N threads of plain arithmetic. Timer delay: 5 ms interval during the batch, largest over the batches and median of their largest)');
  out.push('(without helpers, PNGSHRINK_THREADS=1; "with helpers": the same batch with the budget all CPUs, helpers taking the places the calls leave)');
  out.push(table(
    ['N', 'sequential ms', 'parallel ms', 'speedup', 'efficiency', 'CLI efficiency', 'parallel vs CLI', 'spin efficiency', 'timer delay: max (median)', 'with helpers ms', 'throughput with / without'],
    t.map((r) => [
      `${r.count}${r.withinCores ? '' : ' (over cores)'}`,
      fixed(r.sequentialMs, 0),
      fixed(r.parallelMs, 0),
      fixed(r.speedup),
      fixed(r.efficiency),
      fixed(r.cliEfficiency),
      fixed(r.parallelRatio, 3),
      fixed(r.spinEfficiency),
      `${fixed(r.maxDelayMs, 1)} (${fixed(r.medianDelayMs, 1)}) ms`,
      fixed(r.withHelpersMs, 0),
      fixed(r.helpersThroughput, 3),
    ]),
  ));

  out.push('', `4. Memory: ${mem.file} (${mem.width}x${mem.height}, W*H*4 = ${mib(mem.decodedKiB)} MiB)`);
  out.push(`peak RSS ${mib(mem.peakKiB)} MiB (Node idle with the module ${mib(mem.idleKiB)} MiB); CLI peak ${mib(mem.cliPeakKiB)} MiB; ` +
    `limit CLI + 3*W*H*4 + idle = ${mib(mem.limitKiB)} MiB`);
  out.push(`RSS growth per ${mem.leakCalls} small calls (fitted over ${mem.leakRounds * mem.leakCalls}): ` +
    `sync ${fixed(mem.leak.sync.growthKiB, 0)} KiB, async ${fixed(mem.leak.async.growthKiB, 0)} KiB`);

  const z = report.sizes;
  const percent = (a, b) => `${(100 * (a / b - 1)).toFixed(2)}%`;
  out.push('', `5. Sizes: pngshrink/thorough vs the default and ${z.command}, library iterations; ` +
    `our times are async calls one file at a time, medians of ${z.repeats}`);
  out.push(table(
    ['file', 'in', 'default', 'thorough', 'optipng', 'thorough vs default', 'thorough vs optipng', 'time thorough/default'],
    z.files.map((f) => [f.name, f.inputBytes, f.defaultBytes, f.thoroughBytes, f.optipngBytes,
      percent(f.thoroughBytes, f.defaultBytes), percent(f.thoroughBytes, f.optipngBytes), fixed(f.timeRatio)]),
  ));
  out.push(`total: default ${z.defaultBytes}, thorough ${z.thoroughBytes} (${percent(z.thoroughBytes, z.defaultBytes)}), ` +
    `optipng ${z.optipngBytes}; thorough vs optipng ${percent(z.thoroughBytes, z.optipngBytes)}`);
  out.push(`time thorough / default: corpus ${fixed(z.timeRatio)} wall, ${fixed(z.cpuRatio)} CPU; median file ${fixed(z.medianFileTimeRatio)}; ` +
    `optipng / default (one run) ${fixed(z.optipngTimeRatio)}`);

  out.push('', '6. One large file: optimizeZopfliPngSync with the default options, PNGSHRINK_THREADS=T, against zopflipng (time and peak RSS of each process)');
  for (const row of report.large) {
    out.push(`${row.name} (${row.width}x${row.height}): command ${fixed(row.commandMs, 0)} ms, ${mib(row.commandPeakKiB)} MiB; outputs ${row.identical ? 'identical' : 'DIFFER'}`);
    out.push(table(
      ['T', 'ms', '/ command', '/ T=1', 'peak MiB', 'peak / T=1'],
      row.budgets.map((b) => [b.threads, fixed(b.ms, 0), fixed(b.ratioToCommand, 3), fixed(b.ratioToAlone, 3), mib(b.peakKiB), fixed(b.peakKiB / row.budgets[0].peakKiB)]),
    ));
  }
  out.push('', 'Targets');
  out.push(table(['figure', 'value', 'target', 'met'], report.targets.map((v) => [v.figure, fixed(v.value, 3), v.target, v.met ? 'yes' : 'NO'])));
  console.log(out.join('\n'));
}

async function main() {
  const settings = parseArguments(process.argv.slice(2));
  if (!cli.available()) throw new Error('zopflipng not found; `npm run bench` installs it (Debian package zopfli)');
  if (!optipng.available()) throw new Error('optipng not found; `npm run bench` installs it (Debian package optipng)');
  const started = now();
  const loadBefore = os.loadavg();
  fs.mkdirSync(work, { recursive: true });
  const files = corpus(work);

  progress('counting the cores that run at once');
  const cores = measureCores(3);
  const report = {
    machine: {
      reportedCpus: cores.reported,
      usableCores: cores.usable,
      spinEfficiency: cores.spinEfficiency,
      cpuModel: os.cpus()[0]?.model ?? 'unknown CPU',
      node: process.version,
      loadBefore,
    },
    settings,
  };
  report.overhead = overhead(files, settings);
  report.options = optionMapping(files, settings);
  report.throughput = throughput(files, cores, settings);
  report.memory = memory(files, settings);
  report.sizes = await sizes(files, work, settings.repeats, progress);
  report.large = largeFiles(settings);
  report.machine.loadAfter = os.loadavg();
  report.machine.seconds = (now() - started) / 1000;
  report.targets = verdicts(report);
  if (settings.json) process.stdout.write(`${JSON.stringify(report, null, 2)}\n`);
  else printReport(report);
}

main().catch((error) => {
  console.error(`bench: ${error.message}`);
  process.exit(1);
});
