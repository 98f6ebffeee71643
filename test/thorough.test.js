'use strict';
// Thorough mode (pngshrink/thorough) over the build under test: one native
// call per call, carrying thorough mode's trials under its option key; the
// native side makes the candidates and verifies each against the caller's
// file. Pixels are checked with the tests' own decoder; the native calls
// are recorded to see what they were given. Its argument and option faults
// are in arguments.test.js, with the native functions'; a candidate with
// wrong pixels is injected in test/native/thorough_fault_test.cc.

const assert = require('node:assert/strict');
const path = require('node:path');
const zlib = require('node:zlib');
const { describe, test } = require('node:test');
const png = require('./fixtures/png');
const { kinds } = require('./fixtures/images');
const { palettePhoto, quantizedPhoto, screenshot } = require('./fixtures/scenes');
const { pngshrink, faces, modes, settle, optimize, optimizeWith, assertError } = require('./fixtures/calls');
const { assertSamePixels, assertSameVisiblePixels } = require('./fixtures/calls');
const { thorough, SETTINGS, KEY } = require('../lib/thorough/trials.js');

const FAST = { iterations: 1 };
// Small, with a palette in order of shade: keeping that order pays.
const smooth = palettePhoto(32, 24, 5, 64);
// Small, with a palette of similar colours in order of popularity, as a
// quantizer writes it: a new order and per-row filters pay.
const quantized = quantizedPhoto(48, 32, 3);

const types = (file) => png.readChunks(file).map((c) => c.type);
const chunksOf = (file, type) => png.readChunks(file).filter((c) => c.type === type);

// `file` with `chunks` ({ type, data }) inserted before its chunk at `at`.
function withChunks(file, at, chunks) {
  const list = png.readChunks(file);
  list.splice(at, 0, ...chunks);
  return Buffer.concat([png.SIGNATURE, ...list.map((c) => png.chunk(c.type, c.data))]);
}

// The filter type of every row of a non-interlaced 8-bit palette file.
function rowFilters(file) {
  const { width, height, chunks } = png.decode(file);
  const data = zlib.inflateSync(Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data)));
  return Array.from({ length: height }, (_, y) => data[y * (width + 1)]);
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
// with every native call recorded: { input, options, settings, output }.
function recording(native = pngshrink) {
  const calls = [];
  const start = (input, options, carrier) => {
    const call = { input: Buffer.from(input), options: read(options), settings: carrier?.[KEY] };
    calls.push(call);
    return call;
  };
  const functions = thorough({
    optimizeZopfliPngSync(input, ...rest) {
      const call = start(input, ...rest);
      call.output = native.optimizeZopfliPngSync(input, ...rest);
      return call.output;
    },
    optimizeZopfliPng(input, ...rest) {
      const call = start(input, ...rest);
      return native.optimizeZopfliPng(input, ...rest).then((output) => (call.output = output));
    },
  });
  return { calls, functions };
}

// Asserts what thorough mode promises for one call of `functions` (from
// recording): one native call with the caller's input and options and
// thorough mode's settings, whose result is returned; it has the input's
// pixels (by `same`, which lossyTransparent loosens), no chunk that was not
// kept, and is no larger than the input nor than the default's result.
async function assertThorough({ mode, input, options, calls, result, same = assertSamePixels }) {
  assert.equal(calls.length, 1, 'one native call');
  const [call] = calls;
  assert.deepEqual(call.input, input, "the caller's input");
  assert.deepEqual(call.options, read(options), "the caller's options");
  assert.equal(call.settings, SETTINGS, "thorough mode's settings");
  assert.equal(result, call.output);
  same(result, input, 'thorough result');
  assert.ok(result.length <= input.length, 'never larger than the input');
  const plain = await optimize(mode, input, options);
  assert.ok(result.length <= plain.length, `no larger than the default: ${result.length} <= ${plain.length}`);
  const kept = new Set(['IHDR', 'PLTE', 'tRNS', 'IDAT', 'IEND', ...(options.keepChunks ?? [])]);
  assert.deepEqual(types(result).filter((type) => !kept.has(type)), [], 'no chunk that was not kept');
}

describe('palettes whose order the row filters can use', () => {
  for (const mode of modes) {
    test(`${mode}: a palette in order of shade is kept, smaller than the default, with the same pixels`, async () => {
      const { calls, functions } = recording();
      const result = await optimizeWith(functions, mode, smooth, FAST);
      const plain = await optimize(mode, smooth, FAST);
      assert.ok(result.length < plain.length, `${result.length} < ${plain.length}`);
      await assertThorough({ mode, input: smooth, options: FAST, calls, result });
      assert.deepEqual(types(result), ['IHDR', 'PLTE', 'IDAT', 'IEND']);
      assert.equal(png.decode(result).colorType, 3);
    });

    test(`${mode}: a palette in order of popularity gets a new order and per-row filters`, async () => {
      const { calls, functions } = recording();
      const result = await optimizeWith(functions, mode, quantized, FAST);
      const plain = await optimize(mode, quantized, FAST);
      assert.ok(result.length < 0.9 * plain.length, `${result.length} < 0.9 * ${plain.length}`);
      await assertThorough({ mode, input: quantized, options: FAST, calls, result });
      assert.deepEqual(types(result), ['IHDR', 'PLTE', 'IDAT', 'IEND']);
      assert.notDeepEqual(chunksOf(result, 'PLTE')[0].data, chunksOf(quantized, 'PLTE')[0].data, 'a new palette');
      assert.ok(new Set(rowFilters(result)).size > 1, `filters chosen per row: ${rowFilters(result)}`);
    });
  }
});

describe('each row’s filter chosen by its cost after the row before', () => {
  // Small enough for a test, yet the rows' choice in context wins.
  const input = screenshot(64, 48);
  const without = { ...SETTINGS, contextFilters: false };
  for (const mode of modes) {
    test(`${mode}: a screenshot comes out smaller than without that choice, with the same pixels`, async () => {
      const { calls, functions } = recording();
      const result = await optimizeWith(functions, mode, input, FAST);
      await assertThorough({ mode, input, options: FAST, calls, result });
      const other = await optimizeWith(thorough(pngshrink, without), mode, input, FAST);
      assert.ok(result.length < other.length, `${result.length} < ${other.length}`);
    });
  }
});

describe('every colour type and bit depth in thorough mode', () => {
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
          await assertThorough({ mode, input, options, calls, result, same });
        });
      }
    }
  }
});

describe('without trials, the thorough road gives the library’s own bytes', () => {
  for (const mode of modes) {
    for (const [kind, input] of Object.entries(kinds)) {
      test(`${mode}: ${kind}`, async () => {
        const options = { ...FAST, keepChunks: ['tEXt'] };
        assert.deepEqual(await optimize(mode, input, options, { [KEY]: {} }), await optimize(mode, input, options));
      });
    }
    test(`${mode}: the key among the options, like any key but the five, is ignored`, async () => {
      const options = { ...FAST, [KEY]: SETTINGS };
      assert.deepEqual(await optimize(mode, quantized, options), await optimize(mode, quantized, FAST));
    });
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
          const kept = (type) => types(input).includes(type) && keep.includes(type);
          const { calls, functions } = recording();
          const options = { ...FAST, keepChunks: keep };
          const result = await optimizeWith(functions, mode, input, options);
          await assertThorough({ mode, input, options, calls, result });
          assert.deepEqual(chunksOf(result, 'sBIT').map((c) => c.data), kept('sBIT') ? [sbit] : [], 'sBIT once, when kept');
          assert.deepEqual(chunksOf(result, 'bKGD').map((c) => c.data), kept('bKGD') ? [bkgd] : [], 'bKGD once, when kept');
          // A kept sBIT or bKGD keeps the colour type; a kept bKGD, whose
          // value is an index, keeps the palette's order too.
          if (kept('sBIT') || kept('bKGD')) assert.equal(png.decode(result).colorType, 3);
          if (kept('bKGD')) assert.deepEqual(chunksOf(result, 'PLTE')[0].data, chunksOf(input, 'PLTE')[0].data);
        });
      }
    }
  }
});

describe('the native call gets the caller’s options, and thorough mode’s settings beside them', () => {
  // A stand-in for the native module that gives every input back, so that
  // only the options the call gets are seen.
  const echo = {
    optimizeZopfliPngSync: (input) => Buffer.from(input),
    optimizeZopfliPng: async (input) => Buffer.from(input),
  };
  const cases = [
    ['no options', [], {}],
    ['empty options', [{}], {}],
    ['more', [{ more: true }], { more: true }],
    ['iterations inherited', [Object.create({ iterations: 2 })], { iterations: 2 }],
    ['other keys kept', [{ lossy8bit: true, keepChunks: ['tEXt'] }], { lossy8bit: true, keepChunks: ['tEXt'] }],
    ['extra arguments dropped', [{ more: true }, { [KEY]: { finalists: 99 } }], { more: true }],
  ];
  for (const mode of modes) {
    for (const [name, args, expected] of cases) {
      test(`${mode}: ${name}`, async () => {
        const { calls, functions } = recording(echo);
        const before = JSON.stringify(args);
        await optimizeWith(functions, mode, kinds.rgb8, ...args);
        assert.deepEqual(calls.map((c) => [c.options, c.settings]), [[expected, SETTINGS]]);
        assert.equal(JSON.stringify(args), before, "the caller's options are not changed");
      });
    }
  }
});

describe('errors are the native call’s', () => {
  for (const mode of modes) {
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

    for (const [name, value] of [
      ['not an object', true],
      ['a filter it does not know', { filters: ['best'] }],
      ['a palette order it does not know', { palettes: ['random'] }],
      ['finalists not a number', { finalists: '2' }],
      ['smallIterations not a number', { smallIterations: '60' }],
      ['denseIterations not a number', { denseIterations: [100] }],
      ['frameIterations not a number', { frameIterations: '40' }],
      ['blockSplitMax not a number', { blockSplitMax: null }],
      ['reparsePasses not a number', { reparsePasses: true }],
      ['blockBoundaries not a boolean', { blockBoundaries: 'yes' }],
      ['a margin above 1', { margin: 2 }],
      ['a margin that is NaN', { margin: NaN }],
      ['a flag not a boolean', { literalBlocks: 1 }],
    ]) {
      test(`${mode}: thorough mode's key with ${name} is a TypeError`, async () => {
        const { error } = await settle(mode, [smooth, FAST, { [KEY]: value }]);
        assertError(error, TypeError, "Wrong type for option 'Symbol(pngshrink.thorough)'");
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
