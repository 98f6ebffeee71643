'use strict';
// Builds the WebAssembly module into prebuilds/wasm32-wasi/pngshrink.wasm:
// zopfli and zlib from Debian's source packages (fetched and checked by apt
// through scripts/debian-packages.js, never committed), our sources beside
// them, with binding/CMakeLists.txt and its WASI target file. Incremental:
// the build folder is build/wasm/.
//
//   node scripts/build-wasm.js

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { fetchSource } = require('./debian-packages.js');

const root = path.join(__dirname, '..');
const buildDir = path.join(root, 'build', 'wasm');
const output = path.join(root, 'prebuilds', 'wasm32-wasi', 'pngshrink.wasm');

function build() {
  const emnapi = path.dirname(require.resolve('emnapi/package.json'));
  const settings = {
    CMAKE_TOOLCHAIN_FILE: path.join(root, 'binding', 'targets', 'wasm32-wasi.cmake'),
    CMAKE_BUILD_TYPE: 'Release',
    ZOPFLI_SOURCE: fetchSource('zopfli'),
    ZLIB_SOURCE: fetchSource('zlib'),
    NODE_API_HEADERS: path.join(emnapi, 'include', 'node'),
    NODE_ADDON_API: require('node-addon-api').include_dir.replace(/^"|"$/g, ''),
    EMNAPI: emnapi,
  };
  const defines = Object.entries(settings).map(([name, value]) => `-D${name}=${value}`);
  const quiet = { stdio: ['ignore', 'ignore', 2] };
  execFileSync('cmake', ['-S', path.join(root, 'binding'), '-B', buildDir, ...defines], quiet);
  execFileSync('cmake', ['--build', buildDir, '-j', String(os.availableParallelism())], quiet);
  fs.mkdirSync(path.dirname(output), { recursive: true });
  // Renamed into place, so a reader never sees half a module.
  const partial = `${output}.partial`;
  fs.copyFileSync(path.join(buildDir, 'pngshrink.wasm'), partial);
  fs.renameSync(partial, output);
  return output;
}

module.exports = { build, output };

if (require.main === module) console.log(build());
