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

const loadNative = (file) => ({ name: 'native', file, exports: require(file) });

function loadWasm() {
  const { file, load } = require('./wasm/instance.js');
  if (!fs.existsSync(file)) throw new Error(`pngshrink: no WebAssembly build at ${file}`);
  load();
  return { name: 'wasm', file, exports: require('./wasm/index.js') };
}

// The native addon when one is there and loads here. An addon that loads
// but refuses (its registration threw: a bad PNGSHRINK_MEMORY_LIMIT, say)
// throws that, which WebAssembly would refuse alike. Otherwise the reason
// that there is none, for the message when nothing else loads.
function tryNative() {
  let file;
  try {
    file = addonPath();
  } catch (error) {
    return { missing: error };
  }
  try {
    return { chosen: loadNative(file) };
  } catch (error) {
    if (error.code !== 'ERR_DLOPEN_FAILED') throw error;
    return { missing: new Error(`pngshrink: the native addon ${file} does not load here: ${error.message}`) };
  }
}

function choose() {
  const forced = process.env.PNGSHRINK_BACKEND || '';
  if (forced !== '' && forced !== 'native' && forced !== 'wasm') {
    throw new Error(`pngshrink: PNGSHRINK_BACKEND must be "native" or "wasm", not "${forced}"`);
  }
  if (forced === 'wasm') return loadWasm();
  const { chosen, missing } = tryNative();
  if (chosen) return chosen;
  if (forced === 'native') {
    throw new Error(`pngshrink: PNGSHRINK_BACKEND=native, but the native addon does not load.\n${missing.message}`, {
      cause: missing,
    });
  }
  try {
    return loadWasm();
  } catch (wasmError) {
    throw new Error(`${missing.message}\n${wasmError.message}`, { cause: wasmError });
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
