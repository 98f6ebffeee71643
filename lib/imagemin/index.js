'use strict';
// The imagemin plugin: imageminPngshrink(options) gives the function that
// imagemin calls with each file's bytes. PNG files come back optimized (or
// as an exact copy when they cannot be made smaller); anything else comes
// back untouched, so the plugin can sit in a pipeline for every image type.

const native = require('../index.js');
const thorough = require('../thorough/index.js');

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

const isPng = (data) => data instanceof Uint8Array && SIGNATURE.every((byte, i) => data[i] === byte);

// How one PNG is optimized, chosen once from the plugin's options. The
// module ignores the plugin's own `thorough`, so the options pass on whole.
function optimizerFor(options) {
  const { optimizeZopfliPng } = options.thorough === true ? thorough : native;
  return (data) => optimizeZopfliPng(data, options);
}

/** `options`: those of optimizeZopfliPng, and `thorough`. */
function imageminPngshrink(options = {}) {
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  const optimize = optimizerFor(options);
  return async (data) => (isPng(data) ? optimize(data) : data);
}

module.exports = imageminPngshrink;
