// What a module Web Worker of the page's async calls does (pool.js): the
// compiled module, the call's record and the page's count of instances at
// work come in one message, the result Uint8Array (handed over) or the
// error's message goes back. Where the page is cross-origin isolated, the
// call has helper workers (threads.js), started and loaded before it.
import { call, useModule, wasmModule } from '../wasm/instance.js';
import { prestart } from '../wasm/helpers.js';
import places from '../wasm/places.js';
import { wantHelpers, helpersHere, helpersLoaded, helpersIdle } from './threads.js';
import './helper-workers.mjs';

// Helper workers take a while to load (their script, their instance), and
// a call's worker, with its helpers, ends with its call (pool.js): below
// this, a file's call is about as quick without them.
const HELPED_BYTES = 256 * 1024;

/** Runs one call's message `data` in the worker `scope`, and answers it. */
export async function answerCall(scope, { module, record, places: shared }) {
  useModule(module);
  places.adopt(shared);
  places.enter();
  wantHelpers(record.byteLength >= HELPED_BYTES);
  if (helpersHere()) {
    prestart(wasmModule);
    await helpersLoaded();
  }
  let answer;
  try {
    const output = call('runCall', [record]);
    answer = [{ output }, [output.buffer]];
  } catch (error) {
    answer = [{ error: error.message }];
  }
  // The page ends this worker once it has the answer.
  await helpersIdle();
  places.leave();
  scope.postMessage(...answer);
}

/** Makes `scope` (a worker's global scope) answer the page's calls. */
export function answerCalls(scope) {
  scope.onmessage = ({ data }) => answerCall(scope, data);
}
