'use strict';
// The WebAssembly helpers in a web page: where the page is cross-origin
// isolated (Cross-Origin-Opener-Policy and -Embedder-Policy, from Vite's
// preview.headers), an async call's worker, or a worker of the page's own,
// has helper workers at work at the same time; where it is not, and on the page's main thread (which may
// not block), and for a small file, calls keep to one instance. The bytes are the native build's
// either way, for an animation's frames too, which compose (upng-js) to the
// input's. Each helper's pieces are recorded by a Vite plugin that wraps
// the glue's runPiece in the workers' bundles, and heard on a
// BroadcastChannel.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { packagePage, installApp, viteBuild, vitePreview, serve, launch, openPage } = require('../fixtures/browser');
const { largeInput, smallInput, largeOptions, largeAnimation } = require('../fixtures/wasm-large');
const { shown } = require('../fixtures/apng');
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

// The app, its workers in Vite's worker `format` (its default, 'iife', or
// 'es', which a worker of the page's own that imports the package needs:
// the entry has a top-level await).
const files = (format) => ({
  'index.html': '<!doctype html><meta charset="utf-8"><title>pngshrink</title><script type="module" src="/main.js"></script>',
  'main.js': `import pngshrink from 'pngshrink';
    const spans = [];
    new BroadcastChannel('pngshrink-spans').onmessage = ({ data }) => spans.push(data);
    window.pngshrink = pngshrink;
    window.spans = spans;
    ${format === 'es' ? "window.ownWorker = () => new Worker(new URL('./own-worker.js', import.meta.url), { type: 'module' });" : ''}`,
  // Its handler is set before the package's import settles, so that no
  // message is lost meanwhile.
  'own-worker.js': `const pngshrink = import('pngshrink');
    onmessage = async ({ data: { input, options } }) => postMessage((await pngshrink).optimizeZopfliPngSync(input, options));`,
  'vite.config.js': `const recorder = {
      name: 'spans',
      transform: (code, id) => (/pngshrink[\\\\/]lib[\\\\/]wasm[\\\\/]instance\\.js$/.test(id) ? code + ${JSON.stringify(RECORDER)} : null),
    };
    export default {
      preview: { headers: { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' } },
      worker: { format: '${format}', plugins: () => [recorder] },
    };`,
});

let work;
let browser;
let ownWorkerApp;
let isolated;
let plain;
const expected = native.optimizeZopfliPngSync(largeInput(), largeOptions);

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'pngshrink-browser-helpers-'));
  const { tarball, app, warnings } = await packagePage(work, files('iife'));
  assert.deepEqual(warnings, []);
  ownWorkerApp = path.join(work, 'own-worker-app');
  installApp(ownWorkerApp, tarball, files('es'));
  assert.deepEqual(await viteBuild(ownWorkerApp), []);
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

// The kind of an animation's frame pieces (src/parallel/instance_pieces.h).
const FRAME = 4;

test("an animation: in a cross-origin isolated page, an async call's frames are encoded in helper workers at once; elsewhere without them; the native bytes, the same composed frames", async () => {
  const input = largeAnimation();
  const expectedAnimation = native.optimizeZopfliPngSync(input, largeOptions);
  assert.ok(expectedAnimation.length < input.length);
  assert.deepEqual(shown(expectedAnimation), shown(input));
  const report = await calls(isolated.url, input);
  assert.equal(report.isolated, true);
  for (const mode of ['async', 'sync']) assert.ok(Buffer.from(report[mode].output, 'base64').equals(expectedAnimation), `isolated ${mode}: the native bytes`);
  const { pieces, start, end } = report.async;
  const frames = pieces.filter((piece) => piece.kind === FRAME);
  assert.ok(new Set(frames.map((piece) => piece.worker)).size >= 2, `frames ran in ${new Set(frames.map((piece) => piece.worker)).size} helper worker(s)`);
  assert.ok(frames.every((piece) => piece.name === 'pngshrink-helper' && piece.start >= start && piece.end <= end));
  assert.ok(mostAtOnce(frames) >= 2, `${mostAtOnce(frames)} frames at once`);
  assert.deepEqual(report.sync.pieces, [], 'the main thread may not wait on helpers');
  const plainReport = await calls(plain.url, input);
  assert.equal(plainReport.isolated, false);
  for (const mode of ['async', 'sync']) {
    assert.ok(Buffer.from(plainReport[mode].output, 'base64').equals(expectedAnimation), `not isolated ${mode}: the native bytes`);
    assert.deepEqual(plainReport[mode].pieces, [], `not isolated ${mode}`);
  }
});

test("a sync call in a worker of the page's own has helper workers at once from its first call, with the native bytes", async () => {
  const preview = await vitePreview(ownWorkerApp);
  try {
    const page = await openPage(browser, preview.url);
    await page.waitForFunction(() => window.ownWorker !== undefined);
    const report = await page.evaluate(
      async (base64, options) => {
        const input = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const worker = window.ownWorker();
        const calls = [];
        for (let i = 0; i < 2; i++) {
          const from = window.spans.length;
          const output = await new Promise((resolve) => {
            worker.onmessage = ({ data }) => resolve(data);
            worker.postMessage({ input, options });
          });
          await new Promise((resolve) => setTimeout(resolve, 300));
          calls.push({ output: btoa(Array.from(output, (b) => String.fromCharCode(b)).join('')), pieces: window.spans.slice(from) });
        }
        worker.terminate();
        return calls;
      },
      largeInput().toString('base64'),
      largeOptions,
    );
    assert.deepEqual(page.problems, []);
    await page.close();
    for (const [i, { output, pieces }] of report.entries()) {
      assert.ok(Buffer.from(output, 'base64').equals(expected), `call ${i + 1}: the native bytes`);
      assert.ok(new Set(pieces.map((piece) => piece.worker)).size >= 2 && mostAtOnce(pieces) >= 2, `call ${i + 1}: ${mostAtOnce(pieces)} pieces at once`);
    }
  } finally {
    await preview.close();
  }
});
