'use strict';
// Helper threads change no byte. Each case is optimized in a process whose
// thread budget leaves no room for helpers (PNGSHRINK_THREADS=1), in one
// with room for three, there with the sync call and with the async calls
// all at once, and by the zopflipng command: all four files must be the
// same. Every image holds
// over 1,000,000 bytes of pixel data after zopflipng's colour reduction, so
// that at one iteration its deflate has two master blocks, each cut into
// several blocks.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { before, after, describe, test } = require('node:test');
const { noisyBands, text } = require('./fixtures/images');
const { assertSamePixels } = require('./fixtures/calls');
const command = require('./fixtures/zopflipng-command');

const FAST = { iterations: 1 };
const palette = Array.from({ length: 256 }, (_, i) => [(i * 37) % 256, 255 - ((i * 11) % 256), (i * 53) % 256]);

const cases = [
  ['RGB, reduced from RGBA', () => noisyBands({ width: 640, height: 540, colorType: 6 }), FAST],
  ['palette', () => noisyBands({ width: 1024, height: 1000, colorType: 3, palette }), FAST],
  ['16-bit RGB', () => noisyBands({ width: 420, height: 400, colorType: 2, bitDepth: 16, seed: 3 }), FAST],
  ['interlaced', () => noisyBands({ width: 640, height: 540, colorType: 2, seed: 4, interlace: true }), FAST],
  [
    'keepChunks',
    () => noisyBands({ width: 640, height: 540, colorType: 2, seed: 5, chunks: [text('Comment', 'kept')] }),
    { ...FAST, keepChunks: ['tEXt'] },
  ],
  [
    'lossyTransparent',
    () => noisyBands({ width: 520, height: 500, colorType: 6, seed: 6, transparentEvery: 3 }),
    { ...FAST, lossyTransparent: true },
  ],
];

// Resolves with the child's stdout once it exits with 0.
function run(file, args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (data) => (stdout += data));
    child.stderr.on('data', (data) => (stderr += data));
    child.once('error', reject);
    child.once('close', (status) => (status === 0 ? resolve(stdout) : reject(new Error(`${file} ${args.join(' ')}: ${status} ${stderr}`))));
  });
}

describe('helper threads', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pngshrink-helpers-'));
  const files = cases.map(([name, make, options], i) => {
    const input = path.join(dir, `${i}.png`);
    fs.writeFileSync(input, make());
    const out = (what) => path.join(dir, `${i}-${what}.png`);
    return { name, options, input, out };
  });
  const children = {};

  before(async () => {
    const childScript = path.join(__dirname, 'fixtures', 'helpers-child.js');
    // `name` is the run's; `limit`, when given, the address space it may map.
    const runChild = async (name, threads, limit) => {
      const jobFile = path.join(dir, `job-${name}.json`);
      const job = files.map((f) => ({
        input: f.input,
        options: f.options,
        sync: f.out(`sync-${name}`),
        async: threads > 1 ? f.out(`async-${name}`) : undefined,
      }));
      fs.writeFileSync(jobFile, JSON.stringify(job));
      const node = [process.execPath, childScript, jobFile];
      const [file, ...args] = limit ? ['prlimit', `--as=${limit}`, ...node] : node;
      children[name] = JSON.parse(await run(file, args, { PNGSHRINK_THREADS: String(threads) }));
    };
    const runCommand = async (f) => {
      await run('zopflipng', ['-y', ...command.flags(f.options), f.input, f.out('command')]);
    };
    await Promise.all([runChild('1', 1), runChild('4', 4), runChild('4-as', 4, 4 * 2 ** 30), ...files.map(runCommand)]);
  });

  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  for (const [i, [name]] of cases.entries()) {
    test(`${name}: the same file with helpers and without, as the zopflipng command's`, () => {
      const f = files[i];
      const input = fs.readFileSync(f.input);
      const expected = fs.readFileSync(f.out('command'));
      assert.ok(expected.length < input.length, 'the case must shrink, or our result would be the input');
      for (const what of ['sync-1', 'sync-4', 'async-4', 'sync-4-as', 'async-4-as']) {
        assert.ok(fs.readFileSync(f.out(what)).equals(expected), `${what} differs from the command's`);
      }
      if (!f.options.lossyTransparent) assertSamePixels(expected, input, name);
    });
  }

  test('PNGSHRINK_THREADS=1 starts no helper; 4 starts at most 3, and none under an address-space limit', () => {
    assert.equal(children['1'].helpers, 0);
    assert.ok(children['4'].helpers >= 1 && children['4'].helpers <= 3, `${children['4'].helpers} helpers`);
    assert.equal(children['4-as'].helpers, 0);
  });
});
