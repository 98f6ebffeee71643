'use strict';
// The package's exports are the native module's own exports object.
module.exports = require(require('./addon-path.js').addonPath());
