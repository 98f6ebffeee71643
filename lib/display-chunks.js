'use strict';
// The chunks the command and the imagemin plugin keep by default: those that
// change how an image is displayed (colour space and profile, HDR metadata,
// physical size) and the animation. The module itself keeps none unless
// asked, as zopflipng does.

const DISPLAY_CHUNKS = Object.freeze(['iCCP', 'sRGB', 'gAMA', 'cHRM', 'cICP', 'mDCv', 'cLLi', 'pHYs', 'acTL', 'fcTL', 'fdAT']);

/**
 * The module's keepChunks for a `strip` setting ('safe', the default, keeps
 * the display chunks; 'all' keeps none) and the chunk types asked for
 * besides, in order, each once.
 */
function keptChunks(strip = 'safe', extra = []) {
  return [...new Set([...(strip === 'all' ? [] : DISPLAY_CHUNKS), ...extra])];
}

module.exports = { DISPLAY_CHUNKS, keptChunks };
