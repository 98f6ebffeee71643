'use strict';
// The command's --cache: re-runs that do no optimization work, keys that
// change with everything that changes the output, and entries that are
// never trusted.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test, before, after } = require('node:test');
const { kinds, image, text } = require('./fixtures/images');
const { CRASH, hookEnv } = require('./fixtures/addon-hooks');
const { assertSamePixels, pngshrink: { optimizeZopfliPngSync } } = require('./fixtures/calls');
const { pngshrink, workspace, snapshot, jsonLines, fileRecords, FAST, FAST_OPTIONS } = require('./fixtures/cli');
const { Cache, contextOf, defaultCacheDir } = require('../lib/cli/cache');
const { addonPath } = require('../lib/addon-path');

let ws;
before(() => {
  ws = workspace('pngshrink-cache-');
});
after(() => ws.remove());

const optimal = optimizeZopfliPngSync(kinds.rgba8, { iterations: 1 });
const broken = Buffer.from(kinds.rgb8);
broken[29] ^= 1; // IHDR CRC
const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');

const newDir = (name) => path.join(fs.mkdtempSync(path.join(ws.root, 'run-')), name);
const cachedOf = (stdout) => Object.fromEntries(Object.entries(fileRecords(stdout)).map(([name, r]) => [name, r.cached]));

// Outputs right for their inputs: smaller with the same pixels, or a copy.
function assertResults(out, inputs) {
  for (const [name, input] of Object.entries(inputs)) {
    const output = fs.readFileSync(path.join(out, name));
    if (output.equals(input)) continue;
    assert.ok(output.length < input.length, `${name} smaller`);
    assertSamePixels(output, input, name);
  }
}

describe('a second run', () => {
  test('over an unchanged tree does no optimization work and gives the same outputs and exit status', async () => {
    const inputs = { 'a.png': kinds.rgb8, 'b.png': kinds.palette8, 'sub/c.png': kinds.grey16, 'optimal.png': optimal };
    const dir = ws.tree({ ...inputs, 'broken.png': broken });
    const cache = newDir('cache');
    const runs = [];
    for (const n of [1, 2]) {
      const out = newDir(`out${n}`);
      runs.push({ out, ...(await pngshrink(['--json', '-r', '--cache-dir', cache, '-o', out, ...FAST, dir])) });
    }
    const [first, second] = runs;
    assert.deepEqual([first.code, second.code], [1, 1]);
    const all = (cached) => ({ 'a.png': cached, 'b.png': cached, 'c.png': cached, 'optimal.png': cached, 'broken.png': undefined });
    assert.deepEqual(cachedOf(first.stdout), all(false));
    assert.deepEqual(cachedOf(second.stdout), all(true));
    assert.equal(fileRecords(second.stdout)['broken.png'].status, 'failed', 'failures are tried again');
    assert.equal(jsonLines(second.stdout).at(-1).cached, 4);
    assert.deepEqual(snapshot(second.out), snapshot(first.out));
    assertResults(first.out, inputs);
    // The human summary says it too.
    const human = await pngshrink(['-r', '--cache-dir', cache, ...FAST, dir]);
    assert.match(human.stdout, /5 files: 3 optimized, 1 unchanged, 1 failed; 4 from the cache\n/);
    assert.match(human.stderr, /optimized +.*a\.png .*, cached\n/);
  });

  test('after --in-place finds every file already optimal and writes nothing', async () => {
    const dir = ws.tree({ 'a.png': kinds.rgba16, 'b.png': kinds.interlacedRgba });
    const cache = newDir('cache');
    const first = await pngshrink(['--json', '-r', '--in-place', '--cache-dir', cache, ...FAST, dir]);
    assert.equal(jsonLines(first.stdout).at(-1).optimized, 2);
    const replaced = snapshot(dir);
    const mtimes = ['a.png', 'b.png'].map((name) => fs.statSync(path.join(dir, name)).mtimeMs);
    const second = await pngshrink(['--json', '-r', '--in-place', '--cache-dir', cache, ...FAST, dir]);
    assert.deepEqual(
      Object.values(fileRecords(second.stdout)).map((r) => [r.status, r.cached, r.output]),
      [['unchanged', true, null], ['unchanged', true, null]],
    );
    assert.deepEqual(snapshot(dir), replaced);
    assert.deepEqual(['a.png', 'b.png'].map((name) => fs.statSync(path.join(dir, name)).mtimeMs), mtimes);
  });

  test('after a dry run or --check writes the results from the cache', async () => {
    for (const mode of [[], ['--check']]) {
      const dir = ws.tree({ 'a.png': kinds.rgb16, 'b.png': kinds.greyAlpha8 });
      const cache = newDir('cache');
      await pngshrink([...mode, '-r', '--cache-dir', cache, ...FAST, dir]);
      const { code, stdout } = await pngshrink(['--json', '-r', '--in-place', '--cache-dir', cache, ...FAST, dir]);
      assert.equal(code, 0);
      assert.deepEqual(cachedOf(stdout), { 'a.png': true, 'b.png': true });
      assert.deepEqual(fs.readFileSync(path.join(dir, 'a.png')), optimizeZopfliPngSync(kinds.rgb16, { iterations: 1 }));
      assert.deepEqual(fs.readFileSync(path.join(dir, 'b.png')), optimizeZopfliPngSync(kinds.greyAlpha8, { iterations: 1 }));
    }
  });

  test('never calls the optimizer for a known file', async () => {
    // Optimizing this file kills the optimizer process when the hook is on.
    const dir = ws.tree({ 'crash.png': image(2, 8, { chunks: [text('Comment', CRASH.toString())] }) });
    const cache = newDir('cache');
    const args = ['--json', '--cache-dir', cache, ...FAST, path.join(dir, 'crash.png')];
    assert.equal((await pngshrink(args)).code, 0);
    const { code, stdout } = await pngshrink(args, { env: hookEnv('crash') });
    assert.equal(code, 0);
    assert.deepEqual([jsonLines(stdout)[0].status, jsonLines(stdout)[0].cached], ['optimized', true]);
  });

  test('through stdin and stdout writes the result from the cache', async () => {
    const cache = newDir('cache');
    const runs = [];
    for (const n of [1, 2]) runs.push(await pngshrink(['-', '--cache-dir', cache, ...FAST], { input: kinds.rgba8 }));
    assert.deepEqual(runs.map((r) => r.code), [0, 0]);
    assert.deepEqual(runs[1].bytes, runs[0].bytes);
    assert.deepEqual(runs[0].bytes, optimal);
    assert.match(runs[1].stderr, /optimized <stdin> .*, cached\n/);
  });

  test('with other optimizer options is computed again', async () => {
    const dir = ws.tree({ 'text.png': kinds.withText });
    const cache = newDir('cache');
    const run = async (...args) => cachedOf((await pngshrink(['--json', '--cache-dir', cache, ...args, path.join(dir, 'text.png')])).stdout)['text.png'];
    assert.equal(await run('--iterations', '1'), false);
    assert.equal(await run('--iterations', '1'), true);
    for (const args of [
      ['--iterations', '2'],
      ['--iterations', '1', '--keep-chunks', 'tEXt'],
      ['--iterations', '1', '--lossy-transparent'],
      ['--iterations', '1', '--thorough'],
    ]) {
      assert.equal(await run(...args), false, args.join(' '));
    }
  });
});

describe('the key', () => {
  const base = { version: '1.0.0', addon: addonPath() };
  test('changes with every option, the package version and the addon binary', () => {
    const other = path.join(ws.root, 'other.node');
    fs.writeFileSync(other, Buffer.concat([fs.readFileSync(addonPath()), Buffer.from([0])]));
    const key = contextOf({}, base);
    const changed = [
      [{ lossyTransparent: true }, base],
      [{ lossy8bit: true }, base],
      [{ more: true }, base],
      [{ iterations: 15 }, base],
      [{ iterations: 16 }, base],
      [{ keepChunks: ['tEXt'] }, base],
      [{ keepChunks: ['tEXt', 'iCCP'] }, base],
      [{ thorough: true }, base],
      [{ anOptionAddedLater: true }, base],
      [{}, { ...base, version: '1.0.1' }],
      [{}, { ...base, addon: other }],
    ];
    const keys = changed.map(([options, build]) => contextOf(options, build));
    assert.equal(new Set([key, ...keys]).size, changed.length + 1);
  });

  test('is the same for an option left out and given as its default', () => {
    assert.equal(contextOf({ lossyTransparent: false, lossy8bit: false, more: false, keepChunks: [] }, base), contextOf({}, base));
  });
});

describe('damaged and foreign entries', () => {
  const inputs = {
    'control.png': kinds.rgb8,
    'corrupt.png': kinds.palette8,
    'truncated.png': kinds.grey16,
    'missing.png': kinds.rgba16,
    'foreign.png': kinds.greyAlpha16,
    'lying.png': kinds.interlacedPalette,
    'torn-record.png': kinds.rgbKey,
  };
  const options = FAST_OPTIONS;

  // Each file's record or content gets its own damage; `cache` keys as the
  // command does.
  const damages = {
    'corrupt.png': (cache, record) => {
      const bytes = fs.readFileSync(cache.contentPath(record.output));
      bytes[bytes.length >> 1] ^= 0xff;
      fs.writeFileSync(cache.contentPath(record.output), bytes);
    },
    'truncated.png': (cache, record) => fs.truncateSync(cache.contentPath(record.output), record.after >> 1),
    'missing.png': (cache, record) => fs.rmSync(cache.contentPath(record.output)),
    // Another program's file in its place.
    'foreign.png': (cache, record) => fs.writeFileSync(cache.recordPath(record.input), JSON.stringify({ kind: 'thumbnail', width: 4 })),
    // Well-formed, but the record of another input.
    'lying.png': (cache, record) => fs.copyFileSync(cache.recordPath(sha256(inputs['control.png'])), cache.recordPath(record.input)),
    // A write cut short.
    'torn-record.png': (cache, record) => {
      const file = cache.recordPath(record.input);
      fs.truncateSync(file, fs.statSync(file).size - 5);
    },
  };

  test('are ignored, never written out, and replaced by good ones', async () => {
    const dir = ws.tree(inputs);
    const cacheDir = newDir('cache');
    const run = async (out) => pngshrink(['--json', '-r', '--cache-dir', cacheDir, '-o', out, ...FAST, dir]);
    const clean = newDir('clean');
    assert.equal((await run(clean)).code, 0);

    const cache = new Cache(cacheDir, options);
    for (const [name, damage] of Object.entries(damages)) {
      const record = JSON.parse(fs.readFileSync(cache.recordPath(sha256(inputs[name]))));
      assert.ok(fs.existsSync(cache.contentPath(record.output)), `${name} has its result's bytes in the cache`);
      damage(cache, record);
    }
    const damaged = newDir('damaged');
    const second = await run(damaged);
    assert.equal(second.code, 0);
    const recomputed = Object.fromEntries(Object.keys(inputs).map((name) => [name, name !== 'control.png']));
    assert.deepEqual(
      Object.fromEntries(Object.entries(cachedOf(second.stdout)).map(([name, cached]) => [name, !cached])),
      recomputed,
    );
    assert.deepEqual(snapshot(damaged), snapshot(clean));
    assertResults(damaged, inputs);

    const repaired = newDir('repaired');
    const third = await run(repaired);
    assert.deepEqual(Object.values(cachedOf(third.stdout)), Object.keys(inputs).map(() => true));
    assert.deepEqual(snapshot(repaired), snapshot(clean));
  });
});

test('two runs at once share one cache safely', async () => {
  const inputs = Object.fromEntries(Object.entries(kinds).slice(0, 12).map(([name, data]) => [`${name}.png`, data]));
  const dir = ws.tree(inputs);
  const cache = newDir('cache');
  const outs = [newDir('a'), newDir('b')];
  const runs = await Promise.all(outs.map((out) => pngshrink(['-r', '-j', '3', '--cache-dir', cache, '-o', out, ...FAST, dir])));
  assert.deepEqual(runs.map((r) => r.code), [0, 0]);
  assertResults(outs[0], inputs);
  assert.deepEqual(snapshot(outs[1]), snapshot(outs[0]));

  const third = newDir('c');
  const { stdout } = await pngshrink(['--json', '-r', '--cache-dir', cache, '-o', third, ...FAST, dir]);
  assert.deepEqual(Object.values(cachedOf(stdout)), Object.keys(inputs).map(() => true));
  assert.deepEqual(snapshot(third), snapshot(outs[0]));
  assert.deepEqual(fs.readdirSync(path.join(cache, 'v1', 'tmp')), [], 'no temporary file left');
});

describe('where the cache lives', () => {
  test('--cache uses node_modules/.cache/pngshrink of the project around the working directory', async () => {
    const project = ws.tree({ 'package.json': '{}', 'assets/a.png': kinds.rgb8 });
    const cwd = path.join(project, 'assets');
    const { code } = await pngshrink(['--cache', ...FAST, 'a.png'], { cwd });
    assert.equal(code, 0);
    assert.equal(defaultCacheDir(cwd), path.join(project, 'node_modules', '.cache', 'pngshrink'));
    assert.ok(fs.readdirSync(defaultCacheDir(cwd)).length > 0, 'written there');
    const { stdout } = await pngshrink(['--cache', '--json', ...FAST, 'a.png'], { cwd });
    assert.equal(jsonLines(stdout)[0].cached, true);
  });

  test("outside a project, the user's cache directory", () => {
    const outside = ws.tree();
    assert.equal(defaultCacheDir(outside, { XDG_CACHE_HOME: '/var/cache/me' }), '/var/cache/me/pngshrink');
    assert.equal(defaultCacheDir(outside, {}), path.join(require('node:os').homedir(), '.cache', 'pngshrink'));
  });

  test('a cache that cannot be written is said once and costs no result', async () => {
    const dir = ws.tree({ 'a.png': kinds.rgb8, 'b.png': kinds.grey8, 'not-a-dir': 'x' });
    const { code, stderr, stdout } = await pngshrink(['-r', '--json', '--cache-dir', path.join(dir, 'not-a-dir'), ...FAST, dir]);
    assert.equal(code, 0);
    assert.equal(stderr.match(/cannot write the cache in .*not-a-dir: /g)?.length, 1, stderr);
    assert.deepEqual(jsonLines(stdout).at(-1).optimized, 2);
  });
});
