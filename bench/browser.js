'use strict';
// The browser build in headless Chromium against Node's WebAssembly build,
// side by side (npm run bench:browser; not part of npm run bench): every
// corpus file, one call at a time, the page's call and Node's interleaved
// (which goes first alternates), outputs compared byte for byte.
// - sync: optimizeZopfliPngSync, on the page's main thread and on Node's;
// - async: optimizeZopfliPng, in the page a new module worker per call
//   (its start included), in Node a worker thread of the pool, warm.
// The figure is the median over the corpus of the per-file time ratio
// page / Node.
//
//   node bench/browser.js [--quick] [--json]

process.env.PNGSHRINK_BACKEND = 'wasm'; // read when the package loads

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const node = require('../lib/index.js');
const { packagePage, serve, launch, openPage, PAGE, CHROMIUM } = require('../test/fixtures/browser');
const { corpus } = require('./corpus');
const { median, pairedRatio, now } = require('./stats');
const { work, progress } = require('./runner');

const quick = process.argv.includes('--quick');
const repeats = quick ? 1 : 3;
const options = { iterations: 1 };

async function main() {
  const dir = path.join(work, 'browser');
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const { app } = await packagePage(dir, PAGE);
  const server = await serve(path.join(app, 'dist'));
  const browser = await launch();
  const page = await openPage(browser, server.url);
  await page.waitForFunction(() => window.pngshrink !== undefined);
  const inPage = (mode, base64) =>
    page.evaluate(
      async (how, data, opts) => {
        const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
        const { optimizeZopfliPng, optimizeZopfliPngSync } = window.pngshrink.default;
        const begun = performance.now();
        const output = how === 'sync' ? optimizeZopfliPngSync(bytes, opts) : await optimizeZopfliPng(bytes, opts);
        const ms = performance.now() - begun;
        return { ms, output: btoa(Array.from(output, (b) => String.fromCharCode(b)).join('')) };
      },
      mode,
      base64,
      options,
    );
  const inNode = async (mode, bytes) => {
    const begun = now();
    const output = mode === 'sync' ? node.optimizeZopfliPngSync(bytes, options) : await node.optimizeZopfliPng(bytes, options);
    return { ms: now() - begun, output: output.toString('base64') };
  };

  const files = corpus(work);
  const rows = files.map((f) => ({ name: f.name, sync: { page: [], node: [] }, async: { page: [], node: [] }, identical: true }));
  for (let round = 0; round < repeats; round++) {
    progress(`round ${round + 1} of ${repeats}`);
    for (const [i, f] of files.entries()) {
      const base64 = f.bytes.toString('base64');
      for (const mode of ['sync', 'async']) {
        const order = (round + i) % 2 ? ['node', 'page'] : ['page', 'node'];
        const results = {};
        for (const where of order) results[where] = where === 'page' ? await inPage(mode, base64) : await inNode(mode, f.bytes);
        rows[i][mode].page.push(results.page.ms);
        rows[i][mode].node.push(results.node.ms);
        if (results.page.output !== results.node.output) rows[i].identical = false;
      }
    }
  }
  await browser.close();
  await server.close();

  const report = {
    chromium: execFileSync(CHROMIUM, ['--version'], { encoding: 'utf8' }).trim(),
    node: process.version,
    options,
    files: rows.map((row) => ({
      name: row.name,
      identical: row.identical,
      syncNodeMs: median(row.sync.node),
      syncRatio: pairedRatio(row.sync.page, row.sync.node),
      asyncNodeMs: median(row.async.node),
      asyncRatio: pairedRatio(row.async.page, row.async.node),
    })),
  };
  report.medianSyncRatio = median(report.files.map((row) => row.syncRatio));
  report.medianAsyncRatio = median(report.files.map((row) => row.asyncRatio));
  if (process.argv.includes('--json')) {
    console.log(JSON.stringify(report, null, 2));
    return;
  }
  console.log(`${report.chromium} against Node ${report.node}'s WebAssembly build, iterations: 1`);
  console.log('| file | Node sync ms | page / Node, sync | Node async ms | page / Node, async | same bytes |');
  console.log('|---|---:|---:|---:|---:|---|');
  for (const row of report.files) {
    const cells = [row.name, row.syncNodeMs.toFixed(0), row.syncRatio.toFixed(2), row.asyncNodeMs.toFixed(0), row.asyncRatio.toFixed(2), row.identical ? 'yes' : 'NO'];
    console.log(`| ${cells.join(' | ')} |`);
  }
  console.log(`| median | | ${report.medianSyncRatio.toFixed(2)} | | ${report.medianAsyncRatio.toFixed(2)} | |`);
  if (report.files.some((row) => !row.identical)) process.exitCode = 1;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
