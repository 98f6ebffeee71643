'use strict';
// The imagemin plugin, driven by imagemin itself as build tools drive it.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const imageminPngshrink = require('../lib/imagemin/index.js');
const { kinds, screenshot } = require('./fixtures/images');
const png = require('./fixtures/png');
const { palettePhoto } = require('./fixtures/scenes');
const thorough = require('../lib/thorough/index.js');
const { greyJpeg } = require('./fixtures/jpeg');
const { assertSamePixels, pngshrink: { optimizeZopfliPngSync } } = require('./fixtures/calls');

// imagemin is an ES module only.
const imagemin = import('imagemin').then((module) => module.default);

const minify = async (data, options) => (await imagemin).buffer(data, { plugins: [imageminPngshrink(options)] });

test('a PNG comes back smaller with the same pixels, with the options applied', async () => {
  for (const [name, input] of Object.entries({ rgba8: kinds.rgba8, palette8: kinds.palette8 })) {
    const output = await minify(new Uint8Array(input), { iterations: 1 });
    assert.ok(output.length < input.length, `${name}: ${output.length} < ${input.length}`);
    assertSamePixels(Buffer.from(output), input, name);
  }
  const plain = await minify(kinds.withText, { iterations: 1 });
  const kept = await minify(kinds.withText, { iterations: 1, keepChunks: ['tEXt'] });
  assert.ok(kept.length > plain.length, 'keepChunks kept the text');
});

test('the chunks that change how an image shows are kept, unless strip is all', async () => {
  const types = (file) => png.readChunks(Buffer.from(file)).map((c) => c.type);
  const kept = await minify(screenshot, { iterations: 1 });
  assert.deepEqual(types(kept).filter((t) => t !== 'IDAT'), ['IHDR', 'iCCP', 'pHYs', 'IEND']);
  assert.deepEqual(Buffer.from(kept), optimizeZopfliPngSync(screenshot, { iterations: 1, keepChunks: ['iCCP', 'pHYs'] }));
  assert.deepEqual(Buffer.from(await minify(screenshot, { iterations: 1, keepChunks: ['tEXt'] })), optimizeZopfliPngSync(screenshot, { iterations: 1, keepChunks: ['iCCP', 'pHYs', 'tEXt'] }));
  assert.deepEqual(Buffer.from(await minify(screenshot, { iterations: 1, strip: 'all' })), optimizeZopfliPngSync(screenshot, { iterations: 1 }));
  assertSamePixels(Buffer.from(kept), screenshot, 'kept');
  assert.throws(() => imageminPngshrink({ strip: 'none' }), { name: 'TypeError', message: "strip must be 'all' or 'safe'" });
  await assert.rejects(minify(kinds.rgb8, { keepChunks: 'iCCP' }), { name: 'TypeError' });
});

test('thorough: true optimizes as pngshrink/thorough does', async () => {
  const input = palettePhoto(32, 24, 5, 64);
  const output = await minify(input, { iterations: 1, thorough: true });
  assert.deepEqual(Buffer.from(output), thorough.optimizeZopfliPngSync(input, { iterations: 1 }));
  assert.ok(output.length < (await minify(input, { iterations: 1 })).length, 'smaller than the default');
  assertSamePixels(Buffer.from(output), input, 'thorough');
});

test('a JPEG and other bytes come back untouched', async () => {
  for (const input of [greyJpeg(), Buffer.from('not an image'), Buffer.alloc(0), kinds.rgb8.subarray(0, 7)]) {
    assert.deepEqual(Buffer.from(await minify(input)), input);
    const direct = imageminPngshrink();
    assert.equal(await direct(input), input, 'the same object, not a copy');
  }
});

test('a broken PNG and wrong options are errors', async () => {
  const broken = Buffer.from(kinds.rgb8);
  broken[29] ^= 1; // IHDR CRC
  await assert.rejects(minify(broken), /^Error: Decoding error 57/);
  await assert.rejects(minify(kinds.rgb8, { more: 'yes' }), { name: 'TypeError', message: "Wrong type for option 'more'" });
  assert.throws(() => imageminPngshrink(null), { name: 'TypeError', message: 'options must be an object' });
});

test('the ES module form is the same plugin', async () => {
  const { default: fromEsm } = await import('../lib/imagemin/index.mjs');
  assert.equal(fromEsm, imageminPngshrink);
});
