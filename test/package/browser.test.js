'use strict';
// The package in a web page, as a front-end project gets it: packed (with
// the WebAssembly build alone, which is all a page loads), installed into a
// fresh Vite app, built by Vite with the "browser" condition, served from a
// loopback port and run in headless Chromium. Its results must be the
// native build's bytes, and its errors the native build's. Then the example
// page (examples/web/), built the same way over the same tarball, used
// through its file input as a person would.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { kinds } = require('../fixtures/images');
const { flatArt, icon, palettePhoto, photo } = require('../fixtures/scenes');
const { packagePage, installApp, viteBuild, viteDev, serve, launch, openPage, PAGE } = require('../fixtures/browser');
const { run, npm } = require('../fixtures/commands');
const native = require('../../lib/index.js');
const nativeThorough = require('../../lib/thorough/index.js');

const root = path.join(__dirname, '..', '..');

let work;
let tarball;
let app;
let warnings;
let server;
let browser;


before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'pngshrink-browser-'));
  ({ tarball, app, warnings } = await packagePage(work, PAGE));
  server = await serve(path.join(app, 'dist'));
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// Runs `calls` ([face, mode, base64 input, ...rest]) in a new page; each
// result as { output: base64, type } or { error: { type, message } }.
async function inPage(calls, url = server.url) {
  const page = await openPage(browser, url);
  await page.waitForFunction(() => window.pngshrink !== undefined);
  const results = await page.evaluate(async (list) => {
    const bytes = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const base64 = (array) => btoa(Array.from(array, (b) => String.fromCharCode(b)).join(''));
    const settle = async (face, mode, input, rest) => {
      const functions = window.pngshrink[face];
      try {
        const value = mode === 'sync' ? functions.optimizeZopfliPngSync(bytes(input), ...rest) : await functions.optimizeZopfliPng(bytes(input), ...rest);
        return { output: base64(value), type: value.constructor.name };
      } catch (error) {
        return { error: { type: error.constructor.name, message: error.message } };
      }
    };
    return Promise.all(list.map(([face, mode, input, ...rest]) => settle(face, mode, input, rest)));
  }, calls);
  assert.deepEqual(page.problems, []);
  await page.close();
  return results;
}

test('Vite builds the browser entry without a Node built-in, and the page fetches the .wasm it emitted', async () => {
  assert.deepEqual(warnings, []);
  const assets = fs.readdirSync(path.join(app, 'dist', 'assets'));
  assert.ok(assets.some((name) => /^pngshrink-.*\.wasm$/.test(name)), assets.join(' '));
  for (const name of assets.filter((file) => file.endsWith('.js'))) {
    const text = fs.readFileSync(path.join(app, 'dist', 'assets', name), 'latin1');
    assert.doesNotMatch(text, /["'`]node:[a-z_]+["'`]/, `${name} imports no node: module`);
  }
  await inPage([]);
  assert.ok(server.requests.some((request) => /\/assets\/pngshrink-.*\.wasm$/.test(request)), server.requests.join(' '));
});

const cases = [
  ['RGBA, one iteration', 'default', kinds.rgba8, { iterations: 1 }],
  ['palette, default options', 'default', kinds.palette8],
  ['lossyTransparent', 'default', kinds.transparent, { lossyTransparent: true, iterations: 2 }],
  ['keepChunks', 'default', kinds.withText, { iterations: 2, keepChunks: ['tEXt'] }],
  ['16-bit with lossy8bit', 'default', kinds.rgba16, { lossy8bit: true, iterations: 2 }],
  ['thorough mode', 'thorough', palettePhoto(40, 30, 5, 64), { iterations: 2 }],
];

test("both functions give the native build's bytes, as Uint8Arrays, in thorough mode too", async () => {
  const calls = cases.flatMap(([, face, input, ...rest]) => ['sync', 'async'].map((mode) => [face, mode, input.toString('base64'), ...rest]));
  const results = await inPage(calls);
  calls.forEach(([face, mode], i) => {
    const [name, , input, ...rest] = cases[Math.floor(i / 2)];
    const expected = (face === 'thorough' ? nativeThorough : native).optimizeZopfliPngSync(input, ...rest);
    assert.equal(results[i].error, undefined, `${name}, ${mode}: ${results[i].error?.message}`);
    assert.equal(results[i].type, 'Uint8Array', `${name}, ${mode}`);
    assert.ok(Buffer.from(results[i].output, 'base64').equals(expected), `${name}, ${mode}: the native bytes`);
    assert.ok(expected.length < input.length, `${name}: smaller`);
  });
});

test('a broken file rejects with the native "Decoding error" text, and wrong arguments throw its TypeErrors', async () => {
  const broken = Buffer.from(kinds.rgb8);
  broken.fill(0x55, 40, 60);
  const notPng = Buffer.alloc(40, 'x');
  const faults = [
    [broken, { iterations: 1 }],
    [notPng, { iterations: 1 }],
    [kinds.rgb8, { iterations: '1' }],
    [kinds.rgb8, null],
  ];
  const calls = faults.flatMap(([input, ...rest]) => ['sync', 'async'].map((mode) => ['default', mode, input.toString('base64'), ...rest]));
  const results = await inPage(calls);
  calls.forEach(([, mode], i) => {
    const [input, ...rest] = faults[Math.floor(i / 2)];
    let expected;
    try {
      native.optimizeZopfliPngSync(input, ...rest);
    } catch (error) {
      expected = { type: error.constructor.name, message: error.message };
    }
    assert.ok(expected, 'the native build refuses it too');
    assert.deepEqual(results[i], { error: expected }, `${mode}: ${expected.message}`);
  });
  assert.match(results[0].error.message, /^Decoding error/);
  assert.match(results[3].error.message, /^Decoding error 28/);
});

// What most developers run while they work on their page. The dev server
// serves the package's files as they are and pre-bundles only the entries
// the page imports, so each entry is tried alone, in an app of its own.
test("under Vite's dev server too, both functions give the native build's bytes, from either entry alone", async () => {
  const input = kinds.palette8;
  const options = { iterations: 2 };
  const mains = {
    default: "import pngshrink from 'pngshrink'; window.pngshrink = { default: pngshrink };",
    thorough: "import thorough from 'pngshrink/thorough'; window.pngshrink = { thorough };",
  };
  for (const [face, main] of Object.entries(mains)) {
    const dir = path.join(work, `dev-${face}`);
    installApp(dir, tarball, { 'index.html': PAGE['index.html'], 'main.js': main });
    const dev = await viteDev(dir);
    try {
      const results = await inPage([[face, 'sync', input.toString('base64'), options], [face, 'async', input.toString('base64'), options]], dev.url);
      const expected = (face === 'thorough' ? nativeThorough : native).optimizeZopfliPngSync(input, options);
      results.forEach((result, i) => {
        assert.equal(result.error, undefined, `${face}, call ${i}: ${result.error?.message}`);
        assert.ok(Buffer.from(result.output, 'base64').equals(expected), `${face}, call ${i}: the native bytes`);
      });
    } finally {
      await dev.close();
    }
  }
});

test('async calls run in module workers, one per call, side by side, while the page keeps running', async () => {
  const input = photo(96, 96, 3);
  const page = await openPage(browser, server.url);
  const report = await page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    // Every worker the module makes, and how many were alive at once.
    const made = [];
    let alive = 0;
    let mostAlive = 0;
    const Native = window.Worker;
    window.Worker = class extends Native {
      constructor(url, options) {
        super(url, options);
        made.push(options?.type);
        mostAlive = Math.max(mostAlive, ++alive);
      }
      terminate() {
        alive--;
        super.terminate();
      }
    };
    while (window.pngshrink === undefined) await new Promise((resolve) => setTimeout(resolve, 10));
    const { optimizeZopfliPng } = window.pngshrink.default;
    let ticks = 0;
    const timer = setInterval(() => ticks++, 5);
    const outputs = await Promise.all([1, 2, 3].map(() => optimizeZopfliPng(bytes, { iterations: 3 })));
    clearInterval(timer);
    return { made, mostAlive, alive, ticks, cpus: navigator.hardwareConcurrency, sizes: outputs.map((output) => output.length) };
  }, input.toString('base64'));
  assert.deepEqual(page.problems, []);
  await page.close();
  const size = native.optimizeZopfliPngSync(input, { iterations: 3 }).length;
  assert.deepEqual(report.sizes, [size, size, size]);
  assert.deepEqual(report.made, ['module', 'module', 'module']);
  // As many at once as the machine has CPUs (lib/browser/pool.js).
  assert.equal(report.mostAlive, Math.min(3, report.cpus), `the three calls ran at once, up to ${report.cpus} CPUs`);
  assert.equal(report.alive, 0, 'each worker ended with its call');
  assert.ok(report.ticks >= 3, `the page's timer ran ${report.ticks} times meanwhile`);
});

test('TypeScript with the "browser" condition finds the browser types, without those of Node', () => {
  const dir = path.join(app, 'types');
  fs.mkdirSync(dir);
  fs.writeFileSync(
    path.join(dir, 'page.ts'),
    `import pngshrink, { optimizeZopfliPng, optimizeZopfliPngSync, type Options } from 'pngshrink';
    import thorough from 'pngshrink/thorough';
    const options: Options = { iterations: 1, keepChunks: ['tEXt'] };
    const output: Uint8Array = optimizeZopfliPngSync(new Uint8Array(8), options);
    const pending: Promise<Uint8Array> = optimizeZopfliPng(output);
    const smaller: Promise<Uint8Array> = thorough.optimizeZopfliPng(output, { more: true });
    // @ts-expect-error more is a boolean
    pngshrink.optimizeZopfliPngSync(output, { more: 1 });
    // @ts-expect-error the result is bytes, not a Buffer
    output.readUInt32BE(0);
    void pending, smaller;`,
  );
  const compilerOptions = {
    strict: true,
    noEmit: true,
    module: 'esnext',
    moduleResolution: 'bundler',
    customConditions: ['browser'],
    target: 'es2022',
    lib: ['es2022', 'dom'],
    types: [],
  };
  fs.writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify({ compilerOptions, files: ['page.ts'] }));
  run(process.execPath, [path.join(root, 'node_modules', 'typescript', 'bin', 'tsc'), '-p', dir]);
});

// The example page, from a copy of examples/web/ whose pngshrink is the
// tarball, with its own dependencies from the registry and the project's
// Vite; a screenshot of it is left in build/.
test("the example page shrinks picked files to Node's bytes, shows the right sizes, downloads them one by one and as a .zip, works offline, and takes pasted and dropped files", async () => {
  const example = path.join(work, 'example');
  fs.cpSync(path.join(root, 'examples', 'web'), example, {
    recursive: true,
    filter: (source) => !/[\\/](node_modules|dist|package-lock\.json)$/.test(source),
  });
  const manifest = JSON.parse(fs.readFileSync(path.join(example, 'package.json'), 'utf8'));
  manifest.dependencies.pngshrink = `file:${tarball}`;
  fs.writeFileSync(path.join(example, 'package.json'), JSON.stringify(manifest));
  npm(['install', '--ignore-scripts', '--omit=dev', '--no-audit', '--no-fund', '--prefer-offline'], { cwd: example });
  assert.deepEqual(await viteBuild(example), []);
  const site = await serve(path.join(example, 'dist'));
  const downloads = path.join(work, 'downloads');
  const files = {
    'flat-art.png': flatArt(160, 96, true),
    'icon.png': icon(64),
    'palette-photo.png': palettePhoto(96, 64, 5, 64),
  };
  const inputs = path.join(work, 'inputs');
  fs.mkdirSync(inputs);
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(inputs, name), bytes);

  const page = await openPage(browser, site.url);
  try {
    await page.setViewport({ width: 1000, height: 900 });
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    const pick = async (names) => {
      const input = await page.waitForSelector('#files');
      await input.uploadFile(...names.map((name) => path.join(inputs, name)));
    };
    // What a row shows: { name, before, after, text of each, pixels }.
    const rows = () =>
      page.$$eval('.result', (items) =>
        items.map((item) => {
          const part = (name) => item.querySelector(`.${name}`);
          return {
            name: part('name').textContent,
            done: item.classList.contains('done'),
            before: [part('before').dataset.bytes, part('before').textContent],
            after: [part('after').dataset.bytes, part('after').textContent],
            saving: part('saving').textContent,
            pixels: part('pixels').className,
          };
        }),
      );
    const waitForRows = (count) =>
      page.waitForFunction((n) => document.querySelectorAll('.result.done .pixels.match').length === n, { timeout: 120000 }, count);
    // A download is done once its file is there, Chromium's partial file is
    // gone and its size holds still: reading it sooner may read it half
    // written.
    const downloaded = async (name) => {
      const file = path.join(downloads, name);
      const size = () => (fs.existsSync(file) ? fs.statSync(file).size : -1);
      let last = -1;
      for (let i = 0; i < 200; i++) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        const now = size();
        const partial = fs.readdirSync(downloads).some((entry) => entry.endsWith('.crdownload'));
        if (now > 0 && now === last && !partial) break;
        last = now;
      }
      return fs.readFileSync(file);
    };
    const shown = (count) => [String(count), `${count.toLocaleString('en')} B`];

    await pick(['flat-art.png', 'icon.png']);
    await page.click('#thorough');
    await pick(['palette-photo.png']);
    await waitForRows(3);
    const expected = {
      'flat-art.png': native.optimizeZopfliPngSync(files['flat-art.png']),
      'icon.png': native.optimizeZopfliPngSync(files['icon.png']),
      'palette-photo.png': nativeThorough.optimizeZopfliPngSync(files['palette-photo.png']),
    };
    const shownRows = await rows();
    assert.deepEqual(shownRows.map((shownRow) => shownRow.name), Object.keys(files));
    for (const { name, before, after, saving } of shownRows) {
      const [input, output] = [files[name], expected[name]];
      assert.ok(output.length < input.length, name);
      assert.deepEqual(before, shown(input.length), `${name}: the size before`);
      assert.deepEqual(after, shown(output.length), `${name}: the size after`);
      assert.equal(saving, `saved ${((100 * (input.length - output.length)) / input.length).toFixed(1)}%`, name);
    }
    fs.mkdirSync(path.join(root, 'build'), { recursive: true });
    await page.screenshot({ path: path.join(root, 'build', 'web-example.png'), fullPage: true });

    const links = await page.$$('.result .download');
    for (const [i, name] of Object.keys(files).entries()) {
      await links[i].click();
      assert.ok((await downloaded(name)).equals(expected[name]), `${name}: the downloaded bytes are Node's`);
    }
    await page.click('#download-all');
    const { unzipSync } = require(require.resolve('fflate', { paths: [example] }));
    const zipped = unzipSync(await downloaded('pngshrink-optimized.zip'));
    assert.deepEqual(Object.keys(zipped).sort(), Object.keys(files).sort());
    for (const [name, bytes] of Object.entries(zipped)) assert.ok(Buffer.from(bytes).equals(expected[name]), `${name} in the .zip`);

    // Once the service worker holds the page, it loads and works with no
    // network at all.
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    await page.setOfflineMode(true);
    await page.reload();
    await pick(['icon.png']);
    await waitForRows(1);
    const [offline] = await rows();
    assert.deepEqual(offline.after, shown(expected['icon.png'].length), 'offline');

    // A pasted file and a dropped one take the same road.
    const asBase64 = (name) => files[name].toString('base64');
    await page.evaluate(
      (pasted, dropped) => {
        const file = (name, base64) => new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name, { type: 'image/png' });
        const clipboardData = new DataTransfer();
        clipboardData.items.add(file('pasted.png', pasted));
        document.dispatchEvent(new ClipboardEvent('paste', { clipboardData }));
        const dataTransfer = new DataTransfer();
        dataTransfer.items.add(file('dropped.png', dropped));
        document.querySelector('#drop').dispatchEvent(new DragEvent('drop', { dataTransfer, bubbles: true, cancelable: true }));
      },
      asBase64('palette-photo.png'),
      asBase64('flat-art.png'),
    );
    await waitForRows(3);
    const [, pasted, dropped] = await rows();
    assert.deepEqual([pasted.name, pasted.after], ['pasted.png', shown(native.optimizeZopfliPngSync(files['palette-photo.png']).length)]);
    assert.deepEqual([dropped.name, dropped.after], ['dropped.png', shown(expected['flat-art.png'].length)]);
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
    await site.close();
  }
});
