'use strict';
// The native code's folders depend on each other one way, as ARCHITECTURE.md
// draws them: each may include its own headers and those of the folders
// below it, never one above. Only the Node-API layer sees Node-API.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const src = path.join(__dirname, '..', 'src');

// From the bottom up. Folders on one step know nothing of each other.
const LAYERS = [['platform', 'library'], ['png'], ['memory'], ['parallel'], ['thorough'], ['animation'], ['core'], ['addon']];
const level = new Map(LAYERS.flatMap((folders, i) => folders.map((folder) => [folder, i])));

function sources() {
  return fs.readdirSync(src, { withFileTypes: true }).flatMap((entry) => {
    assert.ok(entry.isDirectory(), `src/${entry.name}: every source lives in a folder of its concern`);
    return fs.readdirSync(path.join(src, entry.name)).map((name) => ({ folder: entry.name, name }));
  });
}

test('every folder of src/ has its place in the layers', () => {
  const folders = new Set(sources().map((s) => s.folder));
  assert.deepEqual([...folders].filter((folder) => !level.has(folder)), []);
});

test('includes only point down the layers, and only addon/ includes Node-API', () => {
  const wrong = [];
  for (const { folder, name } of sources()) {
    const text = fs.readFileSync(path.join(src, folder, name), 'utf8');
    for (const [, included] of text.matchAll(/^#include "([^"]+)"/gm)) {
      const target = included.split('/')[0];
      const sameLevel = level.get(target) === level.get(folder);
      if (!level.has(target) || level.get(target) > level.get(folder) || (sameLevel && target !== folder)) {
        wrong.push(`src/${folder}/${name} includes "${included}"`);
      }
    }
    if (folder !== 'addon' && /^#include <napi\.h>/m.test(text)) wrong.push(`src/${folder}/${name} includes <napi.h>`);
  }
  assert.deepEqual(wrong, []);
});
