'use strict';
// Decompression bombs: tiny files that declare huge images. Images over the
// size limit are refused before any decoding; below it, a file whose data
// is missing fails at once, without the memory its header asks for.

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const zlib = require('node:zlib');
const { chunk, SIGNATURE } = require('./fixtures/png');
const { modes, settle, assertError } = require('./fixtures/calls');

const LIMIT = 2 ** 28;

// An RGBA PNG declaring width x height, with the deflated zeros of only its
// first rows as data.
function bomb(width, height, { crc = true } = {}) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const header = chunk('IHDR', ihdr);
  if (!crc) header[header.length - 1] ^= 1;
  const idat = chunk('IDAT', zlib.deflateSync(Buffer.alloc(64 * 1024)));
  return Buffer.concat([SIGNATURE, header, idat, chunk('IEND')]);
}

const tooLarge = (w, h) => `Decoding error: image too large (${w} x ${h} pixels; the limit is ${LIMIT})`;
const truncated = 'Decoding error 91: invalid decompressed idat size';

describe('images over the size limit are refused before decoding', () => {
  const cases = [
    ['30000 x 30000', bomb(30000, 30000), tooLarge(30000, 30000)],
    ['one pixel over the limit', bomb(16385, 16384), tooLarge(16385, 16384)],
    ['one row of more than the limit', bomb(LIMIT + 1, 1), tooLarge(LIMIT + 1, 1)],
    ['the largest header', bomb(2 ** 32 - 1, 2 ** 32 - 1), tooLarge(2 ** 32 - 1, 2 ** 32 - 1)],
    // At the limit the library decodes, and finds the data missing.
    ['exactly the limit', bomb(16384, 16384), truncated],
    ['one column of the limit', bomb(1, LIMIT), truncated],
    // A broken header is the library's to name.
    ['a huge header with a bad CRC', bomb(30000, 30000, { crc: false }), 'Decoding error 57: invalid CRC encountered (checking CRC can be disabled)'],
  ];
  for (const mode of modes) {
    for (const [name, input, message] of cases) {
      test(`${mode}: ${name}`, async () => {
        const { error } = await settle(mode, [input, { iterations: 1 }]);
        assertError(error, Error, message);
      });
    }
  }
});

test('a bomb under the limit with its data missing touches none of its 1 GiB', async () => {
  // 16384 x 16384 RGBA: the library reserves the whole decoded size up
  // front, but a reservation that is never written costs no memory.
  for (const mode of modes) {
    const { error } = await settle(mode, [bomb(16384, 16384), { iterations: 1 }]);
    assert.equal(error?.message, truncated);
  }
  const peakMiB = process.resourceUsage().maxRSS / 1024;
  assert.ok(peakMiB < 512, `peak RSS ${peakMiB.toFixed(0)} MiB`);
});
