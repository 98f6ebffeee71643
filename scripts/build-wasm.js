'use strict';
// Builds the WebAssembly module into prebuilds/wasm32-wasi/pngshrink.wasm
// with binding/targets/wasm32-wasi.cmake (scripts/build-target.js runs the
// build). The build folder is build/wasm/.
//
//   node scripts/build-wasm.js

const path = require('node:path');
const { buildTarget, root } = require('./build-target.js');

const buildDir = path.join(root, 'build', 'wasm');
const output = path.join(root, 'prebuilds', 'wasm32-wasi', 'pngshrink.wasm');

function build() {
  const emnapi = path.dirname(require.resolve('emnapi/package.json'));
  return buildTarget({
    target: 'wasm32-wasi',
    buildDir,
    settings: { NODE_API_HEADERS: path.join(emnapi, 'include', 'node'), EMNAPI: emnapi },
    built: 'pngshrink.wasm',
    output,
  });
}

module.exports = { build, output };

if (require.main === module) console.log(build());
