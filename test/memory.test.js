'use strict';
// Memory pressure never takes the process down: each call reserves the
// memory it will need from one account before anything is decoded, against
// the address-space limit (child processes under `prlimit --as`) or an
// explicit budget (PNGSHRINK_MEMORY_LIMIT). A call that can never fit is
// refused at once with a clean error, and the process goes on.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, describe, test } = require('node:test');
const { largeImage } = require('./fixtures/large');
const { kinds } = require('./fixtures/images');
const { chunk, header, SIGNATURE } = require('./fixtures/png');

const MiB = 2 ** 20;
const child = path.join(__dirname, 'fixtures', 'memory-child.js');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pngshrink-memory-'));
after(() => fs.rmSync(dir, { recursive: true, force: true }));

function file(name, bytes) {
  const where = path.join(dir, name);
  fs.writeFileSync(where, bytes);
  return where;
}

// About 6000 x 6000 pixels in 22 kB: the optimizer needs over 400 MiB.
const large = file('large.png', largeImage({ width: 6000, height: 6000, colorType: 0, bitDepth: 1 }));
// Noise, so a few seconds of work needing about 100 MiB.
const medium = file('medium.png', largeImage({ width: 2048, height: 2048, colorType: 0, bitDepth: 1, rows: 'noise' }));
const small = file('small.png', kinds.rgb8);
const overPixelLimit = file('over-pixel-limit.png', Buffer.concat([SIGNATURE, header(30000, 30000, 6, 8), chunk('IEND')]));

// Runs the child on `input` with `calls`, under `limit` bytes of address
// space when given, and returns its records; fails if it did not finish.
// `first` runs it ahead of other processes for the CPUs (as root; otherwise
// nice warns and runs it as it is).
function runChild(input, calls, { limit, env = {}, first = false } = {}) {
  const node = [process.execPath, child, input, ...calls];
  const niced = first ? ['nice', '-n', '-20', ...node] : node;
  const [command, ...argv] = limit ? ['prlimit', `--as=${limit}`, ...niced] : niced;
  return new Promise((resolve) => {
    execFile(command, argv, { env: { ...process.env, ...env } }, (error, stdout, stderr) => {
      const records = stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line));
      assert.ok(records.at(-1)?.done, `the child finished (${error?.signal ?? error?.code}): ${stderr}`);
      resolve(records.slice(0, -1));
    });
  });
}

const outOfMemory = /^Decoding error: out of memory \(the image needs about [\d.]+ MiB(?:, and starting the worker pool [\d.]+ MiB)?; (RLIMIT_AS|PNGSHRINK_MEMORY_LIMIT) allows [\d.]+ (MiB|KiB)\)$/;

function assertRefused(record, limit) {
  assert.equal(record.ok, false, JSON.stringify(record));
  assert.ok(record.plain, 'a plain Error');
  assert.match(record.message, outOfMemory);
  assert.equal(outOfMemory.exec(record.message)[1], limit);
}

// What `input` is estimated to need, from the refusal under a 1-byte budget.
async function estimate(input) {
  const [record] = await runChild(input, ['sync'], { env: { PNGSHRINK_MEMORY_LIMIT: '1' } });
  return Number(/needs about ([\d.]+) MiB/.exec(record.message)[1]) * MiB;
}

describe('under an address-space limit (prlimit --as)', () => {
  // Limits are set above what a child uses once it has loaded the module
  // and read the file, which differs between machines.
  const usage = runChild(large, ['usage']).then(([record]) => record.bytes);

  test('a call that can never fit gives the clean error, sync and async, and the next call works', async () => {
    // Room for small calls and the worker pool's stacks and arenas (see
    // below), far from enough for the large image.
    const limit = (await usage) + 400 * MiB;
    const calls = ['sync', 'async', 'sync', 'async', `sync@${small}`, `async@${small}`];
    const records = await runChild(large, calls, { limit });
    for (const record of records.slice(0, 4)) assertRefused(record, 'RLIMIT_AS');
    assert.deepEqual(records.slice(4).map((r) => r.ok), [true, true]);
  });

  test('the same image under a roomy limit succeeds', async () => {
    const limit = (await usage) + 1536 * MiB;
    const [record] = await runChild(large, ['async'], { limit });
    assert.equal(record.ok, true, JSON.stringify(record));
  });

  // The child's address space once loaded, under `env`.
  const usageWith = (env) => runChild(large, ['usage'], { env }).then(([record]) => record.bytes);
  const noArenas = { MALLOC_ARENA_MAX: '1' };

  test('the worker pool costs what it will map: its stacks until it starts, and an arena only where glibc makes one', async () => {
    // Far too little for the large image: the message tells what the pool
    // was counted at.
    const cases = [
      { env: {}, pool: 96 },
      { env: noArenas, pool: 32 },
      { env: { GLIBC_TUNABLES: 'glibc.malloc.arena_max=1' }, pool: 32 },
      { env: { MALLOC_ARENA_MAX: '2' }, pool: 96 },
    ];
    for (const { env, pool } of cases) {
      const limit = (await usageWith(env)) + 50 * MiB;
      const [record] = await runChild(large, ['async'], { limit, env });
      assertRefused(record, 'RLIMIT_AS');
      assert.match(record.message, new RegExp(`, and starting the worker pool ${pool} MiB;`), JSON.stringify(env));
    }
  });

  test('an async call that fits alone, beside the stacks and the one arena it brings, succeeds', async () => {
    const limit = (await usage) + (32 + 64) * MiB + 1.2 * (await estimate(medium));
    const records = await runChild(medium, ['async', 'sync'], { limit });
    assert.deepEqual(records.map((r) => r.ok), [true, true], JSON.stringify(records));
  });

  test('a large image that fits alone: four async calls at once all settle, one at least succeeds, and the process lives', async () => {
    // 3000 x 3000 RGB noise (27 MB, about 293 MiB to optimize), with the
    // room that 1200 MiB of address space leaves Node 20 here: the pool's
    // stacks, one arena and the call fit; a second thread's arena, mapped
    // while the first call runs, would take its room, so the others wait to
    // be queued.
    const big = file('big.png', largeImage({ width: 3000, height: 3000, colorType: 2, rows: 'noise' }));
    const limit = (await usage) + 487 * MiB;
    const records = await runChild(big, ['async*4'], { limit });
    assert.equal(records.length, 4);
    for (const record of records.filter((r) => !r.ok)) assertRefused(record, 'RLIMIT_AS');
    assert.ok(records.some((r) => r.ok), JSON.stringify(records));
  });

  test('four async calls that fit one at a time take turns: they never run at once', async () => {
    // No arenas: the stacks, then room for one call, never for two (each
    // needs its whole estimate beside what the other reserved), and what is
    // left to spare for what the process keeps after a call. A fixed mmap
    // threshold keeps malloc from moving large blocks into the heap, which
    // keeps the size it grew to: how much that is after a call depends on
    // how the threads' allocations happened to interleave, and on a loaded
    // machine it could take a later call's room.
    const env = { ...noArenas, MALLOC_MMAP_THRESHOLD_: String(128 * 1024) };
    const limit = (await usageWith(env)) + 32 * MiB + 1.95 * (await estimate(medium));
    // The child counts the threads that ran for most of each 50 ms: first
    // for the CPUs, a call at work is one of them on a loaded machine too.
    const records = await runChild(medium, ['watch', 'async*4'], { limit, env, first: true });
    const calls = records.filter((r) => r.call !== 'busy');
    assert.equal(calls.length, 4);
    for (const record of calls.filter((r) => !r.ok)) assertRefused(record, 'RLIMIT_AS');
    assert.ok(calls.filter((r) => r.ok).length >= 2, JSON.stringify(records));
    const busy = records.find((r) => r.call === 'busy');
    assert.equal(busy.most, 1, 'one call at work at a time');
    assert.ok(busy.windows >= 20, 'the calls were seen at work');
  });

  test('four async calls under a limit that fits one at a time beside all the arenas all settle, and one at least succeeds', async () => {
    const limit = (await usage) + 352 * MiB + 1.2 * (await estimate(medium));
    const records = await runChild(medium, ['async*4'], { limit });
    assert.equal(records.length, 4);
    for (const record of records.filter((r) => !r.ok)) assertRefused(record, 'RLIMIT_AS');
    assert.ok(records.some((r) => r.ok), JSON.stringify(records));
  });
});

describe('PNGSHRINK_MEMORY_LIMIT', () => {
  test('a budget below what a call needs refuses it, sync and async, and smaller calls go on', async () => {
    const env = { PNGSHRINK_MEMORY_LIMIT: '64M' };
    const refused = await runChild(medium, ['sync', 'async'], { env });
    for (const record of refused) assertRefused(record, 'PNGSHRINK_MEMORY_LIMIT');
    assert.match(refused[0].message, /allows 64 MiB\)$/);
    const fine = await runChild(small, ['sync', 'async*3'], { env });
    assert.deepEqual(fine.map((r) => r.ok), [true, true, true, true]);
  });

  test('a header over the pixel limit gets the limit\'s error, sync and async, not an estimate of memory it never takes', async () => {
    const records = await runChild(overPixelLimit, ['sync', 'async'], { env: { PNGSHRINK_MEMORY_LIMIT: '64M' } });
    for (const record of records) {
      assert.equal(record.message, 'Decoding error: image too large (30000 x 30000 pixels; the limit is 268435456)', record.call);
    }
  });

  test('calls that fit only one at a time take turns: none is refused', async () => {
    const budget = Math.ceil((1.5 * (await estimate(medium))) / MiB);
    const env = { PNGSHRINK_MEMORY_LIMIT: `${budget}M` };
    // The sync call runs while async ones hold the budget, so it waits too.
    const records = await runChild(medium, ['async*3', 'sync'], { env });
    assert.deepEqual(records.map((r) => r.ok), [true, true, true, true], JSON.stringify(records));
  });

  test('a value that is no size makes loading the module fail with an error naming it', async () => {
    for (const value of ['lots', '12X', '1.5G', '0', '-1M']) {
      const result = await new Promise((resolve) => {
        execFile(process.execPath, ['-e', `require(${JSON.stringify(path.join(__dirname, '..', 'lib', 'index.js'))})`], { env: { ...process.env, PNGSHRINK_MEMORY_LIMIT: value } }, (error, stdout, stderr) => resolve({ error, stderr }));
      });
      assert.ok(result.error, value);
      assert.match(result.stderr, new RegExp(`Error: PNGSHRINK_MEMORY_LIMIT="${value.replace('.', '\\.')}" is not a memory size: .*\\(for example 512M or 2G\\)`));
    }
  });

  test('an empty value means no budget', async () => {
    const records = await runChild(small, ['sync'], { env: { PNGSHRINK_MEMORY_LIMIT: '' } });
    assert.equal(records[0].ok, true);
  });
});
