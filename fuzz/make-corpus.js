'use strict';
// Writes the fuzz targets' seed corpora: small PNGs of every colour type and
// bit depth, interlaced or not, with ancillary chunks and split IDAT data.
//
//   node fuzz/make-corpus.js DIR   makes DIR/fuzz_png and DIR/fuzz_png_framed
//
// fuzz_png takes the files as they are. fuzz_png_framed reads a first byte of
// flags (see optimize_fuzzer.cc): each file appears once with its CRCs to be
// rewritten and once with its IDAT holding the raw scanlines.

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { encode, readChunks, chunk, SIGNATURE } = require('../test/fixtures/png');
const { kinds, image, palette, text } = require('../test/fixtures/images');
const { apng } = require('../test/fixtures/apng');

const FIX_CRCS = 0x40;
const RAW_PIXELS = 0x80;

const u32 = (...values) => {
  const out = Buffer.alloc(values.length * 4);
  values.forEach((v, i) => out.writeUInt32BE(v, i * 4));
  return out;
};

// Ancillary chunks the library and the decoder treat in their own ways.
const ancillary = [
  text('Title', 'seed'),
  { type: 'zTXt', data: Buffer.concat([Buffer.from('Comment\0\0'), zlib.deflateSync('compressed text')]) },
  { type: 'iTXt', data: Buffer.from('Author\0\0\0en\0Autor\0pngshrink') },
  { type: 'iTXt', data: Buffer.concat([Buffer.from('Title\0\x01\0de\0Titel\0'), zlib.deflateSync('compressed')]) },
  { type: 'gAMA', data: u32(45455) },
  { type: 'pHYs', data: Buffer.concat([u32(2835, 2835), Buffer.from([1])]) },
  { type: 'tIME', data: Buffer.from([0x07, 0xe8, 1, 2, 3, 4, 5]) },
  { type: 'iCCP', data: Buffer.concat([Buffer.from('icc\0\0'), zlib.deflateSync(Buffer.alloc(64, 7))]) },
  { type: 'prVt', data: Buffer.from('private') },
];

// IDAT data split over several chunks, as some encoders write it.
function splitIdat(png, parts) {
  const chunks = readChunks(png);
  const data = Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data));
  const step = Math.ceil(data.length / parts);
  const out = [SIGNATURE];
  for (const c of chunks) {
    if (c.type !== 'IDAT') out.push(chunk(c.type, c.data));
    else if (out.length === 1 + chunks.indexOf(c)) {
      for (let at = 0; at < data.length; at += step) out.push(chunk('IDAT', data.subarray(at, at + step)));
    }
  }
  return Buffer.concat(out);
}

// The same file with one IDAT chunk holding the inflated scanlines.
function rawPixels(png) {
  const chunks = readChunks(png);
  const data = zlib.inflateSync(Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data)));
  const out = [SIGNATURE];
  for (const c of chunks) {
    if (c.type !== 'IDAT') out.push(chunk(c.type, c.data));
    else if (!out.some((b) => b.toString('latin1', 4, 8) === 'IDAT')) out.push(chunk('IDAT', data));
  }
  return Buffer.concat(out);
}

function seeds() {
  const files = { ...kinds };
  const depths = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 4: [8, 16], 6: [8, 16] };
  for (const [colorType, list] of Object.entries(depths)) {
    for (const bitDepth of list) {
      for (const size of [[1, 1], [5, 3], [9, 9]]) {
        files[`c${colorType}-d${bitDepth}-${size.join('x')}`] = image(+colorType, bitDepth, {}, size);
      }
      files[`c${colorType}-d${bitDepth}-adam7`] = image(+colorType, bitDepth, { interlace: true }, [11, 6]);
    }
  }
  for (const bitDepth of [1, 2, 4, 8]) {
    files[`palette${bitDepth}`] = palette(bitDepth);
    files[`palette${bitDepth}-opaque`] = palette(bitDepth, { trns: undefined });
  }
  files.bkgd = image(2, 8, { chunks: [{ type: 'bKGD', data: Buffer.from([0, 1, 0, 2, 0, 3]) }] });
  files.sbit = image(6, 8, { chunks: [{ type: 'sBIT', data: Buffer.from([5, 6, 5, 8]) }] });
  files.ancillary = image(6, 8, { chunks: ancillary });
  files.splitIdat = splitIdat(image(2, 8, {}, [20, 20]), 4);
  files.flat = encode({ width: 32, height: 8, colorType: 6, pixel: () => [9, 9, 9, 255] });
  // Animations: every dispose and blend op, partial alpha, a palette, a
  // default image outside the animation, a frame in several fdATs.
  const dot = (x, y) => [x * 40, y * 40, 90, (x + y) % 3 ? 255 : 100];
  files.apng = apng({
    width: 6, height: 5, mode: { colorType: 6 },
    frames: [
      { pixel: dot, dispose: 'previous' },
      { pixel: () => [200, 0, 0, 128], x: 1, y: 1, width: 3, height: 2, blend: 'over', dispose: 'background' },
      { pixel: dot, x: 2, y: 0, width: 4, height: 5, blend: 'over', split: 3, delay: [1, 0] },
    ],
  });
  files.apngPalette = apng({
    width: 5, height: 4, mode: { colorType: 3, bitDepth: 2, palette: [[0, 0, 0], [255, 0, 0], [0, 0, 255]], trns: [0] },
    plays: 2,
    still: (x) => [x % 3],
    frames: [{ pixel: (x, y) => [(x + y) % 3] }, { pixel: () => [1], x: 1, y: 1, width: 2, height: 2, dispose: 'previous' }],
  });
  return files;
}

function main() {
  const dir = process.argv[2];
  if (!dir) {
    console.error('usage: node fuzz/make-corpus.js DIR');
    process.exit(2);
  }
  const plain = path.join(dir, 'fuzz_png');
  const framed = path.join(dir, 'fuzz_png_framed');
  fs.mkdirSync(plain, { recursive: true });
  fs.mkdirSync(framed, { recursive: true });
  let count = 0;
  for (const [name, png] of Object.entries(seeds())) {
    // Option bits vary from seed to seed, so every option is in the corpus.
    const options = count++ % 64;
    fs.writeFileSync(path.join(plain, `${name}.png`), png);
    fs.writeFileSync(path.join(framed, `${name}.crc`), Buffer.concat([Buffer.from([FIX_CRCS | options]), png]));
    fs.writeFileSync(
      path.join(framed, `${name}.raw`),
      Buffer.concat([Buffer.from([RAW_PIXELS | (options ^ 0x3f)]), rawPixels(png)]),
    );
  }
  console.log(`${count} seeds in ${plain} and ${framed}`);
}

main();
