'use strict';
// The WebAssembly helpers in a web page: where the page is cross-origin
// isolated (Cross-Origin-Opener-Policy and -Embedder-Policy, from Vite's
// preview.headers), an async call's worker has helper workers at work at
// the same time; where it is not, and on the page's main thread (which may
// not block), and for a small file, calls keep to one instance. The bytes are the native build's
// either way. Each helper's pieces are recorded by a Vite plugin that wraps
// the glue's runPiece in the workers' bundles, and heard on a
// BroadcastChannel.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { packagePage, vitePreview, serve, launch, openPage } = require('../fixtures/browser');
const { largeInput, smallInput, largeOptions } = require('../fixtures/wasm-large');
const native = require('../../lib/index.js');

// Appended to lib/wasm/instance.js in the workers' bundles.
const RECORDER = `
;{
  const channel = new BroadcastChannel('pngshrink-spans');
  const worker = Math.random().toString(36).slice(2);
  const time = () => performance.timeOrigin + performance.now();
  const { runPiece } = module.exports;
  module.exports.runPiece = (kind, input) => {
    const start = time();
    try {
      return runPiece(kind, input);
    } finally {
      channel.postMessage({ worker, name: self.name, kind, start, end: time() });
    }
  };
}`;

const FILES = {
  'index.html': '<!doctype html><meta charset="utf-8"><title>pngshrink</title><script type="module" src="/main.js"></script>',
  'main.js': `import pngshrink from 'pngshrink';
    const spans = [];
    new BroadcastChannel('pngshrink-spans').onmessage = ({ data }) => spans.push(data);
    window.pngshrink = pngshrink;
    window.spans = spans;`,
  'vite.config.js': `const recorder = {
      name: 'spans',
      transform: (code, id) => (/pngshrink[\\\\/]lib[\\\\/]wasm[\\\\/]instance\\.js$/.test(id) ? code + ${JSON.stringify(RECORDER)} : null),
    };
    export default {
      preview: { headers: { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' } },
      worker: { plugins: () => [recorder] },
    };`,
};

let work;
let browser;
let isolated;
let plain;
const expected = native.optimizeZopfliPngSync(largeInput(), largeOptions);

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'pngshrink-browser-helpers-'));
  const { app, warnings } = await packagePage(work, FILES);
  assert.deepEqual(warnings, []);
  isolated = await vitePreview(app);
  plain = await serve(path.join(app, 'dist'));
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await isolated?.close();
  await plain?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// An async call then a sync one of `input` in a new page at `url`: whether
// the page was isolated, each output (base64) and the pieces helpers ran
// meanwhile.
async function calls(url, input = largeInput()) {
  const page = await openPage(browser, url);
  await page.waitForFunction(() => window.pngshrink !== undefined);
  const report = await page.evaluate(
    async (base64, options) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const encode = (array) => btoa(Array.from(array, (b) => String.fromCharCode(b)).join(''));
      const settled = () => new Promise((resolve) => setTimeout(resolve, 300));
      const spansOf = async (run) => {
        await settled();
        const from = window.spans.length;
        const start = performance.timeOrigin + performance.now();
        const output = await run();
        const end = performance.timeOrigin + performance.now();
        await settled();
        return { output: encode(output), start, end, pieces: window.spans.slice(from) };
      };
      return {
        isolated: window.crossOriginIsolated,
        async: await spansOf(() => window.pngshrink.optimizeZopfliPng(bytes, options)),
        sync: await spansOf(() => window.pngshrink.optimizeZopfliPngSync(bytes, options)),
      };
    },
    input.toString('base64'),
    largeOptions,
  );
  assert.deepEqual(page.problems, []);
  await page.close();
  return report;
}

// The most pieces that ran at once.
function mostAtOnce(pieces) {
  const edges = pieces.flatMap(({ start, end }) => [[start, 1], [end, -1]]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let now = 0;
  let most = 0;
  for (const [, step] of edges) most = Math.max(most, (now += step));
  return most;
}

test("in a cross-origin isolated page, an async call has helper workers at work at once, with the native bytes; the main thread's sync call has none", async () => {
  const report = await calls(isolated.url);
  assert.equal(report.isolated, true);
  for (const mode of ['async', 'sync']) assert.ok(Buffer.from(report[mode].output, 'base64').equals(expected), `${mode}: the native bytes`);
  const { pieces, start, end } = report.async;
  const helpers = new Set(pieces.map((piece) => piece.worker));
  assert.ok(helpers.size >= 2, `pieces ran in ${helpers.size} helper worker(s)`);
  assert.ok(pieces.every((piece) => piece.name === 'pngshrink-helper' && piece.start >= start && piece.end <= end));
  assert.ok(mostAtOnce(pieces) >= 2, `${mostAtOnce(pieces)} pieces at once`);
  assert.deepEqual(report.sync.pieces, [], 'the main thread may not wait on helpers');
  // A small file's call is over before helpers could load.
  const small = await calls(isolated.url, smallInput());
  assert.ok(Buffer.from(small.async.output, 'base64').equals(native.optimizeZopfliPngSync(smallInput(), largeOptions)));
  assert.deepEqual(small.async.pieces, [], 'a small file goes without helpers');
});

test('in a page that is not cross-origin isolated, the calls have no helpers, with the native bytes', async () => {
  const report = await calls(plain.url);
  assert.equal(report.isolated, false);
  for (const mode of ['async', 'sync']) {
    assert.ok(Buffer.from(report[mode].output, 'base64').equals(expected), `${mode}: the native bytes`);
    assert.deepEqual(report[mode].pieces, [], mode);
  }
});
