'use strict';
// A page counts no instances at work, in place of lib/wasm/places.js
// (package.json's "browser" map): it has no helpers to share places with.

function enter() {}
function leave() {}

module.exports = { enter, leave };
