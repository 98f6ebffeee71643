'use strict';
// The package in a page built by webpack 5 and by esbuild, each as
// docs/browser.md tells: a tiny app that imports the packed tarball's
// `pngshrink`, bundled, served from a loopback port and run in headless
// Chromium. Both functions give the native build's bytes; served with the
// cross-origin isolation headers, a large file's call worker loads the
// helper workers that the bundle emitted, with the same bytes.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { kinds } = require('../fixtures/images');
const { packWasmOnly, installApp, serve, launch, openPage } = require('../fixtures/browser');
const { run } = require('../fixtures/commands');
const { largeInput, largeOptions } = require('../fixtures/wasm-large');
const native = require('../../lib/index.js');

const bin = path.join(__dirname, '..', '..', 'node_modules', '.bin');
const ISOLATION = { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' };

let work;
let app;
let browser;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'pngshrink-bundlers-'));
  app = path.join(work, 'app');
  installApp(app, packWasmOnly(work), { 'main.js': "import pngshrink from 'pngshrink';\nwindow.pngshrink = pngshrink;\n" });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// Each bundler's build of the app into `out`, and the page that loads it.
const builds = {
  webpack(out) {
    run(path.join(bin, 'webpack'), ['--mode', 'production', '--entry', './main.js', '--output-path', out], { cwd: app });
    return '<script src="main.js"></script>';
  },
  esbuild(out) {
    const browserBuild = path.join('node_modules', 'pngshrink', 'lib', 'browser');
    const entries = ['main.js', path.join(browserBuild, 'worker.mjs'), path.join(browserBuild, 'helper.mjs')];
    const flags = ['--bundle', '--format=esm', '--platform=browser', '--minify', `--outdir=${out}`, '--entry-names=[name]', '--out-extension:.js=.mjs'];
    run(path.join(bin, 'esbuild'), [...entries, ...flags], { cwd: app });
    // Where the entry's URL of the module leads from the site's root.
    const wasm = path.join(out, 'prebuilds', 'wasm32-wasi');
    fs.mkdirSync(wasm, { recursive: true });
    fs.copyFileSync(path.join(app, 'node_modules', 'pngshrink', 'prebuilds', 'wasm32-wasi', 'pngshrink.wasm'), path.join(wasm, 'pngshrink.wasm'));
    return '<script type="module" src="main.mjs"></script>';
  },
};

// `modes` ('sync', 'async') of a call in a new page at `url`: whether the
// page was isolated, and each output in base64.
async function calls(url, modes, input, options) {
  const page = await openPage(browser, url);
  await page.waitForFunction(() => window.pngshrink !== undefined);
  const report = await page.evaluate(
    async (list, base64, settings) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const encode = (array) => btoa(Array.from(array, (b) => String.fromCharCode(b)).join(''));
      const { optimizeZopfliPng, optimizeZopfliPngSync } = window.pngshrink;
      const outputs = [];
      for (const mode of list) outputs.push(encode(mode === 'sync' ? optimizeZopfliPngSync(bytes, settings) : await optimizeZopfliPng(bytes, settings)));
      return { isolated: window.crossOriginIsolated, outputs };
    },
    modes,
    input.toString('base64'),
    options,
  );
  assert.deepEqual(page.problems, []);
  await page.close();
  return report;
}

for (const [bundler, build] of Object.entries(builds)) {
  test(`${bundler}: both functions give the native build's bytes, and an isolated page's large call loads helpers`, async () => {
    const out = path.join(work, bundler);
    const script = build(out);
    fs.writeFileSync(path.join(out, 'index.html'), `<!doctype html><meta charset="utf-8"><title>pngshrink</title>${script}`);
    const pages = [
      [{}, ['sync', 'async'], kinds.palette8, { iterations: 2 }],
      [ISOLATION, ['async'], largeInput(), largeOptions],
    ];
    for (const [headers, modes, input, options] of pages) {
      const expected = native.optimizeZopfliPngSync(input, options).toString('base64');
      const server = await serve(out, headers);
      try {
        const report = await calls(server.url, modes, input, options);
        assert.equal(report.isolated, headers === ISOLATION);
        assert.deepEqual(report.outputs, modes.map(() => expected), `${bundler}, isolated: ${report.isolated}`);
        const scripts = server.requests.filter((request) => /\.m?js$/.test(request));
        const helpers = scripts.filter((request) => /helper/.test(request));
        assert.ok(helpers.every((request) => fs.existsSync(path.join(out, decodeURIComponent(request)))), scripts.join(' '));
        assert.equal(helpers.length > 0, report.isolated, `helper scripts: ${scripts.join(' ')}`);
      } finally {
        await server.close();
      }
    }
  });
}
