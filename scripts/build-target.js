'use strict';
// Runs the from-source build (binding/CMakeLists.txt) for one target file
// of binding/targets/, and puts the module it makes into prebuilds/: zopfli
// and zlib from Debian's source packages (fetched and checked by apt through
// scripts/debian-packages.js, never committed), our sources beside them.
// Incremental: each target has its build folder under build/.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { fetchSource } = require('./debian-packages.js');

const root = path.join(__dirname, '..');

/**
 * Builds `target` (a file name in binding/targets/ without .cmake) in
 * `buildDir` with the extra CMake `settings`, and copies the file `built`
 * there to `output`. Returns `output`.
 */
function buildTarget({ target, buildDir, settings, built, output }) {
  const all = {
    CMAKE_TOOLCHAIN_FILE: path.join(root, 'binding', 'targets', `${target}.cmake`),
    CMAKE_BUILD_TYPE: 'Release',
    ZOPFLI_SOURCE: fetchSource('zopfli'),
    ZLIB_SOURCE: fetchSource('zlib'),
    NODE_ADDON_API: require('node-addon-api').include_dir.replace(/^"|"$/g, ''),
    ...settings,
  };
  const defines = Object.entries(all).map(([name, value]) => `-D${name}=${value}`);
  const quiet = { stdio: ['ignore', 'ignore', 2] };
  execFileSync('cmake', ['-S', path.join(root, 'binding'), '-B', buildDir, ...defines], quiet);
  execFileSync('cmake', ['--build', buildDir, '-j', String(os.availableParallelism())], quiet);
  fs.mkdirSync(path.dirname(output), { recursive: true });
  // Renamed into place, so a reader never sees half a module.
  const partial = `${output}.partial`;
  fs.copyFileSync(path.join(buildDir, built), partial);
  fs.renameSync(partial, output);
  return output;
}

module.exports = { buildTarget, root };
