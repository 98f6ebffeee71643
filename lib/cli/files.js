'use strict';
// Turns the command's paths into the list of files to optimize and, with
// --out-dir, the path each result goes to.

const fs = require('node:fs/promises');
const path = require('node:path');
const { UsageError } = require('./args');
const { inShard } = require('./shard');

const isPng = (name) => /\.png$/i.test(name);

// Yields the .png files below `dir`, in name order. Symbolic links are not
// followed, so a link cycle cannot trap the walk; `skip` (the output
// directory) is left out so a second run does not eat the first's results.
async function* walk(dir, skip) {
  const entries = await fs.readdir(dir, { withFileTypes: true });
  entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  for (const entry of entries) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory() && path.resolve(full) !== skip) yield* walk(full, skip);
    else if (entry.isFile() && isPng(entry.name)) yield full;
  }
}

// Where a listed path goes below the output directory: its place relative
// to the working directory, or undefined when it lies outside it.
function placeOf(listed) {
  const place = path.relative(process.cwd(), path.resolve(listed));
  return place === '..' || place.startsWith(`..${path.sep}`) || path.isAbsolute(place) ? undefined : place;
}

/**
 * Returns { files, problems }. `inputs` are { path, listed }: named on the
 * command line, or listed with --files-from. Each file is { path, real,
 * relative }: the path to show, the resolved path to read and replace, and
 * the path of its result below the output directory. Each problem is
 * { path, error } for an argument that cannot be done at all. With `shard`,
 * only the files of that shard are taken (see shard.js). A file reached
 * twice is done once.
 */
async function collect(inputs, { recursive, outDir, shard }) {
  const skip = outDir === undefined ? undefined : path.resolve(outDir);
  const files = [];
  const problems = [];
  const seen = new Set();
  const add = async (file, key, relative) => {
    if (!inShard(key, shard)) return;
    if (relative === undefined && outDir !== undefined) {
      problems.push({ path: file, error: 'lies outside the current directory, so it has no place below --out-dir' });
      return;
    }
    const real = await fs.realpath(file);
    if (seen.has(real)) return;
    seen.add(real);
    files.push({ path: file, real, relative });
  };

  for (const { path: input, listed } of inputs) {
    const place = listed ? placeOf(input) : '';
    let stat;
    try {
      stat = await fs.stat(input);
    } catch (error) {
      // Whatever it was, it is failed by the shard its path falls in.
      if (inShard(input, shard)) problems.push({ path: input, error: error.code === 'ENOENT' ? 'no such file or directory' : error.message });
      continue;
    }
    if (!stat.isDirectory()) {
      // Named directly, so tried whatever its name: the optimizer decides.
      await add(input, input, listed ? place : path.basename(input));
    } else if (!recursive) {
      problems.push({ path: input, error: 'is a directory (use -r to optimize the PNG files in it)' });
    } else {
      try {
        for await (const file of walk(input, skip)) {
          const inner = path.relative(input, file);
          await add(file, inner, place === undefined ? undefined : path.join(place, inner));
        }
      } catch (error) {
        problems.push({ path: input, error: error.message });
      }
    }
  }
  return { files, problems };
}

/**
 * The paths in the --files-from list `source` ('-': standard input): one a
 * line, or NUL-separated with `nul`. Empty entries are skipped.
 */
async function readList(source, nul) {
  let text;
  try {
    text = source === '-' ? await readAll(process.stdin) : await fs.readFile(source);
  } catch (error) {
    throw new UsageError(`cannot read the list ${source}: ${error.code === 'ENOENT' ? 'no such file' : error.message}`);
  }
  return text.toString().split(nul ? '\0' : '\n').filter((entry) => entry !== '');
}

/**
 * Sets `file.output` for every file, below `outDir`. Two inputs that would
 * write the same result are a usage error, found before anything is written.
 */
function mapOutputs(files, outDir) {
  const owners = new Map();
  for (const file of files) {
    file.output = path.join(outDir, file.relative);
    const other = owners.get(path.resolve(file.output));
    if (other) {
      throw new UsageError(`${other.path} and ${file.path} would both be written to ${file.output}`);
    }
    owners.set(path.resolve(file.output), file);
  }
}

async function readAll(stream) {
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  return Buffer.concat(chunks);
}

module.exports = { collect, mapOutputs, readList, readAll };
