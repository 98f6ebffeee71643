'use strict';
// One --cache-dir shared by many processes at once, as on a CI machine or
// over a shared filesystem: no reader ever sees half an entry, two writers
// of one entry leave one whole entry, and the runs' results stay right.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const { noisyBands } = require('./fixtures/images');
const { assertSamePixels } = require('./fixtures/calls');
const { pngshrink, workspace, snapshot, fileRecords } = require('./fixtures/cli');

let ws;
before(() => {
  ws = workspace('pngshrink-cache-shared-');
});
after(() => ws.remove());

const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');

// Every file below `dir`, as paths relative to it.
const filesBelow = (dir) => fs.readdirSync(dir, { recursive: true }).filter((name) => fs.statSync(path.join(dir, name)).isFile());

// Every entry of the cache is whole: each record is one of ours and points
// at bytes that are there and match their hash; no temporary file is left.
function assertWhole(cacheDir) {
  const root = path.join(cacheDir, 'v1');
  const records = [];
  for (const name of filesBelow(root)) {
    const [top] = name.split(path.sep);
    const file = path.join(root, name);
    if (top === 'tmp') assert.fail(`temporary file left: ${name}`);
    if (top === 'content') {
      assert.equal(sha256(fs.readFileSync(file)), path.basename(name), `${name}: bytes match their hash`);
      continue;
    }
    const record = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(`${record.input}.json`, path.basename(name), `${name}: a record of its own input`);
    if (record.output !== record.input) {
      const bytes = fs.readFileSync(path.join(root, 'content', record.output.slice(0, 2), record.output));
      assert.equal(bytes.length, record.after, `${name}: its result's size`);
    }
    records.push(record);
  }
  return records;
}

test('four runs started at once over one tree and one cache: all right, the cache whole, a fifth run finds everything', async () => {
  // Heavier first, so that every run is still at the first files when the
  // last one starts, and several compute the same entry at once.
  const inputs = Object.fromEntries(
    Array.from({ length: 16 }, (_, i) => [
      `f${String(i).padStart(2, '0')}.png`,
      noisyBands({ width: 128 - 4 * i, height: 96, colorType: i % 2 ? 2 : 6, seed: i + 1, transparentEvery: 5 }),
    ]),
  );
  const dir = ws.tree(inputs);
  const cache = path.join(ws.tree(), 'cache');
  const outs = [0, 1, 2, 3].map((n) => path.join(ws.root, `out-${n}`));
  const args = (out) => ['--json', '-r', '-j', '2', '--iterations', '3', '--cache-dir', cache, '-o', out, dir];
  const spans = [];
  const runs = await Promise.all(
    outs.map(async (out) => {
      const started = performance.now();
      const run = await pngshrink(args(out));
      spans.push([started, performance.now()]);
      return run;
    }),
  );
  assert.deepEqual(runs.map((r) => r.code), [0, 0, 0, 0], runs.map((r) => r.stderr).join(''));
  assert.ok(Math.max(...spans.map(([s]) => s)) < Math.min(...spans.map(([, e]) => e)), 'the four runs overlapped');
  // Entries that more than one run computed, and so wrote, at once.
  const computedBy = Object.keys(inputs).map((name) => runs.filter((r) => fileRecords(r.stdout)[name].cached === false).length);
  assert.ok(computedBy.some((n) => n >= 2), `some entry written by two runs: ${computedBy}`);

  for (const out of outs) {
    assert.deepEqual(snapshot(out), snapshot(outs[0]), 'every run wrote the same results');
  }
  for (const [name, input] of Object.entries(inputs)) {
    const output = fs.readFileSync(path.join(outs[0], name));
    assert.ok(output.length < input.length, `${name} smaller`);
    assertSamePixels(output, input, name);
  }
  const records = assertWhole(cache);
  assert.ok(records.length >= Object.keys(inputs).length);

  const fifth = path.join(ws.root, 'out-5');
  const last = await pngshrink(args(fifth));
  assert.equal(last.code, 0);
  assert.deepEqual(Object.values(fileRecords(last.stdout)).map((r) => r.cached), Object.keys(inputs).map(() => true));
  assert.deepEqual(snapshot(fifth), snapshot(outs[0]));
});

test('readers never see half an entry while two writers replace it again and again', async () => {
  const cache = path.join(ws.tree(), 'cache');
  const start = String(Date.now() + 2000);
  const child = (role) =>
    new Promise((resolve, reject) => {
      const proc = spawn(process.execPath, [path.join(__dirname, 'fixtures', 'cache-contender.js'), role, cache, start, '2000']);
      let out = '';
      proc.stdout.on('data', (d) => (out += d));
      proc.stderr.on('data', (d) => process.stderr.write(d));
      proc.on('error', reject);
      proc.on('close', (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`${role} exited ${code}`))));
    });
  const reports = await Promise.all(['writer', 'writer', 'reader', 'reader', 'reader'].map(child));
  const writers = reports.filter((r) => r.role === 'writer');
  const readers = reports.filter((r) => r.role === 'reader');
  assert.ok(Math.max(...reports.map((r) => r.started)) < Math.min(...reports.map((r) => r.ended)), 'all five ran at once');
  assert.ok(writers.every((w) => w.writes >= 5), `writes: ${writers.map((w) => w.writes)}`);
  for (const reader of readers) {
    assert.ok(reader.hits >= 5, `a reader found the entry: ${JSON.stringify(reader)}`);
    assert.equal(reader.wrong, 0, 'never bytes of another entry');
    assert.equal(reader.missesAfterHit, 0, `once there, never half there or gone: ${JSON.stringify(reader)}`);
  }
  assertWhole(cache);
});
