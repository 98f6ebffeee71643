'use strict';
// The package as users get it: packed (prepack builds the prebuilt binaries
// for linux-x64, linux-arm64 and win32-x64), installed with --ignore-scripts
// into a fresh project that takes only the package's dependencies from the
// registry, then used from child processes there, the arm64 one in the
// arm64 Node under qemu, the Windows one in Windows Node under Wine. The
// packing happens in a copy of the package's files, so the source build
// that the other tests load is never touched.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { kinds } = require('../fixtures/images');
const { palettePhoto } = require('../fixtures/scenes');
const { assertSamePixels, assertSameVisiblePixels } = require('../fixtures/calls');
const { arm64NodeCommand } = require('../../scripts/arm64-node');
const wine = require('../../scripts/wine.js');
const { cases, writeCases } = require('./same-calls');
const { run, npm } = require('../fixtures/commands');

const root = path.join(__dirname, '..', '..');
const pkg = require('../../package.json');
const { sourceBuild } = require('../../lib/addon-path');

let work;
let tarball;
let consumer;
let installed;
let prebuilt;
let prebuiltArm64;


before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'pngshrink-package-'));
  const stage = path.join(work, 'stage');
  // The package's files, and what prepack needs beyond them to build the
  // arm64 binary, the WebAssembly module and the Windows addon.
  const buildInputs = [
    'scripts/prebuild-arm64.js',
    'scripts/build-target.js',
    'scripts/build-wasm.js',
    'scripts/build-windows.js',
    'scripts/debian-packages.js',
    'binding/CMakeLists.txt',
    'binding/targets',
  ];
  for (const entry of [...pkg.files, 'package.json', 'README.md', ...buildInputs]) {
    if (entry.startsWith('prebuilds')) continue;
    fs.cpSync(path.join(root, entry), path.join(stage, entry), { recursive: true });
  }
  fs.symlinkSync(path.join(root, 'node_modules'), path.join(stage, 'node_modules'));
  // The Debian packages that prepack's arm64 and WebAssembly builds fetch:
  // fetched once for every run, and checked by apt then.
  fs.mkdirSync(path.join(root, 'build', 'apt'), { recursive: true });
  fs.mkdirSync(path.join(stage, 'build'));
  fs.symlinkSync(path.join(root, 'build', 'apt'), path.join(stage, 'build', 'apt'));
  npm(['pack', '--silent', '--pack-destination', work], { cwd: stage });
  tarball = path.join(work, `${pkg.name}-${pkg.version}.tgz`);

  consumer = path.join(work, 'consumer');
  fs.mkdirSync(consumer);
  fs.writeFileSync(path.join(consumer, 'package.json'), JSON.stringify({ name: 'consumer', private: true }));
  fs.writeFileSync(path.join(consumer, 'input.png'), kinds.rgba8);
  npm(['install', '--ignore-scripts', '--no-audit', '--no-fund', '--prefer-offline', tarball], { cwd: consumer });
  installed = path.join(consumer, 'node_modules', pkg.name);
  const onlyBinary = (platform) => {
    const builds = path.join(installed, 'prebuilds', platform);
    const files = fs.readdirSync(builds).filter((name) => name.endsWith('.node'));
    assert.equal(files.length, 1, `one prebuilt binary in ${builds}`);
    return path.join(builds, files[0]);
  };
  prebuilt = onlyBinary('linux-x64');
  prebuiltArm64 = onlyBinary('linux-arm64');
  fs.copyFileSync(path.join(__dirname, 'run-calls.mjs'), path.join(consumer, 'run-calls.mjs'));
  writeCases(path.join(consumer, 'cases.json'));
});

after(() => fs.rmSync(work, { recursive: true, force: true }));

// Each entry, by require and by both ES module import forms: one object with
// the two functions, whose calls agree. `check` is more script for the entry.
const entries = [
  ['pngshrink', kinds.rgba8, ''],
  [
    'pngshrink/thorough',
    palettePhoto(32, 24, 5, 64),
    `const plain = require('pngshrink').optimizeZopfliPngSync(input, { iterations: 1 });
    assert.ok(output.length < plain.length, 'smaller than the default');`,
  ],
];
for (const [entry, input, check] of entries) {
  test(`${entry}: require and both ES module import forms give its two functions`, () => {
    const name = entry.replace('/', '-');
    fs.writeFileSync(path.join(consumer, `${name}.png`), input);
    const script = `
    import assert from 'node:assert/strict';
    import fs from 'node:fs';
    import { createRequire } from 'node:module';
    import imported, { optimizeZopfliPng, optimizeZopfliPngSync } from '${entry}';
    const require = createRequire(import.meta.url);
    const required = require('${entry}');
    assert.equal(imported, required);
    assert.deepEqual(Reflect.ownKeys(required), ['optimizeZopfliPngSync', 'optimizeZopfliPng']);
    assert.equal(optimizeZopfliPng, required.optimizeZopfliPng);
    assert.equal(optimizeZopfliPngSync, required.optimizeZopfliPngSync);
    const input = fs.readFileSync('${name}.png');
    const output = await optimizeZopfliPng(input, { iterations: 1 });
    assert.deepEqual(optimizeZopfliPngSync(input, { iterations: 1 }), output);
    ${check}
    fs.writeFileSync('${name}-out.png', output);`;
    fs.writeFileSync(path.join(consumer, `${name}.mjs`), script);
    run(process.execPath, [`${name}.mjs`], { cwd: consumer });
    const output = fs.readFileSync(path.join(consumer, `${name}-out.png`));
    assert.ok(output.length < input.length);
    assertSamePixels(output, input, `${entry} result`);
  });
}

test('pngshrink/imagemin: require and import give the plugin, which shrinks PNGs and passes other bytes through', () => {
  const script = `
    import assert from 'node:assert/strict';
    import fs from 'node:fs';
    import { createRequire } from 'node:module';
    import { optimizeZopfliPngSync } from 'pngshrink';
    import imageminPngshrink from 'pngshrink/imagemin';
    const plugin = createRequire(import.meta.url)('pngshrink/imagemin');
    assert.equal(imageminPngshrink, plugin);
    const input = fs.readFileSync('input.png');
    assert.deepEqual(await plugin({ iterations: 1 })(input), optimizeZopfliPngSync(input, { iterations: 1 }));
    const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xd9]);
    assert.equal(await imageminPngshrink()(jpeg), jpeg);`;
  fs.writeFileSync(path.join(consumer, 'imagemin.mjs'), script);
  run(process.execPath, ['imagemin.mjs'], { cwd: consumer });
});

test('npx pngshrink shrinks a file', () => {
  fs.writeFileSync(path.join(consumer, 'cli.png'), kinds.rgb8);
  run('npx', ['--no', '--', 'pngshrink', '-q', '--iterations', '1', '-o', 'out', 'cli.png'], { cwd: consumer });
  const output = fs.readFileSync(path.join(consumer, 'out', 'cli.png'));
  assert.ok(output.length < kinds.rgb8.length);
  assertSamePixels(output, kinds.rgb8, 'command result');
});

test('nothing was compiled, and the loaded addon is the prebuilt one with zopfli inside', () => {
  assert.equal(fs.existsSync(path.join(installed, 'binding', 'build')), false);
  assert.equal(fs.existsSync(path.join(installed, 'build')), false);
  const script = `require('pngshrink'); process.stdout.write(require('fs').readFileSync('/proc/self/maps', 'utf8'));`;
  const maps = run(process.execPath, ['-e', script], { cwd: consumer }).stdout;
  assert.doesNotMatch(maps, /libzopfli/);
  assert.match(maps, new RegExp(`${prebuilt.replace(/[.+]/g, '\\$&')}$`, 'm'));
});

test('TypeScript finds the types of both entries from CommonJS and from ES modules', () => {
  const files = {
    'cjs.cts': `
      import pngshrink = require('pngshrink');
      const output: Buffer = pngshrink.optimizeZopfliPngSync(Buffer.alloc(0), { more: true });
      // @ts-expect-error more is a boolean
      pngshrink.optimizeZopfliPng(output, { more: 1 });
      import imageminPngshrink = require('pngshrink/imagemin');
      const minified: Promise<Buffer> = imageminPngshrink({ lossy8bit: true })(output);
      // @ts-expect-error iterations is a number
      imageminPngshrink({ iterations: '1' });
      void minified;`,
    'esm.mts': `
      import pngshrink, { optimizeZopfliPng, type Options } from 'pngshrink';
      const options: Options = { iterations: 1, keepChunks: ['tEXt'] };
      const pending: Promise<Buffer> = optimizeZopfliPng(Buffer.alloc(0), options);
      const output: Buffer = pngshrink.optimizeZopfliPngSync(Buffer.alloc(0));
      // @ts-expect-error iterations is a number
      pngshrink.optimizeZopfliPngSync(output, { iterations: '1' });
      void pending;
      import imageminPngshrink, { type Options as PluginOptions } from 'pngshrink/imagemin';
      const pluginOptions: PluginOptions = options;
      const minified: Promise<Uint8Array> = imageminPngshrink(pluginOptions)(new Uint8Array(8));
      // @ts-expect-error the plugin takes bytes
      imageminPngshrink()('logo.png');
      void minified;`,
    'thorough-cjs.cts': `
      import thorough = require('pngshrink/thorough');
      const options: thorough.Options = { more: true };
      const output: Buffer = thorough.optimizeZopfliPngSync(Buffer.alloc(0), options);
      // @ts-expect-error the async result is a Promise
      const wrong: Buffer = thorough.optimizeZopfliPng(output);
      void wrong;`,
    'thorough-esm.mts': `
      import thorough, { optimizeZopfliPng, type Options } from 'pngshrink/thorough';
      const options: Options = { keepChunks: ['sBIT'] };
      const pending: Promise<Buffer> = optimizeZopfliPng(Buffer.alloc(0), options);
      const output: Buffer = thorough.optimizeZopfliPngSync(Buffer.alloc(0));
      // @ts-expect-error keepChunks is a list of names
      thorough.optimizeZopfliPngSync(output, { keepChunks: 'sBIT' });
      void pending;`,
    'tsconfig.json': JSON.stringify({
      compilerOptions: {
        strict: true,
        noEmit: true,
        module: 'nodenext',
        moduleResolution: 'nodenext',
        target: 'es2022',
        types: ['node'],
        typeRoots: [path.join(root, 'node_modules', '@types')],
      },
      files: ['cjs.cts', 'esm.mts', 'thorough-cjs.cts', 'thorough-esm.mts'],
    }),
  };
  const dir = path.join(consumer, 'types');
  fs.mkdirSync(dir);
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  run(process.execPath, [path.join(root, 'node_modules', 'typescript', 'bin', 'tsc'), '-p', dir]);
});

// glibc's own libraries, which every glibc system has.
const GLIBC_LIBRARIES = /^(libc|libm|libpthread|libdl|librt|ld-linux-x86-64|ld-linux-aarch64)\.so\.\d+$/;

for (const [name, file] of [
  ['the prebuilt binary', () => prebuilt],
  ['the linux-arm64 prebuilt binary', () => prebuiltArm64],
  ['the source build', () => sourceBuild],
]) {
  test(`${name} needs only glibc, at glibc 2.28 or older, and brings its own zlib`, () => {
    const dynamic = run('readelf', ['--dynamic', '--wide', file()]).stdout;
    const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
    assert.ok(needed.includes('libc.so.6'), dynamic);
    assert.deepEqual(needed.filter((lib) => !GLIBC_LIBRARIES.test(lib)), []);
    // An undefined zlib symbol would bind to the copy the runtime exports
    // (Node's, Bun's or Deno's), whose deflate gives other bytes.
    const symbols = run('readelf', ['--dyn-syms', '--wide', file()]).stdout;
    const undefinedSymbols = [...symbols.matchAll(/\sUND\s+(\S+)/g)].map((m) => m[1].replace(/@.*/, ''));
    assert.ok(undefinedSymbols.includes('memcpy'), symbols);
    assert.deepEqual(undefinedSymbols.filter((symbol) => /^(deflate|inflate|compress|uncompress|crc32|adler32|zlib|zError|get_crc_table)/.test(symbol)), []);

    const versions = run('readelf', ['--version-info', '--wide', file()]).stdout;
    const glibc = [...versions.matchAll(/Name: GLIBC_(\d+)\.(\d+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
    assert.ok(glibc.length > 0, versions);
    const newest = glibc.reduce((a, b) => (a[0] * 1000 + a[1] >= b[0] * 1000 + b[1] ? a : b));
    assert.ok(newest[0] < 2 || (newest[0] === 2 && newest[1] <= 28), `needs GLIBC_${newest.join('.')}`);
  });
}

// The table of calls (same-calls.js) in `command`, from the project that
// installed the package: its report.
function runCalls([command, args], report, env = process.env) {
  run(command, [...args, 'run-calls.mjs', 'cases.json', report], { cwd: consumer, env });
  return JSON.parse(fs.readFileSync(path.join(consumer, report), 'utf8'));
}

// Every result of a report is the one its case expects: the error, or a
// smaller file with the same pixels.
function assertExpected(results, label) {
  cases.forEach(({ name, args: [input, options], error }, i) => {
    const result = results[i];
    if (error) {
      assert.deepEqual(result.error, error, `${label}: ${name}`);
    } else {
      assert.equal(result.error, undefined, `${label}: ${name}: ${result.error?.message}`);
      assert.ok(result.buffer, `${label}: ${name}: a Buffer`);
      const output = Buffer.from(result.output, 'base64');
      assert.ok(output.length < input.length, `${label}: ${name}: smaller`);
      if (options?.lossyTransparent) assertSameVisiblePixels(output, input, `${label}: ${name}`);
      else assertSamePixels(output, input, `${label}: ${name}`);
    }
  });
}

test('the linux-arm64 prebuilt binary loads in the arm64 Node, under qemu, and gives the same results as x64', () => {
  const reports = {
    x64: runCalls([process.execPath, []], 'calls-x64.json'),
    arm64: runCalls(arm64NodeCommand([]), 'calls-arm64.json'),
  };
  for (const [arch, binary] of [['x64', prebuilt], ['arm64', prebuiltArm64]]) {
    const report = reports[arch];
    assert.equal(report.arch, arch);
    assert.deepEqual(report.addons, [binary], `${arch} loads its own prebuilt binary and no other`);
    assert.deepEqual(report.keys, ['optimizeZopfliPngSync', 'optimizeZopfliPng']);
    assert.ok(report.allPromises, `${arch}: the async function returns Promises`);
    assert.ok(report.helperThreads > 0, `${arch}: helper threads ran`);
    assert.deepEqual(report.async, report.sync, `${arch}: the async calls give what the sync ones give`);
  }
  assert.deepEqual(reports.arm64.sync, reports.x64.sync, 'the same on arm64 as on x64');
  assertExpected(reports.x64.sync, 'x64');
});

// npm's Bun and Deno, dev dependencies of this package, as a user runs a
// script with them: Deno with every permission (the addon needs --allow-ffi,
// the WebAssembly pool workers), its cache kept in the test's folder.
const runtimes = {
  bun: (args) => [path.join(root, 'node_modules', '.bin', 'bun'), args],
  deno: (args) => [path.join(root, 'node_modules', '.bin', 'deno'), ['run', '--allow-all', ...args]],
};
const runtimeEnv = (backend) => ({
  ...process.env,
  PNGSHRINK_BACKEND: backend,
  DENO_DIR: path.join(work, 'deno'),
  DENO_NO_UPDATE_CHECK: '1',
  NO_COLOR: '1',
});

test("under Bun and Deno, the table of calls gives Node's bytes and errors, natively and in WebAssembly", () => {
  const node = runCalls([process.execPath, []], 'calls-node.json', runtimeEnv('native'));
  assertExpected(node.sync, 'Node');
  for (const [runtime, command] of Object.entries(runtimes)) {
    for (const backend of ['native', 'wasm']) {
      const label = `${runtime}, ${backend}`;
      const report = runCalls(command([]), `calls-${runtime}-${backend}.json`, runtimeEnv(backend));
      assert.equal(report.runtime, runtime);
      assert.deepEqual(report.keys, ['optimizeZopfliPngSync', 'optimizeZopfliPng'], label);
      // The native build is the prebuilt binary; WebAssembly loads none.
      assert.deepEqual(report.addons, backend === 'native' ? [prebuilt] : [], label);
      assert.ok(report.allPromises, `${label}: the async function returns Promises`);
      assert.deepEqual(report.sync, node.sync, `${label}: sync calls as in Node`);
      assert.deepEqual(report.async, node.sync, `${label}: async calls as in Node`);
    }
  }
});

test('under Bun and Deno, the command shrinks a folder to the bytes it makes under Node', () => {
  const folder = path.join(consumer, 'runtime-pngs');
  fs.mkdirSync(folder);
  const images = { 'rgb.png': kinds.rgb8, 'palette.png': kinds.palette8, 'grey.png': kinds.grey16 };
  for (const [name, bytes] of Object.entries(images)) fs.writeFileSync(path.join(folder, name), bytes);
  const bin = path.join('node_modules', pkg.name, 'bin', 'pngshrink.js');
  const shrink = ([command, args], out, env) =>
    run(command, [...args, bin, '-r', '--iterations', '1', '-o', out, 'runtime-pngs'], { cwd: consumer, env }).stdout;
  shrink([process.execPath, []], 'runtime-out-node');
  for (const [runtime, command] of Object.entries(runtimes)) {
    for (const [backend, shown] of [['native', `native addon: ${prebuilt}`], ['wasm', 'WebAssembly: ']]) {
      const label = `${runtime}, ${backend}`;
      const env = runtimeEnv(backend);
      const version = run(...command([bin, '--version']), { cwd: consumer, env }).stdout;
      assert.ok(version.includes(`(${shown}`), `${label}: ${version}`);
      const out = `runtime-out-${runtime}-${backend}`;
      assert.match(shrink(command([]), out, env), /^3 files: 3 optimized, 0 unchanged, 0 failed$/m, label);
      for (const name of Object.keys(images)) {
        const bytes = fs.readFileSync(path.join(consumer, out, name));
        assert.deepEqual(bytes, fs.readFileSync(path.join(consumer, 'runtime-out-node', name)), `${label}: ${name}`);
      }
    }
  }
});

test('the module tests pass against the prebuilt binary', () => {
  const files = ['module', 'arguments', 'optimize', 'thorough', 'apng', 'bombs', 'mutation'].map((name) =>
    path.join(root, 'test', `${name}.test.js`),
  );
  const env = { ...process.env, PNGSHRINK_TEST_ADDON: prebuilt };
  // Without the parent runner's context, the child runs as a runner of its own.
  delete env.NODE_TEST_CONTEXT;
  const result = run(process.execPath, ['--test', ...files], { cwd: root, env });
  assert.match(result.stdout, /^# fail 0$/m);
  assert.doesNotMatch(result.stdout, /^# pass 0$/m);
});

// As a Windows user gets it: the installed package in Windows Node (under
// Wine), in one process that also runs the command as a child.
test('in Windows Node, the package runs its Windows prebuild (not WebAssembly), and the command shrinks a folder', () => {
  const folder = path.join(consumer, 'windows-pngs');
  fs.mkdirSync(folder);
  const images = { 'rgb.png': kinds.rgb8, 'palette.png': kinds.palette8, 'grey.png': kinds.grey16 };
  for (const [name, bytes] of Object.entries(images)) fs.writeFileSync(path.join(folder, name), bytes);
  const script = `
    const assert = require('node:assert/strict');
    const { execFileSync } = require('node:child_process');
    const fs = require('node:fs');
    const pngshrink = require('pngshrink');
    const chosen = require(${JSON.stringify(path.join(installed, 'lib', 'backend.js'))}).backend();
    const input = fs.readFileSync('input.png');
    pngshrink.optimizeZopfliPng(input, { iterations: 1 }).then((output) => {
      assert.deepEqual(pngshrink.optimizeZopfliPngSync(input, { iterations: 1 }), output);
      const bin = 'node_modules/pngshrink/bin/pngshrink.js';
      const version = execFileSync(process.execPath, [bin, '--version'], { encoding: 'utf8' });
      const run = execFileSync(process.execPath, [bin, '-r', '--iterations', '1', '-o', 'windows-out', 'windows-pngs'], { encoding: 'utf8' });
      fs.writeFileSync('windows.json', JSON.stringify({ name: chosen.name, file: chosen.file, platform: process.platform, size: output.length, version, run }));
    });`;
  fs.writeFileSync(path.join(consumer, 'windows.js'), script);
  const result = wine.run(['windows.js'], { cwd: consumer });
  assert.equal(result.status, 0, result.output);
  const report = JSON.parse(fs.readFileSync(path.join(consumer, 'windows.json'), 'utf8'));
  assert.equal(report.platform, 'win32');
  assert.equal(report.name, 'native');
  assert.match(report.file, /\\node_modules\\pngshrink\\prebuilds\\win32-x64\\pngshrink\.node$/);
  assert.ok(report.version.includes(`(native addon: ${report.file})`), report.version);
  assert.ok(report.size < kinds.rgba8.length);
  assert.match(report.run, /^3 files: 3 optimized, 0 unchanged, 0 failed$/m);
  for (const [name, bytes] of Object.entries(images)) {
    const output = fs.readFileSync(path.join(consumer, 'windows-out', name));
    assert.ok(output.length < bytes.length, name);
    assertSamePixels(output, bytes, `command result ${name}`);
  }
});

test('with install scripts on, a prebuilt binary that loads is used as it is', () => {
  const project = path.join(work, 'with-scripts');
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'with-scripts', private: true }));
  npm(['install', '--no-audit', '--no-fund', '--prefer-offline', tarball], { cwd: project });
  assert.equal(fs.existsSync(path.join(project, 'node_modules', pkg.name, 'binding', 'build')), false);
});

// What a macOS user has: the package without a native binary
// that fits. The x64 prebuild is moved aside for the test.
function withoutNativePrebuild(body) {
  const builds = path.join(installed, 'prebuilds', 'linux-x64');
  const aside = path.join(work, 'linux-x64-aside');
  fs.renameSync(builds, aside);
  try {
    body();
  } finally {
    fs.renameSync(aside, builds);
  }
}

test('with the native prebuild removed, require, both ES module forms and npx pngshrink run WebAssembly', () => {
  withoutNativePrebuild(() => {
    const script = `
      import assert from 'node:assert/strict';
      import fs from 'node:fs';
      import { createRequire } from 'node:module';
      import imported, { optimizeZopfliPng, optimizeZopfliPngSync } from 'pngshrink';
      const require = createRequire(import.meta.url);
      const required = require('pngshrink');
      assert.equal(imported, required);
      assert.deepEqual(Reflect.ownKeys(required), ['optimizeZopfliPngSync', 'optimizeZopfliPng']);
      assert.equal(optimizeZopfliPng, required.optimizeZopfliPng);
      assert.equal(require(${JSON.stringify(path.join(installed, 'lib', 'backend.js'))}).backend().name, 'wasm');
      const input = fs.readFileSync('input.png');
      const output = await optimizeZopfliPng(input, { iterations: 1 });
      assert.deepEqual(optimizeZopfliPngSync(input, { iterations: 1 }), output);
      fs.writeFileSync('wasm-out.png', output);`;
    fs.writeFileSync(path.join(consumer, 'wasm.mjs'), script);
    run(process.execPath, ['wasm.mjs'], { cwd: consumer });
    const output = fs.readFileSync(path.join(consumer, 'wasm-out.png'));
    assert.ok(output.length < kinds.rgba8.length);
    assertSamePixels(output, kinds.rgba8, 'WebAssembly result');

    const version = run('npx', ['--no', '--', 'pngshrink', '--version'], { cwd: consumer }).stdout;
    assert.match(version, /\(WebAssembly: .*pngshrink\.wasm\)$/m);
    fs.writeFileSync(path.join(consumer, 'wasm-cli.png'), kinds.rgb8);
    run('npx', ['--no', '--', 'pngshrink', '-q', '--iterations', '1', '-o', 'wasm-out', 'wasm-cli.png'], { cwd: consumer });
    const fromCommand = fs.readFileSync(path.join(consumer, 'wasm-out', 'wasm-cli.png'));
    assertSamePixels(fromCommand, kinds.rgb8, 'command result');
    assert.ok(fromCommand.length < kinds.rgb8.length);
  });
});

test('a native binary that does not load falls through to WebAssembly, unless native is forced', () => {
  withoutNativePrebuild(() => {
    // Where the prebuild was: a file that is no loadable library, as a
    // binary for a newer glibc is to an older system.
    const builds = path.join(installed, 'prebuilds', 'linux-x64');
    fs.mkdirSync(builds);
    const broken = path.join(builds, path.basename(prebuilt));
    fs.writeFileSync(broken, 'not a shared library');
    try {
      const script = `process.stdout.write(require(${JSON.stringify(path.join(installed, 'lib', 'backend.js'))}).backend().name)`;
      assert.equal(run(process.execPath, ['-e', script], { cwd: consumer }).stdout, 'wasm');
      const forced = spawnSync(process.execPath, ['-e', "require('pngshrink')"], {
        cwd: consumer,
        encoding: 'utf8',
        env: { ...process.env, PNGSHRINK_BACKEND: 'native' },
      });
      assert.notEqual(forced.status, 0);
      assert.match(forced.stderr, /PNGSHRINK_BACKEND=native, but the native addon does not load/);
      assert.ok(forced.stderr.includes(broken), forced.stderr);
    } finally {
      fs.rmSync(builds, { recursive: true });
    }
  });
});

test('the module tests pass against the packed WebAssembly build', () => {
  const files = ['module', 'arguments', 'optimize', 'thorough', 'apng', 'bombs', 'mutation'].map((name) =>
    path.join(root, 'test', `${name}.test.js`),
  );
  const env = {
    ...process.env,
    PNGSHRINK_TEST_ADDON: path.join(installed, 'lib', 'index.js'),
    PNGSHRINK_BACKEND: 'wasm',
  };
  delete env.NODE_TEST_CONTEXT;
  const result = run(process.execPath, ['--test', ...files], { cwd: root, env });
  assert.match(result.stdout, /^# fail 0$/m);
  assert.doesNotMatch(result.stdout, /^# pass 0$/m);
});

test('without any build that fits, loading names what it looked for, and a rebuild builds from source', () => {
  const builds = path.join(installed, 'prebuilds');
  fs.rmSync(builds, { recursive: true });
  const failed = spawnSync(process.execPath, ['-e', "require('pngshrink')"], { cwd: consumer, encoding: 'utf8' });
  assert.notEqual(failed.status, 0);
  assert.match(failed.stderr, /no native addon for linux-x64/);
  assert.match(failed.stderr, /no WebAssembly build at /);
  assert.ok(failed.stderr.includes(path.join(installed, 'binding', 'build', 'Release', 'pngshrink.node')), failed.stderr);
  assert.ok(failed.stderr.includes(path.join(builds, 'linux-x64')), failed.stderr);
  assert.match(failed.stderr, /npm rebuild pngshrink/);

  npm(['rebuild', pkg.name, '--no-audit', '--no-fund'], { cwd: consumer });
  const script = `const m = require('pngshrink');
    process.stdout.write(JSON.stringify({ keys: Object.keys(m), size: m.optimizeZopfliPngSync(require('fs').readFileSync('input.png'), { iterations: 1 }).length }));`;
  const { keys, size } = JSON.parse(run(process.execPath, ['-e', script], { cwd: consumer }).stdout);
  assert.deepEqual(keys, ['optimizeZopfliPngSync', 'optimizeZopfliPng']);
  assert.ok(size < kinds.rgba8.length);
  assert.ok(fs.existsSync(path.join(installed, 'binding', 'build', 'Release', 'pngshrink.node')));
});
