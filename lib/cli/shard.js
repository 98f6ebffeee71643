'use strict';
// --shard K/N: which files this run takes. A file's place is a hash of its
// path relative to the argument it was found under (or of the path as
// listed), with / between its parts, so every machine with the same tree
// makes the same split, whatever the order of the list or where the tree
// lies.

const crypto = require('node:crypto');
const path = require('node:path');

/** The path a shard is chosen by: normalized, with / separators. */
function shardKey(file) {
  return path.normalize(file).split(path.sep).join('/');
}

/** Shard of `count` (from 1) that `key` falls in. */
function shardOf(key, count) {
  // 48 bits of the hash: uniform enough that the modulo leaves no visible bias.
  return (crypto.createHash('sha256').update(key).digest().readUIntBE(0, 6) % count) + 1;
}

/** Whether the file with `key` belongs to `shard` ({ index, count }); all do without one. */
const inShard = (key, shard) => shard === undefined || shardOf(shardKey(key), shard.count) === shard.index;

module.exports = { inShard };
