'use strict';
// Argument and option checking, the same for both functions: the sync one
// throws, the async one rejects. Thorough mode's functions check and fail
// exactly as the native ones do.

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { kinds } = require('./fixtures/images');
const { pngshrink, faces, modes, settle, optimize, optimizeWith, assertError } = require('./fixtures/calls');

const png = kinds.grey8;
const INPUT = 'input must be a buffer';
const OPTIONS = 'options must be an object';
const wrong = (key) => `Wrong type for option '${key}'`;

const sparse = [];
sparse[1] = 'tEXt';

const typeErrors = [
  ['no arguments', [], INPUT],
  ['a string', ['abc'], INPUT],
  ['a number', [42], INPUT],
  ['null', [null], INPUT],
  ['undefined', [undefined], INPUT],
  ['an array of bytes', [[0x89, 0x50]], INPUT],
  ['an ArrayBuffer', [new ArrayBuffer(8)], INPUT],
  ['a DataView', [new DataView(new ArrayBuffer(8))], INPUT],
  ['a bad input with bad options', ['abc', 5], INPUT],
  ['undefined options', [png, undefined], OPTIONS],
  ['null options', [png, null], OPTIONS],
  ['number options', [png, 5], OPTIONS],
  ['string options', [png, 'more'], OPTIONS],
  ['boolean options', [png, true], OPTIONS],
  ['symbol options', [png, Symbol('o')], OPTIONS],
  ['bigint options', [png, 1n], OPTIONS],
  ['lossyTransparent: 1', [png, { lossyTransparent: 1 }], wrong('lossyTransparent')],
  ['lossyTransparent: string', [png, { lossyTransparent: 'yes' }], wrong('lossyTransparent')],
  ['lossyTransparent: undefined', [png, { lossyTransparent: undefined }], wrong('lossyTransparent')],
  ['lossyTransparent: null', [png, { lossyTransparent: null }], wrong('lossyTransparent')],
  ['lossyTransparent: Boolean object', [png, { lossyTransparent: new Boolean(true) }], wrong('lossyTransparent')],
  ['lossy8bit: 0', [png, { lossy8bit: 0 }], wrong('lossy8bit')],
  ['more: "true"', [png, { more: 'true' }], wrong('more')],
  ['iterations: digits', [png, { iterations: '3' }], wrong('iterations')],
  ['iterations: null', [png, { iterations: null }], wrong('iterations')],
  ['iterations: bigint', [png, { iterations: 3n }], wrong('iterations')],
  ['keepChunks: a string', [png, { keepChunks: 'tEXt' }], wrong('keepChunks')],
  ['keepChunks: a number', [png, { keepChunks: 5 }], wrong('keepChunks')],
  ['keepChunks: array-like', [png, { keepChunks: { length: 1, 0: 'tEXt' } }], wrong('keepChunks')],
  ['keepChunks: number after a name', [png, { keepChunks: ['tEXt', 5] }], wrong('keepChunks')],
  ['keepChunks: a hole', [png, { keepChunks: sparse }], wrong('keepChunks')],
  ['keepChunks: String object', [png, { keepChunks: [new String('tEXt')] }], wrong('keepChunks')],
  ['keepChunks: huge sparse array', [png, { keepChunks: new Array(2 ** 32 - 1) }], wrong('keepChunks')],
  // Keys are examined in a fixed order, whatever order the script wrote.
  ['first wrong key wins', [png, { keepChunks: 5, lossyTransparent: 'x' }], wrong('lossyTransparent')],
  ['more before iterations', [png, { iterations: 'x', more: 'x' }], wrong('more')],
  ['inherited wrong key', [png, Object.create({ lossy8bit: 'x' })], wrong('lossy8bit')],
];

// Each face and mode: 'sync', 'async', 'thorough sync', 'thorough async'.
const calls = Object.entries(faces).flatMap(([face, functions]) =>
  modes.map((mode) => ({ name: face === 'native' ? mode : `${face} ${mode}`, mode, functions })),
);

describe('argument and option faults are TypeErrors', () => {
  for (const { name: call, mode, functions } of calls) {
    for (const [name, args, message] of typeErrors) {
      test(`${call}: ${name}`, async () => {
        const { error } = await settle(mode, args, functions);
        assertError(error, TypeError, message);
      });
    }
  }
});

describe('accepted options', () => {
  const accepted = [
    ['an empty object', {}],
    ['an array', []],
    ['a function', () => {}],
    ['unknown keys and record field names', { verbose: 'yes', num_iterations: 'x', colour: 1 }],
    ['an empty keepChunks', { keepChunks: [] }],
    ['odd chunk names', { keepChunks: ['', 'tEXt', 'tEXt', 'a-much-longer-name', 'ü'] }],
    ['every key at once', { lossyTransparent: false, lossy8bit: true, more: false, iterations: 1, keepChunks: ['gAMA'] }],
  ];
  for (const { name: call, mode, functions } of calls) {
    for (const [name, options] of accepted) {
      test(`${call}: ${name}`, async () => {
        const result = await optimizeWith(functions, mode, png, options);
        assert.ok(result.length <= png.length);
      });
    }
    test(`${call}: arguments after the second are ignored`, async () => {
      const expected = await optimizeWith(functions, mode, png, { iterations: 1 });
      const result = await optimizeWith(functions, mode, png, { iterations: 1 }, 'x', null, 3, {}, [], 7);
      assert.deepEqual(result, expected);
    });
  }
});

describe('script code that throws while options are read', () => {
  const boom = new Error('boom');
  const throwing = [
    ['a throwing getter', { get more() { throw boom; } }],
    ['a getter after valid keys', { lossyTransparent: true, get keepChunks() { throw boom; } }],
    ['a proxy whose has trap throws', new Proxy({}, { has() { throw boom; } })],
    ['a keepChunks element getter', { keepChunks: Object.defineProperty(['tEXt', 'x'], 1, { get() { throw boom; } }) }],
  ];
  for (const { name: call, mode, functions } of calls) {
    const run = mode === 'sync' ? functions.optimizeZopfliPngSync : functions.optimizeZopfliPng;
    const how = mode === 'sync' ? 'and only it' : 'instead of returning a Promise';
    for (const [name, options] of throwing) {
      test(`${call}: ${name} throws that exception, ${how}`, () => {
        assert.throws(() => run(png, options), (e) => e === boom);
      });
    }
  }

  test('a thrown primitive reaches the script as it was thrown', () => {
    const options = { get iterations() { throw 'plain string'; } };
    assert.throws(() => pngshrink.optimizeZopfliPngSync(png, options), (e) => e === 'plain string');
    assert.throws(() => pngshrink.optimizeZopfliPng(png, options), (e) => e === 'plain string');
  });

  test('the module keeps working after such a call', async () => {
    assert.throws(() => pngshrink.optimizeZopfliPng(png, { get more() { throw boom; } }));
    const result = await optimize('async', png, { iterations: 1 });
    assert.ok(result.length <= png.length);
  });
});

test('getters run once each, in the documented key order, after an in test', async () => {
  for (const mode of modes) {
    const seen = [];
    const target = {};
    for (const key of ['keepChunks', 'iterations', 'more', 'lossy8bit', 'lossyTransparent', 'verbose']) {
      Object.defineProperty(target, key, {
        get() {
          seen.push(`get ${key}`);
          return key === 'iterations' ? 1 : key === 'keepChunks' ? [] : false;
        },
      });
    }
    const options = new Proxy(target, {
      has(t, key) {
        seen.push(`has ${String(key)}`);
        return key in t;
      },
    });
    await optimize(mode, png, options);
    const keys = ['lossyTransparent', 'lossy8bit', 'more', 'iterations', 'keepChunks'];
    assert.deepEqual(seen, keys.flatMap((k) => [`has ${k}`, `get ${k}`]), mode);
  }
});
