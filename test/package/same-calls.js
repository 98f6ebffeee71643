'use strict';
// One table of calls for the installed package on each architecture and
// runtime: tarball.test.js writes it out (writeCases), and run-calls.mjs
// runs it with the x64 Node, the arm64 Node under qemu, Bun and Deno.

const fs = require('node:fs');
const { chunk, header, SIGNATURE } = require('../fixtures/png');
const { kinds } = require('../fixtures/images');
const { palettePhoto, quantizedPhoto } = require('../fixtures/scenes');

// Tiny images and few iterations: under emulation each call takes about
// five times as long.
const FAST = { iterations: 2 };
const notPng = Buffer.alloc(33, 'x');
const hugeHeader = Buffer.concat([SIGNATURE, header(30000, 30000, 6, 8), chunk('IEND')]);

const typeError = (message) => ({ type: 'TypeError', message });
const decodingError = (message) => ({ type: 'Error', message: `Decoding error${message}` });

// Every colour type, each option, thorough mode, and the errors: { name,
// args, error, thorough }, where `error` is what the call must fail with,
// if it must, and `thorough` says the call goes through pngshrink/thorough.
const cases = [
  { name: 'grey 1-bit', args: [kinds.grey1, FAST] },
  { name: 'grey 16-bit', args: [kinds.grey16, FAST] },
  { name: 'grey with a colour key', args: [kinds.greyKey, FAST] },
  { name: 'RGB 8-bit, default options', args: [kinds.rgb8] },
  { name: 'RGB 16-bit with a colour key', args: [kinds.rgbKey, FAST] },
  { name: 'palette 2-bit with tRNS', args: [kinds.palette2, FAST] },
  { name: 'palette 8-bit', args: [kinds.palette8, FAST] },
  { name: 'grey and alpha 8-bit', args: [kinds.greyAlpha8, FAST] },
  { name: 'RGBA 8-bit', args: [kinds.rgba8, FAST] },
  { name: 'interlaced RGBA', args: [kinds.interlacedRgba, FAST] },
  { name: 'lossyTransparent', args: [kinds.transparent, { ...FAST, lossyTransparent: true }] },
  { name: 'lossy8bit', args: [kinds.rgba16, { ...FAST, lossy8bit: true }] },
  { name: 'more', args: [kinds.greyAlpha16, { more: true }] },
  { name: 'keepChunks', args: [kinds.withText, { ...FAST, keepChunks: ['tEXt'] }] },
  { name: 'thorough, a palette in order of popularity', args: [quantizedPhoto(48, 32, 3), FAST], thorough: true },
  { name: 'thorough, a palette photo with keepChunks', args: [palettePhoto(40, 30, 5, 64), { keepChunks: ['tEXt'] }], thorough: true },
  { name: 'not a PNG', args: [notPng, FAST], error: decodingError(" 28: incorrect PNG signature, it's no PNG or corrupted") },
  {
    name: 'a header over the pixel limit',
    args: [hugeHeader, FAST],
    error: decodingError(': image too large (30000 x 30000 pixels; the limit is 268435456)'),
  },
  { name: 'an option of the wrong type', args: [kinds.rgb8, { iterations: '2' }], error: typeError("Wrong type for option 'iterations'") },
];

// The table as plain data for run-calls.mjs, inputs in base64.
function writeCases(file) {
  const data = cases.map(({ name, args: [input, ...rest], thorough = false }) => ({
    name,
    input: input.toString('base64'),
    rest,
    thorough,
  }));
  fs.writeFileSync(file, JSON.stringify(data));
}

module.exports = { cases, writeCases };
