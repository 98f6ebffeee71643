'use strict';
// What the WebAssembly glue takes from a web page, in place of
// lib/wasm/platform.js (package.json's "browser" map): no file to read (the
// entry compiles the module from its URL before any call), emnapi's loader
// (its own minified build), emnapi's context with Uint8Arrays for the
// module's Buffers, a WASI host with an empty environment and nowhere to
// print, and helper threads as Web Workers (threads.js), counted against
// the browser's logical CPUs.

// webpack's default minifier (terser) breaks emnapi's unminified build:
// it inlines a function into one whose names it then reuses, and the
// loader reads its options from the wrong variable.
const { instantiateNapiModuleSync } = require('@emnapi/core/dist/emnapi-core.cjs.min');
const { createContext } = require('@emnapi/runtime');
const threads = require('./threads.js');

const file = 'pngshrink.wasm';

function readModule() {
  throw new Error('pngshrink: the WebAssembly module is compiled by the entry, before any call');
}

// emnapi makes the module's Buffers with the context's Buffer, which a page
// has none of (or a polyfill's): results come back as plain Uint8Arrays.
const Bytes = {
  from: (arrayBuffer) => new Uint8Array(arrayBuffer),
  alloc: (size) => new Uint8Array(size),
  isBuffer: (value) => value instanceof Uint8Array,
};

function createBrowserContext() {
  const context = createContext();
  context.feature.Buffer = Bytes;
  return context;
}

// zopflipng's stray "Encoding error" line is dropped, as the native
// package drops it.
const wasiHost = () => ({ environment: [], write() {}, isTerminal: () => false });

const environment = () => ({});
const cpuCount = () => globalThis.navigator?.hardwareConcurrency || 1;

module.exports = { file, readModule, instantiateNapiModuleSync, createContext: createBrowserContext, wasiHost, environment, cpuCount, ...threads };
