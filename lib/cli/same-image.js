'use strict';
// Whether a result read back from the cache may be written out for an
// input. A cache may be shared with other jobs and machines, so its bytes
// are trusted no further than any file: they must be a PNG the optimizer
// could have made of this input, and show the input's image by the module's
// own rule: the pixels (decoded with pngjs, pixels.js) compared the way the
// module compares them, and for an animated PNG every frame as a viewer
// composes it (apng.js), each for the same time, and the play count.

const { animationOf, readAnimation, composedFrames, ANIMATION_CHUNKS } = require('./apng');
const { chunkList, crc32, startsWithIhdr } = require('./png-chunks');
const { decode } = require('./pixels');

// The chunks the optimizer writes of its own; any other must be one the
// options keep, copied whole from the input.
const OWN_CHUNKS = new Set(['IHDR', 'PLTE', 'tRNS', 'IDAT', 'IEND']);
// The bit depths PNG allows for each colour type.
const DEPTHS = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };

const bytesOf = (png, { start, end }) => png.subarray(start, end);

/**
 * Whether `output` is whole and made of what the optimizer writes: a
 * signature, chunks with good CRCs ending with IEND at the end of the file,
 * a valid header of the input's size, and beside the image data (and, for
 * an animated input, the frames) only the chunks `keepChunks` names, each a
 * copy of one of the input's.
 */
function wellFormed(output, input, keepChunks = [], animated = false) {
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
    if (OWN_CHUNKS.has(c.type) || (animated && ANIMATION_CHUNKS.has(c.type))) return true;
    return (keepChunks.includes(c.type) && inputChunks.has(chunk.toString('latin1')));
  });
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

// Whether two composed 8-bit frames show the same by the module's rule:
// the same alpha everywhere, and the same colour unless `lossyTransparent`
// and the pixel is transparent.
function sameFrame(a, b, lossyTransparent) {
  if (Buffer.from(a.buffer, a.byteOffset, a.length).equals(Buffer.from(b.buffer, b.byteOffset, b.length))) return true;
  if (!lossyTransparent) return false;
  for (let i = 0; i < a.length; i += 4) {
    if (a[i + 3] !== b[i + 3]) return false;
    if (a[i + 3] !== 0 && (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2])) return false;
  }
  return true;
}

// The frames a viewer shows, with runs of frames alike (by sameFrame)
// merged and their times added: [numerator, denominator] as BigInts.
function* shownFrames(animation, lossyTransparent) {
  let run = null;
  for (const { rgba, delay } of composedFrames(animation)) {
    const [n, d] = delay.map(BigInt);
    if (run && sameFrame(run.rgba, rgba, lossyTransparent)) {
      run.delay = [run.delay[0] * d + n * run.delay[1], run.delay[1] * d];
      continue;
    }
    if (run) yield run;
    run = { rgba: rgba.slice(), delay: [n, d] };
  }
  if (run) yield run;
}

/**
 * Compares two animated PNGs: the same canvas and play count, the same
 * default image where it is not the first frame (by compareImages), and
 * frame by frame the same composed pixels (by sameFrame) for the same time,
 * runs of frames alike counting as one. The frames are composed one at a
 * time, side by side, so that two canvases of each are held, not the film.
 */
function compareAnimations(input, output, options) {
  let want;
  try {
    want = readAnimation(input);
    if (want.defaultImage) decode(want.defaultImage);
  } catch {
    return 'unknown';
  }
  let got;
  try {
    got = readAnimation(output);
  } catch {
    return 'different';
  }
  if (got.width !== want.width || got.height !== want.height || got.plays !== want.plays) return 'different';
  if ((got.defaultImage === null) !== (want.defaultImage === null)) return 'different';
  if (want.defaultImage && compareImages(want.defaultImage, got.defaultImage, options) !== 'same') return 'different';
  const lossy = Boolean(options.lossyTransparent);
  const [ours, theirs] = [shownFrames(want, lossy), shownFrames(got, lossy)];
  for (;;) {
    let a;
    try {
      a = ours.next();
    } catch {
      return 'unknown';
    }
    let b;
    try {
      b = theirs.next();
    } catch {
      return 'different';
    }
    if (a.done || b.done) return a.done && b.done ? 'same' : 'different';
    const [[n1, d1], [n2, d2]] = [a.value.delay, b.value.delay];
    if (n1 * d2 !== n2 * d1 || !sameFrame(a.value.rgba, b.value.rgba, lossy)) return 'different';
  }
}

/**
 * Whether cached `output` may be written out as the result of `input` under
 * the optimizer `options`: 'same', 'different', or 'unknown' when the input
 * is beyond this decoder (or a malformed animation).
 */
function checkResult(input, output, options = {}) {
  const animated = animationOf(input) !== null;
  if (!wellFormed(output, input, options.keepChunks, animated)) return 'different';
  return animated ? compareAnimations(input, output, options) : compareImages(input, output, options);
}

module.exports = { checkResult };
