'use strict';
// A PNG's samples as the module sees them, decoded with pngjs, the
// ecosystem's most used PNG decoder (pure JavaScript, no dependencies): the
// module exports only its two functions and decodes natively, so the
// command's own checks decode here.

const { PNG } = require('pngjs');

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

/** The image of `png` as 8-bit RGBA: { width, height, rgba }, as LodePNG converts it. */
function decode8(png) {
  const { width, height, data, scale } = decode(png);
  if (scale === 257) return { width, height, rgba: Uint8Array.from(data) };
  return { width, height, rgba: Uint8Array.from(data, (v) => (v * scale) >> 8) };
}

module.exports = { decode, decode8 };
