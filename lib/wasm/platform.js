'use strict';
// What the WebAssembly glue takes from Node: where the module's file is and
// how its bytes are read, emnapi's context, and the host of the WASI calls.
// A bundler building for the browser takes lib/browser/platform.js in its
// place (package.json's "browser" map).

const fs = require('node:fs');
const path = require('node:path');
const tty = require('node:tty');
const { createContext } = require('@emnapi/runtime');

const file = path.join(__dirname, '..', '..', 'prebuilds', 'wasm32-wasi', 'pngshrink.wasm');

// What the module reads from the environment.
const VARIABLES = ['PNGSHRINK_MEMORY_LIMIT', 'UV_THREADPOOL_SIZE'];

const readModule = () => fs.readFileSync(file);

// emnapi's context registers a beforeExit listener that only runs cleanup
// hooks, which this module has none of; left, one would pile up for every
// instance made.
function createQuietContext() {
  const listeners = new Set(process.listeners('beforeExit'));
  const context = createContext();
  for (const listener of process.listeners('beforeExit')) {
    if (!listeners.has(listener)) process.removeListener('beforeExit', listener);
  }
  return context;
}

/** The WASI host (wasi.js) of a new instance: the environment as it is now. */
function wasiHost() {
  return {
    environment: VARIABLES.filter((name) => process.env[name] !== undefined).map((name) => `${name}=${process.env[name]}`),
    write(fd, data) {
      for (let done = 0; done < data.length; ) done += fs.writeSync(fd, data, done);
    },
    isTerminal: (fd) => tty.isatty(fd),
  };
}

module.exports = { file, readModule, createContext: createQuietContext, wasiHost };
