'use strict';
// Gets a machine ready to build (and, with --test, to test) pngshrink:
// system packages, npm dependencies, the compiled addon.
//
//   node scripts/setup.js          build prerequisites, npm install, build
//   node scripts/setup.js --test   the same, plus the native test tools, the
//                                  WebAssembly and Windows builds (and their
//                                  toolchains), and Windows Node under Wine
//   node scripts/setup.js --fuzz   the same as --test, plus clang and libFuzzer
//   node scripts/setup.js --bench  the same as --test, plus the zopflipng and
//                                  optipng commands to compare with
//   node scripts/setup.js --pack   what packing needs: the build
//                                  prerequisites, the WebAssembly toolchain,
//                                  the arm64 cross compiler and the Windows
//                                  toolchain
//   node scripts/setup.js --install  the package's install script: nothing
//                                  when a build loads (the prebuilt binary,
//                                  else WebAssembly), else check the build
//                                  prerequisites and build
//
// As root on Debian, missing system packages are installed with apt-get;
// otherwise the exact command to run is printed and the script exits 1.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const mode = process.argv[2] ?? '';

function commandExists(name) {
  return spawnSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' })
    .status === 0;
}

function libraryExists(file) {
  const dirs = ['/usr/lib', '/usr/local/lib', '/usr/lib64'];
  const multiarch = spawnSync('gcc', ['-print-multiarch'], { encoding: 'utf8' });
  if (multiarch.status === 0 && multiarch.stdout.trim()) {
    dirs.push(path.join('/usr/lib', multiarch.stdout.trim()));
  }
  return dirs.some((dir) => fs.existsSync(path.join(dir, file)));
}

// Each requirement: the Debian package that provides it and how to see it.
const buildRequirements = [
  { pkg: 'libzopfli-dev', present: () => libraryExists('libzopflipng.a') && libraryExists('libzopfli.a') },
  { pkg: 'zlib1g-dev', present: () => fs.existsSync('/usr/include/zlib.h') && libraryExists('libz.a') },
  { pkg: 'g++', present: () => commandExists('g++') },
  { pkg: 'make', present: () => commandExists('make') },
  { pkg: 'python3', present: () => commandExists('python3') },
];
// cmake runs the from-source builds (binding/CMakeLists.txt) and the
// native tests: one object, so that the lists that share it name it once.
const cmake = { pkg: 'cmake', present: () => commandExists('cmake') };
// clang-16 for WASI, with Debian's WASI C and C++ libraries.
const wasmRequirements = [
  { pkg: 'clang-16', present: () => commandExists('clang++-16') },
  { pkg: 'lld-16', present: () => commandExists('wasm-ld-16') },
  { pkg: 'wasi-libc', present: () => fs.existsSync('/usr/lib/wasm32-wasi/libc.a') },
  { pkg: 'libc++-16-dev-wasm32', present: () => fs.existsSync('/usr/lib/wasm32-wasi/libc++.a') },
  { pkg: 'libc++abi-16-dev-wasm32', present: () => fs.existsSync('/usr/lib/wasm32-wasi/libc++abi.a') },
  {
    pkg: 'libclang-rt-16-dev-wasm32',
    present: () => fs.existsSync('/usr/lib/llvm-16/lib/clang/16/lib/wasi/libclang_rt.builtins-wasm32.a'),
  },
  cmake,
];
// mingw-w64's GCC with winpthreads (the -posix compilers: std::thread) and
// its binutils (dlltool) for the Windows addon.
const windowsRequirements = [
  { pkg: 'g++-mingw-w64-x86-64-posix', present: () => commandExists('x86_64-w64-mingw32-g++-posix') },
  { pkg: 'binutils-mingw-w64-x86-64', present: () => commandExists('x86_64-w64-mingw32-dlltool') },
  cmake,
];
// Wine runs the Windows addon's tests in Windows Node (scripts/wine.js).
const wineRequirements = [{ pkg: 'wine64', present: () => fs.existsSync('/usr/lib/wine/wine64') }];
// npm pack builds the WebAssembly module, cross-builds the linux-arm64
// prebuilt binary (scripts/prebuild-arm64.js; the cross compiler's package
// brings the arm64 C library and C++ runtime along) and the Windows addon.
const packRequirements = [
  ...wasmRequirements,
  { pkg: 'g++-aarch64-linux-gnu', present: () => commandExists('aarch64-linux-gnu-g++') },
  ...windowsRequirements,
];
const testRequirements = [
  // The packed-tarball tests pack, and run the arm64 binary under qemu's
  // user-mode emulation. qemu-user, not qemu-user-static: that one, and
  // qemu-user's recommended qemu-user-binfmt, register binfmt handlers on
  // the machine, which these tests must not.
  ...packRequirements,
  { pkg: 'qemu-user', present: () => commandExists('qemu-aarch64') },
  cmake,
  {
    pkg: 'libgtest-dev',
    present: () => fs.existsSync('/usr/include/gtest/gtest.h'),
  },
  { pkg: 'valgrind', present: () => commandExists('valgrind') },
  // prlimit runs the memory tests' children under an address-space limit.
  { pkg: 'util-linux', present: () => commandExists('prlimit') },
  // The zopflipng command, whose output the tests compare ours with.
  { pkg: 'zopfli', present: () => commandExists('zopflipng') },
  // The queue example's test runs its own server on a loopback port.
  { pkg: 'redis-server', present: () => commandExists('redis-server') },
  // ffmpeg's APNG decoder composes animations independently of ours.
  { pkg: 'ffmpeg', present: () => commandExists('ffmpeg') },
  // The browser tests run pages in headless Chromium (puppeteer-core
  // downloads none), with a font for the example page's screenshot.
  { pkg: 'chromium', present: () => fs.existsSync('/usr/bin/chromium') },
  { pkg: 'fonts-liberation', present: () => fs.existsSync('/usr/share/fonts/truetype/liberation') },
];
const fuzzRequirements = [
  { pkg: 'clang-14', present: () => commandExists('clang++-14') },
  {
    pkg: 'libclang-rt-14-dev',
    present: () => {
      const dir = spawnSync('clang-14', ['-print-resource-dir'], { encoding: 'utf8' });
      const lib = path.join(dir.stdout?.trim() ?? '', 'lib/linux/libclang_rt.fuzzer-x86_64.a');
      return dir.status === 0 && fs.existsSync(lib);
    },
  },
];
const benchRequirements = [
  ...testRequirements,
  { pkg: 'optipng', present: () => commandExists('optipng') },
  { pkg: 'time', present: () => fs.existsSync('/usr/bin/time') },
  // The APNG writers and optimizer of bench/apng.js.
  { pkg: 'apngasm', present: () => commandExists('apngasm') },
  { pkg: 'apngopt', present: () => commandExists('apngopt') },
];

function run(command, args, options = {}) {
  // Progress goes to stderr, so that the output of the command this set-up
  // precedes (e.g. the benchmark's --json) stays clean.
  const result = spawnSync(command, args, {
    stdio: ['inherit', 2, 2],
    cwd: root,
    ...options,
  });
  return result.status === 0;
}

function fail(message) {
  console.error(`pngshrink: ${message}`);
  process.exit(1);
}

function ensureSystemPackages(requirements, mayInstall) {
  const missing = requirements.filter((r) => !r.present()).map((r) => r.pkg);
  if (missing.length === 0) return;

  const isRoot = process.getuid?.() === 0;
  const command = `${isRoot ? '' : 'sudo '}apt-get install -y ${missing.join(' ')}`;
  const named = missing.map((pkg) => (pkg === 'libzopfli-dev' ? `${pkg} (the zopflipng library)` : pkg));
  const advice = `missing system packages: ${named.join(', ')}.\nInstall them with:\n  ${command}`;
  if (!mayInstall || !isRoot || !commandExists('apt-get')) fail(advice);

  console.error(`pngshrink: installing ${missing.join(' ')} with apt-get`);
  const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
  const installed =
    run('apt-get', ['update', '-qq'], { env }) &&
    run('apt-get', ['install', '-y', '-qq', '--no-install-recommends', ...missing], {
      env,
    });
  if (!installed || requirements.some((r) => !r.present())) fail(advice);
}

function npm(args) {
  const npmCli = process.env.npm_execpath;
  return npmCli ? run(process.execPath, [npmCli, ...args]) : run('npm', args);
}

function dependenciesInstalled() {
  const pkg = JSON.parse(fs.readFileSync(path.join(root, 'package.json')));
  const names = Object.keys({ ...pkg.dependencies, ...pkg.devDependencies });
  return names.every((name) =>
    fs.existsSync(path.join(root, 'node_modules', name, 'package.json')),
  );
}

// Whether the addon that the package would load (a source build, else the
// prebuilt binary for this machine) loads, in a process of its own so that
// a failure to load stays there.
function addonLoads() {
  const load = spawnSync(process.execPath, ['-e', "require('./lib/index.js')"], {
    cwd: root,
    stdio: 'ignore',
  });
  return load.status === 0;
}

if (mode === '--install') {
  // A build that loads (the prebuilt binary, or else WebAssembly, which
  // every platform can run) needs no compiler and no system package.
  if (addonLoads()) process.exit(0);
  ensureSystemPackages(buildRequirements, false);
  if (!npm(['run', '--silent', 'build'])) fail('building the addon failed');
  process.exit(0);
}
const extraRequirements = {
  '': [],
  '--test': [...testRequirements, ...wineRequirements],
  '--fuzz': [...testRequirements, ...fuzzRequirements],
  '--bench': benchRequirements,
  '--pack': packRequirements,
};
if (!Object.hasOwn(extraRequirements, mode)) fail(`unknown option ${mode}`);

ensureSystemPackages([...new Set([...buildRequirements, ...extraRequirements[mode]])], true);
if (mode === '--pack') process.exit(0);
if (!dependenciesInstalled() && !npm(['install', '--no-audit', '--no-fund'])) {
  fail('npm install failed');
}
// Always (re)build in a clone, where the sources may have changed since the
// last build; the builds are incremental.
if (!npm(['run', '--silent', 'build'])) fail('building the addon failed');
if (extraRequirements[mode].includes(wasmRequirements[0]) && !npm(['run', '--silent', 'build:wasm'])) {
  fail('building the WebAssembly module failed');
}
// The arm64 Node for the tests under qemu, from the npm registry.
if (mode === '--test' || mode === '--fuzz') require('./arm64-node').installArm64Node();
if (mode === '--test') {
  if (!npm(['run', '--silent', 'build:windows'])) fail('building the Windows addon failed');
  if (!run(process.execPath, [path.join(__dirname, 'wine.js')])) fail('setting up Windows Node under Wine failed');
}
