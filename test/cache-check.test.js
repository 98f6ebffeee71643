'use strict';
// Results read back from the cache are trusted no further than a file:
// before their bytes are written out they must be a PNG the optimizer could
// have made of the input and show the input's image by the module's rule.
// An entry that is whole but shows another image is never written out.

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test, before, after } = require('node:test');
const png = require('./fixtures/png');
const { kinds, noisyBands } = require('./fixtures/images');
const { faces, pngshrink: { optimizeZopfliPngSync } } = require('./fixtures/calls');
const { pngshrink, workspace, jsonLines, fileRecords, FAST, FAST_OPTIONS } = require('./fixtures/cli');
const { checkResult } = require('../lib/cli/same-image');
const { Cache } = require('../lib/cli/cache');
const { Checker, checkMemory } = require('../lib/cli/checker');

let ws;
before(() => {
  ws = workspace('pngshrink-cache-check-');
});
after(() => ws.remove());

const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');

// `input`'s pixels as 8-bit RGBA, re-encoded after `edit(rgba)` changed them.
function edited(input, edit, extra = {}) {
  const { width, height, rgba } = png.decode(input);
  const pixels = Buffer.from(rgba);
  edit(pixels, width);
  return png.encode({ width, height, colorType: 6, pixel: (x, y) => [...pixels.subarray((y * width + x) * 4, (y * width + x + 1) * 4)], ...extra });
}

// A 16-bit RGBA image whose samples are `sample(x, y, c)`.
const deep = (sample) => png.encode({ width: 9, height: 7, colorType: 6, bitDepth: 16, pixel: (x, y) => [0, 1, 2, 3].map((c) => sample(x, y, c)) });
const deepSample = (x, y, c) => (c === 3 ? ((x + y) % 3 === 0 ? 0x00ff : 0xffff) : (x * 7000 + y * 3000 + c * 11111) % 65536);

// A chunk spliced in before IEND.
const withChunk = (file, type, data) => Buffer.concat([file.subarray(0, -12), png.chunk(type, data), file.subarray(-12)]);

describe('checkResult', () => {
  test('passes every real result: each kind of image, with each option, default and thorough', () => {
    const inputs = { ...kinds, bands16: noisyBands({ width: 40, height: 30, colorType: 6, bitDepth: 16, transparentEvery: 3 }), deep: deep(deepSample) };
    const optionSets = [{}, { lossyTransparent: true }, { lossy8bit: true }, { lossyTransparent: true, lossy8bit: true }, { keepChunks: ['tEXt'] }];
    let optimized = 0;
    for (const options of optionSets) {
      for (const [name, input] of Object.entries(inputs)) {
        for (const face of [faces.native, faces.thorough]) {
          const output = face.optimizeZopfliPngSync(input, { iterations: 1, ...options });
          if (output.equals(input)) continue;
          optimized++;
          assert.equal(checkResult(input, output, options), 'same', `${name} with ${JSON.stringify(options)}`);
        }
      }
    }
    assert.ok(optimized > 150, `${optimized} results checked`);
  });

  const input = kinds.rgba8;
  const good = optimizeZopfliPngSync(input, { iterations: 1 });
  const transparentIn = kinds.transparent;
  const recoloured = edited(transparentIn, (p) => {
    for (let i = 0; i < p.length; i += 4) if (p[i + 3] === 0) p.set([1, 2, 3], i);
  });
  const deepIn = deep(deepSample);
  // Grey with tRNS key 40 in a quarter of its pixels: LodePNG keeps the key
  // colour of those transparent pixels, so a result may not change it
  // without lossyTransparent.
  const keyed = png.encode({ width: 8, height: 6, colorType: 0, trns: [0, 40], pixel: (x, y) => [(x + y) % 4 === 0 ? 40 : x * 20 + y] });
  const keyedAs = (grey) =>
    edited(keyed, (p) => {
      for (let i = 0; i < p.length; i += 4) if (p[i + 3] === 0) p.set([grey, grey, grey], i);
    });

  const beyond = png.encode({ width: 8, height: 4, colorType: 3, bitDepth: 2, palette: [[10, 20, 30], [40, 50, 60]], pixel: (x, y) => [(x + y) % 4] });
  const cases = [
    ['a real result', input, good, {}, 'same'],
    ['one pixel of another colour', input, edited(input, (p) => (p[40] ^= 1)), {}, 'different'],
    ['one alpha off by one', input, edited(input, (p) => (p[43] ^= 1)), { lossyTransparent: true }, 'different'],
    ['another image of the same size', input, optimizeZopfliPngSync(kinds.rgb8, { iterations: 1 }), {}, 'different'],
    ['another size', input, optimizeZopfliPngSync(kinds.palette8, { iterations: 1 }), {}, 'different'],
    ['transparent pixels recoloured', transparentIn, recoloured, {}, 'different'],
    ['transparent pixels recoloured, with lossyTransparent', transparentIn, recoloured, { lossyTransparent: true }, 'same'],
    ['the colour of keyed pixels changed', keyed, keyedAs(99), {}, 'different'],
    ['the colour of keyed pixels kept', keyed, keyedAs(40), {}, 'same'],
    ['16 bits cut to 8', deepIn, optimizeZopfliPngSync(deepIn, { iterations: 1, lossy8bit: true }), {}, 'different'],
    ['16 bits cut to 8, with lossy8bit', deepIn, optimizeZopfliPngSync(deepIn, { iterations: 1, lossy8bit: true }), { lossy8bit: true }, 'same'],
    ['a low byte changed', deepIn, deep((x, y, c) => deepSample(x, y, c) ^ (x === 3 && y === 2 && c === 1 ? 1 : 0)), {}, 'different'],
    ['a low byte changed, with lossy8bit', deepIn, deep((x, y, c) => deepSample(x, y, c) ^ (x === 3 && y === 2 && c === 1 ? 1 : 0)), { lossy8bit: true }, 'same'],
    ['a chunk the optimizer never writes', input, withChunk(good, 'gAMA', Buffer.from([0, 0, 0x27, 0x10])), {}, 'different'],
    ['a kept chunk copied from the input', kinds.withText, optimizeZopfliPngSync(kinds.withText, { iterations: 1, keepChunks: ['tEXt'] }), { keepChunks: ['tEXt'] }, 'same'],
    ['a kept chunk not from the input', input, withChunk(good, 'tEXt', Buffer.from('Comment\0planted')), { keepChunks: ['tEXt'] }, 'different'],
    // The last byte of the CRC of the chunk before IEND.
    ['a damaged CRC', input, Buffer.concat([good.subarray(0, -13), Buffer.from([good.at(-13) ^ 1]), good.subarray(-12)]), {}, 'different'],
    ['bytes after IEND', input, Buffer.concat([good, Buffer.from('more')]), {}, 'different'],
    ['cut short', input, good.subarray(0, good.length - 20), {}, 'different'],
    ['no PNG at all', input, Buffer.from('not a png at all, but long enough to look at'), {}, 'different'],
    ['a result for an input that is no PNG', Buffer.from('not a png, so never optimized, let alone cached'), good, {}, 'different'],
    // LodePNG shows palette indices past the palette's end as black; pngjs
    // refuses them, so such a result cannot be confirmed here.
    ['an input beyond this decoder', beyond, optimizeZopfliPngSync(beyond, { iterations: 1 }), {}, 'unknown'],
  ];
  for (const [name, from, to, options, verdict] of cases) {
    test(`${name}: ${verdict}`, () => {
      assert.equal(checkResult(from, to, options), verdict);
    });
  }
});

describe('a planted entry', () => {
  const inputs = { 'a.png': kinds.rgb8, 'b.png': kinds.rgba8, 'c.png': kinds.palette8 };
  // Whole and consistent with its own hash, smaller than the input, but
  // showing another image: what someone with write access to a shared
  // cache could put there.
  const planted = (input) => {
    const bytes = optimizeZopfliPngSync(edited(input, (p) => p.set([255, 0, 0, 255], 0)), { iterations: 1 });
    assert.ok(bytes.length < input.length);
    return bytes;
  };
  function plant(cacheDir, input) {
    const cache = new Cache(cacheDir, FAST_OPTIONS);
    const bytes = planted(input);
    fs.mkdirSync(path.dirname(cache.contentPath(sha256(bytes))), { recursive: true });
    fs.writeFileSync(cache.contentPath(sha256(bytes)), bytes);
    const record = { input: sha256(input), output: sha256(bytes), before: input.length, after: bytes.length };
    fs.writeFileSync(cache.recordPath(sha256(input)), JSON.stringify(record));
    return { bytes, record: () => JSON.parse(fs.readFileSync(cache.recordPath(sha256(input)))) };
  }
  const freshCache = () => path.join(ws.tree(), 'cache');

  for (const mode of ['--out-dir', '--in-place', '--stdout']) {
    test(`is never written out with ${mode}: the file is optimized again, the entry replaced, a warning given once`, async () => {
      const dir = ws.tree(inputs);
      const cacheDir = freshCache();
      const names = mode === '--stdout' ? ['a.png'] : Object.keys(inputs);
      const files = names.map((name) => path.join(dir, name));
      assert.equal((await pngshrink(['--cache-dir', cacheDir, ...FAST, ...files])).code, 0, 'a dry run fills the cache');
      const plants = Object.fromEntries(names.filter((n) => n !== 'c.png').map((name) => [name, plant(cacheDir, inputs[name])]));

      const out = path.join(ws.root, `out-${path.basename(dir)}`);
      const where = { '--out-dir': ['-o', out], '--in-place': ['--in-place'], '--stdout': ['--stdout'] }[mode];
      const json = mode === '--stdout' ? [] : ['--json'];
      const run = await pngshrink([...json, '--cache-dir', cacheDir, ...where, ...FAST, ...files]);
      assert.equal(run.code, 0, run.stderr);
      assert.equal(run.stderr.match(/held a result for .* that shows another image/g)?.length, 1, run.stderr);
      const written = (name) => (mode === '--stdout' ? run.bytes : fs.readFileSync(path.join(mode === '--out-dir' ? out : dir, name)));
      for (const name of names) {
        const expected = optimizeZopfliPngSync(inputs[name], { iterations: 1 });
        assert.deepEqual(written(name), expected, `${name}: the real result`);
      }
      if (mode !== '--stdout') {
        assert.deepEqual(
          Object.fromEntries(Object.entries(fileRecords(run.stdout)).map(([name, r]) => [name, r.cached])),
          { 'a.png': false, 'b.png': false, 'c.png': true },
        );
      }
      for (const [name, { bytes, record }] of Object.entries(plants)) {
        assert.notEqual(record().output, sha256(bytes), `${name}: entry replaced`);
        assert.equal(record().output, sha256(optimizeZopfliPngSync(inputs[name], { iterations: 1 })));
      }
    });
  }

  test('a dry run and --check write nothing, so they take the entry without decoding it', async () => {
    const dir = ws.tree(inputs);
    const cacheDir = freshCache();
    const file = path.join(dir, 'a.png');
    assert.equal((await pngshrink(['--cache-dir', cacheDir, ...FAST, file])).code, 0);
    const { bytes } = plant(cacheDir, inputs['a.png']);
    for (const mode of [[], ['--check']]) {
      const run = await pngshrink(['--json', ...mode, '--cache-dir', cacheDir, ...FAST, file]);
      const [record] = jsonLines(run.stdout);
      assert.deepEqual([record.cached, record.after], [true, bytes.length]);
      assert.doesNotMatch(run.stderr, /another image/);
    }
    assert.deepEqual(fs.readFileSync(file), inputs['a.png'], 'nothing written');
  });
});

describe('checks in threads', () => {
  const input = noisyBands({ width: 256, height: 192, colorType: 6, seed: 3 });
  const output = optimizeZopfliPngSync(input, { iterations: 1 });
  const overlaps = (spans) => spans.some((a, i) => spans.some((b, j) => i !== j && a.start < b.end && b.start < a.end));

  test('run at once up to the threads, and in turns when their memory does not fit together', async () => {
    for (const [budget, together] of [[Infinity, true], [checkMemory(input) * 1.5, false]]) {
      const spans = [];
      const checker = new Checker(3, { budget, onSpan: (span) => spans.push(span) });
      try {
        const verdicts = await Promise.all(Array.from({ length: 9 }, () => checker.check(input, output, {})));
        assert.deepEqual([...new Set(verdicts)], ['same']);
      } finally {
        checker.close();
      }
      assert.equal(spans.length, 9);
      assert.equal(overlaps(spans), together, `budget ${budget}: ${together ? 'overlap' : 'one at a time'}`);
    }
  });

  test('a check that cannot be sent, or whose thread dies, fails alone; the next one gets a thread', async () => {
    const checker = new Checker(1);
    try {
      // Not a copyable options object: the thread cannot be sent it.
      await assert.rejects(checker.check(input, output, { keepChunks: [() => {}] }), /could not be cloned/);
      assert.equal(await checker.check(input, output, {}), 'same');
      const pending = checker.check(input, output, {});
      await checker.threads[0].terminate();
      await assert.rejects(pending, /a checker thread ended/);
      assert.equal(await checker.check(input, output, {}), 'same');
    } finally {
      checker.close();
    }
  });
});

describe('checkResult on animations', () => {
  const { encodeApng, ffmpegFrames, shown, stillOf } = require('./fixtures/apng-ffmpeg');
  const { readAnimation, composedFrames } = require('../lib/cli/apng');
  const { keptChunks } = require('../lib/display-chunks');

  // A background, then a cropped frame over it that is taken back, then a
  // frame that replaces a square and clears it; transparent pixels of a
  // colour of their own.
  const W = 12;
  const H = 10;
  const background = (x, y) => [x * 20, y * 25, 90, (x + y) % 5 === 0 ? 0 : 255];
  const square = (x, y) => [200, 30, 30 + x, x === 1 && y === 1 ? 0 : 255];
  const frames = (changes = {}) => [
    { pixel: background, delay: [1, 10], ...changes[0] },
    { x: 3, y: 2, width: 6, height: 5, pixel: (x, y) => [10, 200, 10, x * 40], blend: 1, dispose: 2, delay: [15, 100], ...changes[1] },
    { x: 5, y: 4, width: 4, height: 4, pixel: square, dispose: 1, delay: [1, 5], ...changes[2] },
  ];
  const apng = (options = {}) => encodeApng({ width: W, height: H, plays: 2, frames: frames(), ...options });
  const input = apng();
  // The square frame as the whole canvas: the background with the square on
  // it, written by SOURCE; shown alike, but held longer, so the next frame
  // starts from the background again.
  const squareOnBackground = (x, y) => (x >= 5 && x < 9 && y >= 4 && y < 8 ? square(x - 5, y - 4) : background(x, y));
  const cleared = (x, y) => (x >= 5 && x < 9 && y >= 4 && y < 8 ? [0, 0, 0, 0] : background(x, y));

  // ffmpeg rounds a partly transparent pixel over another its own way (by a
  // unit), and keeps the colour of a transparent pixel drawn over the empty
  // canvas.
  const nearly = (got, expected, name) => {
    for (let i = 0; i < got.length; i += 4) {
      if (expected[i + 3] === 0 && got[i + 3] === 0) continue;
      for (let c = i; c < i + 4; c++) assert.ok(Math.abs(got[c] - expected[c]) <= 1, `${name}: pixel ${i / 4}`);
    }
  };

  test('the composer shows what ffmpeg shows, for each dispose and blend op', () => {
    let seed = 5;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) % 256;
    const noise = Array.from({ length: 4 }, () => Array.from({ length: W * H }, () => [random(), random(), random(), random()]));
    const files = [
      input,
      apng({ split: 3, defaultImage: (x, y) => [x, y, 0, 255] }),
      // Partial alpha over partial alpha, where viewers' rounding differs.
      encodeApng({ width: W, height: H, frames: noise.map((n, i) => ({ pixel: (x, y) => n[y * W + x], blend: i % 2, dispose: i === 1 ? 2 : i === 2 ? 1 : 0 })) }),
    ];
    for (const file of files) {
      const expected = ffmpegFrames(file);
      // Each frame copied as it comes: the composer reuses its canvas.
      const got = Array.from(composedFrames(readAnimation(file)), ({ rgba }) => Buffer.from(rgba));
      assert.equal(got.length, expected.length);
      got.forEach((frame, i) => nearly(frame, expected[i], `frame ${i}`));
    }
  });

  const squareWhole = { pixel: squareOnBackground, x: 0, y: 0, width: W, height: H, blend: 0, dispose: 0 };
  const cases = [
    ['the same frames in other chunks', input, apng({ split: 4, colorType: 6 }), {}, 'same'],
    ['a kept profile copied from the input', apng({ chunks: [{ type: 'iCCP', data: Buffer.from('p\0\0x') }] }), apng({ split: 2, chunks: [{ type: 'iCCP', data: Buffer.from('p\0\0x') }] }), { keepChunks: keptChunks() }, 'same'],
    ['a frame written whole in place of its rectangle', input, encodeApng({ width: W, height: H, plays: 2, frames: [...frames().slice(0, 2), { ...squareWhole, delay: [1, 5] }] }), {}, 'same'],
    [
      'a frame repeated, the run shown as long',
      encodeApng({ width: W, height: H, frames: [frames()[0], { pixel: squareOnBackground, delay: [1, 10] }, { pixel: squareOnBackground, delay: [3, 100] }, { pixel: cleared }] }),
      encodeApng({ width: W, height: H, frames: [frames()[0], { pixel: squareOnBackground, delay: [13, 100] }, { pixel: cleared }] }),
      {},
      'same',
    ],
    [
      'a repeated frame merged, its time lost',
      encodeApng({ width: W, height: H, frames: [frames()[0], { pixel: squareOnBackground }, { pixel: squareOnBackground }, { pixel: cleared }] }),
      encodeApng({ width: W, height: H, frames: [frames()[0], { pixel: squareOnBackground }, { pixel: cleared }] }),
      {},
      'different',
    ],
    ['one pixel of the last frame changed', input, encodeApng({ width: W, height: H, plays: 2, frames: frames({ 2: { pixel: (x, y) => (x === 3 && y === 3 ? [1, 2, 3, 255] : square(x, y)) } }) }), {}, 'different'],
    ['a frame shown for another time', input, encodeApng({ width: W, height: H, plays: 2, frames: frames({ 1: { delay: [16, 100] } }) }), {}, 'different'],
    ['the same times in other units', input, encodeApng({ width: W, height: H, plays: 2, frames: frames({ 0: { delay: [100, 1000] }, 2: { delay: [20, 0] } }) }), {}, 'same'],
    ['another play count', input, apng({ plays: 0 }), {}, 'different'],
    ['a dispose op changed', input, encodeApng({ width: W, height: H, plays: 2, frames: frames({ 1: { dispose: 0 } }) }), {}, 'different'],
    ['the animation dropped', input, optimizeZopfliPngSync(stillOf(input), { iterations: 1 }), { keepChunks: keptChunks() }, 'different'],
    ['a still image given frames', kinds.rgba8, encodeApng({ width: 17, height: 13, frames: [{ pixel: (x, y) => [...png.decode(kinds.rgba8).rgba.subarray((y * 17 + x) * 4, (y * 17 + x + 1) * 4)] }] }), { keepChunks: keptChunks() }, 'different'],
    ['the default image kept', apng({ defaultImage: () => [7, 7, 7, 255] }), apng({ defaultImage: () => [7, 7, 7, 255], split: 2 }), {}, 'same'],
    ['the default image changed', apng({ defaultImage: () => [7, 7, 7, 255] }), apng({ defaultImage: () => [7, 7, 8, 255] }), {}, 'different'],
    ['the default image made the first frame', apng({ defaultImage: background }), input, {}, 'different'],
    ['transparent pixels recoloured', input, encodeApng({ width: W, height: H, plays: 2, frames: frames({ 2: { pixel: (x, y) => (x === 1 && y === 1 ? [9, 9, 9, 0] : square(x, y)) } }) }), {}, 'different'],
    ['transparent pixels recoloured, with lossyTransparent', input, encodeApng({ width: W, height: H, plays: 2, frames: frames({ 2: { pixel: (x, y) => (x === 1 && y === 1 ? [9, 9, 9, 0] : square(x, y)) } }) }), { lossyTransparent: true }, 'same'],
  ];
  // Sequence numbers out of order, a frame off the canvas, a frame too many.
  const swapSequence = (file) => {
    const out = Buffer.from(file);
    const at = out.indexOf('fdAT', 0, 'latin1') + 4;
    out.writeUInt32BE(out.readUInt32BE(at) + 1, at);
    return rewriteCrc(out, at - 8);
  };
  const rewriteCrc = (file, start) => {
    const length = file.readUInt32BE(start);
    file.writeUInt32BE(png.crc32([file.subarray(start + 4, start + 8 + length)]), start + 8 + length);
    return file;
  };
  const malformed = {
    'sequence numbers out of order': swapSequence(input),
    'a frame off the canvas': encodeApng({ width: W, height: H, frames: frames({ 2: { x: 9 } }) }),
    'more frames than acTL counts': (() => {
      const file = Buffer.from(input);
      const at = file.indexOf('acTL', 0, 'latin1');
      file.writeUInt32BE(2, at + 4);
      return rewriteCrc(file, at - 4);
    })(),
  };
  for (const [name, file] of Object.entries(malformed)) {
    cases.push([`an input with ${name}`, file, input, {}, 'unknown'], [`a result with ${name}`, input, file, {}, 'different']);
  }
  for (const [name, from, to, options, verdict] of cases) {
    test(`${name}: ${verdict}`, () => {
      assert.equal(checkResult(from, to, options), verdict);
    });
  }

  test('a planted still image for an animation is never written out', async () => {
    const dir = ws.tree({ 'anim.png': input });
    const cacheDir = path.join(ws.tree(), 'cache');
    const file = path.join(dir, 'anim.png');
    assert.equal((await pngshrink(['--cache-dir', cacheDir, ...FAST, file])).code, 0);
    const cache = new Cache(cacheDir, FAST_OPTIONS);
    const bytes = optimizeZopfliPngSync(stillOf(input), { iterations: 1 });
    fs.mkdirSync(path.dirname(cache.contentPath(sha256(bytes))), { recursive: true });
    fs.writeFileSync(cache.contentPath(sha256(bytes)), bytes);
    fs.writeFileSync(cache.recordPath(sha256(input)), JSON.stringify({ input: sha256(input), output: sha256(bytes), before: input.length, after: bytes.length }));
    const out = ws.tree();
    const run = await pngshrink(['--json', '--cache-dir', cacheDir, '-o', out, ...FAST, file]);
    assert.equal(run.code, 0);
    assert.match(run.stderr, /held a result for .* that shows another image/);
    assert.deepEqual(shown(fs.readFileSync(path.join(out, 'anim.png'))), shown(input));
  });
});
