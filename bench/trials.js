'use strict';
// Which trials thorough mode makes, and why: the bytes that each candidate
// trial saves on the benchmark's corpus against the default call, alone and
// together with the others. All calls are queued at once on
// a pool of UV_THREADPOOL_SIZE threads (default: the CPU count); a few
// minutes. Run by hand:
//
//   node bench/trials.js [--json]
//
// The candidates, besides the default call:
// - iterations 15: the call with the small-image count for every image;
// - own colour type: the input with an sBIT chunk to keep (cut out after),
//   at the library's counts and at 15, as thorough mode runs it;
// - palette by popularity, palette by luminance: for images of 256 colours
//   or fewer, a new palette input with the same pixels, its entries sorted
//   by how many pixels use them or by luminance, its order kept the same
//   way, at 15.

const os = require('node:os');
const path = require('node:path');
const pngshrink = require('../lib/index.js');
const { decode, encode } = require('../test/fixtures/png');
const { colourTypeTrial } = require('../lib/thorough/trials.js');
const { corpus } = require('./corpus');
const { sum } = require('./stats');

const ITERATIONS = 15;
// Read by libuv at the first pool task, which is yet to come.
process.env.UV_THREADPOOL_SIZE ??= String(os.availableParallelism());

// A palette input with the pixels of `file` and its colours in the order
// `compare` gives them ({ rgba, count, first } each), or null when it has
// more than 256 colours.
function paletteInput(file, compare) {
  const image = decode(file);
  const colours = new Map();
  for (let i = 0; i < image.width * image.height; i++) {
    const rgba = image.rgba.readUInt32BE(i * 4);
    const colour = colours.get(rgba) ?? colours.set(rgba, { rgba, count: 0, first: i }).get(rgba);
    colour.count++;
    if (colours.size > 256) return null;
  }
  const order = [...colours.values()].sort(compare);
  const index = new Map(order.map((c, i) => [c.rgba, i]));
  const alpha = order.map((c) => c.rgba & 0xff);
  while (alpha.at(-1) === 255) alpha.pop();
  return encode({
    width: image.width,
    height: image.height,
    colorType: 3,
    bitDepth: [1, 2, 4, 8].find((depth) => order.length <= 1 << depth),
    palette: order.map((c) => [c.rgba >>> 24, (c.rgba >>> 16) & 0xff, (c.rgba >>> 8) & 0xff]),
    trns: alpha.length ? alpha : undefined,
    pixel: (x, y) => [index.get(image.rgba.readUInt32BE((y * image.width + x) * 4))],
  });
}

const luminance = ({ rgba }) => 0.299 * (rgba >>> 24) + 0.587 * ((rgba >>> 16) & 0xff) + 0.114 * ((rgba >>> 8) & 0xff);

// The result of keeping `input`'s colour type and palette, as thorough mode
// tries it, or null when no smaller file came of it.
async function keptColourType(input, options) {
  const trial = input && colourTypeTrial(input, options);
  if (!trial) return null;
  return trial.finish(await pngshrink.optimizeZopfliPng(trial.input, trial.options));
}

const LIFTED = { iterations: ITERATIONS };
const byPopularity = (a, b) => b.count - a.count || a.first - b.first;
const byLuminance = (a, b) => luminance(a) - luminance(b) || a.first - b.first;
const CANDIDATES = {
  'iterations 15': (bytes) => pngshrink.optimizeZopfliPng(bytes, LIFTED),
  'own colour type': (bytes) => keptColourType(bytes, {}),
  'own colour type, 15': (bytes) => keptColourType(bytes, LIFTED),
  'palette by popularity, 15': (bytes) => keptColourType(paletteInput(bytes, byPopularity), LIFTED),
  'palette by luminance, 15': (bytes) => keptColourType(paletteInput(bytes, byLuminance), LIFTED),
};
// Sets of trials, each compared with the default alone; the first is what
// thorough mode does.
const SETS = {
  'thorough mode': ['iterations 15', 'own colour type, 15'],
  'thorough mode + palette by popularity': ['iterations 15', 'own colour type, 15', 'palette by popularity, 15'],
  'thorough mode + palette by luminance': ['iterations 15', 'own colour type, 15', 'palette by luminance, 15'],
  'all': Object.keys(CANDIDATES),
};

async function main() {
  const json = process.argv.includes('--json');
  const files = corpus(path.join(__dirname, '..', 'build', 'bench'));
  process.stderr.write(`bench: ${files.length} files, ${Object.keys(CANDIDATES).length + 1} calls each, all at once\n`);
  const rows = await Promise.all(
    files.map(async (f) => {
      const [base, ...others] = await Promise.all([
        pngshrink.optimizeZopfliPng(f.bytes),
        ...Object.values(CANDIDATES).map((trial) => trial(f.bytes)),
      ]);
      const bytes = { default: base.length };
      Object.keys(CANDIDATES).forEach((name, i) => (bytes[name] = others[i]?.length ?? null));
      return { name: f.name, bytes };
    }),
  );
  const best = (row, names) => Math.min(row.bytes.default, ...names.map((n) => row.bytes[n] ?? Infinity));
  const totals = { default: sum(rows.map((row) => row.bytes.default)) };
  for (const name of Object.keys(CANDIDATES)) totals[`default + ${name}`] = sum(rows.map((row) => best(row, [name])));
  for (const [name, set] of Object.entries(SETS)) totals[name] = sum(rows.map((row) => best(row, set)));
  if (json) return void process.stdout.write(`${JSON.stringify({ files: rows, totals }, null, 2)}\n`);

  const names = ['default', ...Object.keys(CANDIDATES)];
  const width = Math.max(...rows.map((row) => row.name.length));
  console.log(['file'.padEnd(width), ...names.map((n) => n.padStart(Math.max(n.length, 9)))].join('  '));
  for (const row of rows) {
    const cells = names.map((n) => String(row.bytes[n] ?? '-').padStart(Math.max(n.length, 9)));
    console.log([row.name.padEnd(width), ...cells].join('  '));
  }
  console.log(`\nTotal bytes (the smallest of the default and the trials named, per file); ${os.availableParallelism()} CPUs`);
  for (const [name, total] of Object.entries(totals)) {
    const saved = totals.default - total;
    console.log(`${name.padEnd(50)} ${String(total).padStart(9)}  saves ${String(saved).padStart(7)} (${((100 * saved) / totals.default).toFixed(2)}%)`);
  }
}

main().catch((error) => {
  console.error(`bench: ${error.stack}`);
  process.exit(1);
});
