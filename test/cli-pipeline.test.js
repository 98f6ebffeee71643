'use strict';
// The command in build pipelines: stdin and stdout, a clean stdout whatever
// the library prints, kept timestamps, and the --check gate.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test, before, after } = require('node:test');
const { kinds, image, text } = require('./fixtures/images');
const { assertSamePixels, pngshrink: { optimizeZopfliPngSync } } = require('./fixtures/calls');
const { pngshrink, workspace, snapshot, jsonLines, fileRecords, FAST } = require('./fixtures/cli');
const { NOISE, CRASH, hookEnv } = require('./fixtures/addon-hooks');

let ws;
before(() => {
  ws = workspace('pngshrink-pipeline-');
});
after(() => ws.remove());

const optimal = optimizeZopfliPngSync(kinds.rgba8, { iterations: 1 });
const broken = Buffer.from(kinds.rgb8);
broken[29] ^= 1; // IHDR CRC

describe('stdin and stdout', () => {
  test("'-' reads stdin and writes only the result to stdout; the report goes to stderr", async () => {
    const { code, bytes, stderr } = await pngshrink(['-', ...FAST], { input: kinds.rgba16 });
    assert.equal(code, 0);
    assert.ok(bytes.length < kinds.rgba16.length);
    assertSamePixels(bytes, kinds.rgba16, 'stdout');
    assert.deepEqual(bytes, optimizeZopfliPngSync(kinds.rgba16, { iterations: 1 }));
    assert.match(stderr, /optimized <stdin> /);
    assert.match(stderr, /1 files: 1 optimized/);
  });

  test('--stdout FILE writes its result to stdout and leaves the file alone', async () => {
    const dir = ws.tree({ 'a.png': kinds.palette8, 'optimal.png': optimal });
    const before = snapshot(dir);
    const optimized = await pngshrink(['--stdout', '-q', ...FAST, path.join(dir, 'a.png')]);
    assert.equal(optimized.code, 0);
    assert.equal(optimized.stderr, '');
    assert.ok(optimized.bytes.length < kinds.palette8.length);
    assertSamePixels(optimized.bytes, kinds.palette8, 'a.png');
    const unchanged = await pngshrink(['--stdout', ...FAST, path.join(dir, 'optimal.png')]);
    assert.equal(unchanged.code, 0);
    assert.deepEqual(unchanged.bytes, optimal, 'a file that cannot shrink comes out as it is');
    assert.deepEqual(snapshot(dir), before);
  });

  test('a failure exits 1 with nothing on stdout', async () => {
    const dir = ws.tree({ 'dir/a.png': kinds.grey8 });
    const cases = [
      [['-'], broken, /<stdin>: Decoding error 57: invalid CRC/],
      [['-'], Buffer.alloc(0), /<stdin>: Decoding error/],
      [['--stdout', path.join(dir, 'missing.png')], undefined, /missing\.png: no such file/],
    ];
    for (const [args, input, message] of cases) {
      const { code, bytes, stderr } = await pngshrink([...args, ...FAST], { input });
      assert.equal(code, 1, args.join(' '));
      assert.equal(bytes.length, 0);
      assert.match(stderr, message);
    }
    const directory = await pngshrink(['--stdout', '-r', path.join(dir, 'dir')]);
    assert.equal(directory.code, 2);
    assert.match(directory.stderr, /--stdout takes one file; .* is a directory/);
    assert.equal(directory.bytes.length, 0);
  });
});

describe("the library's own prints stay off stdout", () => {
  const noisy = hookEnv('noise');

  test('with stdin and stdout, stdout holds only the PNG data', async () => {
    const { code, bytes, stderr } = await pngshrink(['-', ...FAST], { input: kinds.rgb8, env: noisy });
    assert.equal(code, 0);
    assertSamePixels(bytes, kinds.rgb8, 'stdout');
    assert.deepEqual(bytes, optimizeZopfliPngSync(kinds.rgb8, { iterations: 1 }));
    assert.ok(stderr.includes(NOISE), 'the line went to stderr');
  });

  test('with --json, stdout holds only the records', async () => {
    const dir = ws.tree({ 'a.png': kinds.rgb8, 'b.png': kinds.grey16 });
    const { code, stdout, stderr } = await pngshrink(['--json', '-r', ...FAST, dir], { env: noisy });
    assert.equal(code, 0);
    const records = jsonLines(stdout);
    assert.deepEqual(records.map((r) => r.type), ['file', 'file', 'summary']);
    assert.equal(stderr.split(NOISE).length - 1, 2, 'one line for each file, on stderr');
  });
});

test('an optimizer process that dies fails only its file; the others are still done', async () => {
  const crashing = image(2, 8, { chunks: [text('Comment', CRASH.toString())] });
  const dir = ws.tree({ 'a.png': kinds.rgb8, 'crash.png': crashing, 'z.png': kinds.grey8 });
  const { code, stdout, stderr } = await pngshrink(['--json', '-j', '1', '-r', ...FAST, dir], { env: hookEnv('crash') });
  assert.equal(code, 1);
  assert.match(stderr, /^$/);
  const records = fileRecords(stdout);
  assert.deepEqual(Object.values(records).map((r) => [path.basename(r.file), r.status]), [
    ['a.png', 'optimized'],
    ['crash.png', 'failed'],
    ['z.png', 'optimized'],
  ]);
  assert.equal(records['crash.png'].error, 'the optimizer process ended (SIGKILL)');
});

describe('--preserve', () => {
  // Whole seconds and halves survive every conversion on the way exactly.
  const atime = 1_000_000_000;
  const mtime = 1_100_000_000.5;
  const times = (file) => {
    const stat = fs.statSync(file);
    return [stat.atimeMs / 1000, stat.mtimeMs / 1000];
  };
  const inputs = () => {
    const dir = ws.tree({ 'big.png': kinds.rgb8, 'optimal.png': optimal });
    for (const name of ['big.png', 'optimal.png']) fs.utimesSync(path.join(dir, name), atime, mtime);
    return dir;
  };

  for (const preserve of [true, false]) {
    test(`${preserve ? 'keeps' : 'without it, written files get new'} times: in place, and results and copies in --out-dir`, async () => {
      const flag = preserve ? ['-p'] : [];
      // Reading a file may move its access time, so each run has its own.
      const [copied, replaced] = [inputs(), inputs()];
      const out = path.join(ws.root, `out-${path.basename(copied)}`);
      assert.equal((await pngshrink([...flag, '-r', '-o', out, ...FAST, copied])).code, 0);
      assert.equal((await pngshrink([...flag, '-r', '--in-place', ...FAST, replaced])).code, 0);
      const written = [path.join(out, 'big.png'), path.join(out, 'optimal.png'), path.join(replaced, 'big.png')];
      for (const file of written) {
        if (preserve) assert.deepEqual(times(file), [atime, mtime], file);
        else assert.ok(times(file)[1] > mtime + 1e8, `${file} is new`);
      }
      assert.ok(fs.statSync(path.join(replaced, 'big.png')).size < kinds.rgb8.length, 'replaced');
      assert.equal(times(path.join(replaced, 'optimal.png'))[1], mtime, 'not written, so untouched');
    });
  }
});

describe('--check', () => {
  test('lists what could be smaller, writes nothing and exits 1; exits 0 when all is optimal', async () => {
    const dir = ws.tree({ 'big.png': kinds.rgb8, 'sub/optimal.png': optimal });
    const before = snapshot(dir);
    const failing = await pngshrink(['--check', '-r', '-q', ...FAST, dir]);
    assert.equal(failing.code, 1);
    assert.equal(failing.stdout, `optimizable ${path.join(dir, 'big.png')}  ${kinds.rgb8.length} -> ${optimizeZopfliPngSync(kinds.rgb8, { iterations: 1 }).length} bytes (-23.4%)\n`);
    assert.deepEqual(snapshot(dir), before);

    const passing = await pngshrink(['--check', ...FAST, path.join(dir, 'sub/optimal.png')]);
    assert.equal(passing.code, 0);
    assert.match(passing.stdout, /^1 files: 0 optimizable, 1 unchanged, 0 failed\n/);
    assert.doesNotMatch(passing.stdout, /Check failed/);
  });

  test('--json says "optimizable"; a failure also fails the check', async () => {
    const dir = ws.tree({ 'big.png': kinds.rgb8, 'optimal.png': optimal, 'broken.png': broken });
    const { code, stdout } = await pngshrink(['--check', '--json', '-r', ...FAST, dir]);
    assert.equal(code, 1);
    const records = fileRecords(stdout);
    assert.deepEqual(
      Object.fromEntries(Object.entries(records).map(([name, r]) => [name, [r.status, r.output]])),
      { 'big.png': ['optimizable', null], 'broken.png': ['failed', undefined], 'optimal.png': ['unchanged', null] },
    );
    const summary = jsonLines(stdout).at(-1);
    assert.deepEqual([summary.optimizable, summary.unchanged, summary.failed, summary.dryRun], [1, 1, 1, true]);
    assert.equal(summary.optimized, undefined);

    const human = await pngshrink(['--check', '-r', ...FAST, dir]);
    assert.match(human.stdout, /3 files: 1 optimizable, 1 unchanged, 1 failed\n.*could save.*\nCheck failed: 1 of 3 files could be made smaller\.\n$/);
  });

  test("'--check -' checks stdin and writes nothing to stdout but the answer", async () => {
    const bad = await pngshrink(['--check', '-q', '-', ...FAST], { input: kinds.rgb8 });
    assert.equal(bad.code, 1);
    assert.match(bad.stdout, /^optimizable <stdin> /);
    const good = await pngshrink(['--check', '-q', '-', ...FAST], { input: optimal });
    assert.deepEqual([good.code, good.stdout], [0, '']);
  });
});
