'use strict';
// Builds the Windows x64 addon into prebuilds/win32-x64/pngshrink.node (the
// name that node-gyp-build looks for there), cross-compiled with mingw-w64
// through binding/targets/win32-x64.cmake. Node-API's headers and the .def
// file of node.exe's exports come from node-api-headers, the few libuv
// functions we call beside them from binding/targets/win32-x64-libuv.def;
// dlltool makes one delay-load import library of both. libuv's headers are
// the running Node's own (uv.h and uv/, which holds win.h), and only they
// are seen, not the rest of Node's include folder. The build folder is
// build/win32-x64/.
//
//   node scripts/build-windows.js

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { buildTarget, root } = require('./build-target.js');

const buildDir = path.join(root, 'build', 'win32-x64');
const output = path.join(root, 'prebuilds', 'win32-x64', 'pngshrink.node');

// The names that a .def file exports: the lines after EXPORTS, without
// comments.
function exportsOf(def) {
  const lines = fs.readFileSync(def, 'utf8').split('\n').map((line) => line.replace(/;.*/, '').trim());
  return lines.slice(lines.indexOf('EXPORTS') + 1).filter(Boolean);
}

// node.exe's Node-API exports and the libuv functions we use, as one
// delay-load import library (-y): one import descriptor for node.exe.
function nodeImportLibrary(headers) {
  fs.mkdirSync(buildDir, { recursive: true });
  const names = [
    ...exportsOf(path.join(headers, 'def', 'node_api.def')),
    ...exportsOf(path.join(root, 'binding', 'targets', 'win32-x64-libuv.def')),
  ];
  const def = path.join(buildDir, 'node.def');
  fs.writeFileSync(def, ['NAME NODE.EXE', 'EXPORTS', ...names, ''].join('\n'));
  const library = path.join(buildDir, 'node-delay.a');
  execFileSync('x86_64-w64-mingw32-dlltool', ['-d', def, '-D', 'node.exe', '-y', library]);
  return library;
}

// A folder with only the running Node's libuv headers in it.
function libuvHeaders() {
  const nodeInclude = path.resolve(process.execPath, '..', '..', 'include', 'node');
  if (!fs.existsSync(path.join(nodeInclude, 'uv', 'win.h'))) {
    throw new Error(`build-windows: no libuv headers (uv.h, uv/win.h) in ${nodeInclude}`);
  }
  const dir = path.join(buildDir, 'libuv-include');
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  for (const entry of ['uv.h', 'uv']) fs.symlinkSync(path.join(nodeInclude, entry), path.join(dir, entry));
  return dir;
}

function build() {
  const headers = path.dirname(require.resolve('node-api-headers/package.json'));
  return buildTarget({
    target: 'win32-x64',
    buildDir,
    settings: {
      NODE_API_HEADERS: path.join(headers, 'include'),
      NODE_IMPORT_LIBRARY: nodeImportLibrary(headers),
      LIBUV_HEADERS: libuvHeaders(),
    },
    built: 'pngshrink.node',
    output,
  });
}

module.exports = { build, output };

if (require.main === module) console.log(build());
