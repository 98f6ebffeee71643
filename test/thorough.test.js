'use strict';
// Thorough mode (pngshrink/thorough) over the build under test: the call
// itself and a trial that keeps the input's colour type through an added
// sBIT chunk, the smaller verified result kept. Pixels are checked with the
// tests' own decoder; the native calls it makes are recorded to see what
// each trial was given and gave. Its argument and option faults are in
// arguments.test.js, with the native functions'.

const assert = require('node:assert/strict');
const path = require('node:path');
const { describe, test } = require('node:test');
const png = require('./fixtures/png');
const { kinds } = require('./fixtures/images');
const { palettePhoto } = require('./fixtures/scenes');
const { pngshrink, faces, modes, settle, optimize, optimizeWith } = require('./fixtures/calls');
const { assertSamePixels, assertSameVisiblePixels } = require('./fixtures/calls');
const { thorough } = require('../lib/thorough/trials.js');

const FAST = { iterations: 1 };
// Small, with a palette in order of shade: keeping that order pays.
const smooth = palettePhoto(32, 24, 5, 64);

const types = (file) => png.readChunks(file).map((c) => c.type);
const chunksOf = (file, type) => png.readChunks(file).filter((c) => c.type === type);

// `file` with the chunks of `type` cut out, rebuilt by the tests' own writer.
function without(file, type) {
  const kept = png.readChunks(file).filter((c) => c.type !== type);
  return Buffer.concat([png.SIGNATURE, ...kept.map((c) => png.chunk(c.type, c.data))]);
}

// `file` with `chunks` ({ type, data }) inserted before its chunk at `at`.
function withChunks(file, at, chunks) {
  const list = png.readChunks(file);
  list.splice(at, 0, ...chunks);
  return Buffer.concat([png.SIGNATURE, ...list.map((c) => png.chunk(c.type, c.data))]);
}

// The options as the native module reads them: its five keys, by `in` and
// get, so inherited keys and getters count.
function read(options) {
  if (options === undefined) return {};
  const seen = {};
  for (const key of ['lossyTransparent', 'lossy8bit', 'more', 'iterations', 'keepChunks']) {
    if (key in options) seen[key] = key === 'keepChunks' ? [...options[key]] : options[key];
  }
  return seen;
}

// Thorough functions over `native` (the build under test unless given),
// with every native call recorded: { input, options, output | error }.
function recording(native = pngshrink) {
  const calls = [];
  const start = (input, options) => {
    const call = { input: Buffer.from(input), options: read(options) };
    calls.push(call);
    return call;
  };
  const functions = thorough({
    optimizeZopfliPngSync(input, options) {
      const call = start(input, options);
      call.output = native.optimizeZopfliPngSync(input, options);
      return call.output;
    },
    optimizeZopfliPng(input, options) {
      const call = start(input, options);
      return native.optimizeZopfliPng(input, options).then((output) => (call.output = output));
    },
  });
  return { calls, functions };
}

// Asserts what thorough mode promises for one call: the result has the
// input's pixels (by `same`, which lossyTransparent loosens), no added sBIT,
// is no larger than the input nor than the call itself, and is the smaller
// of the two trials' results.
function assertThorough({ input, result, calls, keptSbit = null, same = assertSamePixels }) {
  same(result, input, 'thorough result');
  assert.ok(result.length <= input.length, 'never larger than the input');
  const own = calls[0].output;
  assert.ok(result.length <= own.length, 'never larger than the call itself');
  const sbits = chunksOf(result, 'sBIT');
  if (keptSbit === null) assert.equal(sbits.length, 0, 'no sBIT in the result');
  else assert.deepEqual(sbits.map((c) => c.data), [keptSbit], "the caller's own sBIT, once");
  if (calls.length === 1) return assert.equal(result, own);
  const [, trial] = calls;
  const gain = trial.output.length < trial.input.length;
  const candidate = gain ? without(trial.output, 'sBIT') : null;
  if (gain) {
    same(trial.output, input, 'the trial, with its sBIT');
    assertSamePixels(candidate, trial.output, 'the trial, once its sBIT is cut out');
  }
  if (candidate !== null && candidate.length < own.length) assert.deepEqual(result, candidate);
  else assert.equal(result, own, 'the call itself wins a tie');
}

describe('a palette whose order the row filters can use', () => {
  for (const mode of modes) {
    test(`${mode}: thorough keeps it and beats the default, with the same pixels and no sBIT`, async () => {
      const { calls, functions } = recording();
      const result = await optimizeWith(functions, mode, smooth, FAST);
      const plain = await optimize(mode, smooth, FAST);
      assert.ok(result.length < plain.length, `${result.length} < ${plain.length}`);
      assertThorough({ input: smooth, result, calls });
      assert.deepEqual(types(result), ['IHDR', 'PLTE', 'IDAT', 'IEND']);
      assert.deepEqual(chunksOf(result, 'PLTE')[0].data, chunksOf(smooth, 'PLTE')[0].data, "the input's own palette");
    });
  }
});

describe('every colour type and bit depth through both trials', () => {
  const variants = [
    ['', FAST, assertSamePixels],
    [' with lossy8bit', { ...FAST, lossy8bit: true }, assertSamePixels],
    [' with lossyTransparent', { ...FAST, lossyTransparent: true }, assertSameVisiblePixels],
  ];
  for (const mode of modes) {
    for (const [kind, input] of Object.entries(kinds)) {
      for (const [variant, options, same] of variants) {
        test(`${mode}: ${kind}${variant}`, async () => {
          const { calls, functions } = recording();
          const result = await optimizeWith(functions, mode, input, options);
          assert.equal(calls.length, 2);
          const [own, trial] = calls;
          assert.deepEqual([own.input, own.options], [input, options], 'the call itself');
          // The trial's input is the caller's with one sBIT after IHDR, full
          // depth for every channel; the trial keeps it, and so the colour type.
          const header = png.decode(input);
          const depth = header.colorType === 3 ? 8 : header.bitDepth;
          const channels = { 0: 1, 2: 3, 3: 3, 4: 2, 6: 4 }[header.colorType];
          assert.deepEqual(trial.input, withChunks(input, 1, [{ type: 'sBIT', data: Buffer.alloc(channels, depth) }]));
          assert.deepEqual(trial.options, { ...options, keepChunks: ['sBIT'] });
          const kept = png.decode(trial.output);
          assert.deepEqual([kept.colorType, kept.bitDepth], [header.colorType, header.bitDepth], "the input's colour type");
          assertThorough({ input, result, calls, same });
        });
      }
    }
  }
});

describe('inputs that carry sBIT or bKGD, and keepChunks that names them', () => {
  const sbit = Buffer.from([5, 6, 7]);
  const bkgd = Buffer.from([3]);
  // sBIT before PLTE, bKGD after it, as PNG orders them.
  const inputs = {
    'neither': smooth,
    'sBIT': withChunks(smooth, 1, [{ type: 'sBIT', data: sbit }]),
    'bKGD': withChunks(smooth, 2, [{ type: 'bKGD', data: bkgd }]),
    'sBIT and bKGD': withChunks(withChunks(smooth, 1, [{ type: 'sBIT', data: sbit }]), 3, [{ type: 'bKGD', data: bkgd }]),
  };
  const keeps = [[], ['sBIT'], ['bKGD'], ['bKGD', 'sBIT'], ['tEXt']];
  for (const mode of modes) {
    for (const [carried, input] of Object.entries(inputs)) {
      for (const keep of keeps) {
        test(`${mode}: input with ${carried}, keepChunks [${keep}]`, async () => {
          const has = (type) => types(input).includes(type);
          const kept = (type) => has(type) && keep.includes(type);
          const { calls, functions } = recording();
          const result = await optimizeWith(functions, mode, input, { ...FAST, keepChunks: keep });
          // A kept sBIT or bKGD keeps the colour type in the call itself:
          // nothing for a trial to add.
          assert.equal(calls.length, kept('sBIT') || kept('bKGD') ? 1 : 2);
          if (calls.length === 2) {
            const trial = calls[1];
            assert.equal(chunksOf(trial.input, 'sBIT').length, 1, 'never a second sBIT');
            if (has('sBIT')) assert.deepEqual(trial.input, input, 'the input as it is');
            assert.deepEqual(trial.options.keepChunks, keep.includes('sBIT') ? keep : [...keep, 'sBIT']);
          }
          assertThorough({ input, result, calls, keptSbit: kept('sBIT') ? sbit : null });
          assert.deepEqual(chunksOf(result, 'bKGD').map((c) => c.data), kept('bKGD') ? [bkgd] : []);
        });
      }
    }
  }
});

describe('the iteration count of the call itself', () => {
  // A stand-in for the native module that gives every input back, so that
  // only the options the calls get are seen.
  const echo = {
    optimizeZopfliPngSync: (input) => Buffer.from(input),
    optimizeZopfliPng: async (input) => Buffer.from(input),
  };
  const cases = [
    ['no options', [], { iterations: 15 }],
    ['empty options', [{}], { iterations: 15 }],
    ['more: false', [{ more: false }], { more: false, iterations: 15 }],
    ['more: true', [{ more: true }], { more: true, iterations: 60 }],
    ['iterations given', [{ iterations: 3 }], { iterations: 3 }],
    ['iterations and more given', [{ iterations: 3, more: true }], { more: true, iterations: 3 }],
    ['iterations inherited', [Object.create({ iterations: 2 })], { iterations: 2 }],
    ['other keys kept', [{ lossy8bit: true, keepChunks: ['tEXt'] }], { lossy8bit: true, iterations: 15, keepChunks: ['tEXt'] }],
  ];
  for (const mode of modes) {
    for (const [name, args, expected] of cases) {
      test(`${mode}: ${name}`, async () => {
        const { calls, functions } = recording(echo);
        const before = JSON.stringify(args);
        await optimizeWith(functions, mode, kinds.rgb8, ...args);
        assert.deepEqual(calls.map((c) => c.options), [
          expected,
          { ...expected, keepChunks: [...(expected.keepChunks ?? []), 'sBIT'] },
        ]);
        assert.equal(JSON.stringify(args), before, "the caller's options are not changed");
      });
    }
  }
});

describe('the call itself decides', () => {
  const failing = (message) => ({
    optimizeZopfliPngSync(input, options) {
      if (options.keepChunks?.includes('sBIT')) throw new Error(message);
      return pngshrink.optimizeZopfliPngSync(input, options);
    },
    optimizeZopfliPng(input, options) {
      if (options.keepChunks?.includes('sBIT')) return Promise.reject(new Error(message));
      return pngshrink.optimizeZopfliPng(input, options);
    },
  });

  for (const mode of modes) {
    test(`${mode}: a trial that fails leaves the call's own result`, async () => {
      const result = await optimizeWith(thorough(failing('Decoding error')), mode, smooth, FAST);
      assert.deepEqual(result, await optimize(mode, smooth, FAST));
    });

    for (const [name, input] of [
      ['not a PNG', Buffer.alloc(64, 7)],
      ['a truncated PNG', smooth.subarray(0, smooth.length - 30)],
      ['a PNG with a bad CRC', Buffer.concat([smooth.subarray(0, 45), Buffer.from([smooth[45] ^ 1]), smooth.subarray(46)])],
    ]) {
      test(`${mode}: ${name} fails as the native call fails`, async () => {
        const native = await settle(mode, [input, FAST]);
        const ours = await settle(mode, [input, FAST], faces.thorough);
        assert.ok(native.error, 'the native call fails');
        assert.equal(ours.error?.message, native.error.message);
        assert.equal(Object.getPrototypeOf(ours.error), Object.getPrototypeOf(native.error));
      });
    }
  }

  test('async: the input may be reused at once without changing the result', async () => {
    const input = Buffer.from(smooth);
    const pending = faces.thorough.optimizeZopfliPng(input, FAST);
    input.fill(0);
    assert.deepEqual(await pending, faces.thorough.optimizeZopfliPngSync(smooth, FAST));
  });
});

test('pngshrink/thorough gives the two functions, from require and import alike', async () => {
  const required = require('../lib/thorough/index.js');
  assert.deepEqual(Reflect.ownKeys(required), ['optimizeZopfliPngSync', 'optimizeZopfliPng']);
  const imported = await import('../lib/thorough/index.mjs');
  assert.equal(imported.default, required);
  assert.equal(imported.optimizeZopfliPng, required.optimizeZopfliPng);
  assert.equal(imported.optimizeZopfliPngSync, required.optimizeZopfliPngSync);
  assert.deepEqual(required.optimizeZopfliPngSync(smooth, FAST), faces.thorough.optimizeZopfliPngSync(smooth, FAST));
});
