'use strict';
// What the command keeps of a file besides its pixels: by default the
// chunks that change how an image is displayed (a colour profile, the
// physical size, an animation), none with --strip all; and what it says of
// an animated file. Pixels and frames are checked with independent
// decoders (png.js's, and ffmpeg's APNG composer).

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test, before, after } = require('node:test');
const png = require('./fixtures/png');
const { encodeApng, shown, ffmpegFrames } = require('./fixtures/apng-ffmpeg');
const { pngshrink: { optimizeZopfliPngSync } } = require('./fixtures/calls');
const { pngshrink, workspace, fileRecords, FAST } = require('./fixtures/cli');

let ws;
before(() => {
  ws = workspace('pngshrink-cli-chunks-');
});
after(() => ws.remove());

// RGBA with the colour of transparent pixels cleared: ffmpeg keeps the
// colour of those drawn over the empty canvas, a composer may not.
const visible = (rgba) => {
  const out = Buffer.from(rgba);
  for (let i = 0; i < out.length; i += 4) if (out[i + 3] === 0) out.fill(0, i, i + 3);
  return out;
};
const types = (file) => png.readChunks(file).map((c) => c.type);
const chunkBytes = (file, type) => png.readChunks(file).filter((c) => c.type === type).map((c) => Buffer.from(c.data).toString('hex'));

const { screenshot } = require('./fixtures/images');

// Three frames with each blend op, a cropped frame, transparency (a column
// half transparent over the first frame), and a frame's data in three
// fdATs; the pixels reducible to a palette.
const colours = [[0, 0, 0, 0], [250, 10, 10, 255], [10, 250, 10, 255], [10, 10, 250, 255]];
const animation = encodeApng({
  width: 16,
  height: 12,
  plays: 3,
  split: 3,
  frames: [
    { pixel: (x, y) => colours[(x + y) % 2 ? 1 : 0], delay: [1, 10] },
    { x: 4, y: 2, width: 8, height: 6, pixel: (x) => (x === 2 ? [10, 250, 10, 128] : colours[x < 2 ? 0 : 2]), blend: 1, dispose: 1, delay: [20, 100] },
    { x: 2, y: 4, width: 6, height: 6, pixel: (x, y) => colours[3 - (y % 2)], delay: [0, 0] },
  ],
});

const run = async (args, files) => {
  const dir = ws.tree(files);
  const out = ws.tree({});
  const result = await pngshrink(['--json', ...FAST, '-o', out, ...args, ...Object.keys(files).map((f) => path.join(dir, f))]);
  const outputs = Object.fromEntries(Object.keys(files).map((f) => [f, fs.readFileSync(path.join(out, f))]));
  return { ...result, records: fileRecords(result.stdout), outputs };
};

describe('chunks kept', () => {
  test('a profile and the physical size are kept by default', async () => {
    const { code, outputs } = await run([], { 'shot.png': screenshot });
    assert.equal(code, 0);
    const output = outputs['shot.png'];
    assert.ok(output.length < screenshot.length);
    assert.deepEqual(types(output).filter((t) => !['IDAT', 'PLTE', 'tRNS'].includes(t)), ['IHDR', 'iCCP', 'pHYs', 'IEND']);
    for (const type of ['iCCP', 'pHYs']) assert.deepEqual(chunkBytes(output, type), chunkBytes(screenshot, type), `${type} copied whole`);
    assert.deepEqual(png.decode(output).rgba, png.decode(screenshot).rgba);

  });

  test('--strip all gives the module default bytes; --keep-chunks adds to either list', async () => {
    const cases = [
      [['--strip', 'all'], {}],
      [['--keep-chunks', 'tEXt'], { keepChunks: ['iCCP', 'sRGB', 'gAMA', 'cHRM', 'cICP', 'mDCv', 'cLLi', 'pHYs', 'acTL', 'fcTL', 'fdAT', 'tEXt'] }],
      [['--strip', 'all', '--keep-chunks', 'tEXt,pHYs'], { keepChunks: ['tEXt', 'pHYs'] }],
      [['--strip', 'safe'], { keepChunks: ['iCCP', 'pHYs'] }],
    ];
    for (const [args, options] of cases) {
      const { code, outputs } = await run(args, { 'shot.png': screenshot });
      assert.equal(code, 0);
      assert.deepEqual(outputs['shot.png'], optimizeZopfliPngSync(screenshot, { iterations: 1, ...options }), args.join(' '));
      assert.deepEqual(png.decode(outputs['shot.png']).rgba, png.decode(screenshot).rgba);
    }
    const strip = await pngshrink(['--strip', 'none', 'a.png']);
    assert.equal(strip.code, 2);
    assert.match(strip.stderr, /--strip takes 'all'/);
  });
});

describe('animated files', () => {
  test('the report and --json say that a file is animated, and how many frames it has', async () => {
    const { code, records } = await run([], { 'anim.png': animation, 'shot.png': screenshot });
    assert.equal(code, 0);
    assert.deepEqual([records['anim.png'].animated, records['anim.png'].frames], [true, 3]);
    assert.deepEqual([records['shot.png'].animated, records['shot.png'].frames], [false, 1]);
    const dir = ws.tree({ 'anim.png': animation });
    const text = await pngshrink([...FAST, path.join(dir, 'anim.png')]);
    assert.match(text.stderr, /anim\.png {2}\d+ -> \d+ bytes \(-\d+\.\d%\), animated, 3 frames\n/);
  });

  test('an animation comes out showing the same frames for the same times, whatever is stripped', async () => {
    for (const args of [[], ['--strip', 'all'], ['--thorough'], ['--lossy-transparent']]) {
      const { code, outputs } = await run(args, { 'anim.png': animation });
      assert.equal(code, 0);
      const output = outputs['anim.png'];
      assert.ok(output.length <= animation.length);
      assert.deepEqual(shown(output), shown(animation), args.join(' '));
    }
  });

  test('an animation comes out smaller, and --strip all gives the module default bytes', async () => {
    const { outputs } = await run([], { 'anim.png': animation });
    assert.ok(outputs['anim.png'].length < animation.length, `${outputs['anim.png'].length} < ${animation.length}`);
    assert.deepEqual(shown(outputs['anim.png']), shown(animation));
    const stripped = await run(['--strip', 'all'], { 'anim.png': animation });
    assert.deepEqual(stripped.outputs['anim.png'], optimizeZopfliPngSync(animation, { iterations: 1 }));
  });

  test('--first-frame makes a still image of the first frame, where the image is that frame or not', async () => {
    const outside = encodeApng({
      width: 10,
      height: 8,
      defaultImage: () => [90, 90, 90, 255],
      frames: [
        // Over the empty canvas (ffmpeg composes no first frame smaller than it).
        { pixel: (x, y) => [x * 25, y * 30, 200, x < 3 ? x * 60 : 255], blend: 1 },
        { pixel: () => [1, 2, 3, 255] },
      ],
    });
    const { code, outputs, records } = await run(['--first-frame'], { 'anim.png': animation, 'outside.png': outside, 'shot.png': screenshot });
    assert.equal(code, 0);
    for (const name of ['anim.png', 'outside.png']) {
      const output = outputs[name];
      assert.ok(!types(output).some((t) => ['acTL', 'fcTL', 'fdAT'].includes(t)), `${name} is a still image`);
      assert.deepEqual(visible(png.decode(output).rgba), visible(ffmpegFrames(name === 'anim.png' ? animation : outside)[0]), `${name} shows its first frame`);
      assert.deepEqual([records[name].animated, records[name].firstFrame, records[name].status], [true, true, 'optimized']);
    }
    assert.deepEqual(outputs['shot.png'], optimizeZopfliPngSync(screenshot, { iterations: 1, keepChunks: ['iCCP', 'pHYs'] }), 'a still image as without it');
  });
});
