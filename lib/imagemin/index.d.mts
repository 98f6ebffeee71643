// Types of the imagemin plugin's ES module entry (imagemin.mjs): the same
// function as imagemin.d.ts, as the default export.
import imageminPngshrink from './imagemin.js';

export type Options = imageminPngshrink.Options;
export default imageminPngshrink;
