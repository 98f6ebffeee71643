'use strict';
// The package's exports: the native module's own exports object, or the
// WebAssembly build's two functions (see backend.js for which).
module.exports = require('./backend.js').backend().exports;
