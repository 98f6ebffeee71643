// What a module Web Worker of the page's async calls does (pool.js): the
// compiled module and the call's record come in one message, the result
// Uint8Array (handed over) or the error's message goes back.
import { call, useModule } from '../wasm/instance.js';

/** Runs one call's message `data` in the worker `scope`, and answers it. */
export function answerCall(scope, { module, record }) {
  useModule(module);
  try {
    const output = call('runCall', [record]);
    scope.postMessage({ output }, [output.buffer]);
  } catch (error) {
    scope.postMessage({ error: error.message });
  }
}

/** Makes `scope` (a worker's global scope) answer the page's calls. */
export function answerCalls(scope) {
  scope.onmessage = ({ data }) => answerCall(scope, data);
}
