'use strict';
// Loaded with `node --require` by bench/cache.js: the command with the
// pixel check of cached results taken out (no checker threads, no
// decoding), so that its cost can be measured side by side with the real
// command. Never used outside the benchmark.

const { Checker } = require('../lib/cli/checker');

Checker.prototype.check = async () => 'same';
