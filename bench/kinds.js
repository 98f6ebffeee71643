'use strict';
// Thorough mode against its peers, kind by kind: every file of the corpus
// and of the held-out set (bench/corpus.js) through the default call,
// thorough mode, oxipng -o6 -Z, optipng -o7 and, where there is one, ECT
// -9 (bench/peers.js), all with the library's own iteration counts. Each
// file and side runs in a child process of its own (ours with
// PNGSHRINK_THREADS=1, sync calls, their CPU time their own; the peers
// timed by GNU time), as many at once as --jobs says, all in one run, so
// that the ratios compare runs made side by side. Every output's pixels are
// checked with the tests' own decoder. Run by hand (15 to 30 minutes):
//
//   PNGSHRINK_ECT=/path/to/ect node bench/kinds.js [--jobs=N] [--json]

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const { corpus, heldOutCorpus } = require('./corpus');
const peers = require('./peers');
const { work } = require('./runner');
const { sum } = require('./stats');

// The kind of each file, by its name.
const KINDS = [
  ['icons', /^icon/],
  ['flat art', /^flat|^grey-alpha16|^rgb16|^hidden/],
  ['palette photos', /palette-photo|quantized-photo|posterized/],
  ['palette art', /^palette-|^screenshot/],
  ['scanned pages', /^scanned/],
  ['RGB photos', /^photo|^landscape/],
];
const kindOf = (name) => KINDS.find(([, pattern]) => pattern.test(name))[0];

// In a child: one side on one file; prints { bytes, cpuMs, ms, output }.
function child(side, file) {
  const output = path.join(work, 'kinds', `${side}-${path.basename(file)}`);
  if (side === 'default' || side === 'thorough') {
    const functions = require(side === 'default' ? '../lib/index.js' : '../lib/thorough/index.js');
    const input = fs.readFileSync(file);
    const cpu = process.cpuUsage();
    const begun = process.hrtime.bigint();
    const result = functions.optimizeZopfliPngSync(input);
    const ms = Number(process.hrtime.bigint() - begun) / 1e6;
    const { user, system } = process.cpuUsage(cpu);
    fs.writeFileSync(output, result);
    return { bytes: result.length, cpuMs: (user + system) / 1000, ms, output };
  }
  const { ms, cpuMs, bytes } = peers.optimize(side, file, output);
  return { bytes: bytes.length, cpuMs, ms, output };
}

const percent = (a, b) => `${a >= b ? '+' : ''}${((a / b - 1) * 100).toFixed(2)}%`;

async function main() {
  const jobs = Number(process.argv.find((a) => a.startsWith('--jobs='))?.slice(7)) || Math.max(1, os.availableParallelism() - 2);
  const json = process.argv.includes('--json');
  const sets = { corpus: corpus(work), 'held out': heldOutCorpus(work) };
  fs.mkdirSync(path.join(work, 'kinds'), { recursive: true });
  const sides = ['default', 'thorough', ...Object.keys(peers.PEERS), ...Object.keys(peers.EXTRA).filter((n) => peers.EXTRA[n].available())];
  const files = Object.entries(sets).flatMap(([set, list]) => list.map((f) => ({ ...f, set })));
  // The longest first, so that the run ends with small ones.
  const queue = files.flatMap((f) => sides.map((side) => ({ f, side }))).sort((a, b) => b.f.bytes.length - a.f.bytes.length);
  const results = Object.fromEntries(files.map((f) => [f.name, { set: f.set, kind: kindOf(f.name), input: f.bytes.length }]));
  const run = promisify(execFile);
  process.stderr.write(`bench: ${queue.length} runs, ${jobs} at once\n`);
  await Promise.all(
    Array.from({ length: jobs }, async () => {
      for (let job = queue.shift(); job !== undefined; job = queue.shift()) {
        const env = { ...process.env, PNGSHRINK_THREADS: '1' };
        const { stdout } = await run(process.execPath, [__filename, '--child', job.side, job.f.file], { env, maxBuffer: 1 << 24 });
        results[job.f.name][job.side] = JSON.parse(stdout);
      }
    }),
  );
  const { decode } = require('../test/fixtures/png');
  for (const f of files) {
    const want = decode(f.bytes);
    for (const side of sides) {
      const got = decode(fs.readFileSync(results[f.name][side].output));
      if (!got.rgba.equals(want.rgba)) throw new Error(`${side} changed the pixels of ${f.name}`);
    }
  }
  if (json) return void process.stdout.write(`${JSON.stringify(results, null, 2)}\n`);

  const peerSides = sides.slice(2);
  const row = (label, names) => {
    const total = (side, key = 'bytes') => sum(names.map((n) => results[n][side][key]));
    return `| ${label} | ${sides.map((s) => total(s).toLocaleString('en')).join(' | ')} | ` +
      `${peerSides.map((p) => percent(total('thorough'), total(p))).join(' | ')} |`;
  };
  const head = `| | ${sides.join(' | ')} | ${peerSides.map((p) => `thorough vs ${p}`).join(' | ')} |`;
  const rule = `|---|${sides.map(() => '---:').join('|')}|${peerSides.map(() => '---:').join('|')}|`;
  console.log('Bytes, file by file (all pixels checked):\n');
  console.log(head.replace('| |', '| file |'));
  console.log(rule);
  for (const f of files) console.log(row(`${f.name} (${f.set})`, [f.name]));
  console.log('\nBytes, kind by kind and in total:\n');
  console.log(head.replace('| |', '| kind |'));
  console.log(rule);
  for (const set of Object.keys(sets)) {
    const names = files.filter((f) => f.set === set).map((f) => f.name);
    for (const [kind] of KINDS) {
      const of = names.filter((n) => results[n].kind === kind);
      if (of.length) console.log(row(`${kind} (${set}, ${of.length})`, of));
    }
    console.log(row(`**${set}**`, names));
  }
  console.log(row('**both**', files.map((f) => f.name)));
  console.log('\nTime, in total over each set:\n');
  for (const set of Object.keys(sets)) {
    const names = files.filter((f) => f.set === set).map((f) => f.name);
    const total = (side, key) => sum(names.map((n) => results[n][side][key]));
    console.log(`${set}: thorough / default wall ${(total('thorough', 'ms') / total('default', 'ms')).toFixed(2)}, CPU ${(total('thorough', 'cpuMs') / total('default', 'cpuMs')).toFixed(2)}; ` +
      peerSides.map((p) => `thorough / ${p} CPU ${(total('thorough', 'cpuMs') / total(p, 'cpuMs')).toFixed(3)} (${p} ${(total(p, 'cpuMs') / 1000).toFixed(1)} s)`).join(', '));
    const over = names.filter((n) => results[n].thorough.bytes > 1.005 * results[n].oxipng.bytes);
    console.log(`  files over 0.5% larger than oxipng's: ${over.map((n) => `${n} ${percent(results[n].thorough.bytes, results[n].oxipng.bytes)}`).join(', ') || 'none'}`);
  }
}

if (process.argv[2] === '--child') {
  process.stdout.write(JSON.stringify(child(process.argv[3], process.argv[4])));
} else {
  main().catch((error) => {
    console.error(`bench: ${error.stack}`);
    process.exit(1);
  });
}
