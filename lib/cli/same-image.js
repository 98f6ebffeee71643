'use strict';
// Whether a result read back from the cache may be written out for an
// input. A cache may be shared with other jobs and machines, so its bytes
// are trusted no further than any file: they must be a PNG the optimizer
// could have made of this input, and show the input's image by the module's
// own rule. The module exports only its two functions and checks natively,
// so the pixels are decoded here with pngjs, the ecosystem's most used PNG
// decoder (pure JavaScript, no dependencies), and compared the way the
// module compares them.

const { PNG } = require('pngjs');
const { chunkList, crc32, startsWithIhdr } = require('./png-chunks');

// The chunks the optimizer writes of its own; any other must be one the
// options keep, copied whole from the input.
const OWN_CHUNKS = new Set(['IHDR', 'PLTE', 'tRNS', 'IDAT', 'IEND']);
// The bit depths PNG allows for each colour type.
const DEPTHS = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };

const bytesOf = (png, { start, end }) => png.subarray(start, end);

/**
 * Whether `output` is whole and made of what the optimizer writes: a
 * signature, chunks with good CRCs ending with IEND at the end of the file,
 * a valid header of the input's size, and beside the image data only the
 * chunks `keepChunks` names, each a copy of one of the input's.
 */
function wellFormed(output, input, keepChunks = []) {
  const chunks = chunkList(output);
  if (chunks === null || !startsWithIhdr(chunks) || chunks.at(-1).type !== 'IEND' || chunks.at(-1).end !== output.length) return false;
  const ihdr = bytesOf(output, chunks[0]);
  const [depth, colourType, compression, filter, interlace] = ihdr.subarray(16, 21);
  if (!DEPTHS[colourType]?.includes(depth) || compression !== 0 || filter !== 0 || interlace > 1) return false;
  // The same width and height as the input, before anything is decoded.
  if (!input.subarray(16, 24).equals(ihdr.subarray(8, 16))) return false;
  const inputChunks = new Set((chunkList(input) ?? []).map((c) => bytesOf(input, c).toString('latin1')));
  return chunks.every((c) => {
    const chunk = bytesOf(output, c);
    if (crc32(chunk.subarray(4, -4)) !== chunk.readUInt32BE(chunk.length - 4)) return false;
    return OWN_CHUNKS.has(c.type) || (keepChunks.includes(c.type) && inputChunks.has(chunk.toString('latin1')));
  });
}

/**
 * The image of `png` as RGBA samples: { width, height, data, scale }, where
 * data[i] * scale is the sample at 16 bits, scaled the way LodePNG scales
 * (so that the 8-bit view is its high byte). Throws when pngjs cannot
 * decode it.
 */
function decode(png) {
  const { width, height, data, depth, colorType, transColor } = PNG.sync.read(png, { skipRescale: true });
  // pngjs clears the colour of pixels that match the tRNS key as well as
  // their alpha; LodePNG keeps the colour, which the rule compares.
  if (transColor && colorType !== 3) {
    const key = transColor.length === 1 ? [transColor[0], transColor[0], transColor[0]] : transColor;
    for (let i = 0; i < data.length; i += 4) if (data[i + 3] === 0) data.set(key, i);
  }
  // Palette entries are 8-bit; other samples come at the file's depth.
  return { width, height, data, scale: 65535 / (2 ** (colorType === 3 ? 8 : depth) - 1) };
}

const bytes = (data) => Buffer.from(data.buffer, data.byteOffset, data.byteLength);

/**
 * Compares the images of two PNG files by the module's rule: the same size,
 * and in every pixel the same alpha and, unless `lossyTransparent` and the
 * pixel is fully transparent (8-bit alpha 0), the same colour. Samples are
 * compared at 8 bits with `lossy8bit`, as the module does, and else at 16,
 * so that a 16-bit image cut to 8 bits is not taken for a lossless result.
 * Returns 'same', 'different', or 'unknown' when the input cannot be decoded.
 */
function compareImages(input, output, { lossyTransparent = false, lossy8bit = false } = {}) {
  let want;
  try {
    want = decode(input);
  } catch {
    return 'unknown';
  }
  let got;
  try {
    got = decode(output);
  } catch {
    return 'different';
  }
  const [a, b] = [got.data, want.data];
  if (got.width !== want.width || got.height !== want.height || a.length !== b.length) return 'different';
  // Samples alike at the same scale pass under any options: the usual case.
  if (got.scale === want.scale && bytes(a).equals(bytes(b))) return 'same';
  const [as, bs, shift] = [got.scale, want.scale, lossy8bit ? 8 : 0];
  for (let i = 0; i < a.length; i += 4) {
    const alpha = a[i + 3] * as;
    if (alpha >> shift !== (b[i + 3] * bs) >> shift) return 'different';
    if (lossyTransparent && alpha >> 8 === 0) continue;
    for (let c = i; c < i + 3; c++) if ((a[c] * as) >> shift !== (b[c] * bs) >> shift) return 'different';
  }
  return 'same';
}

/**
 * Whether cached `output` may be written out as the result of `input` under
 * the optimizer `options`: 'same', 'different', or 'unknown' when the input
 * is beyond this decoder.
 */
function checkResult(input, output, options = {}) {
  if (!wellFormed(output, input, options.keepChunks)) return 'different';
  return compareImages(input, output, options);
}

module.exports = { checkResult };
