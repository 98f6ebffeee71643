'use strict';
// Decompression bombs: small files that declare huge images or hold
// compressed metadata that inflates a thousandfold. Over the limits they
// are refused before any decoding; below them, a file whose pixel data is
// missing fails at once, without the memory its header asks for.

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const zlib = require('node:zlib');
const { chunk, decode, SIGNATURE } = require('./fixtures/png');
const { image } = require('./fixtures/images');
const { modes, settle, optimize, assertError } = require('./fixtures/calls');
const { wasm } = require('./fixtures/backend');

const LIMIT = 2 ** 28;
const METADATA_LIMIT = 2 ** 25;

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
// At the limit a call needs more than the 4 GiB that a WebAssembly instance
// can have, and is refused before the library sees the file.
const truncated = wasm
  ? /^Decoding error: out of memory \(the image needs about \d+ MiB; WebAssembly memory allows \d+ MiB\)$/
  : 'Decoding error 91: invalid decompressed idat size';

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
    assertError(error, Error, truncated);
  }
  const peakMiB = process.resourceUsage().maxRSS / 1024;
  assert.ok(peakMiB < 512, `peak RSS ${peakMiB.toFixed(0)} MiB`);
});

describe('compressed text and ICC profiles that inflate past 32 MiB in all are refused', () => {
  const base = image(6, 8, {}, [4, 4]);
  // `chunks` go between IHDR and IDAT; each is [type, head, inflated size].
  const withMetadata = (chunks, { crc = true } = {}) => {
    const made = chunks.map(([type, head, size]) =>
      chunk(type, Buffer.concat([Buffer.from(head, 'latin1'), zlib.deflateSync(Buffer.alloc(size))])),
    );
    if (!crc) made[0][made[0].length - 1] ^= 1;
    return Buffer.concat([base.subarray(0, 33), ...made, base.subarray(33)]);
  };
  const zTXt = (size) => ['zTXt', 'Comment\0\0', size];
  const iTXt = (size) => ['iTXt', 'Comment\0\x01\0en\0Kommentar\0', size];
  const iCCP = (size) => ['iCCP', 'profile\0\0', size];
  const refused = `Decoding error: compressed text and ICC profiles inflate to more than ${METADATA_LIMIT} bytes`;

  const cases = [
    ['a zTXt chunk', [zTXt(METADATA_LIMIT + 1)], refused],
    ['an iTXt chunk', [iTXt(METADATA_LIMIT + 1)], refused],
    ['an iCCP chunk', [iCCP(METADATA_LIMIT + 1)], refused],
    ['three chunks that only together pass the limit', [zTXt(2 ** 24), iTXt(2 ** 23), iCCP(2 ** 23 + 1)], refused],
    ['a broken CRC, which the library names', [zTXt(METADATA_LIMIT + 1)], 'Decoding error 57: invalid CRC encountered (checking CRC can be disabled)', { crc: false }],
  ];
  for (const mode of modes) {
    for (const [name, chunks, message, options] of cases) {
      test(`${mode}: ${name}`, async () => {
        const { error } = await settle(mode, [withMetadata(chunks, options), { iterations: 1 }]);
        assertError(error, Error, message);
      });
    }
    const accepted = [
      ['exactly 32 MiB', [zTXt(2 ** 24), iCCP(2 ** 24)]],
      // Its text is the deflated bytes themselves, which nothing inflates.
      ['an iTXt chunk stored uncompressed', [['iTXt', 'Comment\0\0\0en\0Kommentar\0', METADATA_LIMIT + 1]]],
    ];
    for (const [name, chunks] of accepted) {
      test(`${mode}: ${name} is optimized as usual`, async () => {
        const input = withMetadata(chunks);
        const result = await optimize(mode, input, { iterations: 1 });
        assert.ok(result.length < input.length);
        assert.ok(decode(result).rgba.equals(decode(base).rgba));
      });
    }
  }
});
