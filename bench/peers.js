'use strict';
// The peer optimizers that section 5 compares thorough mode with, each at
// its most thorough lossless preset with every ancillary chunk dropped, as
// our default drops them:
// - Debian's optipng, -o7;
// - oxipng 4.0.3 in its Zopfli mode, -o6 -Z, the binary that npm's oxipng
//   package (a devDependency, for the benchmark only) ships.
// Each run is timed by GNU time: wall time, and the CPU time of all its
// threads (oxipng runs one per file trial).

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { available } = require('../test/fixtures/zopflipng-command');

const OXIPNG = path.join(__dirname, '..', 'node_modules', 'oxipng', 'bin', 'oxipng-4.0.3-x86_64-unknown-linux-musl', 'oxipng');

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
  fs.rmSync(output, { force: true });
  const args = ['-f', '%e %U %S', ...PEERS[name].args(input, output)];
  const result = spawnSync('/usr/bin/time', args, { encoding: 'utf8' });
  if (result.error) throw result.error;
  if (result.status !== 0) throw new Error(`${args.join(' ')} failed (status ${result.status}): ${result.stdout}${result.stderr}`);
  const [wall, user, system] = result.stderr.trim().split('\n').pop().split(' ').map(Number);
  return { ms: wall * 1000, cpuMs: (user + system) * 1000, bytes: fs.readFileSync(output) };
}

module.exports = { PEERS, optimize };
