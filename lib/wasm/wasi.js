'use strict';
// The WASI calls that the WebAssembly module imports, and nothing more:
// standard output and error (zopflipng's "Encoding error" line, as the
// native library prints it), the environment variables it reads, and exit.
// The instance gets no file system, no clock and no randomness. Node's own
// node:wasi would do as much, but prints an ExperimentalWarning in every
// process that loads it. What the calls reach of the outside world comes
// from a host (platform.js in Node, lib/browser/platform.js in a page), so
// this file needs no built-in module.

const SUCCESS = 0;
const BADF = 8;
const IO = 29;
const FILETYPE_CHARACTER_DEVICE = 2;

/** The library called exit() (or abort's proc_exit): the instance is done. */
class WasiExit extends Error {}

/**
 * A WASI instance for emnapi's loader (wasiImport, initialize, start) over
 * `host`: `environment`, the "NAME=value" entries the module sees;
 * `write(fd, bytes)`, which writes all of them to standard output (1) or
 * error (2) or throws; `isTerminal(fd)`.
 */
function createWasi(host) {
  let memory = null;
  const view = () => new DataView(memory.buffer);
  const bytes = (at, length) => new Uint8Array(memory.buffer, at, length);
  const encoder = new TextEncoder();
  const environment = host.environment.map((entry) => encoder.encode(`${entry}\0`));

  const wasiImport = {
    environ_sizes_get(count, size) {
      view().setUint32(count, environment.length, true);
      view().setUint32(size, environment.reduce((sum, entry) => sum + entry.length, 0), true);
      return SUCCESS;
    },
    environ_get(pointers, buffer) {
      let at = buffer;
      environment.forEach((entry, i) => {
        view().setUint32(pointers + 4 * i, at, true);
        bytes(at, entry.length).set(entry);
        at += entry.length;
      });
      return SUCCESS;
    },
    fd_write(fd, iovs, count, written) {
      if (fd !== 1 && fd !== 2) return BADF;
      const parts = [];
      for (let i = 0; i < count; i++) {
        const at = view().getUint32(iovs + 8 * i, true);
        const length = view().getUint32(iovs + 8 * i + 4, true);
        parts.push(bytes(at, length));
      }
      const data = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
      let at = 0;
      for (const part of parts) {
        data.set(part, at);
        at += part.length;
      }
      // An exception must not unwind through the instance's code: a closed
      // stdout is an error for the C library to see.
      try {
        host.write(fd, data);
      } catch {
        return IO;
      }
      view().setUint32(written, data.length, true);
      return SUCCESS;
    },
    // Only what the C library asks of its standard streams: a terminal is
    // line-buffered, anything else fully.
    fd_fdstat_get(fd, stat) {
      if (fd > 2 || !host.isTerminal(fd)) return BADF;
      bytes(stat, 24).fill(0);
      view().setUint8(stat, FILETYPE_CHARACTER_DEVICE);
      return SUCCESS;
    },
    fd_close: () => BADF,
    fd_read: () => BADF,
    fd_seek: () => BADF,
    proc_exit(code) {
      throw new WasiExit(`exit ${code}`);
    },
  };

  return {
    wasiImport,
    initialize(instance) {
      memory = instance.exports.memory;
      instance.exports._initialize();
    },
    start() {
      throw new Error('the pngshrink module is a library, not a program');
    },
  };
}

module.exports = { createWasi, WasiExit };
