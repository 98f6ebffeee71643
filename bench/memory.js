'use strict';
// Calibrates the memory estimate: measures the peak that one call adds to
// the process, for every colour type and bit depth, at the default
// iterations and with `more`, on the content that takes the most memory
// (noise, which nothing compresses; one colour, which the optimizer also
// re-encodes without a palette), and sets the estimate beside it.
//
//   node bench/memory.js [--quick] [--jobs N] [--json]
//
// Each measurement runs in a fresh process (bench/memory-child.js); the
// estimate is read from the refusal under a 1-byte PNGSHRINK_MEMORY_LIMIT.
// The table gives resident peaks in MiB. Address-space peaks are printed
// with --json only: they swing by a third between identical runs, with
// mappings made for a moment that the call does not need (under
// `prlimit --as` it needs about its resident peak), so the address space is
// checked by scripts/memory-sweep.js instead.

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { largeImage } = require('../test/fixtures/large');

const MiB = 2 ** 20;
const args = process.argv.slice(2);
const quick = args.includes('--quick');
const json = args.includes('--json');
const jobs = Number(args[args.indexOf('--jobs') + 1]) || Math.max(1, os.cpus().length - 2);
const child = path.join(__dirname, 'memory-child.js');

const kinds = [
  [0, 1], [0, 2], [0, 4], [0, 8], [0, 16], [2, 8], [2, 16], [3, 1], [3, 2], [3, 4], [3, 8], [4, 8], [4, 16], [6, 8], [6, 16],
];
const names = { 0: 'grey', 2: 'RGB', 3: 'palette', 4: 'grey+alpha', 6: 'RGBA' };
// The iterations change how long the work takes, not its memory, so `more`
// (four times as slow) is measured on the smaller size only.
const runs = quick
  ? [[1024, 'default', {}]]
  : [[1024, 'default', {}], [1024, 'more', { more: true }], [2048, 'default', {}]];
const contents = ['noise', 'solid'];

// The call's own peak, without helper threads: what helpers hold beside a
// call they reserve for themselves, in the same account.
function runNode(script, argv, env = {}) {
  return new Promise((resolve, reject) => {
    const childEnv = { ...process.env, PNGSHRINK_THREADS: '1', ...env };
    execFile(process.execPath, [script, ...argv], { env: childEnv, maxBuffer: 1 << 24 }, (error, stdout) =>
      error ? reject(error) : resolve(stdout),
    );
  });
}

async function estimate(file, options) {
  const script = `try { require(${JSON.stringify(path.join(__dirname, '..', 'lib', 'index.js'))}).optimizeZopfliPngSync(require('fs').readFileSync(process.argv[1]), JSON.parse(process.argv[2])); } catch (e) { console.log(e.message); }`;
  const out = await new Promise((resolve) =>
    execFile(process.execPath, ['-e', script, file, JSON.stringify(options)], { env: { ...process.env, PNGSHRINK_MEMORY_LIMIT: '1' } }, (e, stdout) => resolve(stdout)),
  );
  const [, value, unit] = /needs about ([\d.]+) (MiB|KiB)/.exec(out);
  return Number(value) * (unit === 'MiB' ? MiB : 1024);
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pngshrink-memory-'));
  const cases = [];
  for (const [colorType, bitDepth] of kinds) {
    for (const [size, pathName, options] of runs) {
      for (const rows of contents) {
        const file = path.join(dir, `${colorType}-${bitDepth}-${size}-${rows}.png`);
        if (!fs.existsSync(file)) fs.writeFileSync(file, largeImage({ width: size, height: size, colorType, bitDepth, rows }));
        cases.push({ colorType, bitDepth, size, rows, file, pathName, options });
      }
    }
  }
  // The longest first, so that the pool stays full to the end.
  const order = [...cases].sort((a, b) => fs.statSync(b.file).size * (b.options.more ? 4 : 1) - fs.statSync(a.file).size * (a.options.more ? 4 : 1));
  let next = 0;
  const started = Date.now();
  await Promise.all(
    Array.from({ length: jobs }, async () => {
      while (next < order.length) {
        const c = order[next++];
        Object.assign(c, JSON.parse(await runNode(child, [c.file, JSON.stringify(c.options)])));
        c.peak = c.resident;
        c.estimate = await estimate(c.file, c.options);
        if (!json) process.stderr.write('.');
      }
    }),
  );
  fs.rmSync(dir, { recursive: true, force: true });
  if (json) {
    console.log(JSON.stringify(cases.map(({ file, ...c }) => c)));
    return;
  }
  console.error(`\n${cases.length} calls measured in ${((Date.now() - started) / 1000).toFixed(0)} s`);
  // One row per kind, size and path: the content that took the most.
  const rows = new Map();
  for (const c of cases) {
    const key = `${c.colorType}-${c.bitDepth}-${c.size}-${c.pathName}`;
    const row = rows.get(key) ?? { ...c, peaks: {} };
    row.peaks[c.rows] = c.peak;
    if (c.peak >= (row.worst ?? 0)) Object.assign(row, { worst: c.peak, worstContent: c.rows });
    rows.set(key, row);
  }
  const mib = (bytes) => (bytes / MiB).toFixed(1);
  console.log('| image | iterations | noise | one colour | estimate | estimate / largest |');
  console.log('|---|---|---:|---:|---:|---:|');
  const ratios = [];
  for (const row of rows.values()) {
    const ratio = row.estimate / row.worst;
    ratios.push(ratio);
    console.log(`| ${row.size}×${row.size} ${names[row.colorType]} ${row.bitDepth}-bit | ${row.pathName} | ${mib(row.peaks.noise)} | ${mib(row.peaks.solid)} | ${mib(row.estimate)} | ${ratio.toFixed(2)} |`);
  }
  console.log(`\nestimate / largest peak: ${Math.min(...ratios).toFixed(2)} to ${Math.max(...ratios).toFixed(2)}`);
  if (Math.min(...ratios) < 1) process.exitCode = 1;
}

main();
