'use strict';
// Runs calls on large images in child processes under `prlimit --as`, at
// limits from where Node can barely start up to where everything fits, and
// around the limit at which each call is first admitted (the tightest case:
// the estimate is then all the room there is). Every run must end in
// success or the clean "Decoding error: out of memory", never a crash.
//
//   node scripts/memory-sweep.js [--quick] [--jobs N]
//
// Prints one line per run and a summary; exits 1 if any run crashed.

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { largeImage } = require('../test/fixtures/large');

const MiB = 2 ** 20;
const child = path.join(__dirname, '..', 'test', 'fixtures', 'memory-child.js');
const args = process.argv.slice(2);
const quick = args.includes('--quick');
const jobs = Number(args[args.indexOf('--jobs') + 1]) || Math.max(1, os.cpus().length - 2);

const images = [
  // The image that crashed calls before admission: 800 kB on disk, 6000 x 6000 RGB.
  { name: '6000x6000 RGB, repeated row', width: 6000, height: 6000, colorType: 2, rows: 'repeat' },
  { name: '2048x2048 RGBA 16-bit noise', width: 2048, height: 2048, colorType: 6, bitDepth: 16, rows: 'noise' },
  { name: '2048x2048 RGB noise', width: 2048, height: 2048, colorType: 2, rows: 'noise' },
  { name: '1024x1024 grey 4-bit noise', width: 1024, height: 1024, colorType: 0, bitDepth: 4, rows: 'noise' },
  { name: '1024x1024 palette 1-bit, one colour', width: 1024, height: 1024, colorType: 3, bitDepth: 1, rows: 'solid' },
].slice(0, quick ? 2 : undefined);

function run(file, limit, calls) {
  return new Promise((resolve) => {
    execFile('prlimit', [`--as=${limit}`, process.execPath, child, file, ...calls], { maxBuffer: 1 << 24 }, (error, stdout, stderr) => {
      const records = stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line));
      const done = records.some((r) => r.done);
      const crashed = !done || error !== null;
      resolve({ records: records.filter((r) => !r.done), crashed, signal: error?.signal, code: error?.code, stderr });
    });
  });
}

// A call's outcome: ok, the clean refusal, or anything else (a failure).
function outcome(record) {
  if (record.ok) return 'ok';
  return record.plain && record.message.startsWith('Decoding error: out of memory') ? 'refused' : `error: ${record.message}`;
}

async function pool(tasks) {
  const results = [];
  let next = 0;
  const worker = async () => {
    while (next < tasks.length) {
      const index = next++;
      results[index] = await tasks[index]();
    }
  };
  await Promise.all(Array.from({ length: jobs }, worker));
  return results;
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pngshrink-sweep-'));
  const cases = [];
  for (const image of images) {
    const file = path.join(dir, `${cases.length}.png`);
    fs.writeFileSync(file, largeImage(image));
    for (const mode of ['sync', 'async']) cases.push({ image, file, mode });
  }
  // Where each call is first admitted: the room a refusal names, plus what
  // it asks for, tells the limit.
  await pool(
    cases.map((c) => async () => {
      // Node barely runs here, beside its copies of the file.
      const probe = 760 * MiB + 3 * fs.statSync(c.file).size;
      const { records } = await run(c.file, probe, [c.mode]);
      const match = /needs about ([\d.]+) MiB(?:, and starting the worker pool ([\d.]+) MiB)?; RLIMIT_AS allows ([\d.]+) (MiB|KiB)/.exec(records[0]?.message ?? '');
      if (!match) throw new Error(`${c.image.name} ${c.mode}: no refusal at the probe: ${JSON.stringify(records)}`);
      const allowed = Number(match[3]) * (match[4] === 'MiB' ? MiB : 1024);
      c.needs = Number(match[1]) * MiB;
      // An async call needs room for the worker pool's stacks and arenas too.
      c.threshold = probe - allowed + c.needs + Number(match[2] ?? 0) * MiB;
    }),
  );
  const runs = [];
  for (const c of cases) {
    const around = quick ? [-8, 0, 8, 64] : [-16, -4, 0, 4, 8, 16, 32, 64, 128];
    const limits = around.map((d) => Math.round(c.threshold / MiB + d) * MiB);
    if (c.image.width === 6000) {
      for (let mib = 720; mib <= 2600; mib += quick ? 400 : 100) limits.push(mib * MiB);
    }
    for (const limit of [...new Set(limits)].sort((a, b) => a - b)) runs.push({ ...c, limit });
  }
  const started = Date.now();
  const results = await pool(
    runs.map((r) => async () => {
      const result = await run(r.file, r.limit, [r.mode]);
      const outcomes = result.records.map(outcome);
      const verdict = result.crashed ? `CRASH (${result.signal ?? `exit ${result.code}`})` : outcomes.join(', ');
      console.log(`${r.image.name.padEnd(36)} ${r.mode.padEnd(5)} --as=${(r.limit / MiB).toFixed(0).padStart(5)} MiB: ${verdict}`);
      return { ...r, result, outcomes };
    }),
  );
  let crashes = 0;
  console.log('');
  for (const c of cases) {
    const mine = results.filter((r) => r.file === c.file && r.mode === c.mode);
    crashes += mine.filter((r) => r.result.crashed).length;
    const admitted = mine.filter((r) => r.outcomes[0] === 'ok');
    const first = admitted[0];
    console.log(
      `${c.image.name} ${c.mode}: estimate ${(c.needs / MiB).toFixed(0)} MiB, first admitted at --as=${first ? (first.limit / MiB).toFixed(0) : '-'} MiB; ${mine.length} limits, ${admitted.length} ok, ${mine.filter((r) => r.outcomes[0] === 'refused').length} refused, ${mine.filter((r) => r.result.crashed).length} crashed`,
    );
  }
  console.log(`${runs.length} runs in ${((Date.now() - started) / 1000).toFixed(0)} s, ${crashes} crashed`);
  fs.rmSync(dir, { recursive: true, force: true });
  process.exit(crashes === 0 ? 0 : 1);
}

main();
