'use strict';
// A page counts no instances at work, in place of lib/wasm/places.js
// (package.json's "browser" map): it has no helpers to share places or
// memory with, so a call's own instance bounds its memory.

function enter() {}
function leave() {}
const hold = () => true;
function giveBack() {}

module.exports = { enter, leave, hold, giveBack };
