// Types of the imagemin plugin's ES module entry (index.mjs): the same
// function as index.d.ts, as the default export.
import imageminPngshrink from './index.js';

export type Options = imageminPngshrink.Options;
export default imageminPngshrink;
