// A module Web Worker that runs helper pieces for the calls of the thread
// that started it (lib/wasm/helper.js, over threads.js).
import '../wasm/helper.js';
