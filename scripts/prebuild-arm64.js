'use strict';
// Cross-builds the linux-arm64 prebuilt binary, prebuilds/linux-arm64/
// node.glibc.node, from the same sources and binding/binding.gyp as the x64
// one (npm pack's prepack runs it, after the x64 build). The compiler is
// Debian's g++-aarch64-linux-gnu, given to node-gyp through the
// environment; zopfli's and zlib's static archives come from Debian's arm64
// packages, unpacked under build/apt/ (they cannot be installed beside the
// amd64 ones). The build runs in build/arm64/, so the source build in
// binding/build/ stays the machine's own.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { fetchDeb } = require('./debian-packages');

const root = path.join(__dirname, '..');
const work = path.join(root, 'build', 'arm64');
const TRIPLET = 'aarch64-linux-gnu';

function fail(message) {
  console.error(`prebuild-arm64: ${message}`);
  process.exit(1);
}

if (spawnSync('sh', ['-c', `command -v ${TRIPLET}-g++`], { stdio: 'ignore' }).status !== 0) {
  fail(`no ${TRIPLET}-g++. Install the cross compiler with:\n  apt-get install -y g++-${TRIPLET}\n(or run node scripts/setup.js --pack)`);
}

const zopfli = fetchDeb('libzopfli-dev', 'arm64');
const zlibDev = fetchDeb('zlib1g-dev', 'arm64');

// A tree that node-gyp sees as the package: binding/ and src/ are the
// package's own, linked, so binding.gyp's paths hold as they are.
const tree = path.join(work, 'tree');
const link = (target, at) => {
  fs.rmSync(at, { force: true });
  fs.symlinkSync(target, at);
};
fs.mkdirSync(path.join(tree, 'binding'), { recursive: true });
link(path.join(root, 'src'), path.join(tree, 'src'));
for (const file of ['binding.gyp', 'exports.map']) {
  link(path.join(root, 'binding', file), path.join(tree, 'binding', file));
}
// The directory of zlib1g-dev's libz.a, which binding.gyp links as on x64.
const libs = path.join(zlibDev, 'usr', 'lib', TRIPLET);

const env = {
  ...process.env,
  CC: `${TRIPLET}-gcc`,
  CXX: `${TRIPLET}-g++`,
  LINK: `${TRIPLET}-g++`,
  CPPFLAGS: `-isystem ${path.join(zlibDev, 'usr', 'include')}`,
  LDFLAGS: `-L${path.join(zopfli, 'usr', 'lib')} -L${libs}`,
  PREBUILD_STRIP_BIN: `${TRIPLET}-strip`,
  // node-gyp's make: a job per CPU.
  JOBS: process.env.JOBS ?? 'max',
};
const prebuildify = require.resolve('prebuildify/bin.js', { paths: [root] });
const args = [prebuildify, '--napi', '--tag-libc', '--strip', '--arch', 'arm64', '--out', root];
const build = spawnSync(process.execPath, args, { cwd: path.join(tree, 'binding'), env, stdio: 'inherit' });
if (build.status !== 0) fail('the cross build failed');
