'use strict';
// The WebAssembly build beside the native one, in one process: the same
// bytes for every kind and option set, and in thorough mode, traps that end only the call that
// met them, async calls on a pool of worker threads of at most the pool
// size that leave the event loop free, and its memory ceiling. The rest of
// the JS suite runs against it too (test/package/, PNGSHRINK_BACKEND=wasm).

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test } = require('node:test');
const { kinds } = require('./fixtures/images');
const png = require('./fixtures/png');
const { photo, palettePhoto, quantizedPhoto, quantizedScreenshot, screenshot, gradient16 } = require('./fixtures/scenes');
const { assertError, assertSamePixels } = require('./fixtures/calls');
const { thorough, SETTINGS } = require('../lib/thorough/trials.js');

const root = path.join(__dirname, '..');
const { sourceBuild } = require('../lib/addon-path');
const { file } = require('../lib/wasm/instance.js');

assert.ok(fs.existsSync(file), `the set-up builds ${file}`);
const wasm = require('../lib/wasm/index.js');
const native = require(sourceBuild);

// Runs `script` in a child Node with `env` added, and returns its stdout
// as JSON.
function child(script, env = {}) {
  const result = spawnSync(process.execPath, ['-e', script], {
    cwd: root,
    encoding: 'utf8',
    env: { ...process.env, PNGSHRINK_BACKEND: 'wasm', ...env },
  });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

describe('the same bytes as the native build', () => {
  const inputs = {
    ...kinds,
    photo: photo(40, 30, 3),
    palettePhoto: palettePhoto(32, 24, 5, 64),
    gradient16: gradient16(24, 16, 2),
  };
  // Every kind at one iteration, sync and async; a few kinds with each of
  // the other options.
  const few = ['photo', 'palettePhoto', 'gradient16', 'rgba16', 'transparent', 'withText', 'interlacedPalette'];
  const runs = [
    [{ iterations: 1 }, Object.keys(inputs), ['sync', 'async']],
    [{}, few, ['sync']],
    [{ more: true, iterations: 2 }, few, ['sync']],
    [{ lossyTransparent: true, iterations: 1 }, few, ['async']],
    [{ lossy8bit: true, iterations: 1 }, few, ['sync']],
    [{ keepChunks: ['tEXt', 'bKGD'], iterations: 1 }, few, ['async']],
  ];
  for (const [options, names, modes] of runs) {
    test(`${JSON.stringify(options)}, ${modes.join(' and ')}`, async () => {
      for (const name of names) {
        const expected = native.optimizeZopfliPngSync(inputs[name], options);
        for (const mode of modes) {
          const output =
            mode === 'sync' ? wasm.optimizeZopfliPngSync(inputs[name], options) : await wasm.optimizeZopfliPng(inputs[name], options);
          assert.deepEqual(output, expected, `${name} ${mode}`);
        }
      }
    });
  }

  test('thorough mode, sync and async: the same bytes, its trials made', async () => {
    const [ours, theirs] = [thorough(wasm), thorough(native)];
    // A palette that a new order wins, and the kinds with every option.
    const cases = [
      [quantizedPhoto(48, 32, 3), { iterations: 1 }],
      // Each row's filter chosen in context wins this one.
      [screenshot(64, 48), { iterations: 1 }],
      [inputs.palettePhoto, {}],
      ...few.map((name) => [inputs[name], { iterations: 1, lossyTransparent: name === 'transparent' }]),
      [inputs.withText, { iterations: 1, keepChunks: ['tEXt'] }],
      [inputs.rgba16, { iterations: 1, lossy8bit: true }],
    ];
    let gained = 0;
    for (const [input, options] of cases) {
      const expected = theirs.optimizeZopfliPngSync(input, options);
      assert.deepEqual(ours.optimizeZopfliPngSync(input, options), expected, 'sync');
      assert.deepEqual(await ours.optimizeZopfliPng(input, options), expected, 'async');
      if (expected.length < native.optimizeZopfliPngSync(input, options).length) gained++;
    }
    assert.ok(gained >= 2, `thorough mode beat the default on ${gained} files`);
  });

  test('thorough mode: the same zlib estimates, so the same finalist', () => {
    // Node's bundled zlib deflates this screenshot's candidates to other
    // sizes than Debian's, enough to pick another finalist (6 bytes larger):
    // so the addon's zlib must be its own, as in the WebAssembly build.
    const input = quantizedScreenshot(68, 60);
    const options = { iterations: 1 };
    assert.deepEqual(thorough(native).optimizeZopfliPngSync(input, options), thorough(wasm).optimizeZopfliPngSync(input, options));
  });

  test('every palette order, each candidate a finalist: the same bytes, the same pixels, never larger', async () => {
    const orders = ['luminance', 'popularity', 'neighbours', 'luminanceAlpha', 'bands', 'neighboursFromBright', 'neighboursFromPopular'];
    const input = quantizedPhoto(48, 32, 3);
    const options = { iterations: 1 };
    const plain = native.optimizeZopfliPngSync(input, options);
    const palettes = new Set();
    for (const order of orders) {
      const settings = { ...SETTINGS, palettes: [order], filters: ['zero', 'sub', 'minsum'], margin: 0, finalists: 99 };
      const [ours, theirs] = [thorough(wasm, settings), thorough(native, settings)];
      const expected = theirs.optimizeZopfliPngSync(input, options);
      assert.deepEqual(ours.optimizeZopfliPngSync(input, options), expected, `${order} sync`);
      assert.deepEqual(await ours.optimizeZopfliPng(input, options), expected, `${order} async`);
      assertSamePixels(expected, input, order);
      assert.ok(expected.length <= plain.length, `${order}: ${expected.length} <= ${plain.length}`);
      if (expected.length < plain.length) palettes.add(png.readChunks(expected).find((c) => c.type === 'PLTE').data.toString('hex'));
    }
    assert.ok(palettes.size >= 4, `orders won with ${palettes.size} different palettes`);
  });

  test('the run of the rows chosen in context, without finalists: the same bytes, the same pixels', async () => {
    const input = quantizedPhoto(64, 48, 3);
    const settings = { ...SETTINGS, finalists: 0 };
    const expected = thorough(native, settings).optimizeZopfliPngSync(input, { iterations: 1 });
    const without = thorough(native, { ...settings, contextRun: false }).optimizeZopfliPngSync(input, { iterations: 1 });
    assert.ok(expected.length < without.length, `the run is made and wins: ${expected.length} < ${without.length}`);
    assert.deepEqual(thorough(wasm, settings).optimizeZopfliPngSync(input, { iterations: 1 }), expected, 'sync');
    assert.deepEqual(await thorough(wasm, settings).optimizeZopfliPng(input, { iterations: 1 }), expected, 'async');
    assert.deepEqual(await thorough(native, settings).optimizeZopfliPng(input, { iterations: 1 }), expected, 'native async');
    assertSamePixels(expected, input, 'context run');
  });

  test('dense iterations reach every road: native and WebAssembly async give the sync bytes', async () => {
    // Over the library's 200 kB of filtered data, so that it takes the large
    // count; one Zopfli run (the call itself), at 8 iterations in place of 5.
    const input = quantizedPhoto(640, 320, 3);
    const settings = { ...SETTINGS, palettes: [], filters: [], contextFilters: false, finalists: 0, liftIterations: false, denseIterations: 8, densePalettes: true };
    const expected = thorough(native, settings).optimizeZopfliPngSync(input);
    const library = thorough(native, { ...settings, denseIterations: 0 }).optimizeZopfliPngSync(input);
    assert.notDeepEqual(expected, library, 'the count changes the bytes');
    // The call's own run is in a palette: without densePalettes, the
    // library's count.
    assert.equal(png.decode(library).colorType, 3);
    assert.deepEqual(thorough(native, { ...settings, densePalettes: false }).optimizeZopfliPngSync(input), library, 'no dense count for a palette');
    assert.deepEqual(await thorough(native, settings).optimizeZopfliPng(input), expected, 'native async');
    assert.deepEqual(await thorough(wasm, settings).optimizeZopfliPng(input), expected, 'WebAssembly async');
    assertSamePixels(expected, input, 'dense iterations');
  });

  test('the same errors', async () => {
    for (const args of [[], [Buffer.from('no png')], [kinds.grey8, { iterations: 'x' }], [kinds.grey8, null]]) {
      let expected;
      try {
        native.optimizeZopfliPngSync(...args);
      } catch (error) {
        expected = error;
      }
      assert.throws(() => wasm.optimizeZopfliPngSync(...args), (error) => {
        assertError(error, Object.getPrototypeOf(expected).constructor, expected.message);
        return true;
      });
      await assert.rejects(wasm.optimizeZopfliPng(...args), (error) => {
        assertError(error, Object.getPrototypeOf(expected).constructor, expected.message);
        return true;
      });
    }
  });
});

test('a trap ends only its own call: the instance is replaced, and the next call works', async () => {
  // A Buffer of a few bytes on an ArrayBuffer of almost 4 GiB, which the
  // runtime copies into the instance whole: no instance has room for it, so
  // the allocation fails inside the module, which traps. The pages are
  // never touched here.
  const slab = new Uint8Array(new ArrayBuffer(2 ** 32 - 2 ** 16));
  slab.set(kinds.rgba8);
  const view = Buffer.from(slab.buffer, 0, kinds.rgba8.length);
  const expected = native.optimizeZopfliPngSync(kinds.rgba8, { iterations: 1 });

  assert.throws(() => wasm.optimizeZopfliPngSync(view, { iterations: 1 }), (error) => {
    assertError(error, Error, 'Decoding error: out of memory');
    return true;
  });
  assert.deepEqual(wasm.optimizeZopfliPngSync(kinds.rgba8, { iterations: 1 }), expected);
  await assert.rejects(wasm.optimizeZopfliPng(view, { iterations: 1 }), (error) => {
    assertError(error, Error, 'Decoding error: out of memory');
    return true;
  });
  assert.deepEqual(await wasm.optimizeZopfliPng(kinds.rgba8, { iterations: 1 }), expected);
});

test('a call too large for an instance is refused before it starts, naming the ceiling', async () => {
  // 4096 x 4096 RGBA 16-bit: hundreds of MiB by the estimate, which the
  // budget (each instance's own) does not allow.
  const { sync, async } = child(`
    const { optimizeZopfliPngSync, optimizeZopfliPng } = require('./lib/index.js');
    const { bomb } = ${bombSource};
    const input = bomb(4096, 4096);
    let sync;
    try { optimizeZopfliPngSync(input); } catch (error) { sync = error.message; }
    optimizeZopfliPng(input).catch((error) => {
      process.stdout.write(JSON.stringify({ sync, async: error.message }));
    });`, { PNGSHRINK_MEMORY_LIMIT: '64M' });
  assert.match(sync, /^Decoding error: out of memory \(the image needs about \d+ MiB; PNGSHRINK_MEMORY_LIMIT allows 64 MiB\)$/);
  assert.equal(async, sync);
});

// An RGBA 16-bit PNG header of width x height with no pixel data.
const bombSource = `{ bomb: (width, height) => {
  const { chunk, SIGNATURE } = require('./test/fixtures/png');
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([16, 6, 0, 0, 0], 8);
  return Buffer.concat([SIGNATURE, chunk('IHDR', ihdr), chunk('IEND')]);
} }`;

test('async calls run on at most UV_THREADPOOL_SIZE worker threads, in turn beyond that, and leave the event loop free', () => {
  // The pool's workers are watched from outside: when each is made, and
  // when it is given a call and gives back its result.
  const { workers, mostAtOnce, overlapped, results, longestTick } = child(`
    const threads = require('node:worker_threads');
    let workers = 0, running = 0, mostAtOnce = 0, overlapped = false;
    threads.Worker = class extends threads.Worker {
      constructor(...args) {
        super(...args);
        workers++;
        this.on('message', () => running--);
      }
      postMessage(...args) {
        if (++running > 1) overlapped = true;
        mostAtOnce = Math.max(mostAtOnce, running);
        return super.postMessage(...args);
      }
    };
    const { optimizeZopfliPng } = require('./lib/index.js');
    const { photo } = require('./test/fixtures/scenes');
    const input = photo(160, 120, 9);
    let last = performance.now(), longestTick = 0;
    const timer = setInterval(() => {
      const now = performance.now();
      longestTick = Math.max(longestTick, now - last);
      last = now;
    }, 5);
    Promise.all(Array.from({ length: 7 }, () => optimizeZopfliPng(input, { iterations: 3 }))).then((outputs) => {
      clearInterval(timer);
      const results = outputs.map((output) => output.length);
      process.stdout.write(JSON.stringify({ workers, mostAtOnce, overlapped, results, longestTick }));
    });`, { UV_THREADPOOL_SIZE: '3' });
  assert.equal(workers, 3);
  assert.equal(mostAtOnce, 3);
  assert.ok(overlapped);
  const expected = native.optimizeZopfliPngSync(photo(160, 120, 9), { iterations: 3 }).length;
  assert.deepEqual(results, Array(7).fill(expected));
  // Seven calls of some 100 ms each ran meanwhile; the loop kept ticking.
  assert.ok(longestTick < 100, `the event loop stalled for ${longestTick.toFixed(0)} ms`);
});

test('an idle pool keeps no process alive, and a worker lost mid-call fails only its call', () => {
  const { error, after } = child(`
    const threads = require('node:worker_threads');
    let first = true;
    threads.Worker = class extends threads.Worker {
      postMessage(...args) {
        super.postMessage(...args);
        if (first) { first = false; this.terminate(); }
      }
    };
    const { optimizeZopfliPng } = require('./lib/index.js');
    const { kinds } = require('./test/fixtures/images');
    optimizeZopfliPng(kinds.grey8).then(
      () => process.stdout.write('{}'),
      async (error) => {
        const after = (await optimizeZopfliPng(kinds.grey8, { iterations: 1 })).length;
        process.stdout.write(JSON.stringify({ error: error.message, after }));
      },
    );`);
  assert.match(error, /^Decoding error: unexpected failure \(the worker thread exited with code \d+\)$/);
  assert.ok(after > 0 && after <= kinds.grey8.length);
});

test('the loader: PNGSHRINK_BACKEND chooses, and names what it accepts', () => {
  const script = `process.stdout.write(JSON.stringify(require('./lib/backend.js').backend().name))`;
  assert.equal(child(script, { PNGSHRINK_BACKEND: 'wasm' }), 'wasm');
  assert.equal(child(script, { PNGSHRINK_BACKEND: 'native' }), 'native');
  assert.equal(child(script, { PNGSHRINK_BACKEND: '' }), 'native');
  const wrong = spawnSync(process.execPath, ['-e', "require('./lib/index.js')"], {
    cwd: root,
    encoding: 'utf8',
    env: { ...process.env, PNGSHRINK_BACKEND: 'gpu' },
  });
  assert.notEqual(wrong.status, 0);
  assert.match(wrong.stderr, /PNGSHRINK_BACKEND must be "native" or "wasm", not "gpu"/);
  // What the module refuses at load, WebAssembly refuses at load too.
  const budget = spawnSync(process.execPath, ['-e', "require('./lib/index.js')"], {
    cwd: root,
    encoding: 'utf8',
    env: { ...process.env, PNGSHRINK_BACKEND: 'wasm', PNGSHRINK_MEMORY_LIMIT: '12X' },
  });
  assert.notEqual(budget.status, 0);
  assert.match(budget.stderr, /Error: PNGSHRINK_MEMORY_LIMIT="12X" is not a memory size/);
});

test('the command runs WebAssembly when told to, and says so', () => {
  const bin = path.join(root, 'bin', 'pngshrink.js');
  const env = { ...process.env, PNGSHRINK_BACKEND: 'wasm' };
  const version = spawnSync(process.execPath, [bin, '--version'], { encoding: 'utf8', env });
  assert.equal(version.stdout.trim(), `${require('../package.json').version} (WebAssembly: ${file})`);
  const result = spawnSync(process.execPath, [bin, '--iterations', '1', '-'], { input: kinds.rgb8, env });
  assert.equal(result.status, 0, `${result.stderr}`);
  assertSamePixels(result.stdout, kinds.rgb8, 'command result');
  assert.ok(result.stdout.length < kinds.rgb8.length);
});
