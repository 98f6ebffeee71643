'use strict';
// Thorough mode: the native functions called on more than one variant of a
// call, keeping the smallest result. The native module verifies each result
// against the input it was given, and every variant's input shows the
// caller's pixels, so the smallest is as safe as any.
//
// The variants:
// - the call itself, except that large images get the iteration count of
//   small ones (15, or 60 with `more`) when the caller sets none. The library
//   cuts it to 5 from 200 kB of pixel data on, which costs noisy photos a
//   few per cent;
// - the same input with an sBIT chunk to keep. zopflipng rebuilds the colour
//   type and palette, and so loses a palette order whose neighbours are
//   similar colours, which the row filters could use; keeping an sBIT or
//   bKGD chunk makes it keep the input's own. The chunk is taken out of the
//   result again, and an sBIT the caller keeps is never touched.

const { chunkList, fullSbit, insertAfterIhdr, withoutChunks, startsWithIhdr } = require('./png-chunks.js');

// The native calls that one thorough call makes, all at once when async.
const TRIALS = 2;
// The library's count for small images, and the same with `more`.
const ITERATIONS = 15;
const MORE_ITERATIONS = 60;
// Chunks whose keeping makes zopflipng keep the input's colour type.
const COLOUR_TYPE_CHUNKS = ['sBIT', 'bKGD'];

const isObject = (value) => (typeof value === 'object' && value !== null) || typeof value === 'function';
const isBytes = (value) => ArrayBuffer.isView(value) && !(value instanceof DataView);

// The options of the call itself. The iteration count is a getter, so that
// the native module reads the caller's keys in its own order and refuses a
// wrong one as it would have; what it refuses outright is passed on as is.
function ownCallOptions(rest) {
  if (rest.length === 0) return { iterations: ITERATIONS };
  const [options] = rest;
  if (!isObject(options)) return options;
  return Object.create(options, {
    iterations: {
      enumerable: true,
      get: () => ('iterations' in options ? options.iterations : options.more === true ? MORE_ITERATIONS : ITERATIONS),
    },
  });
}

// The caller's keepChunks as a new array, or null when the native module
// refuses it.
function chunkNames(options) {
  if (!('keepChunks' in options)) return [];
  const list = options.keepChunks;
  if (!Array.isArray(list)) return null;
  const names = [];
  for (let i = 0; i < list.length; i++) {
    const name = list[i];
    if (typeof name !== 'string') return null;
    names.push(name);
  }
  return names;
}

// The trial that keeps the input's colour type: { input, options, finish },
// where finish turns its output into a candidate result or null. There is
// none when the call is refused anyway, when the input is no list of chunks
// (the call itself then fails or gives it back), and when a kept sBIT or
// bKGD already keeps the colour type in the call itself.
function colourTypeTrial(input, options) {
  if (!isBytes(input) || !isObject(options)) return null;
  const keep = chunkNames(options);
  if (keep === null) return null;
  const png = Buffer.from(input.buffer, input.byteOffset, input.byteLength);
  const chunks = chunkList(png);
  if (chunks === null || !startsWithIhdr(chunks)) return null;
  const present = new Set(chunks.map((c) => c.type));
  if (COLOUR_TYPE_CHUNKS.some((type) => present.has(type) && keep.includes(type))) return null;
  // An input that has an sBIT already is given no second one.
  let trialInput = png;
  if (!present.has('sBIT')) {
    const sbit = fullSbit(png);
    if (sbit === null) return null;
    trialInput = insertAfterIhdr(png, sbit);
  }
  const size = trialInput.length;
  return {
    input: trialInput,
    options: Object.create(options, {
      keepChunks: { enumerable: true, value: keep.includes('sBIT') ? keep : [...keep, 'sBIT'] },
    }),
    // An output of the input's size is the input itself: no gain.
    finish: (output) => (output.length < size ? withoutChunks(output, 'sBIT') : null),
  };
}

// The trial is an extra: whatever goes wrong in it, the call itself decides.
function attempt(run) {
  try {
    return run();
  } catch {
    return null;
  }
}

// The smallest of the call's own result and the trials' candidates; the
// call's own on a tie.
function smallest(own, candidates) {
  return candidates.reduce((best, c) => (c !== null && c.length < best.length ? c : best), own);
}

/**
 * Thorough versions of a pair of native functions (the package's, or in the
 * tests the build under test): the same arguments, options, errors and
 * results, but the smallest of several verified encodings.
 */
function thorough(native) {
  function optimizeZopfliPngSync(input, ...rest) {
    const options = ownCallOptions(rest);
    const own = native.optimizeZopfliPngSync(input, options);
    const trial = attempt(() => colourTypeTrial(input, options));
    if (trial === null) return own;
    return smallest(own, [attempt(() => trial.finish(native.optimizeZopfliPngSync(trial.input, trial.options)))]);
  }

  function optimizeZopfliPng(input, ...rest) {
    const options = ownCallOptions(rest);
    const own = native.optimizeZopfliPng(input, options);
    const trial = attempt(() => colourTypeTrial(input, options));
    const candidate = trial && attempt(() => native.optimizeZopfliPng(trial.input, trial.options).then(trial.finish).catch(() => null));
    return own.then(async (result) => smallest(result, candidate ? [await candidate] : []));
  }

  return { optimizeZopfliPngSync, optimizeZopfliPng };
}

module.exports = { thorough, colourTypeTrial, TRIALS };
