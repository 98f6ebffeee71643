'use strict';
// pngshrink/thorough: the package's two functions in thorough mode, which
// try more than one encoding of each file and keep the smallest.
module.exports = require('./trials.js').thorough(require('../index.js'));
