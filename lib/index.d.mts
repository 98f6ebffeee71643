// Types of the ES module entry (index.mjs): the same functions as
// index.d.ts, by name and as the default export.
import * as pngshrink from './index.js';

export * from './index.js';
export default pngshrink;
