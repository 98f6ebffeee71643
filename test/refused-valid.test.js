'use strict';
// Valid files that the library's own decoder refuses: zlib inflates their
// image data completely, with a correct Adler-32 and the length the header
// implies, and they optimize through a copy with that data compressed anew,
// in thorough mode too. Files whose data zlib rejects too keep the
// library's error, word for word, as the `zopflipng` command prints it.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { after, describe, test } = require('node:test');
const png = require('./fixtures/png');
const command = require('./fixtures/zopflipng-command');
const { longCodePng, longCodeZlib, bandedScanlines, assemble } = require('./fixtures/long-codes');
const { faces, modes, settle, optimize, optimizeWith, assertSamePixels } = require('./fixtures/calls');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pngshrink-refused-'));
after(() => fs.rmSync(dir, { recursive: true, force: true }));
const options = { iterations: 1 };

// The command's verdict on `input`: its "Decoding error" line, or null.
function commandRefusal(input, name) {
  const file = path.join(dir, `${name}.png`);
  fs.writeFileSync(file, input);
  return command.refusal(file, path.join(dir, `${name}.out.png`), options);
}

// The example from the report: flat colours, one IDAT of zlib level 1, as
// Python's zlib (the system's) writes it.
const recipe = execFileSync('python3', ['-c', `
import struct, sys, zlib
cols = [(255,0,0),(0,128,255),(240,240,240),(20,20,20),(0,200,0)]
rows = [b''.join(bytes(cols[((x//25) + (y//40) + ((x*y)//900)) % 5]) for x in range(300)) for y in range(400)]
raw = b''.join(b'\\x00' + r for r in rows)
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 300, 400, 8, 2, 0, 0, 0))
    + chunk(b'IDAT', zlib.compress(raw, 1)) + chunk(b'IEND', b''))
`]);

const palette = png.chunk('PLTE', Buffer.from(Array.from({ length: 256 * 3 }, (_, i) => (i * 37) & 0xff)));
const fixtures = {
  'the report\'s example (RGB, zlib level 1)': recipe,
  'RGB, a tEXt chunk before the image data': longCodePng({ width: 300, height: 200, colorType: 2, period: 19, chunks: [png.chunk('tEXt', Buffer.from('Comment\0kept'))] }),
  'RGBA': longCodePng({ width: 200, height: 150, colorType: 6, period: 21, seed: 2 }),
  'palette': longCodePng({ width: 900, height: 100, colorType: 3, period: 20, seed: 3, chunks: [palette] }),
};

// `file` with the data of its one IDAT chunk replaced by `data(old)`, CRC
// right.
function withImageData(file, data) {
  const chunks = png.readChunks(file).map(({ type, data: old }) => png.chunk(type, type === 'IDAT' ? data(old) : old));
  return Buffer.concat([png.SIGNATURE, ...chunks]);
}

// The same pixels with the image data stored, which the library reads.
const stored = (file) => withImageData(file, (old) => zlib.deflateSync(zlib.inflateSync(old), { level: 0 }));

describe('valid files that the library refuses optimize', () => {
  for (const [name, input] of Object.entries(fixtures)) {
    test(name, async () => {
      assert.match(commandRefusal(input, 'fixture') ?? 'accepted', /^Decoding error (52|58): /, 'the library alone refuses it');
      // The pixels the tests' decoder (with Node's zlib) reads.
      png.decode(input);
      // The library's result for the same pixels, stored: the same bytes.
      const expected = await optimize('sync', stored(input), options);
      for (const mode of modes) {
        const output = await optimize(mode, input, options);
        assert.ok(output.length < input.length, `${mode}: smaller`);
        assertSamePixels(output, input, mode);
        assert.ok(output.equals(expected), `${mode}: the library's bytes for these pixels`);
        if (name.includes('tEXt')) assert.equal(png.readChunks(output).some((c) => c.type === 'tEXt'), false, 'ancillary chunks dropped as always');
      }
      const kept = await optimize('sync', input, { ...options, keepChunks: ['tEXt'] });
      assertSamePixels(kept, input, 'keepChunks');
      assert.deepEqual(
        png.readChunks(kept).filter((c) => c.type === 'tEXt').map((c) => c.data.toString('latin1')),
        png.readChunks(input).filter((c) => c.type === 'tEXt').map((c) => c.data.toString('latin1')),
      );
    });
  }
});

describe('a tRNS chunk on a colour type with alpha, as apngasm 2.91 writes it', () => {
  // Decoders ignore such a chunk; the library refuses the file (error 42).
  const ramp = (x, y) => [x * 4, y * 4, 128, x < 20 ? 255 : 100];
  const without = png.encode({ width: 64, height: 48, colorType: 6, pixel: ramp });
  const chunks = png.readChunks(without);
  const input = Buffer.concat([png.SIGNATURE, ...chunks.flatMap((c) => [
    ...(c.type === 'IDAT' ? [png.chunk('tRNS', Buffer.from([0, 0, 0, 0, 0, 0]))] : []),
    png.chunk(c.type, c.data),
  ])]);

  test('is ignored: the file optimizes, checked against the file without it', async () => {
    assert.match(commandRefusal(input, 'trns') ?? 'accepted', /^Decoding error 42: /, 'the library alone refuses it');
    const expected = await optimize('sync', without, options);
    for (const [face, functions] of Object.entries(faces)) {
      for (const mode of modes) {
        const output = await optimizeWith(functions, mode, input, options);
        assertSamePixels(output, without, `${face} ${mode}`);
        assert.ok(output.length < input.length, `${face} ${mode}: smaller`);
        if (face === 'native') assert.ok(output.equals(expected), `${mode}: the bytes of the file without it`);
      }
    }
  });
});

describe('thorough mode on valid files that the library refuses', () => {
  for (const [name, input] of Object.entries(fixtures)) {
    test(name, async () => {
      // Thorough mode's bytes for the same pixels, stored.
      const expected = await optimizeWith(faces.thorough, 'sync', stored(input), options);
      const plain = await optimize('sync', input, options);
      for (const mode of modes) {
        const output = await optimizeWith(faces.thorough, mode, input, options);
        assertSamePixels(output, input, mode);
        assert.ok(output.equals(expected), `${mode}: thorough mode's bytes for these pixels`);
        assert.ok(output.length <= plain.length, `${mode}: no larger than the default's ${plain.length}: ${output.length}`);
      }
    });
  }
});

describe('files whose image data zlib rejects too keep the library\'s error', () => {
  const rgb = { width: 300, height: 200, colorType: 2, period: 19 };
  const { raw, distance } = bandedScanlines({ ...rgb, channels: 3, seed: 1 });
  const rowBytes = 1 + 3 * rgb.width;
  const flip = (data, at) => Buffer.concat([data.subarray(0, at), Buffer.from([data[at] ^ 0x10]), data.subarray(at + 1)]);
  const damaged = {
    'the Adler-32 of the report\'s example': withImageData(recipe, (old) => flip(old, old.length - 2)),
    'an Adler-32': assemble(300, 200, 2, [], flip(longCodeZlib(raw, distance), longCodeZlib(raw, distance).length - 1)),
    'a stream cut short': withImageData(fixtures.RGBA, (old) => old.subarray(0, old.length - 40)),
    'bytes after the end of the stream': withImageData(fixtures.RGBA, (old) => Buffer.concat([old, Buffer.from([0, 0])])),
    'one row more than the header holds': assemble(300, 200, 2, [], longCodeZlib(Buffer.concat([raw, raw.subarray(0, rowBytes)]), distance)),
    'one row fewer': assemble(300, 200, 2, [], longCodeZlib(raw.subarray(0, raw.length - rowBytes), distance)),
    'a broken Huffman code': withImageData(recipe, (old) => flip(old, 2)),
  };

  for (const [name, input] of Object.entries(damaged)) {
    test(name, async () => {
      const expected = commandRefusal(input, 'damaged');
      assert.ok(expected, 'the library refuses it');
      for (const mode of modes) {
        for (const [face, functions] of Object.entries(faces)) {
          const { error } = await settle(mode, [input, options], functions);
          assert.equal(error?.message, expected, `${face} ${mode}`);
        }
      }
    });
  }

  test('the damaged Adler-32 of the report\'s example is error 58', async () => {
    const { error } = await settle('sync', [damaged['the Adler-32 of the report\'s example'], options]);
    assert.match(error.message, /^Decoding error 58: invalid ADLER32 encountered/);
  });
});
