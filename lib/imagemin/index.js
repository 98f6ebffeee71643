'use strict';
// The imagemin plugin: imageminPngshrink(options) gives the function that
// imagemin calls with each file's bytes. PNG files come back optimized (or
// as an exact copy when they cannot be made smaller); anything else comes
// back untouched, so the plugin can sit in a pipeline for every image type.

const native = require('../index.js');
const thorough = require('../thorough/index.js');
const { keptChunks } = require('../display-chunks');

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

const isPng = (data) => data instanceof Uint8Array && SIGNATURE.every((byte, i) => data[i] === byte);

// How one PNG is optimized, chosen once from the plugin's options. The
// module ignores the plugin's own `thorough` and `strip`, so the options
// pass on with the chunks to keep (a keepChunks that is not an array goes
// on as it is, for the module's TypeError).
function optimizerFor(options) {
  const { optimizeZopfliPng } = options.thorough === true ? thorough : native;
  const { keepChunks } = options;
  const chunks = keepChunks === undefined || Array.isArray(keepChunks) ? { keepChunks: keptChunks(options.strip, keepChunks) } : {};
  const settings = { ...options, ...chunks };
  return (data) => optimizeZopfliPng(data, settings);
}

/** `options`: those of optimizeZopfliPng, `strip` and `thorough`. */
function imageminPngshrink(options = {}) {
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  if (options.strip !== undefined && options.strip !== 'all' && options.strip !== 'safe') {
    throw new TypeError("strip must be 'all' or 'safe'");
  }
  const optimize = optimizerFor(options);
  return async (data) => (isPng(data) ? optimize(data) : data);
}

module.exports = imageminPngshrink;
