'use strict';
// The browser build in headless Chromium against Node's WebAssembly build,
// side by side (npm run bench:browser; not part of npm run bench): every
// corpus file, one call at a time, the page's call and Node's interleaved
// (which goes first alternates), outputs compared byte for byte.
// - sync: optimizeZopfliPngSync, on the page's main thread and on Node's;
// - async: optimizeZopfliPng, in the page a new module worker per call
//   (its start included), in Node a worker thread of the pool, warm; and
//   in the same build served cross-origin isolated, where a large file's
//   call has helper workers (their start included).
// The figure is the median over the corpus of the per-file time ratio
// page / Node. --only NAME,… keeps those corpus files.
//
//   node bench/browser.js [--quick] [--only NAME,…] [--json]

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
const only = process.argv.includes('--only') ? process.argv[process.argv.indexOf('--only') + 1].split(',') : null;
const ISOLATION = { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' };
const repeats = quick ? 1 : 3;
const options = { iterations: 1 };

async function main() {
  const dir = path.join(work, 'browser');
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const { app } = await packagePage(dir, PAGE);
  const server = await serve(path.join(app, 'dist'));
  const isolatedServer = await serve(path.join(app, 'dist'), ISOLATION);
  const browser = await launch();
  const pages = { page: await openPage(browser, server.url), isolated: await openPage(browser, isolatedServer.url) };
  for (const page of Object.values(pages)) await page.waitForFunction(() => window.pngshrink !== undefined);
  const inPage = (page, mode, base64) =>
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

  const files = corpus(work).filter((f) => only === null || only.includes(f.name));
  const rows = files.map((f) => ({ name: f.name, sync: { page: [], node: [] }, async: { page: [], isolated: [], node: [] }, identical: true }));
  for (let round = 0; round < repeats; round++) {
    progress(`round ${round + 1} of ${repeats}`);
    for (const [i, f] of files.entries()) {
      const base64 = f.bytes.toString('base64');
      for (const mode of ['sync', 'async']) {
        const order = Object.keys(rows[i][mode]);
        if ((round + i) % 2) order.reverse();
        const results = {};
        for (const where of order) results[where] = where === 'node' ? await inNode(mode, f.bytes) : await inPage(pages[where], mode, base64);
        for (const where of order) {
          rows[i][mode][where].push(results[where].ms);
          if (results[where].output !== results.node.output) rows[i].identical = false;
        }
      }
    }
  }
  await browser.close();
  await server.close();
  await isolatedServer.close();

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
      isolatedRatio: pairedRatio(row.async.isolated, row.async.node),
    })),
  };
  report.medianSyncRatio = median(report.files.map((row) => row.syncRatio));
  report.medianAsyncRatio = median(report.files.map((row) => row.asyncRatio));
  report.medianIsolatedRatio = median(report.files.map((row) => row.isolatedRatio));
  if (process.argv.includes('--json')) {
    console.log(JSON.stringify(report, null, 2));
    return;
  }
  console.log(`${report.chromium} against Node ${report.node}'s WebAssembly build, iterations: 1`);
  console.log('| file | Node sync ms | page / Node, sync | Node async ms | page / Node, async | isolated page / Node, async | same bytes |');
  console.log('|---|---:|---:|---:|---:|---:|---|');
  for (const row of report.files) {
    const ratios = [row.syncRatio, row.asyncNodeMs, row.asyncRatio, row.isolatedRatio].map((value, at) => value.toFixed(at === 1 ? 0 : 2));
    console.log(`| ${[row.name, row.syncNodeMs.toFixed(0), ...ratios, row.identical ? 'yes' : 'NO'].join(' | ')} |`);
  }
  const medians = [report.medianSyncRatio, report.medianAsyncRatio, report.medianIsolatedRatio].map((value) => value.toFixed(2));
  console.log(`| median | | ${medians[0]} | | ${medians[1]} | ${medians[2]} | |`);
  if (report.files.some((row) => !row.identical)) process.exitCode = 1;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
