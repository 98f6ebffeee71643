'use strict';
// One WebAssembly instance of the module at a time on this thread, made on
// first use. A call that traps (a failed allocation, or anything else that
// ends the instance's code midway) leaves it in no state to trust: it is
// discarded, the call fails with a "Decoding error", and the next call gets
// a fresh instance. So is an instance whose memory grew large, since a
// WebAssembly memory never shrinks and the next call may need little.

const { createWasi, WasiExit } = require('./wasi.js');
const helpers = require('./helpers.js');
const places = require('./places.js');
const platform = require('./platform.js');

// Kept for the next call below this; dropped above it.
const KEEP_MEMORY = 256 * 2 ** 20;

// Where a thread may not block (a page's main thread), its calls offer
// no piece, and so run every piece themselves.
const unhelped = () => {
  throw new Error('pngshrink: this thread has no helpers');
};
const NO_HELPERS = { helperPlaces: () => 0, offerPiece: () => -1, awaitPiece: unhelped, claimPiece: unhelped, copyPiece: unhelped, dropPiece: unhelped };

let compiled = null;
// A helper's instance runs pieces alone: no Node-API, and so no emnapi.
let bare = false;
/** The compiled module, once per thread (or handed over by the parent). */
function wasmModule() {
  compiled ??= new WebAssembly.Module(platform.readModule());
  return compiled;
}
/** Uses `module`; with `bare`, the instances have no Node-API (helpers). */
function useModule(module, options = {}) {
  compiled = module;
  bare = options.bare === true;
}

function instantiate() {
  // `held`: the reservations of its call in the process's one account
  // (places.js), which a call cut off midway cannot give back itself.
  const state = { outOfMemory: false, held: [] };
  const ours = {
    outOfMemory() {
      state.outOfMemory = true;
    },
    holdMemory(bytes) {
      places.hold(bytes, true);
      state.held.push(bytes);
    },
    giveBackMemory(bytes) {
      places.giveBack(bytes);
      state.held.splice(state.held.indexOf(bytes), 1);
    },
    ...(platform.helpersHere() ? helpers.imports(() => state.memory, wasmModule) : NO_HELPERS),
  };
  const wasi = createWasi(platform.wasiHost());
  let instance;
  if (bare) {
    // Only the module's own exports are called, never Node-API's.
    const imports = { pngshrink: ours, wasi_snapshot_preview1: wasi.wasiImport };
    for (const { module, name } of WebAssembly.Module.imports(wasmModule())) {
      imports[module] ??= {};
      imports[module][name] ??= () => {
        throw new Error(`${name} is not available in a helper's instance`);
      };
    }
    instance = new WebAssembly.Instance(wasmModule(), imports);
    wasi.initialize(instance);
  } else {
    let napiModule;
    ({ instance, napiModule } = platform.instantiateNapiModuleSync(wasmModule(), {
      context: platform.createContext(),
      wasi,
      overwriteImports(imports) {
        imports.pngshrink = ours;
        return imports;
      },
    }));
    state.exports = napiModule.exports;
  }
  state.raw = instance.exports;
  state.memory = instance.exports.memory;
  return state;
}

let current = null;
// The Errors that stand for a trap, as opposed to what a script threw.
const failures = new WeakSet();

function failure(message) {
  const error = new Error(message);
  failures.add(error);
  return error;
}

// A new instance for this thread. V8 reserves a memory's whole 4 GiB of
// address space up front; under an address-space limit that can fail, and
// then each call does.
function fresh() {
  try {
    current = instantiate();
  } catch (error) {
    if (!(error instanceof RangeError)) throw error;
    throw failure(`Decoding error: out of memory (no WebAssembly instance: ${error.message})`);
  }
  return current;
}

/** Whether `error`, thrown out of a call of `instance`, is its own trap. */
function trapped(error, instance) {
  if (instance.outOfMemory || error instanceof WasiExit) return true;
  // A script's own exception (from a getter of the options, say) passes
  // through unchanged; a trap is raised in the module's code itself.
  return error instanceof WebAssembly.RuntimeError && /^\s+at .*wasm-function\[/m.test(error.stack.split('\n')[1] ?? '');
}

/**
 * Makes this thread's instance now, so that what the module refuses at load
 * (a bad PNGSHRINK_MEMORY_LIMIT) fails the require, as the native addon
 * does. Want of memory for it is left to the calls to report.
 */
function load() {
  try {
    fresh();
  } catch (error) {
    if (!failures.has(error)) throw error;
  }
}

/**
 * Calls the module's export `name` with `args` in this thread's instance
 * and returns what it returns; what it throws is thrown, except that a trap
 * becomes a "Decoding error" Error.
 */
function call(name, args) {
  if (name !== 'prepareCall' && platform.helpersHere()) helpers.prestart(wasmModule);
  return guarded((instance) => instance.exports[name](...args));
}

/**
 * In a helper: runs a piece (src/parallel/instance_pieces.h) of `kind` on
 * `input` in this thread's instance; its output, or null when the module
 * refused the input. A trap is thrown as call's are.
 */
function runPiece(kind, input) {
  return guarded(({ raw, memory }) => {
    const at = raw.malloc(input.length);
    new Uint8Array(memory.buffer, at, input.length).set(input);
    const length = raw.runPiece(kind, at, input.length);
    raw.free(at);
    if (length < 0) return null;
    const output = new Uint8Array(memory.buffer, raw.pieceOutput(), length).slice();
    raw.clearPieceOutput();
    return output;
  });
}

/** Lets this thread's instance go, with its memory. */
function release() {
  current = null;
}

function guarded(run) {
  const instance = current ?? fresh();
  try {
    return run(instance);
  } catch (error) {
    // A call cut off midway (by a trap, or an exception out of the host)
    // holds memory no more, and its instance is in no state to trust.
    if (instance.held.length > 0) {
      for (const bytes of instance.held.splice(0)) places.giveBack(bytes);
      if (current === instance) current = null;
    }
    if (!trapped(error, instance)) throw error;
    if (current === instance) current = null;
    throw failure(
      instance.outOfMemory ? 'Decoding error: out of memory' : `Decoding error: unexpected failure (${error.message})`,
    );
  } finally {
    if (current === instance && instance.memory.buffer.byteLength > KEEP_MEMORY) current = null;
  }
}

module.exports = { call, runPiece, release, load, failures, file: platform.file, wasmModule, useModule };
