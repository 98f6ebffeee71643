'use strict';
// Hundreds of broken PNGs, made from seeds, through both functions in child
// processes: a crash or hang is caught and named by its seed. Every input
// must end in a verified result or an Error whose message begins "Decoding
// error"; nothing else.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');
const png = require('./fixtures/png');
const { mutation } = require('./fixtures/mutations');

const SEEDS = 450;
const BATCHES = 4;
const BATCH_TIMEOUT_MS = 120_000;
const child = path.join(__dirname, 'fixtures', 'mutation-child.js');

// Runs one batch of seeds; resolves with its records and how it ended.
function runBatch(seeds) {
  return new Promise((resolve) => {
    const proc = spawn(process.execPath, [child, ...seeds.map(String)], {
      stdio: ['ignore', 'pipe', 'pipe'],
      timeout: BATCH_TIMEOUT_MS,
    });
    let stdout = '';
    let stderr = '';
    proc.stdout.on('data', (data) => (stdout += data));
    proc.stderr.on('data', (data) => (stderr += data));
    proc.on('close', (status, signal) => {
      const records = stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line));
      resolve({ records, status, signal, stderr });
    });
  });
}

const label = (seed) => `seed ${seed} (${mutation(seed).kind})`;

// What is wrong with one finished call, or null.
function fault({ seed, mode, error, plain, output }) {
  const { input } = mutation(seed);
  if (error !== undefined) {
    if (!plain) return `${mode} failed with a value that is not a plain Error: ${error}`;
    return error.startsWith('Decoding error') ? null : `${mode} error "${error}"`;
  }
  const result = Buffer.from(output, 'base64');
  if (result.equals(input)) return null;
  if (result.length >= input.length) return `${mode} gave a changed file that is not smaller`;
  let decoded;
  try {
    decoded = png.decode(result);
  } catch (e) {
    return `${mode} gave a file the tests cannot decode: ${e.message}`;
  }
  let original;
  try {
    original = png.decode(input);
  } catch {
    return null; // Only the module's decoder reads this input: nothing to compare with.
  }
  const same =
    decoded.width === original.width && decoded.height === original.height && decoded.rgba.equals(original.rgba);
  return same ? null : `${mode} gave a file with other pixels`;
}

test(`${SEEDS} seeded broken PNGs end in a verified result or a decoding error`, async (t) => {
  const seeds = Array.from({ length: SEEDS }, (_, i) => i);
  const batches = Array.from({ length: BATCHES }, (_, b) => seeds.filter((s) => s % BATCHES === b));
  const runs = await Promise.all(batches.map(runBatch));

  const problems = [];
  const outcomes = new Map();
  for (const [b, { records, status, signal, stderr }] of runs.entries()) {
    const finished = records.filter((r) => !r.start);
    for (const record of finished) {
      const problem = fault(record);
      if (problem) problems.push(`${label(record.seed)}: ${problem}`);
      outcomes.set(`${record.seed} ${record.mode}`, record);
    }
    const last = records.at(-1);
    if (status !== 0 || finished.length !== batches[b].length * 2) {
      const where = !last ? 'before its first input' : `${last.start ? 'during' : 'after'} ${label(last.seed)} ${last.mode}`;
      problems.push(`batch ${b} ended (status ${status}, signal ${signal}) ${where}: ${stderr.slice(-2000)}`);
    }
  }

  let results = 0;
  for (const seed of seeds) {
    const sync = outcomes.get(`${seed} sync`);
    const async = outcomes.get(`${seed} async`);
    if (sync?.output !== async?.output || sync?.error !== async?.error) {
      problems.push(`${label(seed)}: sync and async differ`);
    }
    if (sync?.output !== undefined) results++;
  }
  assert.deepEqual(problems, []);
  t.diagnostic(`${results} of ${SEEDS} inputs gave a result, the others a decoding error`);
  // Both roads must be taken, or the damage is too mild or too harsh.
  assert.ok(results >= 20 && SEEDS - results >= 20, `${results} results`);
});
