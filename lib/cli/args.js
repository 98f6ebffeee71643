'use strict';
// Command-line parsing and checking. Every mistake becomes a UsageError,
// which the command reports with exit code 2 before touching any file.

const os = require('node:os');
const { parseArgs } = require('node:util');

// libuv's own ceiling for the worker pool.
const MAX_JOBS = 1024;

class UsageError extends Error {}

const HELP = `Usage: pngshrink [options] <file|dir>...

Makes PNG files smaller without changing their pixels. Without --out-dir or
--in-place it only reports what it would save.

Where results go:
  -o, --out-dir DIR        write every result under DIR; files found in a
                           directory argument keep their path below it
      --in-place           replace each file that got smaller
Which files:
  -r, --recursive          look for .png files in directories
Optimizer:
      --iterations N       Zopfli iterations (default 15, 5 for big images)
      --more               compress harder (60 iterations; slower)
      --keep-chunks LIST   chunk types to keep, comma-separated: tEXt,iTXt
      --lossy-transparent  allow changing the colour of invisible pixels
      --lossy-8bit         allow storing 16-bit images with 8 bits
      --thorough           also try the input's own colour type and palette,
                           and large images at 15 iterations; keep the
                           smallest (slower)
Running:
  -j, --jobs N             files optimized at once (default: CPUs, here ${os.availableParallelism()})
  -q, --quiet              no progress and no summary, only failures
      --json               print one JSON record per file and the totals
  -h, --help               show this help
  -v, --version            show the version

Exit status: 0 all files fine, 1 some files failed, 2 usage error.`;

const OPTIONS = {
  'out-dir': { type: 'string', short: 'o' },
  'in-place': { type: 'boolean' },
  recursive: { type: 'boolean', short: 'r' },
  iterations: { type: 'string' },
  more: { type: 'boolean' },
  'keep-chunks': { type: 'string' },
  'lossy-transparent': { type: 'boolean' },
  'lossy-8bit': { type: 'boolean' },
  thorough: { type: 'boolean' },
  jobs: { type: 'string', short: 'j' },
  quiet: { type: 'boolean', short: 'q' },
  json: { type: 'boolean' },
  help: { type: 'boolean', short: 'h' },
  version: { type: 'boolean', short: 'v' },
};

function positiveInteger(name, text, max) {
  if (!/^\d+$/.test(text) || Number(text) < 1 || Number(text) > max) {
    throw new UsageError(`--${name} must be a whole number from 1 to ${max}, not '${text}'`);
  }
  return Number(text);
}

function chunkTypes(text) {
  const types = text.split(',').map((t) => t.trim());
  for (const type of types) {
    if (!/^[A-Za-z]{4}$/.test(type)) {
      throw new UsageError(`--keep-chunks takes chunk types of four letters, like tEXt,iCCP; '${type}' is not one`);
    }
  }
  return types;
}

/**
 * Parses `argv` (without node and the script). Returns { help } or
 * { version }, or the run's settings; throws UsageError.
 */
function parse(argv) {
  let parsed;
  try {
    parsed = parseArgs({ args: argv, options: OPTIONS, allowPositionals: true, strict: true });
  } catch (error) {
    throw new UsageError(error.message);
  }
  const { values, positionals } = parsed;
  if (values.help) return { help: HELP };
  if (values.version) return { version: true };

  if (positionals.length === 0) throw new UsageError('no files or directories given');
  if (values['out-dir'] !== undefined && values['in-place']) {
    throw new UsageError('--out-dir and --in-place cannot be used together');
  }
  if (values['out-dir'] === '') throw new UsageError('--out-dir needs a directory');

  const optimizer = {};
  if (values['lossy-transparent']) optimizer.lossyTransparent = true;
  if (values['lossy-8bit']) optimizer.lossy8bit = true;
  if (values.more) optimizer.more = true;
  if (values.iterations !== undefined) {
    optimizer.iterations = positiveInteger('iterations', values.iterations, 2 ** 31 - 1);
  }
  if (values['keep-chunks'] !== undefined) optimizer.keepChunks = chunkTypes(values['keep-chunks']);

  return {
    inputs: positionals,
    outDir: values['out-dir'],
    inPlace: Boolean(values['in-place']),
    recursive: Boolean(values.recursive),
    optimizer,
    thorough: Boolean(values.thorough),
    jobs: values.jobs === undefined ? os.availableParallelism() : positiveInteger('jobs', values.jobs, MAX_JOBS),
    quiet: Boolean(values.quiet),
    json: Boolean(values.json),
  };
}

module.exports = { parse, UsageError, HELP };
