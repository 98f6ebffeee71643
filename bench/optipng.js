'use strict';
// Debian's optipng command, the size to beat: -o7, its most thorough preset,
// and -strip all, which drops every ancillary chunk as our default does.

const { available, runToFile } = require('../test/fixtures/zopflipng-command');

const COMMAND = 'optipng';
const FLAGS = ['-o7', '-strip', 'all', '-quiet'];

/** Optimizes `input` into `output`; returns { ms, bytes } as runToFile does. */
function optimize(input, output) {
  return runToFile(COMMAND, [...FLAGS, '-out', output, input], output);
}

module.exports = { optimize, available: () => available(COMMAND), command: `${COMMAND} ${FLAGS.slice(0, 3).join(' ')}` };
