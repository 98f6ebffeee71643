'use strict';
// Builds the Windows x64 addon into prebuilds/win32-x64/pngshrink.node (the
// name that node-gyp-build looks for there), cross-compiled with mingw-w64
// through binding/targets/win32-x64.cmake. Node-API's headers and the .def
// file of node.exe's exports come from node-api-headers; dlltool makes the
// delay-load import library from it. The build folder is build/win32-x64/.
//
//   node scripts/build-windows.js

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { buildTarget, root } = require('./build-target.js');

const buildDir = path.join(root, 'build', 'win32-x64');
const output = path.join(root, 'prebuilds', 'win32-x64', 'pngshrink.node');

// node.exe's Node-API exports as a delay-load import library (-y).
function nodeImportLibrary(headers) {
  const library = path.join(buildDir, 'node-delay.a');
  fs.mkdirSync(buildDir, { recursive: true });
  const def = path.join(headers, 'def', 'node_api.def');
  execFileSync('x86_64-w64-mingw32-dlltool', ['-d', def, '-D', 'node.exe', '-y', library]);
  return library;
}

function build() {
  const headers = path.dirname(require.resolve('node-api-headers/package.json'));
  return buildTarget({
    target: 'win32-x64',
    buildDir,
    settings: {
      NODE_API_HEADERS: path.join(headers, 'include'),
      NODE_IMPORT_LIBRARY: nodeImportLibrary(headers),
    },
    built: 'pngshrink.node',
    output,
  });
}

module.exports = { build, output };

if (require.main === module) console.log(build());
