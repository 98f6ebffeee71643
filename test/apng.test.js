'use strict';
// Animated PNGs keep their animation: every frame is encoded anew in one
// colour mode, and what comes back shows the same composed frames for the
// same times, by upng-js's composer; an animation that is not sound comes
// back as it was. Native and WebAssembly, sync and async.

// Four places, so that both builds have helpers (the WebAssembly build's
// take an animation's frames) however many CPUs the machine has.
process.env.PNGSHRINK_THREADS = '4';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const png = require('./fixtures/png');
const zlib = require('node:zlib');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { apng, apngChunks, assemble, frameList, isAnimated, shown, u32 } = require('./fixtures/apng');
const ffmpeg = require('./fixtures/apng-ffmpeg');
const { modes, settle, assertError } = require('./fixtures/calls');
const { thorough } = require('../lib/thorough/trials.js');
const addon = require('./fixtures/addon');
const { backend } = require('./fixtures/backend');

// The build under test; from a clone, the WebAssembly build beside it (the
// packed tarball's runs choose one with PNGSHRINK_TEST_ADDON).
const builds = process.env.PNGSHRINK_TEST_ADDON
  ? { [backend]: addon }
  : { [backend]: addon, wasm: require('../lib/wasm/index.js') };
const options = { iterations: 1 };

// A 24 x 20 canvas. Smooth ramps, which compress, with a few colours.
const W = 24;
const H = 20;
const ramp = (x, y) => [(x * 10) & 0xf0, (y * 12) & 0xf0, 96, 255];
const rgba = { colorType: 6 };
const frameOf = (pixel, more = {}) => ({ pixel, ...more });
const dots = (x, y) => [(x * y) % 3 === 0 ? 1 : 0];

const holes = (() => {
  const [width, height] = [48, 32];
  let seed = 7;
  const noise = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
  const band = (y) => y < 4 || y >= height - 4;
  const smooth = (x, y) => [x * 5, y * 7, 128, 255];
  const canvas = [];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) canvas.push(band(y) && x % 3 === 0 ? smooth(x, y) : [noise(), noise(), noise(), 255]);
  }
  const first = (x, y) => canvas[y * width + x];
  return { width, height, mode: rgba, band, frames: [frameOf(first), frameOf((x, y) => (band(y) ? smooth(x, y) : first(x, y)))] };
})();

const fixtures = {
  'each dispose and blend op, with partial alpha': {
    width: W, height: H, mode: rgba, plays: 3,
    frames: [
      frameOf(ramp, { dispose: 'none' }),
      frameOf(() => [255, 0, 0, 128], { x: 3, y: 2, width: 8, height: 6, blend: 'over', dispose: 'previous' }),
      frameOf((x) => [0, 0, 255, x < 6 ? 255 : 0], { x: 10, y: 8, width: 12, height: 10, blend: 'over', dispose: 'background' }),
      frameOf((x, y) => [40, 200, 40, (x + y) * 8], { x: 1, y: 1, width: 14, height: 14, blend: 'source', delay: [7, 0] }),
      frameOf(() => [250, 250, 0, 200], { x: 4, y: 4, width: 4, height: 4, blend: 'over', delay: [3, 1000] }),
    ],
  },
  'a sprite moving on a transparent canvas, cropped anew': {
    width: W, height: H, mode: rgba,
    frames: [0, 1, 2, 3, 4, 5].map((i) => frameOf((x, y) => {
      const inside = x >= 3 * i && x < 3 * i + 6 && y >= i && y < i + 6;
      return inside ? [200, 30 * i, (x * 20) & 0xff, 255] : [0, 0, 0, 0];
    })),
  },
  'a first frame disposed to the previous': {
    width: W, height: H, mode: rgba,
    frames: [frameOf(ramp, { dispose: 'previous' }), frameOf(() => [9, 9, 9, 100], { x: 2, y: 2, width: 5, height: 5, blend: 'over' })],
  },
  'palette frames with a tRNS': {
    width: W, height: H,
    mode: { colorType: 3, bitDepth: 4, palette: [[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255]], trns: [0, 255, 128] },
    frames: [
      frameOf((x, y) => [(x + y) % 5]),
      frameOf((x) => [x % 3], { x: 5, y: 5, width: 10, height: 10, blend: 'over', dispose: 'background' }),
      frameOf(() => [4], { x: 0, y: 0, width: 3, height: 3 }),
    ],
  },
  'a default image outside the animation': {
    width: W, height: H, mode: rgba,
    still: (x, y) => [x * 10, 0, y * 10, 255],
    frames: [frameOf(ramp), frameOf((x, y) => [0, (x * y) & 0xf0, 0, 255])],
  },
  'a frame split over several fdATs': {
    width: W, height: H, mode: { colorType: 2 },
    frames: [frameOf((x, y) => ramp(x, y).slice(0, 3)), frameOf((x, y) => [x * 9, y * 9, 0], { split: 5 })],
  },
  'identical frames': {
    width: W, height: H, mode: rgba,
    frames: [frameOf(ramp, { delay: [1, 10] }), frameOf(ramp, { delay: [1, 5] }), frameOf(ramp, { delay: [1, 3] }),
      frameOf(() => [1, 2, 3, 255])],
  },
  // upng-js alone reads these wrong: a key of 0 and rows with padding bits.
  '1-bit grey keyed to 0, frames of odd width': {
    width: 21, height: H, mode: { colorType: 0, bitDepth: 1, trns: [0, 0] },
    frames: [
      frameOf(dots),
      frameOf((x, y) => (x >= 3 && x < 8 && y >= 2 && y < 9 ? [x % 2] : dots(x, y))),
      frameOf((x) => [x % 2], { x: 3, y: 2, width: 5, height: 7, blend: 'over' }),
    ],
  },
  // 16 colours in diagonal bands, first seen in a scrambled order (the
  // first row), which becomes the palette's order unless thorough mode
  // orders it anew.
  'a palette first seen in a scrambled order': {
    width: 64, height: 32, mode: rgba,
    frames: [0, 1, 2].map((f) => frameOf((x, y) => {
      const i = y === 0 ? (x * 7) % 16 : ((x + y + 5 * f) >> 2) % 16;
      return [i * 16, 255 - i * 12, i * 8, 255];
    })),
  },
  // Bands whose every third pixel stays as it was, across noise that
  // stays too: an "over" frame leaves holes in the bands, unless thorough
  // mode fills them with the colours the canvas shows there.
  'an "over" frame with holes in its bands': holes,
  '16-bit grey with alpha': {
    width: W, height: H, mode: { colorType: 4, bitDepth: 16 },
    frames: [frameOf((x, y) => [x * 2000, 65535]), frameOf((x, y) => [y * 3000, 30000], { blend: 'over', width: 8, height: 8 })],
  },
};

// What an APNG shows, in a form deepEqual compares whole.
function shows(file) {
  const s = shown(file);
  return { ...s, runs: s.runs.map((r) => ({ time: r.time, rgba: r.rgba.toString('base64') })) };
}

function assertSameAnimation(result, input, name) {
  assert.ok(isAnimated(result), `${name}: still animated`);
  assert.ok(result.length <= input.length, `${name}: never larger`);
  if (result.length === input.length) assert.ok(result.equals(input), `${name}: else a copy`);
  assert.deepEqual(shows(result), shows(input), `${name}: the same frames for the same times`);
  // The default image, as a decoder without APNG shows it.
  assert.ok(png.decode(result).rgba.equals(png.decode(input).rgba), `${name}: the same default image`);
}

// Animations that are not sound, made from a sound one.
const sound = fixtures['a sprite moving on a transparent canvas, cropped anew'];
const soundChunks = () => apngChunks({ ...sound, frames: sound.frames.map((f, i) => (i === 2 ? { ...f, split: 2 } : f)) });
const at = (chunks, type, n = 0) => chunks.filter((c) => c.type === type)[n];
const withField = (chunk, offset, value) => {
  chunk.data = Buffer.from(chunk.data);
  chunk.data.writeUInt32BE(value, offset);
};
const malformed = {
  'sequence numbers out of order': (c) => {
    const [a, b] = [at(c, 'fdAT', 1), at(c, 'fdAT', 2)];
    const sa = a.data.readUInt32BE(0);
    withField(a, 0, b.data.readUInt32BE(0));
    withField(b, 0, sa);
  },
  'a frame outside the canvas': (c) => withField(at(c, 'fcTL', 3), 12, W - 2),
  'an fdAT before its fcTL': (c) => {
    const i = c.indexOf(at(c, 'fcTL', 2));
    [c[i], c[i + 1]] = [c[i + 1], c[i]];
  },
  'more frames than acTL says': (c) => withField(at(c, 'acTL'), 0, sound.frames.length - 1),
  'fewer frames than acTL says': (c) => withField(at(c, 'acTL'), 0, sound.frames.length + 1),
  'an unknown dispose op': (c) => {
    const f = at(c, 'fcTL', 1);
    f.data = Buffer.from(f.data);
    f.data[24] = 3;
  },
  'a frame without image data': (c) => c.splice(c.indexOf(at(c, 'fdAT', 0)), 1, { ...at(c, 'tEXt') ?? { type: 'tEXt', data: Buffer.from('a\0b') } }),
  'an fdAT before IDAT': (c) => c.splice(c.indexOf(at(c, 'IDAT')), 0, c.splice(c.indexOf(at(c, 'fdAT', 3)), 1)[0]),
  'a frame whose data does not inflate': (c) => {
    const f = at(c, 'fdAT', 1);
    f.data = Buffer.concat([f.data.subarray(0, 4), Buffer.from([0xff, 0xff, 0xff])]);
  },
};

for (const [buildName, build] of Object.entries(builds)) {
  const faces = { default: build, thorough: thorough(build) };
  describe(`animated PNGs, ${buildName}`, () => {
    for (const [faceName, face] of Object.entries(faces)) {
      for (const mode of modes) {
        test(`${faceName} ${mode}: every fixture keeps its animation and shrinks`, async () => {
          for (const [name, spec] of Object.entries(fixtures)) {
            const input = apng(spec);
            const { result, error } = await settle(mode, [input, options], face);
            assert.ifError(error);
            assertSameAnimation(result, input, name);
            assert.ok(result.length < input.length, `${name}: smaller (${result.length} of ${input.length})`);
          }
        });
      }
    }

    test('an animation that is not sound comes back as it was, without an error', async () => {
      for (const [name, mutate] of Object.entries(malformed)) {
        const chunks = soundChunks();
        mutate(chunks);
        const input = assemble(chunks);
        for (const [faceName, face] of Object.entries(faces)) {
          for (const mode of modes) {
            const { result, error } = await settle(mode, [input, options], face);
            assert.ifError(error);
            assert.ok(result.equals(input), `${name}, ${faceName} ${mode}: an exact copy`);
          }
        }
      }
      // The sound one it was made from shrinks.
      const input = assemble(soundChunks());
      assert.ok(build.optimizeZopfliPngSync(input, options).length < input.length);
    });

    test('a frame bomb gets the image bomb\'s error', async () => {
      // A canvas under the pixel limit, with frames that take it past.
      const chunks = apngChunks({ width: 4, height: 4, mode: rgba, frames: [frameOf(ramp), frameOf(ramp)] });
      withField(at(chunks, 'IHDR'), 0, 12000);
      withField(at(chunks, 'IHDR'), 4, 12000);
      for (const n of [0, 1]) {
        withField(at(chunks, 'fcTL', n), 4, 12000);
        withField(at(chunks, 'fcTL', n), 8, 12000);
      }
      const input = assemble(chunks);
      for (const mode of modes) {
        const { error } = await settle(mode, [input, options], build);
        assertError(error, Error, 'Decoding error: image too large (12000 x 12000 pixels with 2 frames; the limit is 268435456 in all)');
      }
    });

    test('a tRNS chunk on a colour type with alpha is ignored', () => {
      const chunks = apngChunks(fixtures['each dispose and blend op, with partial alpha']);
      const clean = assemble(chunks);
      chunks.splice(1, 0, { type: 'tRNS', data: Buffer.from([0, 1, 0, 2, 0, 3]) });
      const input = assemble(chunks);
      const result = build.optimizeZopfliPngSync(input, options);
      assert.ok(result.length < input.length);
      assert.deepEqual(shows(result), shows(clean));
    });

    test('lossyTransparent may change the colour of pixels whose composed alpha is 0, nothing else', () => {
      // Fully transparent pixels of random colour, on every frame.
      let seed = 1;
      const noise = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
      const input = apng({ width: W, height: H, mode: rgba, frames: [0, 1, 2].map((i) => frameOf((x, y) =>
        (x + y + i) % 4 ? [noise(), noise(), noise(), 0] : [200, 100, 50 * i, 255], { blend: i ? 'over' : 'source' })) });
      const exact = build.optimizeZopfliPngSync(input, options);
      const lossy = build.optimizeZopfliPngSync(input, { ...options, lossyTransparent: true });
      assert.ok(lossy.length < exact.length, `${lossy.length} < ${exact.length}`);
      const a = shown(lossy);
      const e = shown(input);
      assert.equal(a.runs.length, e.runs.length);
      a.runs.forEach((run, r) => {
        assert.deepEqual(run.time, e.runs[r].time);
        for (let i = 0; i < run.rgba.length; i += 4) {
          assert.equal(run.rgba[i + 3], e.runs[r].rgba[i + 3], `alpha of pixel ${i / 4}`);
          if (run.rgba[i + 3]) assert.ok(run.rgba.subarray(i, i + 3).equals(e.runs[r].rgba.subarray(i, i + 3)));
        }
      });
    });

    test('interlaced frames come out plain, showing the same', async () => {
      // upng-js misplaces the passes of an interlaced frame smaller than the
      // canvas, so the frames are compared with the same animation written
      // plainly.
      const spec = { ...fixtures['each dispose and blend op, with partial alpha'] };
      const input = apng({ ...spec, mode: { ...spec.mode, interlace: true } });
      for (const mode of modes) {
        const { result, error } = await settle(mode, [input, options], build);
        assert.ifError(error);
        assert.equal(png.readChunks(result)[0].data[12], 0, 'not interlaced');
        assert.ok(result.length < input.length);
        assertSameAnimation(result, apng(spec), mode);
      }
    });

    test('thorough mode is never larger than the default on an animation', () => {
      for (const [name, spec] of Object.entries(fixtures)) {
        const input = apng(spec);
        const plain = build.optimizeZopfliPngSync(input, options);
        const deep = faces.thorough.optimizeZopfliPngSync(input, options);
        assert.ok(deep.length <= plain.length, `${name}: ${deep.length} <= ${plain.length}`);
      }
    });

    test('thorough trials pay on an animation, sync and async alike, showing the same', async () => {
      const input = apng(fixtures['a palette first seen in a scrambled order']);
      const plain = build.optimizeZopfliPngSync(input, options);
      const results = [];
      for (const mode of modes) {
        const { result, error } = await settle(mode, [input, options], faces.thorough);
        assert.ifError(error);
        results.push(result);
      }
      assert.ok(results[0].length < plain.length, `${results[0].length} < ${plain.length}`);
      assertSameAnimation(results[0], input, 'thorough');
      for (const result of results) assert.ok(result.equals(results[0]));
    });

    test('thorough mode fills the holes of an "over" frame with what the canvas shows there', () => {
      const input = apng(holes);
      const plain = build.optimizeZopfliPngSync(input, options);
      const deep = faces.thorough.optimizeZopfliPngSync(input, options);
      assertSameAnimation(deep, input, 'thorough');
      assert.ok(deep.length < plain.length, `${deep.length} < ${plain.length}`);
      // Clear pixels of the second frame, in the bands and across the noise.
      const clear = (file) => {
        const { rect, blend, pixels } = frameList(file)[1];
        const count = { bands: 0, noise: 0 };
        for (let i = 0; i < rect.width * rect.height; i++) {
          if (pixels[i * 4 + 3] === 0) count[holes.band(rect.y + Math.floor(i / rect.width)) ? 'bands' : 'noise']++;
        }
        return { blend, ...count };
      };
      const [before, after] = [clear(plain), clear(deep)];
      assert.ok(before.blend === 1 && before.bands > 0 && before.noise > 0, JSON.stringify(before));
      assert.deepEqual(after, { ...before, bands: 0 }, 'over, the holes filled, the noise left clear');
    });

    test('the composer shows a keyed grey frame as png.js decodes it', () => {
      const input = apng(fixtures['1-bit grey keyed to 0, frames of odd width']);
      const first = shown(input).runs[0].rgba;
      assert.ok(first.equals(png.decode(input).rgba));
      assert.ok(first.some((v, i) => i % 4 === 3 && v === 0), 'some pixels are transparent');
    });

    test('identical frames are merged, their times added', () => {
      const input = apng(fixtures['identical frames']);
      const result = build.optimizeZopfliPngSync(input, options);
      assert.equal(shown(input).runs.length, 2);
      assert.deepEqual(shown(result).runs[0].time, [19, 30]);
      assert.equal(png.readChunks(result).filter((c) => c.type === 'fcTL').length, 2);
    });

    test('a reducible APNG with the animation chunks in keepChunks', async () => {
      // RGBA frames whose pixels are all opaque and few: every frame must
      // come out in the one reduced mode, never the first frame alone.
      const input = apng({ width: W, height: H, mode: rgba, frames: [frameOf(ramp), frameOf((x, y) => ramp(y, x))] });
      for (const mode of modes) {
        const { result, error } = await settle(mode, [input, { ...options, keepChunks: ['acTL', 'fcTL', 'fdAT', 'tEXt'] }], build);
        assert.ifError(error);
        assertSameAnimation(result, input, mode);
        assert.notEqual(png.readChunks(result)[0].data[9], 6, 'the colour type is reduced');
        assert.equal(png.readChunks(result).filter((c) => c.type === 'acTL').length, 1);
      }
    });

    test('kept chunks before the image data come before acTL and fcTL, where ffmpeg reads them', () => {
      // An opaque RGB result (no PLTE, where the library puts the chunks it
      // keeps) and a palette input (pHYs after its PLTE). A chunk between
      // the default image's fcTL and its IDAT makes ffmpeg refuse the file.
      const iccp = { type: 'iCCP', data: Buffer.concat([Buffer.from('P3\0\0'), zlib.deflateSync(Buffer.alloc(132, 7))]) };
      const phys = { type: 'pHYs', data: Buffer.concat([u32(5669, 5669), Buffer.from([1])]) };
      const opaque = (dx) => (x, y) => [(x * 10 + dx) & 0xff, y * 12, (x * y * 3) & 0xff, 255];
      const cases = {
        'RGB, iCCP and pHYs': { width: W, height: H, mode: rgba, chunks: [iccp, phys], frames: [frameOf(opaque(0)), frameOf(opaque(40), { x: 2, y: 3, width: 9, height: 7 })] },
        // Opaque, blended by "source", 8 bits: ffmpeg rounds "over" its own
        // way and misreads 4-bit palette frames smaller than the canvas.
        'palette, pHYs': {
          width: W, height: H, chunks: [phys],
          mode: { colorType: 3, bitDepth: 8, palette: [[0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255]] },
          frames: [frameOf((x, y) => [(x + y) % 5]), frameOf((x) => [x % 3], { x: 5, y: 5, width: 10, height: 10 })],
        },
      };
      for (const [name, spec] of Object.entries(cases)) {
        const input = apng(spec);
        const result = build.optimizeZopfliPngSync(input, { ...options, keepChunks: ['iCCP', 'pHYs'] });
        assert.ok(result.length < input.length, name);
        const types = png.readChunks(result).map((c) => c.type);
        const idat = types.indexOf('IDAT');
        assert.deepEqual(types.slice(idat - 2, idat), ['acTL', 'fcTL'], `${name}: ${types.join()}`);
        for (const kept of spec.chunks) assert.ok(types.indexOf(kept.type) < idat - 2, `${name}: ${types.join()}`);
        assert.deepEqual(ffmpeg.shown(result), ffmpeg.shown(input), name);
      }
    });

    test('kept chunks stay, and keeping bKGD keeps the colour type', () => {
      const spec = { ...fixtures['a frame split over several fdATs'], chunks: [{ type: 'bKGD', data: [0, 1, 0, 2, 0, 3] }, { type: 'tEXt', data: Buffer.from('k\0v') }] };
      const input = apng(spec);
      const result = build.optimizeZopfliPngSync(input, { ...options, keepChunks: ['bKGD', 'tEXt'] });
      assertSameAnimation(result, input, 'bKGD');
      const types = png.readChunks(result).map((c) => c.type);
      assert.ok(types.includes('bKGD') && types.includes('tEXt'), types.join());
      assert.equal(png.readChunks(result)[0].data[9], 2);
    });
  });
}

// Estimates choose each frame's rectangle, ops, filters and block split:
// every build, with helpers or none, must choose alike. A larger animation
// than the fixtures, whose frames are made anew, whose own frames are
// estimated too, and where Zopfli's block split pays in some frames only.
describe('the same bytes everywhere', { skip: process.env.PNGSHRINK_TEST_ADDON && 'one build under test' }, () => {
  const noisy = (x, y) => [(x * 37 + y * 101) & 0xff, (x * y * 13) & 0xff, (y * 7) & 0xff, 255];
  const spec = {
    width: 64, height: 48, mode: rgba,
    frames: [
      frameOf((x, y) => (y < 24 ? noisy(x, y) : ramp(x, y))),
      frameOf((x, y) => [x * 4, 255 - y * 5, 90, 255], { x: 8, y: 30, width: 40, height: 12 }),
      frameOf(noisy, { x: 0, y: 0, width: 30, height: 20, dispose: 'background' }),
      frameOf((x, y) => [(x + y) & 0x1f, 0, 200, 255], { x: 20, y: 10, width: 24, height: 24, blend: 'over' }),
    ],
  };
  const inputs = [apng(spec), ...Object.values(fixtures).map((f) => apng(f))];
  const run = (build) => inputs.map((input) => build.optimizeZopfliPngSync(input, options).toString('base64'));

  test('native with helpers, without (PNGSHRINK_THREADS=1), and WebAssembly', () => {
    const native = run(addon);
    assert.ok(Buffer.from(native[0], 'base64').length < inputs[0].length);
    assert.deepEqual(run(builds.wasm), native, 'WebAssembly');
    const child = spawnSync(
      process.execPath,
      ['-e', `const a = require(${JSON.stringify(require.resolve('./fixtures/addon'))});
        const inputs = JSON.parse(require('node:fs').readFileSync(0, 'utf8')).map((b) => Buffer.from(b, 'base64'));
        process.stdout.write(JSON.stringify(inputs.map((i) => a.optimizeZopfliPngSync(i, ${JSON.stringify(options)}).toString('base64'))));`],
      { input: JSON.stringify(inputs.map((i) => i.toString('base64'))), env: { ...process.env, PNGSHRINK_THREADS: '1' }, encoding: 'utf8', maxBuffer: 1 << 26 },
    );
    assert.equal(child.status, 0, child.stderr);
    assert.deepEqual(JSON.parse(child.stdout), native, 'PNGSHRINK_THREADS=1');
  });
});
// Thorough mode's animations are the same bytes from every build and with
// no helper threads (the trials run beside each other on helpers).
if (!process.env.PNGSHRINK_TEST_ADDON) {
  test('thorough animations are the same bytes native, WebAssembly and with PNGSHRINK_THREADS=1', () => {
    const names = [
      'each dispose and blend op, with partial alpha',
      'a sprite moving on a transparent canvas, cropped anew',
      'a palette first seen in a scrambled order',
      'an "over" frame with holes in its bands',
    ];
    const inputs = names.map((name) => apng(fixtures[name]));
    const native = inputs.map((input) => thorough(builds[backend]).optimizeZopfliPngSync(input, options));
    const wasm = inputs.map((input) => thorough(builds.wasm).optimizeZopfliPngSync(input, options));
    const script = `const { thorough } = require('./lib/thorough/trials.js');
      const build = require('./test/fixtures/addon');
      const inputs = JSON.parse(require('node:fs').readFileSync(0, 'utf8')).map((b) => Buffer.from(b, 'base64'));
      process.stdout.write(JSON.stringify(inputs.map((i) => thorough(build).optimizeZopfliPngSync(i, ${JSON.stringify(options)}).toString('base64'))));`;
    const child = spawnSync(process.execPath, ['-e', script], {
      cwd: path.join(__dirname, '..'),
      input: JSON.stringify(inputs.map((i) => i.toString('base64'))),
      env: { ...process.env, PNGSHRINK_THREADS: '1' },
      encoding: 'utf8',
      maxBuffer: 1 << 26,
    });
    assert.equal(child.status, 0, child.stderr);
    const alone = JSON.parse(child.stdout).map((b) => Buffer.from(b, 'base64'));
    names.forEach((name, i) => {
      assert.ok(wasm[i].equals(native[i]), `${name}: WebAssembly`);
      assert.ok(alone[i].equals(native[i]), `${name}: one thread`);
    });
  });
}
