// Types of the ES module entry pngshrink/thorough (thorough.mjs): the same
// functions as thorough.d.ts, by name and as the default export.
import * as thorough from './thorough.js';

export * from './thorough.js';
export default thorough;
