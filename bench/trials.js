'use strict';
// Which trials thorough mode makes, and why: total bytes and CPU time on the
// benchmark's corpus for the default call, for thorough mode, and for
// thorough mode with each trial it makes left out and each other one added. Each setting runs in
// a child process of its own (PNGSHRINK_THREADS=1, sync calls one after
// another, so its CPU time is its own), as many at once as there are CPUs;
// a few minutes. With --held-out, on the second set of images instead
// (bench/corpus.js), which the trials were not chosen on; with --only, just
// the settings named (thorough mode's own is always run). Run by hand:
//
//   node bench/trials.js [--held-out] [--only=name,name] [--json]

const { execFile } = require('node:child_process');
const os = require('node:os');
const { promisify } = require('node:util');
const { SETTINGS } = require('../lib/thorough/trials.js');
const { corpus, heldOutCorpus } = require('./corpus');
const { work } = require('./runner');
const { sum } = require('./stats');

const ALL = {
  palettes: ['luminance', 'neighbours', 'popularity', 'luminanceAlpha', 'bands', 'neighboursFromBright', 'neighboursFromPopular'],
  filters: ['zero', 'sub', 'up', 'average', 'paeth', 'minsum', 'entropy', 'bruteForce'],
};
const changed = (key, value) => ({ ...SETTINGS, [key]: value });

// null: the default call. Then thorough mode, and thorough mode with each
// trial it makes left out and each one it does not make added.
const TRIALS = { 'default': null, 'thorough mode': SETTINGS };
for (const flag of ['ownColourType', 'literalBlocks', 'liftIterations', 'blockBoundaries']) {
  TRIALS[`${SETTINGS[flag] ? 'no' : '+'} ${flag}`] = changed(flag, !SETTINGS[flag]);
}
for (const [key, names] of Object.entries(ALL)) {
  for (const name of names) {
    const on = SETTINGS[key].includes(name);
    TRIALS[`${on ? 'no' : '+'} ${key} ${name}`] = changed(key, on ? SETTINGS[key].filter((n) => n !== name) : [...SETTINGS[key], name]);
  }
}
TRIALS['no finalists'] = changed('finalists', 0);
TRIALS[`${SETTINGS.finalists + 1} finalists`] = changed('finalists', SETTINGS.finalists + 1);
for (const margin of [0, 0.003]) {
  TRIALS[`margin ${margin}`] = changed('margin', margin);
  TRIALS[`margin ${margin}, ${SETTINGS.finalists + 1} finalists`] = { ...changed('margin', margin), finalists: SETTINGS.finalists + 1 };
}
TRIALS['+ smallIterations 60'] = changed('smallIterations', 60);
TRIALS['no denseIterations'] = changed('denseIterations', 0);
TRIALS['denseIterations 200'] = changed('denseIterations', 200);
TRIALS['no blockSplitMax'] = changed('blockSplitMax', 0);
TRIALS['blockSplitMax 60'] = changed('blockSplitMax', 60);
TRIALS['no reparsePasses'] = changed('reparsePasses', 0);
TRIALS['reparsePasses 3'] = changed('reparsePasses', 3);

const heldOut = process.argv.includes('--held-out');
const images = heldOut ? heldOutCorpus : corpus;

// In a child: the corpus through one setting; prints { bytes, cpuMs }.
function child(name) {
  const pngshrink = require('../lib/index.js');
  const { thorough } = require('../lib/thorough/trials.js');
  const settings = TRIALS[name];
  const functions = settings === null ? pngshrink : thorough(pngshrink, settings);
  const bytes = {};
  const cpu = process.cpuUsage();
  for (const f of images(work)) bytes[f.name] = functions.optimizeZopfliPngSync(f.bytes).length;
  const { user, system } = process.cpuUsage(cpu);
  process.stdout.write(JSON.stringify({ bytes, cpuMs: (user + system) / 1000 }));
}

async function main() {
  const json = process.argv.includes('--json');
  images(work); // made once, before the children read it
  const only = process.argv.find((a) => a.startsWith('--only='))?.slice(7).split(',');
  const names = Object.keys(TRIALS).filter((n) => !only || n === 'thorough mode' || only.includes(n));
  const results = {};
  const queue = [...names];
  const run = promisify(execFile);
  const env = { ...process.env, PNGSHRINK_THREADS: '1' };
  process.stderr.write(`bench: ${names.length} settings, ${os.availableParallelism()} at once\n`);
  await Promise.all(
    Array.from({ length: Math.min(os.availableParallelism(), names.length) }, async () => {
      for (let name = queue.shift(); name !== undefined; name = queue.shift()) {
        const { stdout } = await run(process.execPath, [__filename, '--child', name, ...(heldOut ? ['--held-out'] : [])], { env, maxBuffer: 1 << 24 });
        results[name] = JSON.parse(stdout);
        process.stderr.write(`bench: ${name} done\n`);
      }
    }),
  );
  if (json) return void process.stdout.write(`${JSON.stringify(results, null, 2)}\n`);

  const base = results['thorough mode'];
  const total = (r) => sum(Object.values(r.bytes));
  console.log(`Total bytes and CPU time on the ${heldOut ? 'held-out set' : 'corpus'} (${Object.keys(base.bytes).length} files), each setting in its own process`);
  console.log(`${'setting'.padEnd(28)} ${'bytes'.padStart(10)} ${'vs thorough'.padStart(12)} ${'CPU s'.padStart(8)} ${'vs thorough'.padStart(12)}`);
  for (const name of names) {
    const r = results[name];
    const bytes = total(r) - total(base);
    console.log(`${name.padEnd(28)} ${String(total(r)).padStart(10)} ${(bytes >= 0 ? '+' : '') + bytes}`.padEnd(52) +
      ` ${(r.cpuMs / 1000).toFixed(1).padStart(8)} ${(r.cpuMs / base.cpuMs).toFixed(2).padStart(12)}`);
  }
  console.log('\nFiles whose bytes each setting changes, against thorough mode:');
  for (const name of names.filter((n) => n !== 'thorough mode')) {
    const changed = Object.keys(base.bytes).filter((f) => results[name].bytes[f] !== base.bytes[f]);
    console.log(`${name}: ${changed.map((f) => `${f} ${results[name].bytes[f] - base.bytes[f] > 0 ? '+' : ''}${results[name].bytes[f] - base.bytes[f]}`).join(', ') || 'none'}`);
  }
}

if (process.argv[2] === '--child') {
  child(process.argv[3]);
} else {
  main().catch((error) => {
    console.error(`bench: ${error.stack}`);
    process.exit(1);
  });
}
