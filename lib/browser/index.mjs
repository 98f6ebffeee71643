// pngshrink in a web page (the "browser" condition of package.json's
// exports): the WebAssembly build's two functions, with the same options,
// errors and bytes as in Node, over Uint8Arrays. The module is fetched and
// compiled once, while this module loads (so the sync function works from
// the first call); the async function runs each call in a module Web
// Worker (pool.js). Bundlers find the .wasm and the worker by their
// `new URL(…, import.meta.url)`.
import wasm from '../wasm/index.js';
import { useModule } from '../wasm/instance.js';
import { useWorkers } from './pool.js';

useWorkers(() => new Worker(new URL('./worker.mjs', import.meta.url), { type: 'module' }));

const url = new URL('../../prebuilds/wasm32-wasi/pngshrink.wasm', import.meta.url);
const response = await fetch(url);
if (!response.ok) throw new Error(`pngshrink: ${url} gave HTTP ${response.status}`);
// Compiled from the bytes, not streamed, so that a server sending the
// file with another MIME type than application/wasm serves too.
useModule(await WebAssembly.compile(await response.arrayBuffer()));

export const { optimizeZopfliPngSync, optimizeZopfliPng } = wasm;
export default wasm;
