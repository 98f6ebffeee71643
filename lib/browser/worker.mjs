// A module Web Worker that runs one async call of the page (pool.js): the
// compiled module and the call's record come in one message, the result
// Uint8Array (handed over) or the error's message goes back.
import { call, useModule } from '../wasm/instance.js';

self.onmessage = ({ data: { module, record } }) => {
  useModule(module);
  try {
    const output = call('runCall', [record]);
    self.postMessage({ output }, [output.buffer]);
  } catch (error) {
    self.postMessage({ error: error.message });
  }
};
