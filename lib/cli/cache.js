'use strict';
// The --cache: what earlier runs learnt, so that a re-run over an unchanged
// tree does no optimization work. It records that an input gives an output
// (hash and size, and the output's bytes) and that an output is already
// optimal. cacache keeps it: content-addressed, written atomically, checked
// on read. Nothing read back is trusted: an entry that does not fit the
// input it is looked up for, or bytes that do not match their hash, count
// as not there and are computed again.

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const cacache = require('cacache');
const { addonPath } = require('../addon-path');

// Changes when what the entries mean changes.
const FORMAT = 1;

const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');
const integrityOf = (hex) => `sha256-${Buffer.from(hex, 'hex').toString('base64')}`;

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

/**
 * Everything besides the input that decides the output: the optimizer's
 * options (every one spelt out, so that leaving one out and giving its
 * default share entries), the package version and the addon binary, which
 * has zopfli linked in, so another zopfli or another build is another key.
 */
function contextOf(optimizer, { version, addon }) {
  const options = {
    lossyTransparent: Boolean(optimizer.lossyTransparent),
    lossy8bit: Boolean(optimizer.lossy8bit),
    more: Boolean(optimizer.more),
    iterations: optimizer.iterations ?? null,
    keepChunks: optimizer.keepChunks ?? [],
  };
  return sha256(JSON.stringify({ format: FORMAT, version, addon: sha256(fs.readFileSync(addon)), options }));
}

const isHash = (value) => typeof value === 'string' && /^[0-9a-f]{64}$/.test(value);
const isSize = (value) => Number.isSafeInteger(value) && value >= 0;

// Whether `entry` is one of ours for this input: the right shape, about
// these bytes, and a result that could be real (never larger; the same
// bytes exactly when not smaller).
function fits(entry, inputHash, input) {
  const meta = entry?.metadata;
  if (meta === null || typeof meta !== 'object') return false;
  const { input: from, output, before, after } = meta;
  if (!isHash(output) || !isSize(after) || from !== inputHash || before !== input.length) return false;
  if (entry.integrity !== integrityOf(output) || entry.size !== after) return false;
  return output === inputHash ? after === before : after < before;
}

class Cache {
  /** `dir`: where it lives; `optimizer`: the run's optimizer options. */
  constructor(dir, optimizer, { version = require('../../package.json').version, addon = addonPath() } = {}) {
    this.dir = dir;
    this.context = contextOf(optimizer, { version, addon });
  }

  key(hash) {
    return `pngshrink:${this.context}:${hash}`;
  }

  /**
   * Returns what is known of `input`: null, or { after, output }, with
   * `output` the result's bytes when `wantBytes` and they are in the cache
   * and match their hash (else undefined). A known unchanged input is its
   * own output.
   */
  async lookup(input, wantBytes) {
    const hash = sha256(input);
    let entry;
    try {
      entry = await cacache.get.info(this.dir, this.key(hash));
    } catch {
      return null;
    }
    if (!fits(entry, hash, input)) return null;
    const { output, after } = entry.metadata;
    if (output === hash) return { after, output: input };
    if (!wantBytes) return { after, output: undefined };
    try {
      const bytes = await cacache.get.byDigest(this.dir, entry.integrity, { size: after });
      if (sha256(bytes) === output) return { after, output: bytes };
    } catch {
      // Missing or damaged; told apart below.
    }
    // cacache never replaces content that is already there, so damaged
    // bytes must go before the result can be stored again.
    await cacache.rm.content(this.dir, entry.integrity).catch(() => {});
    return { after, output: undefined };
  }

  /** Records that `input` gives `output`, and so that `output` is optimal. */
  async record(input, output) {
    const from = sha256(input);
    if (output.length >= input.length) return this.optimal(from, input.length);
    const to = sha256(output);
    const metadata = { input: from, output: to, before: input.length, after: output.length };
    await cacache.put(this.dir, this.key(from), output, { algorithms: ['sha256'], metadata });
    await this.optimal(to, output.length);
  }

  // An input that is its own result: no bytes to keep.
  optimal(hash, size) {
    const metadata = { input: hash, output: hash, before: size, after: size };
    return cacache.index.insert(this.dir, this.key(hash), integrityOf(hash), { size, metadata });
  }
}

module.exports = { Cache, defaultCacheDir, contextOf };
