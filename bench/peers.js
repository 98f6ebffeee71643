'use strict';
// The peer optimizers that section 5 compares thorough mode with, each at
// its most thorough lossless preset with every ancillary chunk dropped, as
// our default drops them:
// - Debian's optipng, -o7;
// - oxipng 4.0.3 in its Zopfli mode, -o6 -Z, the binary that npm's oxipng
//   package (a devDependency, for the benchmark only) ships;
// - where PNGSHRINK_ECT names its binary (or `ect` is on the PATH), the
//   Efficient Compression Tool, -9 -strip --strict (which keeps the colour
//   of transparent pixels, as we do), for bench/kinds.js; it rewrites its
//   file in place, so a copy.
// Each run is timed by GNU time: wall time, and the CPU time of all its
// threads (oxipng runs one per file trial).

const fs = require('node:fs');
const path = require('node:path');
const { available, runToFile } = require('../test/fixtures/zopflipng-command');

const OXIPNG = path.join(__dirname, '..', 'node_modules', 'oxipng', 'bin', 'oxipng-4.0.3-x86_64-unknown-linux-musl', 'oxipng');

const ECT = process.env.PNGSHRINK_ECT || 'ect';

const PEERS = {
  optipng: {
    command: 'optipng -o7 -strip all',
    available: () => available('optipng'),
    args: (input, output) => ['optipng', '-o7', '-strip', 'all', '-quiet', '-out', output, input],
  },
  oxipng: {
    command: 'oxipng 4.0.3 -o6 -Z --strip all',
    available: () => fs.existsSync(OXIPNG),
    args: (input, output) => [OXIPNG, '-o6', '-Z', '--strip', 'all', '-q', '--out', output, input],
  },
};

/**
 * Optimizes `input` into `output` with peer `name`; returns { ms, cpuMs,
 * bytes }: wall time, user and system time of the process and its threads,
 * and the file written. The output is removed first, since a peer may keep
 * an existing file.
 */
function optimize(name, input, output) {
  const [command, ...args] = (PEERS[name] ?? EXTRA[name]).args(input, output);
  const { fields, bytes } = runToFile(command, args, output, '%e %U %S');
  const [wall, user, system] = fields;
  return { ms: wall * 1000, cpuMs: (user + system) * 1000, bytes };
}

// The Efficient Compression Tool, when there is one: not part of section 5,
// whose peers the set-up installs.
const EXTRA = {
  ect: {
    command: 'ect -9 -strip --strict',
    available: () => available(ECT),
    args: (input, output) => ['sh', '-c', 'cp "$1" "$2" && exec "$0" -9 -strip --strict -quiet "$2"', ECT, input, output],
  },
};

module.exports = { PEERS, EXTRA, optimize };
