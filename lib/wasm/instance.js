'use strict';
// One WebAssembly instance of the module at a time on this thread, made on
// first use. A call that traps (a failed allocation, or anything else that
// ends the instance's code midway) leaves it in no state to trust: it is
// discarded, the call fails with a "Decoding error", and the next call gets
// a fresh instance. So is an instance whose memory grew large, since a
// WebAssembly memory never shrinks and the next call may need little.

const { instantiateNapiModuleSync } = require('@emnapi/core');
const { createWasi, WasiExit } = require('./wasi.js');
const platform = require('./platform.js');

// Kept for the next call below this; dropped above it.
const KEEP_MEMORY = 256 * 2 ** 20;

let compiled = null;
/** The compiled module, once per thread (or handed over by the parent). */
function wasmModule() {
  compiled ??= new WebAssembly.Module(platform.readModule());
  return compiled;
}
function useModule(module) {
  compiled = module;
}

function instantiate() {
  const state = { outOfMemory: false };
  const { instance, napiModule } = instantiateNapiModuleSync(wasmModule(), {
    context: platform.createContext(),
    wasi: createWasi(platform.wasiHost()),
    overwriteImports(imports) {
      imports.pngshrink = {
        outOfMemory() {
          state.outOfMemory = true;
        },
      };
      return imports;
    },
  });
  state.exports = napiModule.exports;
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
  const instance = current ?? fresh();
  try {
    return instance.exports[name](...args);
  } catch (error) {
    if (!trapped(error, instance)) throw error;
    if (current === instance) current = null;
    throw failure(
      instance.outOfMemory ? 'Decoding error: out of memory' : `Decoding error: unexpected failure (${error.message})`,
    );
  } finally {
    if (current === instance && instance.memory.buffer.byteLength > KEEP_MEMORY) current = null;
  }
}

module.exports = { call, load, failures, file: platform.file, wasmModule, useModule };
