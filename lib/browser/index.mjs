// pngshrink in a web page (the "browser" condition of package.json's
// exports): the WebAssembly build's two functions, with the same options,
// errors and bytes as in Node, over Uint8Arrays. The module is fetched and
// compiled once, while this module loads (so the sync function works from
// the first call); the async function runs each call in a module Web
// Worker (pool.js). Bundlers find the .wasm and the worker by their
// `new URL(…, import.meta.url)`.
import wasm from '../wasm/index.js';
import { useModule, wasmModule } from '../wasm/instance.js';
import { prestart } from '../wasm/helpers.js';
import { useWorkers } from './pool.js';
import { helpersHere, helpersLoaded } from './threads.js';
// For the sync calls of a page's own workers, where the page is
// cross-origin isolated.
import './helper-workers.mjs';

// Under Vite's dev server, a call worker imports the entry the page
// imported (the worker's name) for answerCall (see answer-dev.mjs); it gets
// the compiled module with each call.
export { answerCall } from './answer.mjs';
const CALL_WORKERS = ['pngshrink', 'pngshrink/thorough'];
const inCallWorker = typeof WorkerGlobalScope !== 'undefined' && CALL_WORKERS.includes(self.name);

/** Sets the page's call workers to be named `entry`, the entry the page imports. */
export function nameCallWorkers(entry) {
  useWorkers(() => new Worker(new URL('./worker.mjs', import.meta.url), { type: 'module', name: entry }));
}

if (!inCallWorker) {
  nameCallWorkers(CALL_WORKERS[0]);
  const url = new URL('../../prebuilds/wasm32-wasi/pngshrink.wasm', import.meta.url);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`pngshrink: ${url} gave HTTP ${response.status}`);
  // Compiled from the bytes, not streamed, so that a server sending the
  // file with another MIME type than application/wasm serves too.
  useModule(await WebAssembly.compile(await response.arrayBuffer()));
  // In a worker of the page's own, the first sync call has its helpers
  // loaded: a worker's new workers load only while its event loop runs,
  // which a call blocks.
  if (helpersHere()) {
    prestart(wasmModule);
    await helpersLoaded();
  }
}

export const { optimizeZopfliPngSync, optimizeZopfliPng } = wasm;
export default wasm;
