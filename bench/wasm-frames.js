'use strict';
// An animation's frames over the WebAssembly build's helper instances: one
// call on an animated PNG, optimizeZopfliPngSync and optimizeZopfliPng,
// WebAssembly and native, each with helpers (the machine's thread budget)
// and with one thread (PNGSHRINK_THREADS=1), side by side in one run. The
// clips are 20 frames of 256x256 from ffmpeg's test sources, written by its
// apng muxer: testsrc2 (moving shapes over a still pattern, so frames are
// cropped to what changes) and mandelbrot (every pixel changes). Each
// round runs a process per thread budget, the order alternating, and
// compares every output byte for byte.
//
//   node bench/wasm-frames.js [--quick] [--json]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { median, pairedRatio, now } = require('./stats');
const { work, progress } = require('./runner');

const quick = process.argv.includes('--quick');
const repeats = quick ? 1 : 3;
const FRAMES = quick ? 8 : 20;
const options = { iterations: 1 };
const CLIPS = [
  ['testsrc2', 'testsrc2=size=256x256:rate=10'],
  ['mandelbrot', 'mandelbrot=size=256x256:rate=10'],
];
const BUDGETS = { helpers: undefined, one: '1' };

function clips() {
  const root = path.join(work, 'wasm-frames');
  fs.mkdirSync(root, { recursive: true });
  return CLIPS.map(([name, graph]) => {
    const file = path.join(root, `${name}-${FRAMES}.png`);
    const made = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', graph, '-frames:v', String(FRAMES), '-plays', '0', '-f', 'apng', file]);
    if (made.status !== 0) throw new Error(`ffmpeg ${name}: ${made.stderr}`);
    return { name, file };
  });
}

// In a process of its own (`--call FILE ROUND`): one call of each build and
// kind, the builds' order alternating by round; the times and outputs.
async function call(file, round) {
  const native = require('../lib/backend.js').backend();
  if (native.name !== 'native') throw new Error('this bench needs the native build beside the WebAssembly one');
  const builds = { native: native.exports, wasm: require('../lib/wasm/index.js') };
  const input = fs.readFileSync(file);
  // Pools and helpers start before the timed calls, on a small image.
  const warm = fs.readFileSync(path.join(__dirname, '..', 'samples', fs.readdirSync(path.join(__dirname, '..', 'samples')).find((f) => f.endsWith('.png'))));
  for (const build of Object.values(builds)) {
    build.optimizeZopfliPngSync(warm, options);
    await build.optimizeZopfliPng(warm, options);
  }
  const ms = {};
  const outputs = [];
  for (const kind of ['sync', 'async']) {
    for (const name of round % 2 ? ['native', 'wasm'] : ['wasm', 'native']) {
      const begun = now();
      const output = kind === 'sync' ? builds[name].optimizeZopfliPngSync(input, options) : await builds[name].optimizeZopfliPng(input, options);
      ms[`${name} ${kind}`] = now() - begun;
      outputs.push(output.toString('base64'));
    }
  }
  return { ms, outputs, inputBytes: input.length, outputBytes: Buffer.from(outputs[0], 'base64').length };
}

function callIn(budget, file, round) {
  const env = { ...process.env };
  delete env.PNGSHRINK_THREADS;
  if (budget !== undefined) env.PNGSHRINK_THREADS = budget;
  const result = spawnSync(process.execPath, [__filename, '--call', file, String(round)], { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'], maxBuffer: 1 << 28 });
  if (result.status !== 0) throw new Error(`--call ${file} failed (${result.status})`);
  return JSON.parse(result.stdout);
}

async function main() {
  if (process.argv[2] === '--call') {
    process.stdout.write(JSON.stringify(await call(process.argv[3], Number(process.argv[4]))));
    return;
  }
  const rows = clips().map((clip) => ({ ...clip, runs: { helpers: [], one: [] }, identical: true }));
  for (let round = 0; round < repeats; round++) {
    for (const row of rows) {
      for (const budget of round % 2 ? ['one', 'helpers'] : ['helpers', 'one']) {
        progress(`${row.name}, ${budget === 'one' ? 'one thread' : 'helpers'}, round ${round + 1} of ${repeats}`);
        const run = callIn(BUDGETS[budget], row.file, round);
        row.runs[budget].push(run);
        row.inputBytes = run.inputBytes;
        row.outputBytes = run.outputBytes;
        if (!run.outputs.every((o) => o === run.outputs[0])) row.identical = false;
        if (row.runs.helpers[0] && row.runs.helpers[0].outputs[0] !== run.outputs[0]) row.identical = false;
      }
    }
  }
  const times = (row, budget, key) => row.runs[budget].map((run) => run.ms[key]);
  const report = {
    repeats,
    frames: FRAMES,
    cpus: os.availableParallelism(),
    clips: rows.map((row) => ({
      name: row.name,
      inputBytes: row.inputBytes,
      outputBytes: row.outputBytes,
      identical: row.identical,
      ...Object.fromEntries(
        ['sync', 'async'].map((kind) => [
          kind,
          {
            nativeHelpersMs: median(times(row, 'helpers', `native ${kind}`)),
            wasmHelpersMs: median(times(row, 'helpers', `wasm ${kind}`)),
            wasmOneMs: median(times(row, 'one', `wasm ${kind}`)),
            nativeOneMs: median(times(row, 'one', `native ${kind}`)),
            // Paired by round: the runs side by side.
            helpersSpeedUp: pairedRatio(times(row, 'one', `wasm ${kind}`), times(row, 'helpers', `wasm ${kind}`)),
            wasmOverNative: pairedRatio(times(row, 'helpers', `wasm ${kind}`), times(row, 'helpers', `native ${kind}`)),
          },
        ]),
      ),
    })),
  };
  if (process.argv.includes('--json')) {
    process.stdout.write(`${JSON.stringify(report, null, 2)}\n`);
    return;
  }
  const ms = (x) => String(Math.round(x)).padStart(8);
  console.log(`One call on ${FRAMES} frames of 256x256, --iterations=1, ${report.cpus} CPUs, median of ${repeats} (ms):`);
  console.log(`  ${'clip'.padEnd(11)} ${'kind'.padEnd(5)} native+h   wasm+h  wasm 1t native 1t  wasm 1t / wasm+h  wasm+h / native+h`);
  for (const clip of report.clips) {
    for (const kind of ['sync', 'async']) {
      const c = clip[kind];
      console.log(
        `  ${clip.name.padEnd(11)} ${kind.padEnd(5)}${ms(c.nativeHelpersMs)} ${ms(c.wasmHelpersMs)} ${ms(c.wasmOneMs)} ${ms(c.nativeOneMs)} ${c.helpersSpeedUp.toFixed(2).padStart(17)} ${c.wasmOverNative.toFixed(2).padStart(18)}`,
      );
    }
    console.log(`  ${clip.name}: ${clip.inputBytes} -> ${clip.outputBytes} bytes; outputs byte-identical: ${clip.identical ? 'yes' : 'NO'}`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
