'use strict';
// A page's calls have no helpers, in place of lib/wasm/helpers.js
// (package.json's "browser" map): the module's imports say there is no
// place for one, so each call runs its own serial code, with the same
// bytes.

const none = () => {
  throw new Error('pngshrink: a page has no helpers');
};

function imports() {
  return { helperPlaces: () => 0, offerPiece: () => -1, awaitPiece: none, copyPiece: none, dropPiece: none };
}

function prestart() {}

module.exports = { imports, prestart };
