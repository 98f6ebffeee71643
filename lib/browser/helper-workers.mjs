// Where a page's helper workers come from (threads.js): written here, in an
// ES module, as `new Worker(new URL(…, import.meta.url))`, which is how
// bundlers find the worker's file and bundle it.
import { useHelpers } from './threads.js';

useHelpers(() => new Worker(new URL('./helper.mjs', import.meta.url), { type: 'module', name: 'pngshrink-helper' }));
