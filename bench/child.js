'use strict';
// The parts of the benchmark that need a process of their own: a worker pool
// sized before it starts, a peak RSS that nothing else has raised, a heap
// that only the measured calls use. Run by the sections of bench/run.js
// (runChild in bench/runner.js); prints one JSON object.
//
//   node bench/child.js spin THREADS WORK
//   node bench/child.js throughput FILE COUNT ITERATIONS RUN OUTDIR  (UV_THREADPOOL_SIZE=COUNT)
//   node bench/child.js peak FILE ITERATIONS
//   node --expose-gc bench/child.js leak CALLS ROUNDS
//   node bench/child.js large FILE OUTFILE

const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const pngshrink = require('../lib/index.js');
const { encode } = require('../test/fixtures/png');
const cli = require('../test/fixtures/zopflipng-command');

const now = () => Number(process.hrtime.bigint()) / 1e6;

function spinLoop(work) {
  let x = 0;
  for (let i = 0; i < work; i++) x = (x + Math.imul(i, i)) | 0;
  return x;
}

// The machine's own scaling, with no memory traffic and none of our code:
// THREADS threads each spin WORK steps, released together.
async function spin(threads, work) {
  const start = new Int32Array(new SharedArrayBuffer(4));
  const script = `
    const { parentPort, workerData } = require('node:worker_threads');
    ${spinLoop.toString()}
    parentPort.postMessage('ready');
    Atomics.wait(workerData.start, 0, 0);
    parentPort.postMessage(spinLoop(workerData.work));`;
  const workers = Array.from({ length: threads }, () => new Worker(script, { eval: true, workerData: { start, work } }));
  await Promise.all(workers.map((w) => new Promise((resolve) => w.once('message', resolve))));
  const begun = now();
  const done = workers.map((w) => new Promise((resolve) => w.once('message', resolve)));
  Atomics.store(start, 0, 1);
  Atomics.notify(start, 0);
  await Promise.all(done);
  const ms = now() - begun;
  await Promise.all(workers.map((w) => w.terminate()));
  return { ms };
}

// Runs `batch` while a 5 ms interval timer ticks, and returns its time and
// the largest lateness of a tick.
async function withTicker(batch) {
  let last = now();
  let maxDelay = 0;
  const ticker = setInterval(() => {
    const t = now();
    maxDelay = Math.max(maxDelay, t - last - 5);
    last = t;
  }, 5);
  const begun = now();
  await batch();
  const ms = now() - begun;
  clearInterval(ticker);
  maxDelay = Math.max(maxDelay, now() - last - 5);
  return { ms, maxDelay };
}

// One run of a throughput round on COUNT copies of FILE: `sequential`, one
// after another with the sync call; `parallel`, all at once with the async
// call; and, for the machine's own scaling on this work, `cliSequential` and
// `cliParallel`, as many zopflipng processes one after another and all at
// once. The bench sets the thread budget for each.
async function throughput(file, count, iterations, run, outDir) {
  const bytes = fs.readFileSync(file);
  const inputs = Array.from({ length: count }, () => Buffer.from(bytes));
  const outputs = inputs.map((_, i) => path.join(outDir, `throughput-${i}.png`));
  const options = { iterations };
  // Starts the pool's threads before anything is timed.
  await Promise.all(inputs.map(() => pngshrink.optimizeZopfliPng(tinyImage(), options)));

  const timed = async (work) => {
    const begun = now();
    await work();
    return { ms: now() - begun };
  };
  const runs = {
    sequential: () =>
      timed(() => {
        for (const input of inputs) pngshrink.optimizeZopfliPngSync(input, options);
      }),
    parallel: () => withTicker(() => Promise.all(inputs.map((input) => pngshrink.optimizeZopfliPng(input, options)))),
    cliSequential: () =>
      timed(() => {
        for (const output of outputs) cli.optimize(file, output, options);
      }),
    cliParallel: () => timed(() => Promise.all(outputs.map((output) => cli.optimizeAsync(file, output, options)))),
  };
  return runs[run]();
}

function highWaterKiB() {
  const status = fs.readFileSync('/proc/self/status', 'utf8');
  return Number(/^VmHWM:\s+(\d+) kB/m.exec(status)[1]);
}

// Peak RSS of Node with the module loaded (idle), and after one sync call
// on FILE (the input read in between).
function peak(file, iterations) {
  const idleKiB = highWaterKiB();
  const input = fs.readFileSync(file);
  const output = pngshrink.optimizeZopfliPngSync(input, { iterations });
  return { idleKiB, peakKiB: highWaterKiB(), outputBytes: output.length };
}

// One sync call on FILE with the default options: its time, and the peak
// RSS of the process; the result goes to OUTFILE.
function large(file, outFile) {
  const input = fs.readFileSync(file);
  const begun = now();
  const output = pngshrink.optimizeZopfliPngSync(input);
  const ms = now() - begun;
  fs.writeFileSync(outFile, output);
  return { ms, peakKiB: highWaterKiB() };
}

// A 16x16 gradient: a few milliseconds a call, and 1 KiB of pixels, so that
// a leaked decode would show in the RSS.
function tinyImage() {
  return encode({ width: 16, height: 16, colorType: 2, pixel: (x, y) => [x * 16, y * 16, 128] });
}

// The least-squares slope of `ys` over `xs`.
function slope(xs, ys) {
  const mean = (v) => v.reduce((a, b) => a + b, 0) / v.length;
  const mx = mean(xs);
  const my = mean(ys);
  const sxy = xs.reduce((a, x, i) => a + (x - mx) * (ys[i] - my), 0);
  const sxx = xs.reduce((a, x) => a + (x - mx) ** 2, 0);
  return sxy / sxx;
}

// RSS growth per CALLS sync calls, then per CALLS async calls (eight at a
// time), after CALLS of each as a warm-up. RSS wobbles by a few hundred KiB
// as the heaps settle, so it is read, after a full collection, ten times
// over ROUNDS * CALLS calls, and the growth is the fitted line's rise over
// CALLS calls.
async function leak(calls, rounds) {
  const input = tinyImage();
  const options = { iterations: 1 };
  const rss = () => {
    global.gc();
    return process.memoryUsage.rss() / 1024;
  };
  const runSync = (n) => {
    for (let i = 0; i < n; i++) pngshrink.optimizeZopfliPngSync(input, options);
  };
  const runAsync = async (n) => {
    for (let i = 0; i < n; i += 8) {
      await Promise.all(Array.from({ length: Math.min(8, n - i) }, () => pngshrink.optimizeZopfliPng(input, options)));
    }
  };
  const growth = async (run) => {
    await run(calls);
    const step = (rounds * calls) / 10;
    const xs = [0];
    const ys = [rss()];
    for (let done = step; done <= rounds * calls; done += step) {
      await run(step);
      xs.push(done);
      ys.push(rss());
    }
    return { growthKiB: slope(xs, ys) * calls, firstKiB: ys[0], lastKiB: ys[ys.length - 1] };
  };
  return { sync: await growth(runSync), async: await growth(runAsync) };
}

const tasks = {
  spin: (threads, work) => spin(Number(threads), Number(work)),
  throughput: (file, count, iterations, run, outDir) => throughput(file, Number(count), Number(iterations), run, outDir),
  peak: (file, iterations) => peak(file, Number(iterations)),
  leak: (calls, rounds) => leak(Number(calls), Number(rounds)),
  large: (file, outFile) => large(file, outFile),
};

const [task, ...args] = process.argv.slice(2);
Promise.resolve(tasks[task](...args)).then(
  (result) => process.stdout.write(JSON.stringify(result)),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
