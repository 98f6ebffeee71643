'use strict';
// The Windows addon (prebuilds/win32-x64/pngshrink.node, cross-built by the
// set-up) in Windows Node under Wine: a table of calls gives the same bytes
// and errors as the Linux build here, helper threads share out a larger
// image, the module tests pass, and the DLL needs nothing beyond Windows'
// own DLLs and the running Node. The table runs in one Wine process
// (test/fixtures/windows-calls.js), started from a renamed node.exe, with
// the addon in a folder that also holds a stray "node.exe": either would
// break an addon that imports node.exe plainly, as a Windows addon usually
// does. The same script runs the table with the Linux build, with the same
// settings, for the results to compare with.

const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const linuxAddon = require('./fixtures/addon-entry');
const { kinds, noisyBands } = require('./fixtures/images');
const { largeImage } = require('./fixtures/large');
const { palettePhoto, quantizedPhoto, screenshot } = require('./fixtures/scenes');
const { longCodePng } = require('./fixtures/long-codes');
const png = require('./fixtures/png');
const { assertSamePixels, assertSameVisiblePixels } = require('./fixtures/calls');
const wine = require('../scripts/wine.js');
const { output: windowsAddon } = require('../scripts/build-windows.js');

const ITER = { iterations: 1 };
const THOROUGH = true;
const REFUSED_SYNC = 'RGB with long distance codes, which the library refuses';
const REFUSED_ASYNC = 'RGBA with long distance codes, which the library refuses';
const REFUSED_THOROUGH = 'thorough: grey with long distance codes, which the library refuses';
// Colour types and bit depths, every option, errors, and async calls.
const calls = [
  ['grey 1-bit', kinds.grey1, ITER, 'sync'],
  ['grey 16-bit', kinds.grey16, ITER, 'async'],
  ['grey with alpha', kinds.greyAlpha8, ITER, 'sync'],
  ['RGB', kinds.rgb8, undefined, 'sync'],
  ['RGB 16-bit with a colour key', kinds.rgbKey, ITER, 'async'],
  ['palette', kinds.palette8, ITER, 'sync'],
  ['RGBA', kinds.rgba8, { iterations: 3 }, 'async'],
  ['interlaced palette', kinds.interlacedPalette, ITER, 'async'],
  ['lossyTransparent', kinds.transparent, { ...ITER, lossyTransparent: true }, 'sync'],
  ['lossy8bit', kinds.rgba16, { ...ITER, lossy8bit: true }, 'async'],
  ['more', kinds.grey8, { more: true }, 'sync'],
  ['keepChunks', kinds.withText, { ...ITER, keepChunks: ['tEXt'] }, 'async'],
  ['not a PNG', Buffer.from('not a PNG at all, only a line of text that is long enough for a header'), ITER, 'async'],
  ['a truncated PNG', kinds.rgb8.subarray(0, 60), ITER, 'sync'],
  ['an option of the wrong type', kinds.rgb8, { more: 'yes' }, 'async'],
  ['no input', null, undefined, 'sync'],
  ['over PNGSHRINK_MEMORY_LIMIT', largeImage({ width: 6000, height: 6000 }), ITER, 'async'],
  // Valid image data that the library's decoder refuses: optimized through
  // a copy compressed anew with zlib's deflate.
  [REFUSED_SYNC, longCodePng({ width: 300, height: 200, colorType: 2, period: 19, chunks: [png.chunk('tEXt', Buffer.from('Comment\0kept'))] }), ITER, 'sync'],
  [REFUSED_ASYNC, longCodePng({ width: 200, height: 150, colorType: 6, period: 21, seed: 2 }), ITER, 'async'],
  // Thorough mode (pngshrink/thorough over the addon): new palettes, quick
  // estimates, literal blocks; and on a file the library refuses.
  ['thorough: a palette in order of popularity', quantizedPhoto(48, 32, 3), ITER, 'async', THOROUGH],
  ['thorough: a palette photo, default iterations', palettePhoto(64, 48, 5, 64), undefined, 'sync', THOROUGH],
  ['thorough: rows filtered by their cost in context', screenshot(64, 48), ITER, 'async', THOROUGH],
  [REFUSED_THOROUGH, longCodePng({ width: 1000, height: 40, colorType: 0, period: 17, seed: 4 }), ITER, 'sync', THOROUGH],
  // Over 1,000,000 bytes of pixel data: deflate's blocks go to helpers.
  ['with helper threads', noisyBands({ width: 640, height: 540, colorType: 6 }), ITER, 'sync'],
];
const WATCHED = calls.length - 1;
// Both processes: room for three helpers, and a budget that the large image
// does not fit.
const SETTINGS = { PNGSHRINK_THREADS: '4', PNGSHRINK_MEMORY_LIMIT: '256M' };
const script = path.join(__dirname, 'fixtures', 'windows-calls.js');

let work;
let results;
let linux;

// Runs the table with `addon` through `runScript(jobFile, resultsFile)`.
function runTable(name, addon, runScript) {
  const job = {
    addon,
    watched: WATCHED,
    calls: calls.map(([, input, options, mode, thorough = false], i) => ({
      input: input === null ? null : path.join(work, `${i}.png`),
      options,
      mode,
      thorough,
    })),
  };
  const jobFile = path.join(work, `${name}-job.json`);
  const resultsFile = path.join(work, `${name}-results.json`);
  fs.writeFileSync(jobFile, JSON.stringify(job));
  runScript(jobFile, resultsFile);
  return JSON.parse(fs.readFileSync(resultsFile, 'utf8'));
}

before(() => {
  // Under build/, on the file system of node.exe, which it links.
  work = fs.mkdtempSync(path.join(__dirname, '..', 'build', 'windows-test-'));
  // The addon beside a stray node.exe, which is no program at all.
  const folder = path.join(work, 'addon');
  fs.mkdirSync(folder);
  const addon = path.join(folder, 'pngshrink.node');
  fs.copyFileSync(windowsAddon, addon);
  fs.writeFileSync(path.join(folder, 'node.exe'), 'not a program');
  // Node under another name: a link, since node.exe is large.
  const renamed = path.join(work, 'renamed-node.exe');
  fs.linkSync(wine.nodeExe, renamed);
  calls.forEach(([, input], i) => input && fs.writeFileSync(path.join(work, `${i}.png`), input));

  results = runTable('windows', addon, (jobFile, resultsFile) => {
    const run = wine.run([script, jobFile, resultsFile], { exe: renamed, extraEnv: SETTINGS });
    assert.equal(run.status, 0, run.output);
  });
  linux = runTable('linux', linuxAddon, (jobFile, resultsFile) => {
    const run = spawnSync(process.execPath, [script, jobFile, resultsFile], {
      env: { ...process.env, ...SETTINGS },
      encoding: 'utf8',
    });
    assert.equal(run.status, 0, run.stderr);
  });
});

after(() => fs.rmSync(work, { recursive: true, force: true }));

test('the Windows addon loads in a renamed node.exe beside a stray one, with the two functions', () => {
  assert.deepEqual(results.keys, ['optimizeZopfliPngSync', 'optimizeZopfliPng']);
});

for (const [i, c] of calls.entries()) {
  const [name, input, options, mode] = c;
  test(`${name} (${mode}): the same bytes or error as the Linux build`, () => {
    const expected = linux.results[i];
    assert.deepEqual(results.results[i], expected);
    if (expected.bytes) {
      const output = Buffer.from(expected.bytes, 'base64');
      assert.ok(output.length <= input.length);
      (options?.lossyTransparent ? assertSameVisiblePixels : assertSamePixels)(output, input, name);
    }
  });
}

test('valid files that the library refuses optimize, not only give the same error or copy', () => {
  for (const name of [REFUSED_SYNC, REFUSED_ASYNC, REFUSED_THOROUGH]) {
    const i = calls.findIndex(([n]) => n === name);
    const { bytes } = results.results[i];
    assert.ok(bytes, `${name}: ${JSON.stringify(results.results[i].error)}`);
    assert.ok(Buffer.from(bytes, 'base64').length < calls[i][1].length, `${name}: smaller`);
  }
});

test('the thorough rows are thorough mode\'s: on the palettes, smaller than the default call', () => {
  const addon = require(linuxAddon);
  const palettes = calls.filter(([name, , , , thorough]) => thorough && name.includes('palette'));
  assert.equal(palettes.length, 2);
  for (const [name, input, options] of palettes) {
    const { bytes } = results.results[calls.findIndex(([n]) => n === name)];
    const plain = addon.optimizeZopfliPngSync(input, ...(options === undefined ? [] : [options]));
    assert.ok(Buffer.from(bytes, 'base64').length < plain.length, name);
  }
});

test('the errors are the ones scripts expect', () => {
  const errors = results.results.filter((r) => r.error).map((r) => `${r.error.name}: ${r.error.message}`);
  assert.deepEqual(errors, [
    "Error: Decoding error 28: incorrect PNG signature, it's no PNG or corrupted",
    errors[1],
    "TypeError: Wrong type for option 'more'",
    'TypeError: input must be a buffer',
    errors[4],
  ]);
  assert.match(errors[1], /^Error: Decoding error \d+: /);
  assert.match(errors[4], /^Error: Decoding error: out of memory \(the image needs about \d+ MiB; PNGSHRINK_MEMORY_LIMIT allows 256 MiB\)$/);
});

test('the module tests pass against the Windows addon in Windows Node', () => {
  const files = ['module', 'arguments', 'optimize', 'thorough', 'bombs', 'mutation'].map((name) =>
    path.join(__dirname, `${name}.test.js`),
  );
  // Without the parent runner's context, the child runs as a runner of its own.
  const env = { PNGSHRINK_TEST_ADDON: windowsAddon, NODE_TEST_CONTEXT: undefined };
  const run = wine.run(['--test', ...files], { extraEnv: env });
  assert.equal(run.status, 0, run.output);
  assert.match(run.output, /^# fail 0$/m);
  assert.doesNotMatch(run.output, /^# pass 0$/m);
});

test('helper threads work on one large call beside the calling thread', () => {
  // Besides the calling thread, at least one more did a share of the work.
  const total = results.threads.reduce((a, b) => a + b, 0);
  const working = results.threads.filter((ticks) => ticks >= 0.05 * total);
  assert.ok(working.length >= 2, `CPU ticks by thread: ${results.threads.join(', ')}`);
});

// The DLLs that every Windows has.
const WINDOWS_DLLS = new Set(['kernel32.dll', 'msvcrt.dll', 'user32.dll', 'advapi32.dll', 'ntdll.dll', 'ws2_32.dll']);

const objdump = (file) => execFileSync('x86_64-w64-mingw32-objdump', ['-p', file], { encoding: 'utf8', maxBuffer: 256 << 20 });
// The names in the export table of a dump.
function exportsOf(dump) {
  const table = dump.slice(dump.indexOf('[Ordinal/Name Pointer] Table'));
  return [...table.matchAll(/^\s*\[\s*\d+\] (\w+)$/gm)].map((m) => m[1]);
}

test('the DLL imports only Windows DLLs (node.exe is delay-loaded) and exports only what Node looks up', () => {
  const dump = objdump(windowsAddon);
  const imports = [...dump.matchAll(/^\s*DLL Name: (\S+)$/gm)].map((m) => m[1].toLowerCase());
  assert.ok(imports.includes('kernel32.dll'), imports.join(', '));
  assert.deepEqual(imports.filter((dll) => !WINDOWS_DLLS.has(dll)), []);
  assert.deepEqual(exportsOf(dump).sort(), ['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
});

// A delay-loaded import is looked up at its first call: one that node.exe
// lacks would fail there, not at load. The libuv ones run only when a call
// is held (under a job's memory limit, which Wine does not report), so
// no table call reaches them here.
test('every function the DLL delay-loads from node.exe is one that node.exe exports, libuv\'s included', () => {
  const own = new Set(exportsOf(objdump(windowsAddon)));
  // The delay-load table names each import as a NUL-terminated string.
  const text = fs.readFileSync(windowsAddon, 'latin1');
  const names = [...text.matchAll(/(?<!\w)(?:napi|node_api|uv)_\w+(?=\0)/g)].map((m) => m[0]);
  const imported = new Set(names.filter((name) => !own.has(name)));
  for (const name of ['napi_queue_async_work', 'napi_get_uv_event_loop', 'uv_async_init', 'uv_async_send', 'uv_close', 'uv_ref', 'uv_unref']) {
    assert.ok(imported.has(name), `${name} is imported`);
  }
  const node = new Set(exportsOf(objdump(wine.nodeExe)));
  assert.deepEqual([...imported].filter((name) => !node.has(name)), []);
});
