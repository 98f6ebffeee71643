'use strict';
// Animated PNGs: the command against the peers that keep animations, side
// by side in one run (npm run bench:apng; not part of npm run bench).
//
// The set: frames from ffmpeg's test sources (test patterns, a fractal, the
// game of life and a cellular automaton, some keyed to transparency), each
// clip written by three real APNG writers: ffmpeg's apng muxer, and
// apngasm 2.91 with zlib (-z0) and with its default (7-zip). Rows: the
// command (default and --thorough), optipng -o2, apngopt -z2 (Zopfli) and
// apngopt (its default, 7-zip). Columns: total bytes, CPU time (GNU time,
// every thread and child), animations changed (ffmpeg's APNG decoder
// composes every frame of input and output; the frames and their times are
// compared, runs of identical frames merged), files larger than their
// input, and files refused (an error, or no output).
//
// --files adds a table of each file's bytes by every row.
//
//   node bench/apng.js [--quick] [--json] [--files]

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { work, progress } = require('./runner');
const { shown } = require('../test/fixtures/apng-ffmpeg');
const { shown: upngShown } = require('../test/fixtures/apng');

const quick = process.argv.includes('--quick');
const json = process.argv.includes('--json');
const perFile = process.argv.includes('--files');
const root = path.join(work, 'apng');
const BIN = path.join(__dirname, '..', 'bin', 'pngshrink.js');

// ffmpeg lavfi sources and the filters after them: [name, graph].
const SOURCES = [
  ['testsrc', 'testsrc=size=96x72:rate=10'],
  ['testsrc2', 'testsrc2=size=96x72:rate=10'],
  ['gradients', 'gradients=size=80x60:rate=10:speed=0.05:n=3:seed=4'],
  ['smptebars-hue', 'smptebars=size=80x60:rate=10,hue=H=t*3'],
  ['mandelbrot', 'mandelbrot=size=80x60:rate=10'],
  ['life', 'life=size=64x48:rate=10:seed=1:mold=10:life_color=#00ff00:death_color=#aa0000'],
  ['life-keyed', 'life=size=64x48:rate=10:seed=2:mold=0:ratio=0.2,format=rgba,colorkey=black:0.01'],
  ['cellauto', 'cellauto=size=64x48:rate=10:rule=30:seed=3'],
  ['testsrc2-keyed', 'testsrc2=size=96x72:rate=10,format=rgba,colorkey=0x000000:0.3:0.2'],
];
const FRAMES = quick ? 4 : 12;

function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${result.stderr}`);
  return result;
}

// The set, written anew: { name, file } for each clip and writer.
function buildSet() {
  fs.rmSync(root, { recursive: true, force: true });
  const input = path.join(root, 'in');
  fs.mkdirSync(input, { recursive: true });
  const files = [];
  for (const [name, graph] of SOURCES) {
    const frames = path.join(root, 'frames', name);
    fs.mkdirSync(frames, { recursive: true });
    run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', graph, '-frames:v', FRAMES, path.join(frames, 'f%03d.png')]);
    const list = fs.readdirSync(frames).sort().map((f) => path.join(frames, f));
    const out = (writer) => path.join(input, `${name}-${writer}.png`);
    run('ffmpeg', ['-v', 'error', '-framerate', '10', '-i', path.join(frames, 'f%03d.png'), '-plays', '0', '-f', 'apng', out('ffmpeg')]);
    run('apngasm', [out('apngasm-zlib'), ...list, '1', '10', '-z0']);
    run('apngasm', [out('apngasm'), ...list, '1', '10']);
    files.push(...['ffmpeg', 'apngasm-zlib', 'apngasm'].map((writer) => ({ name: `${name}-${writer}`, file: out(writer) })));
  }
  return files;
}

// Runs `args` under GNU time; returns { cpuMs, ok }.
function timed(args, cwd) {
  const result = spawnSync('/usr/bin/time', ['-f', '%U %S', ...args], { cwd, encoding: 'utf8', maxBuffer: 1 << 26 });
  const [user, system] = result.stderr.trim().split('\n').pop().split(' ').map(Number);
  return { cpuMs: (user + system) * 1000, ok: result.status === 0 };
}

const ROWS = {
  default: { label: 'pngshrink (default)', all: (dir, out) => timed([process.execPath, BIN, '-q', '-r', '-o', out, dir]) },
  thorough: { label: 'pngshrink --thorough', all: (dir, out) => timed([process.execPath, BIN, '-q', '-r', '--thorough', '-o', out, dir]) },
  optipng: { label: 'optipng -o2', each: (input, output) => timed(['optipng', '-o2', '-quiet', '-out', output, input]) },
  apngoptZopfli: { label: 'apngopt -z2', each: (input, output) => apngopt(['-z2'], input, output) },
  apngopt: { label: 'apngopt', each: (input, output) => apngopt([], input, output) },
};

// apngopt 1.4 reads no path with a directory in it: it runs where the
// output goes, on a copy of the input there.
function apngopt(options, input, output) {
  const copy = `${path.basename(output, '.png')}.in.png`;
  fs.copyFileSync(input, path.join(path.dirname(output), copy));
  const result = timed(['apngopt', ...options, copy, path.basename(output)], path.dirname(output));
  fs.rmSync(path.join(path.dirname(output), copy));
  return result;
}

// What a viewer shows of `file`, as a string to compare: the play count,
// and each frame's time and pixels, the colour of transparent ones left
// out; null when the decoder cannot show it as an animation. `decoder`:
// 'ffmpeg' (its APNG decoder composes), or 'upng' (upng-js decodes the
// frames, test/fixtures/apng.js composes them).
function seen(file, decoder) {
  try {
    const bytes = fs.readFileSync(file);
    const { plays, frames } = decoder === 'ffmpeg' ? shown(bytes) : { ...upngShown(bytes), frames: upngShown(bytes).runs };
    const times = frames.map((f) => (decoder === 'ffmpeg' ? f.seconds : f.time[0] / f.time[1]));
    if (times.some((t) => !Number.isFinite(t))) return null;
    for (const { rgba } of frames) for (let i = 0; i < rgba.length; i += 4) if (rgba[i + 3] === 0) rgba.fill(0, i, i + 3);
    return JSON.stringify([plays, frames.map((f, i) => [Math.round(times[i] * 1e6), Buffer.from(f.rgba).toString('base64')])]);
  } catch {
    return null;
  }
}

// Whether `output` shows what `input` shows: by ffmpeg, or where ffmpeg's
// decoder cannot show the output (it composes no blend or rectangle in
// some pixel formats, and refuses some chunk orders), by upng-js.
function compare(input, output) {
  const [a, b] = [seen(input, 'ffmpeg'), seen(output, 'ffmpeg')];
  if (b !== null) return { same: a === b, ffmpeg: true };
  return { same: seen(output, 'upng') === seen(input, 'upng') && seen(input, 'upng') !== null, ffmpeg: false };
}

function measure(files) {
  const inputDir = path.dirname(files[0].file);
  const results = {};
  for (const [key, row] of Object.entries(ROWS)) {
    progress(row.label);
    const out = path.join(root, 'out', key);
    fs.rmSync(out, { recursive: true, force: true });
    fs.mkdirSync(out, { recursive: true });
    let cpuMs = 0;
    const refused = new Set();
    if (row.all) {
      const r = row.all(inputDir, out);
      cpuMs += r.cpuMs;
      if (!r.ok) for (const f of files) if (!fs.existsSync(path.join(out, `${f.name}.png`))) refused.add(f.name);
    } else {
      for (const f of files) {
        const r = row.each(f.file, path.join(out, `${f.name}.png`));
        cpuMs += r.cpuMs;
        if (!r.ok || !fs.existsSync(path.join(out, `${f.name}.png`))) refused.add(f.name);
      }
    }
    const totals = { bytes: 0, cpuMs: Math.round(cpuMs), changed: 0, larger: 0, refused: refused.size, notFfmpeg: 0, changedUpng: 0, files: {} };
    for (const f of files) {
      const output = path.join(out, `${f.name}.png`);
      // A refused file stays as it was.
      const kept = refused.has(f.name) ? f.file : output;
      const [before, after] = [fs.statSync(f.file).size, fs.statSync(kept).size];
      totals.bytes += after;
      totals.files[f.name] = after;
      if (after > before) totals.larger++;
      const { same, ffmpeg } = compare(f.file, kept);
      if (!ffmpeg) totals.notFfmpeg++;
      if (!same) {
        totals[ffmpeg ? 'changed' : 'changedUpng']++;
        progress(`${row.label} changed ${f.name} (by ${ffmpeg ? 'ffmpeg' : 'upng-js'})`);
      }
    }
    results[key] = totals;
  }
  return results;
}

function main() {
  const commit = spawnSync('git', ['rev-parse', '--short', 'HEAD'], { cwd: __dirname, encoding: 'utf8' }).stdout.trim();
  progress('building the set');
  const files = buildSet();
  const inputBytes = files.reduce((sum, f) => sum + fs.statSync(f.file).size, 0);
  const unreadable = files.filter((f) => seen(f.file, 'ffmpeg') === null || seen(f.file, 'upng') === null).map((f) => f.name);
  if (unreadable.length > 0) throw new Error(`ffmpeg or upng-js cannot show ${unreadable.join(', ')}`);
  const results = measure(files);
  if (!perFile) for (const r of Object.values(results)) delete r.files;
  if (json) {
    process.stdout.write(`${JSON.stringify({ commit, files: files.length, inputBytes, results })}\n`);
    return;
  }
  const pct = (bytes) => `${(((bytes - inputBytes) / inputBytes) * 100).toFixed(2)}%`;
  const lines = [
    `${files.length} animated PNGs (${SOURCES.length} clips of ${FRAMES} frames, 3 writers), ${inputBytes} bytes; commit ${commit}`,
    '',
    '| tool | total bytes | vs input | CPU s | animations changed (ffmpeg) | larger | refused | outputs ffmpeg cannot decode | of those, changed by upng-js |',
    '|---|---:|---:|---:|---:|---:|---:|---:|---:|',
    ...Object.entries(results).map(
      ([key, r]) =>
        `| ${ROWS[key].label} | ${r.bytes} | ${pct(r.bytes)} | ${(r.cpuMs / 1000).toFixed(2)} | ${r.changed} | ${r.larger} | ${r.refused} | ${r.notFfmpeg} | ${r.changedUpng} |`,
    ),
  ];
  const z2 = results.apngoptZopfli;
  lines.push(
    '',
    `default vs apngopt -z2: ${((results.default.bytes / z2.bytes - 1) * 100).toFixed(2)}% bytes, ${(results.default.cpuMs / z2.cpuMs).toFixed(2)}x CPU (goal: below, at no more CPU)`,
    `thorough vs apngopt -z2: ${((results.thorough.bytes / z2.bytes - 1) * 100).toFixed(2)}% bytes (goal: at most -3%)`,
  );
  if (perFile) {
    const keys = Object.keys(results);
    lines.push(
      '',
      `| file | input | ${keys.map((k) => ROWS[k].label).join(' | ')} | thorough vs apngopt -z2 |`,
      `|---|---:|${keys.map(() => '---:|').join('')}---:|`,
      ...files.map(({ name, file }) => {
        const r = (k) => results[k].files[name];
        const gap = `${((r('thorough') / r('apngoptZopfli') - 1) * 100).toFixed(2)}%`;
        return `| ${name} | ${fs.statSync(file).size} | ${keys.map(r).join(' | ')} | ${gap} |`;
      }),
    );
  }
  process.stdout.write(`${lines.join('\n')}\n`);
}

main();
