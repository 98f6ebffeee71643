'use strict';
// Command-line parsing and checking. Every mistake becomes a UsageError,
// which the command reports with exit code 2 before touching any file.

const os = require('node:os');
const { parseArgs } = require('node:util');
const { DISPLAY_CHUNKS, keptChunks } = require('../display-chunks');

// libuv's own ceiling for the worker pool.
const MAX_JOBS = 1024;

class UsageError extends Error {}

/** Reports a UsageError, with exit code 2. */
function usageError(message) {
  process.stderr.write(`pngshrink: ${message}\nTry 'pngshrink --help' for more information.\n`);
  process.exitCode = 2;
}

const HELP = `Usage: pngshrink [options] <file|dir>...
       pngshrink [options] - < in.png > out.png
       pngshrink [options] --files-from FILE

Makes PNG files smaller without changing their pixels. Without --out-dir,
--in-place or --stdout it only reports what it would save.

Where results go:
  -o, --out-dir DIR        write every result under DIR; files found in a
                           directory argument keep their path below it
      --in-place           replace each file that got smaller
      --stdout             write the result of the one FILE to stdout; with
                           '-' as the file, read it from stdin (the default
                           for '-'); reports go to stderr
  -p, --preserve           written files keep the input's access and
                           modification times
      --check              write nothing; list the files that could be made
                           smaller and exit 1 when there is any
Cache:
      --cache              skip files already optimized in an earlier run,
                           with the cache in node_modules/.cache/pngshrink of
                           the project (else in ~/.cache/pngshrink)
      --cache-dir DIR      the same, with the cache in DIR
Which files:
  -r, --recursive          look for .png files in directories
      --files-from FILE    also take the paths listed in FILE, one a line
                           ('-': standard input); with --out-dir each keeps
                           its place relative to the current directory
  -0, --null               the list is NUL-separated (find -print0,
                           git ls-files -z)
      --shard K/N          take only the files of shard K of N; a hash of
                           each path decides, the same on every machine
Optimizer:
      --iterations N       Zopfli iterations (default 15, 5 for big images)
      --more               compress harder (60 iterations; slower)
      --keep-chunks LIST   chunk types to keep besides, comma-separated:
                           tEXt,iTXt
      --strip all          drop every chunk but the image's own, as the
                           module does; by default those that change how the
                           image shows are kept: ${DISPLAY_CHUNKS.slice(0, 6).join(',')},
                           ${DISPLAY_CHUNKS.slice(6).join(',')}
      --first-frame        make an animated PNG a still image of its first
                           frame
      --lossy-transparent  allow changing the colour of invisible pixels
      --lossy-8bit         allow storing 16-bit images with 8 bits
      --thorough           also try other colour types, palette orders,
                           filters and iteration counts; keep the smallest
                           (slower)
Running:
  -j, --jobs N             files optimized at once (default: CPUs, here
                           ${os.availableParallelism()})
  -q, --quiet              no progress and no summary, only failures
      --json               print one JSON record per file and the totals
  -h, --help               show this help
  -v, --version            show the version

Exit status: 0 all files fine, 1 some files failed (or, with --check, could
be made smaller), 2 usage error.`;

const OPTIONS = {
  'out-dir': { type: 'string', short: 'o' },
  'in-place': { type: 'boolean' },
  stdout: { type: 'boolean' },
  preserve: { type: 'boolean', short: 'p' },
  check: { type: 'boolean' },
  cache: { type: 'boolean' },
  'cache-dir': { type: 'string' },
  recursive: { type: 'boolean', short: 'r' },
  'files-from': { type: 'string' },
  null: { type: 'boolean', short: '0' },
  shard: { type: 'string' },
  iterations: { type: 'string' },
  more: { type: 'boolean' },
  'keep-chunks': { type: 'string' },
  strip: { type: 'string' },
  'first-frame': { type: 'boolean' },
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

// K/N, as Jest and Playwright spell it: shard K (from 1) of N.
function shardOption(text) {
  const match = /^(\d+)\/(\d+)$/.exec(text);
  const [index, count] = match ? [Number(match[1]), Number(match[2])] : [];
  if (!match || index < 1 || index > count || !Number.isSafeInteger(count)) {
    throw new UsageError(`--shard takes K/N, a shard K of N with 1 <= K <= N, like 2/3; not '${text}'`);
  }
  return { index, count };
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

  const filesFrom = values['files-from'];
  if (positionals.length === 0 && filesFrom === undefined) throw new UsageError('no files or directories given');
  if (filesFrom === '') throw new UsageError("--files-from needs a file ('-' for standard input)");
  if (values.null && filesFrom === undefined) throw new UsageError('-0/--null is for the list of --files-from');
  const stdin = positionals.includes('-');
  if (stdin && positionals.length > 1) throw new UsageError("'-' (standard input) must be the only file");
  if (stdin && filesFrom !== undefined) throw new UsageError("'-' (standard input) cannot be used with --files-from");
  if (stdin && values.shard !== undefined) throw new UsageError("--shard splits files and directories, not '-' (standard input)");
  if (values.stdout && filesFrom !== undefined) throw new UsageError('--stdout takes one file named on the command line, not --files-from');
  if (values.stdout && values.shard !== undefined) throw new UsageError('--stdout and --shard cannot be used together');
  const toStdout = Boolean(values.stdout) || (stdin && !values.check);
  if (toStdout && positionals.length > 1) throw new UsageError('--stdout takes one file');
  const modes = [
    ['--out-dir', values['out-dir'] !== undefined],
    ['--in-place', values['in-place']],
    [values.stdout ? '--stdout' : "'-'", toStdout],
    ['--check', values.check],
    // stdout carries the PNG data, so it has no room for records.
    ['--json', toStdout && values.json],
  ].filter(([, on]) => on);
  if (modes.length > 1) throw new UsageError(`${modes[0][0]} and ${modes[1][0]} cannot be used together`);
  for (const name of ['out-dir', 'cache-dir']) {
    if (values[name] === '') throw new UsageError(`--${name} needs a directory`);
  }

  const optimizer = {};
  if (values['lossy-transparent']) optimizer.lossyTransparent = true;
  if (values['lossy-8bit']) optimizer.lossy8bit = true;
  if (values.more) optimizer.more = true;
  if (values.iterations !== undefined) {
    optimizer.iterations = positiveInteger('iterations', values.iterations, 2 ** 31 - 1);
  }
  if (values.strip !== undefined && !['all', 'safe'].includes(values.strip)) {
    throw new UsageError(`--strip takes 'all' (or 'safe', the default), not '${values.strip}'`);
  }
  const extra = values['keep-chunks'] === undefined ? [] : chunkTypes(values['keep-chunks']);
  const keepChunks = keptChunks(values.strip, extra);
  if (keepChunks.length > 0) optimizer.keepChunks = keepChunks;

  return {
    inputs: positionals,
    stdin,
    filesFrom,
    nul: Boolean(values.null),
    shard: values.shard === undefined ? undefined : shardOption(values.shard),
    outDir: values['out-dir'],
    inPlace: Boolean(values['in-place']),
    toStdout,
    preserve: Boolean(values.preserve),
    check: Boolean(values.check),
    // undefined: no cache; true: the default place; else the directory.
    cache: values['cache-dir'] ?? (values.cache || undefined),
    recursive: Boolean(values.recursive),
    optimizer,
    thorough: Boolean(values.thorough),
    firstFrame: Boolean(values['first-frame']),
    jobs: values.jobs === undefined ? os.availableParallelism() : positiveInteger('jobs', values.jobs, MAX_JOBS),
    quiet: Boolean(values.quiet),
    json: Boolean(values.json),
  };
}

module.exports = { parse, UsageError, usageError, HELP };
