// Types of the ES module entry pngshrink/thorough (index.mjs): the same
// functions as index.d.ts, by name and as the default export.
import * as thorough from './index.js';

export * from './index.js';
export default thorough;
