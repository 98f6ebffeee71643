'use strict';
// The --cache: what earlier runs learnt, so that a re-run over an unchanged
// tree does no optimization work. It records that an input gives an output
// (hash and size, and the output's bytes) and that an output is already
// optimal. Every file in it is written whole under a temporary name and
// renamed into place, so a reader sees an old file or a new one, never half
// of one, and any number of processes may share one cache. Nothing read
// back is trusted: a record that does not fit the input it is looked up
// for, bytes that do not match their hash, and bytes that do not show the
// input's image (same-image.js) count as not there; the result is computed
// again and replaces them.
//
// Layout: DIR/v1/<context>/<ab>/<input hash>.json, one record per input and
// context (see contextOf), and DIR/v1/content/<ab>/<output hash>, the bytes
// of optimized outputs. Hashes are SHA-256 in hex.

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { backend } = require('../backend.js');
const { checkResult } = require('./same-image');

// Changes when what the records mean changes.
const FORMAT = 1;

const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');

/**
 * The conventional place for a project's build caches: node_modules/.cache
 * of the nearest directory above `cwd` with a package.json; outside a
 * project, the user's cache directory.
 */
function defaultCacheDir(cwd = process.cwd(), env = process.env) {
  for (let dir = path.resolve(cwd); ; dir = path.dirname(dir)) {
    if (fs.existsSync(path.join(dir, 'package.json'))) return path.join(dir, 'node_modules', '.cache', 'pngshrink');
    if (path.dirname(dir) === dir) break;
  }
  const base = env.XDG_CACHE_HOME && path.isAbsolute(env.XDG_CACHE_HOME) ? env.XDG_CACHE_HOME : path.join(os.homedir(), '.cache');
  return path.join(base, 'pngshrink');
}

// The module's options, and the command's --thorough.
const DEFAULTS = { lossyTransparent: false, lossy8bit: false, more: false, iterations: null, keepChunks: [], thorough: false };

/**
 * Everything besides the input that decides the output: the optimizer's
 * options, the package version and the addon binary, which has zopfli
 * linked in, so another zopfli or another build is another key. Options are
 * taken with their defaults spelt out, so that leaving one out and giving
 * its default share records, and with every key, so that an option added
 * later changes the key by itself.
 */
function contextOf(optimizer, { version, addon }) {
  const given = { ...DEFAULTS, ...optimizer };
  const options = Object.fromEntries(Object.keys(given).sort().map((key) => [key, given[key]]));
  return sha256(JSON.stringify({ format: FORMAT, version, addon: sha256(fs.readFileSync(addon)), options }));
}

const isHash = (value) => typeof value === 'string' && /^[0-9a-f]{64}$/.test(value);
const isSize = (value) => Number.isSafeInteger(value) && value >= 0;

// Whether `record` is one of ours for this input: the right shape, about
// these bytes, and a result that could be real (never larger; the same
// bytes exactly when not smaller).
function fits(record, inputHash, input) {
  if (record === null || typeof record !== 'object') return false;
  const { input: from, output, before, after } = record;
  if (!isHash(output) || !isSize(after) || from !== inputHash || before !== input.length) return false;
  return output === inputHash ? after === before : after < before;
}

async function readJson(file) {
  try {
    return JSON.parse(await fs.promises.readFile(file, 'utf8'));
  } catch {
    return null;
  }
}

class Cache {
  /**
   * `dir`: where it lives; `optimizer`: the run's optimizer options;
   * `check`: checkResult, or one that resolves to its verdict.
   */
  constructor(dir, optimizer, { version = require('../../package.json').version, addon = backend().file, check = checkResult } = {}) {
    this.dir = dir;
    this.root = path.join(dir, `v${FORMAT}`);
    this.context = contextOf(optimizer, { version, addon });
    this.optimizer = optimizer;
    this.check = check;
  }

  recordPath(hash) {
    return path.join(this.root, this.context, hash.slice(0, 2), `${hash}.json`);
  }

  contentPath(hash) {
    return path.join(this.root, 'content', hash.slice(0, 2), hash);
  }

  /**
   * Returns what is known of `input`: null, or { after, output, wrong },
   * with `output` the result's bytes when `wantBytes` and they are in the
   * cache, match their hash and show the input's image (else undefined). A
   * known unchanged input is its own output. `wrong` is set when the bytes
   * were whole but showed another image: someone wrote a bad entry.
   */
  async lookup(input, wantBytes) {
    const hash = sha256(input);
    const record = await readJson(this.recordPath(hash));
    if (!fits(record, hash, input)) return null;
    const { output, after } = record;
    if (output === hash) return { after, output: input };
    if (!wantBytes) return { after, output: undefined };
    const bytes = await fs.promises.readFile(this.contentPath(output)).catch(() => null);
    if (bytes?.length !== after || sha256(bytes) !== output) return { after, output: undefined };
    // A check that cannot run leaves the bytes unproven: computed again.
    const verdict = await Promise.resolve()
      .then(() => this.check(input, bytes, this.optimizer))
      .catch(() => 'unknown');
    return { after, output: verdict === 'same' ? bytes : undefined, wrong: verdict === 'different' };
  }

  /** Records that `input` gives `output`, and so that `output` is optimal. */
  async record(input, output) {
    const from = sha256(input);
    if (output.length >= input.length) return this.optimal(from, input.length);
    const to = sha256(output);
    // The bytes first: a record is never there before its output.
    await this.write(this.contentPath(to), output);
    await this.write(this.recordPath(from), JSON.stringify({ input: from, output: to, before: input.length, after: output.length }));
    await this.optimal(to, output.length);
  }

  // An input that is its own result: no bytes to keep.
  optimal(hash, size) {
    return this.write(this.recordPath(hash), JSON.stringify({ input: hash, output: hash, before: size, after: size }));
  }

  // Whole or not at all, and replacing whatever was there, damaged or not.
  // The temporary name is new to every process on every machine sharing
  // the cache, and opened exclusively, so no two writers ever share one;
  // the rename then replaces the entry in one step, and of two writers of
  // one entry the last rename wins, whole.
  async write(file, data) {
    const temp = path.join(this.root, 'tmp', `${process.pid}-${crypto.randomBytes(12).toString('hex')}`);
    await fs.promises.mkdir(path.dirname(temp), { recursive: true });
    await fs.promises.mkdir(path.dirname(file), { recursive: true });
    try {
      await fs.promises.writeFile(temp, data, { flag: 'wx' });
      await fs.promises.rename(temp, file);
    } catch (error) {
      await fs.promises.rm(temp, { force: true });
      throw error;
    }
  }
}

module.exports = { Cache, defaultCacheDir, contextOf };
