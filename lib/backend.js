'use strict';
// Which build of the module this thread runs, chosen at the first require:
// a source build, else the native prebuilt binary for this platform,
// architecture and libc (addon-path.js), else the WebAssembly build. A
// native binary that is there but does not load (a glibc too old, say)
// falls through to WebAssembly. PNGSHRINK_BACKEND=native or =wasm forces
// one, for users and for tests.

const fs = require('node:fs');
const { addonPath } = require('./addon-path.js');

const NAMES = { native: 'native addon', wasm: 'WebAssembly' };

function loadNative() {
  const file = addonPath();
  return { name: 'native', file, exports: require(file) };
}

function loadWasm() {
  const { file, wasmModule } = require('./wasm/instance.js');
  if (!fs.existsSync(file)) throw new Error(`pngshrink: no WebAssembly build at ${file}`);
  wasmModule(); // compiled now, so that a broken file fails the require
  return { name: 'wasm', file, exports: require('./wasm/index.js') };
}

function choose() {
  const forced = process.env.PNGSHRINK_BACKEND || '';
  if (forced === 'native') {
    try {
      return loadNative();
    } catch (error) {
      throw new Error(`pngshrink: PNGSHRINK_BACKEND=native, but the native addon does not load.\n${error.message}`, {
        cause: error,
      });
    }
  }
  if (forced === 'wasm') return loadWasm();
  if (forced !== '') {
    throw new Error(`pngshrink: PNGSHRINK_BACKEND must be "native" or "wasm", not "${forced}"`);
  }
  try {
    return loadNative();
  } catch (nativeError) {
    try {
      return loadWasm();
    } catch (wasmError) {
      throw new Error(`${nativeError.message}\n${wasmError.message}`, { cause: nativeError });
    }
  }
}

let chosen = null;

/** The build this thread runs: { name: 'native' | 'wasm', file, exports }. */
function backend() {
  chosen ??= choose();
  return chosen;
}

/** How the command names it, e.g. "native addon" or "WebAssembly". */
const describe = ({ name }) => NAMES[name];

module.exports = { backend, describe };
