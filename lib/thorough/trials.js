'use strict';
// Thorough mode: the native functions called with thorough mode's trials,
// under a key that only this module passes, on a third argument (so that
// the caller's options are read exactly as in any other call: the same
// keys in the same order, a Proxy sees the same traps). The native side makes
// every candidate (the call itself; the input's own colour type; new
// palettes in other orders; other filter strategies), picks the few that
// get the full Zopfli run from quick zlib estimates, and verifies each
// against the caller's own file before it may be returned: so one call,
// with the same errors as the call itself.

const KEY = Symbol.for('pngshrink.thorough');

// What thorough mode tries, as measured by bench/trials.js: each of these
// pays for its time on the benchmark's corpus, and each trial left out
// (the input's own colour type, the other palette orders, Up, Average or
// Paeth on every row, brute force, more finalists, more iterations for
// small images or for large photos, more blocks still, refined block
// boundaries) gains less than it costs.
const SETTINGS = Object.freeze({
  ownColourType: false,
  // New palettes for images of at most 256 colours: zopflipng orders its
  // palette as colours first appear, which leaves the row filters nothing.
  // By popularity, filter 0 wins scanned pages (paper first, ink last).
  palettes: Object.freeze(['luminance', 'neighbours', 'popularity']),
  // The filter strategies estimated for every colour mode.
  filters: Object.freeze(['sub', 'minsum', 'entropy', 'zero']),
  // One more estimate in every colour mode: each row's filter the one that
  // zlib codes smallest after the row chosen before it (scanned pages).
  contextFilters: true,
  // And in a dithered palette, where Zopfli may code those rows 2-4% smaller
  // than zlib ranks them, the smallest such estimate in a palette gets a
  // full run of its own whenever it is below the call itself's, for the
  // images that denseIterations reaches (dense data under 400 kB).
  contextRun: true,
  // Zopfli's blocks as literals alone where smaller (dithered images).
  literalBlocks: true,
  // The small-image iteration count for large images that are not flat art:
  // little in all, but it wins the dithered photos.
  liftIterations: true,
  // 100 iterations for large images of under 400 kB of filtered data whose
  // estimate is at least a quarter of it, in the run of the smallest
  // estimate (the finalist, or the call itself): Zopfli's squeeze finds a better
  // parse there after 60 to 100 iterations (noise under transparent pixels
  // 2.9% smaller, dithered palettes 0.07%), for a few seconds each.
  denseIterations: 100,
  // Not for a run in a palette: dithered palettes gain about 0.07% from it
  // (94 bytes on the held-out set for 13% more CPU time).
  densePalettes: false,
  // 40 iterations for an animation's frames, which are small: 0.05% on the
  // animations of the benchmark, for about two fifths more of their time.
  frameIterations: 40,
  // Up to 30 blocks per Zopfli master block in place of 15: palette photos
  // gain, whose data changes character more often.
  blockSplitMax: 30,
  // One more parse of each Zopfli block, priced by the code lengths of its
  // best parse where Zopfli's squeeze prices by entropy, and kept where the
  // block codes smaller; it takes the place of the squeeze's last iteration.
  reparsePasses: 1,
  // Not made: Zopfli's block boundaries split, merged and moved where the
  // blocks cost less, on the parse they are written with (about 40 bytes on
  // each set, for 3% more CPU time).
  blockBoundaries: false,
  // Candidates besides the call itself that get the full Zopfli run, each
  // only when its estimate is this share below the call itself's: zlib
  // ranks close candidates in an order Zopfli need not keep.
  finalists: 1,
  margin: 0.005,
});

// The arguments after the input: the caller's options as given (none is
// the same as {}; what the native module refuses is passed on as is), and
// `settings` under KEY.
function withSettings(rest, settings) {
  return [rest.length === 0 ? {} : rest[0], { [KEY]: settings }];
}

/**
 * Thorough versions of a pair of native functions (the package's, or in the
 * tests the build under test), trying `settings` (thorough mode's unless
 * given): the same arguments, options, errors and results, but the smallest
 * of several verified encodings.
 */
function thorough(native, settings = SETTINGS) {
  return {
    optimizeZopfliPngSync: (input, ...rest) => native.optimizeZopfliPngSync(input, ...withSettings(rest, settings)),
    optimizeZopfliPng: (input, ...rest) => native.optimizeZopfliPng(input, ...withSettings(rest, settings)),
  };
}

module.exports = { thorough, SETTINGS, KEY };
