'use strict';
// The pngshrink command, run as users run it: in a child process, on files
// in a temporary directory.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test, before, after } = require('node:test');
const { kinds, image } = require('./fixtures/images');
const { palettePhoto } = require('./fixtures/scenes');
const { assertSamePixels, faces, pngshrink: { optimizeZopfliPngSync } } = require('./fixtures/calls');
const { pngshrink, workspace, snapshot, jsonLines, FAST } = require('./fixtures/cli');

let ws;
let tmp;
before(() => {
  ws = workspace('pngshrink-cli-');
  tmp = ws.root;
});
after(() => ws.remove());
const tree = (files) => ws.tree(files);

// Already optimal, so it must come back unchanged.
const optimal = optimizeZopfliPngSync(kinds.rgba8, { iterations: 1 });

describe('where results go', () => {
  test('without --out-dir or --in-place nothing is written', async () => {
    const dir = tree({ 'a.png': kinds.rgb8, 'sub/b.png': kinds.palette8 });
    const before = snapshot(dir);
    const { code, stdout } = await pngshrink(['-r', ...FAST, dir]);
    assert.equal(code, 0);
    assert.match(stdout, /2 files: 2 optimized, 0 unchanged, 0 failed/);
    assert.match(stdout, /would save/);
    assert.deepEqual(snapshot(dir), before);
  });

  test('--out-dir mirrors paths below each directory and keeps modes', async () => {
    const dir = tree({
      'a.png': kinds.rgb8,
      'deep/er/b.PNG': kinds.grey16,
      'deep/c.png': optimal,
      'notes.txt': 'not a png',
    });
    fs.chmodSync(path.join(dir, 'a.png'), 0o640);
    const before = snapshot(dir);
    const out = path.join(tmp, `out-${path.basename(dir)}`);
    const { code } = await pngshrink(['-r', '-o', out, ...FAST, dir]);
    assert.equal(code, 0);
    assert.deepEqual(snapshot(dir), before, 'inputs untouched');
    assert.deepEqual(Object.keys(snapshot(out)).sort(), ['a.png', 'deep/c.png', 'deep/er/b.PNG']);
    for (const name of ['a.png', 'deep/er/b.PNG']) {
      const result = fs.readFileSync(path.join(out, name));
      assert.ok(result.length < fs.statSync(path.join(dir, name)).size, `${name} smaller`);
      assertSamePixels(result, fs.readFileSync(path.join(dir, name)), name);
    }
    assert.deepEqual(fs.readFileSync(path.join(out, 'deep/c.png')), optimal, 'unchanged files are copied');
    assert.equal(fs.statSync(path.join(out, 'a.png')).mode & 0o777, 0o640);
  });

  test('a file named directly goes to the top of --out-dir', async () => {
    const dir = tree({ 'x/y/z.png': kinds.grey8 });
    const out = path.join(tmp, `out-${path.basename(dir)}`);
    const { code } = await pngshrink(['-o', out, ...FAST, path.join(dir, 'x/y/z.png')]);
    assert.equal(code, 0);
    assert.deepEqual(Object.keys(snapshot(out)), ['z.png']);
  });

  test('--in-place replaces only what got smaller, keeping the mode', async () => {
    const dir = tree({ 'big.png': kinds.rgba8, 'optimal.png': optimal });
    fs.chmodSync(path.join(dir, 'big.png'), 0o604);
    const optimalTime = fs.statSync(path.join(dir, 'optimal.png')).mtimeMs;
    const { code, stdout } = await pngshrink(['--in-place', ...FAST, path.join(dir, 'big.png'), path.join(dir, 'optimal.png')]);
    assert.equal(code, 0);
    assert.match(stdout, /2 files: 1 optimized, 1 unchanged, 0 failed/);
    const big = fs.readFileSync(path.join(dir, 'big.png'));
    assert.ok(big.length < kinds.rgba8.length);
    assertSamePixels(big, kinds.rgba8, 'big.png');
    assert.equal(fs.statSync(path.join(dir, 'big.png')).mode & 0o777, 0o604);
    assert.deepEqual(fs.readFileSync(path.join(dir, 'optimal.png')), optimal);
    assert.equal(fs.statSync(path.join(dir, 'optimal.png')).mtimeMs, optimalTime, 'not rewritten');
    assert.deepEqual(fs.readdirSync(dir).sort(), ['big.png', 'optimal.png'], 'no temporary files left');
  });

  test('--in-place on a symbolic link replaces its target and keeps the link', async () => {
    const dir = tree({ 'real.png': kinds.rgb8 });
    fs.symlinkSync('real.png', path.join(dir, 'link.png'));
    const { code } = await pngshrink(['--in-place', ...FAST, path.join(dir, 'link.png')]);
    assert.equal(code, 0);
    assert.ok(fs.lstatSync(path.join(dir, 'link.png')).isSymbolicLink());
    assert.ok(fs.statSync(path.join(dir, 'real.png')).size < kinds.rgb8.length);
  });

  test('two inputs that would write the same result are a usage error', async () => {
    const dir = tree({ 'a/x.png': kinds.grey8, 'b/x.png': kinds.grey8 });
    const out = path.join(tmp, `out-${path.basename(dir)}`);
    const { code, stderr } = await pngshrink(['-o', out, path.join(dir, 'a/x.png'), path.join(dir, 'b/x.png')]);
    assert.equal(code, 2);
    assert.match(stderr, /would both be written to/);
    assert.ok(!fs.existsSync(out));
  });
});

describe('failures', () => {
  test('a non-PNG and a broken PNG are reported, the others still done', async () => {
    const broken = Buffer.from(kinds.rgb8);
    broken[29] ^= 1; // IHDR CRC
    const dir = tree({ 'good.png': kinds.rgb8, 'broken.png': broken, 'photo.jpg': Buffer.alloc(64, 0xff) });
    const files = ['good.png', 'broken.png', 'photo.jpg'].map((f) => path.join(dir, f));
    const { code, stdout, stderr } = await pngshrink(['--in-place', ...FAST, ...files]);
    assert.equal(code, 1);
    assert.match(stderr, /broken\.png: Decoding error 57: invalid CRC/);
    assert.match(stderr, /photo\.jpg: Decoding error 28: incorrect PNG signature/);
    assert.match(stdout, /3 files: 1 optimized, 0 unchanged, 2 failed/);
    assert.ok(fs.statSync(files[0]).size < kinds.rgb8.length);
    assert.deepEqual(fs.readFileSync(files[1]), broken);
  });

  test('missing paths and directories without -r are failures', async () => {
    const dir = tree({ 'a.png': kinds.grey8 });
    const { code, stderr } = await pngshrink([...FAST, path.join(dir, 'missing.png'), dir]);
    assert.equal(code, 1);
    assert.match(stderr, /missing\.png: no such file or directory/);
    assert.match(stderr, /is a directory \(use -r/);
  });

  const usage = [
    [[], /no files or directories given/],
    [['--iterations', '0', 'a.png'], /--iterations must be a whole number/],
    [['--iterations', '2.5', 'a.png'], /--iterations must be a whole number/],
    [['--iterations', 'lots', 'a.png'], /--iterations must be a whole number/],
    [['--iterations'], /argument missing/],
    [['-j', '0', 'a.png'], /--jobs must be a whole number from 1 to 1024/],
    [['-j', '5000', 'a.png'], /--jobs must be a whole number from 1 to 1024/],
    [['--keep-chunks', 'tEXt,bad!', 'a.png'], /'bad!' is not one/],
    [['--keep-chunks', '', 'a.png'], /four letters/],
    [['-o', 'out', '--in-place', 'a.png'], /cannot be used together/],
    [['--out-dir=', 'a.png'], /--out-dir needs a directory/],
    [['--fast', 'a.png'], /Unknown option '--fast'/],
    [['--more=yes', 'a.png'], /does not take an argument/],
    [['--stdout', 'a.png', 'b.png'], /--stdout takes one file/],
    [['-', 'a.png'], /'-' \(standard input\) must be the only file/],
    [['--json', '-'], /'-' and --json cannot be used together/],
    [['--stdout', '--json', 'a.png'], /--stdout and --json cannot be used together/],
    [['--stdout', '-o', 'out', 'a.png'], /--out-dir and --stdout cannot be used together/],
    [['--check', '--in-place', 'a.png'], /--in-place and --check cannot be used together/],
    [['--check', '--stdout', 'a.png'], /--stdout and --check cannot be used together/],
    [['--cache-dir=', 'a.png'], /--cache-dir needs a directory/],
  ];
  for (const [args, message] of usage) {
    test(`usage error: pngshrink ${args.join(' ')}`, async () => {
      const { code, stdout, stderr } = await pngshrink(args, { cwd: tmp });
      assert.equal(code, 2);
      assert.match(stderr, message);
      assert.match(stderr, /Try 'pngshrink --help'/);
      assert.equal(stdout, '');
    });
  }

  test('--help and --version', async () => {
    const help = await pngshrink(['--help']);
    assert.equal(help.code, 0);
    assert.match(help.stdout, /^Usage: pngshrink \[options\] <file\|dir>\.\.\./);
    for (const option of ['--stdout', '-p, --preserve', '--check', '--cache ', '--cache-dir DIR', '--json']) {
      assert.ok(help.stdout.includes(option), option);
    }
    const version = await pngshrink(['-v']);
    const { backend, describe } = require('../lib/backend.js');
    const chosen = backend();
    assert.equal(version.stdout.trim(), `${require('../package.json').version} (${describe(chosen)}: ${chosen.file})`);
  });
});

describe('output formats', () => {
  test('--json prints one record per file and the totals', async () => {
    const dir = tree({ 'a.png': kinds.rgb8, 'b.png': optimal, 'c.png': Buffer.from('nope') });
    const { code, stdout, stderr } = await pngshrink(['--json', '-r', ...FAST, dir]);
    assert.equal(code, 1);
    assert.equal(stderr, '');
    const records = jsonLines(stdout);
    const files = Object.fromEntries(records.filter((r) => r.type === 'file').map((r) => [path.basename(r.file), r]));
    assert.equal(files['a.png'].status, 'optimized');
    assert.equal(files['a.png'].before, kinds.rgb8.length);
    assert.ok(files['a.png'].after < kinds.rgb8.length);
    assert.equal(files['a.png'].output, null, 'dry run');
    assert.equal(files['b.png'].status, 'unchanged');
    assert.equal(files['c.png'].status, 'failed');
    assert.match(files['c.png'].error, /^Decoding error 27/);
    const summary = records.at(-1);
    assert.equal(summary.type, 'summary');
    assert.deepEqual(
      [summary.files, summary.optimized, summary.unchanged, summary.failed, summary.dryRun],
      [3, 1, 1, 1, true],
    );
    assert.equal(summary.saved, kinds.rgb8.length - files['a.png'].after);
  });

  test('--quiet prints only failures', async () => {
    const dir = tree({ 'a.png': kinds.grey8, 'b.png': Buffer.from('nope') });
    const { code, stdout, stderr } = await pngshrink(['--quiet', '-r', ...FAST, dir]);
    assert.equal(code, 1);
    assert.equal(stdout, '');
    assert.equal(stderr.trim().split('\n').length, 1);
    assert.match(stderr, /b\.png: Decoding error/);
  });

  test('options reach the optimizer', async () => {
    const dir = tree({ 'text.png': kinds.withText, 'deep.png': kinds.rgb16 });
    const run = async (...args) => {
      const { stdout } = await pngshrink(['--json', ...args, ...FAST, path.join(dir, 'text.png'), path.join(dir, 'deep.png')]);
      return Object.fromEntries(jsonLines(stdout).filter((r) => r.file).map((r) => [path.basename(r.file), r.after]));
    };
    const plain = await run();
    const kept = await run('--keep-chunks', 'tEXt');
    const lossy = await run('--lossy-8bit');
    const expected = (input, options) => optimizeZopfliPngSync(input, { iterations: 1, ...options }).length;
    assert.deepEqual(plain, { 'text.png': expected(kinds.withText), 'deep.png': expected(kinds.rgb16) });
    assert.equal(kept['text.png'], expected(kinds.withText, { keepChunks: ['tEXt'] }));
    assert.equal(lossy['deep.png'], expected(kinds.rgb16, { lossy8bit: true }));
    assert.ok(kept['text.png'] > plain['text.png'] && lossy['deep.png'] < plain['deep.png']);
  });
});

describe('--thorough', () => {
  test('writes the thorough result, and without it the native one, byte for byte', async () => {
    const input = palettePhoto(32, 24, 5, 64);
    const dir = tree({ 'photo.png': input });
    const file = path.join(dir, 'photo.png');
    const written = async (...args) => {
      const out = fs.mkdtempSync(path.join(tmp, 'out-'));
      const { code } = await pngshrink(['-q', ...FAST, ...args, '-o', out, file]);
      assert.equal(code, 0);
      return fs.readFileSync(path.join(out, 'photo.png'));
    };
    const plain = await written();
    const thorough = await written('--thorough', '--keep-chunks', 'tEXt');
    assert.deepEqual(plain, optimizeZopfliPngSync(input, { iterations: 1 }));
    assert.deepEqual(thorough, faces.thorough.optimizeZopfliPngSync(input, { iterations: 1, keepChunks: ['tEXt'] }));
    assert.ok(thorough.length < plain.length, `${thorough.length} < ${plain.length}`);
    assertSamePixels(thorough, input, '--thorough');
  });

  test('--help describes it', async () => {
    const { stdout } = await pngshrink(['--help']);
    assert.match(stdout, /--thorough +also try other colour types, palette orders/);
  });
});

describe('interruption', () => {
  // Enough work that the run is still going when the first file is done.
  const inputs = Object.fromEntries(
    Array.from({ length: 8 }, (_, i) => [`f${i}.png`, image(6, 8, {}, [72 + i, 72])]),
  );

  for (const signal of ['SIGINT', 'SIGKILL']) {
    test(`${signal} mid-run leaves every file whole`, async () => {
      const dir = tree(inputs);
      const { code, signal: got } = await pngshrink(['--in-place', '--json', '-j', '2', '--iterations', '5', dir, '-r'], {
        // One signal only: a second Ctrl-C is the user forcing the exit.
        onStdout: (stdout, child) => {
          if (!child.killed && stdout.includes('"type":"file"')) child.kill(signal);
        },
      });
      if (signal === 'SIGINT') assert.equal(code, 130);
      else assert.equal(got, 'SIGKILL');
      let replaced = 0;
      for (const [name, original] of Object.entries(inputs)) {
        const now = fs.readFileSync(path.join(dir, name));
        if (now.equals(original)) continue;
        replaced++;
        assert.ok(now.length < original.length, `${name} replaced by a smaller file`);
        assertSamePixels(now, original, name);
      }
      assert.ok(replaced >= 1 && replaced < 8, `${replaced} of 8 files were done`);
      const left = fs.readdirSync(dir).filter((n) => n.endsWith('.tmp'));
      // A killed process cannot clean up, but an interrupted one must.
      if (signal === 'SIGINT') assert.deepEqual(left, []);
    });
  }
});

test('the worker pool gets a thread for every job', async () => {
  // libuv starts all its threads at the first task; count them around it.
  const script = `
    const fs = require('node:fs');
    const threads = () => fs.readdirSync('/proc/self/task').length;
    require(${JSON.stringify(path.join(__dirname, '../lib/cli/pool'))}).ensurePoolSize(Number(process.argv[1]));
    const before = threads();
    fs.stat('.', () => console.log(threads() - before));`;
  const count = async (jobs, env = {}) => {
    const child = spawn(process.execPath, ['-e', script, String(jobs)], { env: { ...process.env, ...env } });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    await new Promise((resolve) => child.on('close', resolve));
    return Number(out);
  };
  const { UV_THREADPOOL_SIZE, ...env } = process.env;
  process.env = env;
  try {
    assert.ok((await count(1)) >= 4, 'never fewer than the default');
    assert.ok((await count(9)) >= 9);
    assert.ok((await count(2, { UV_THREADPOOL_SIZE: '12' })) >= 12, "a larger setting of the user's stays");
  } finally {
    if (UV_THREADPOOL_SIZE !== undefined) process.env.UV_THREADPOOL_SIZE = UV_THREADPOOL_SIZE;
  }
});
