// Types of pngshrink/thorough in a page: the browser entry's two functions
// in thorough mode (slower, often smaller; the same options and errors).
export * from './index.mjs';
import pngshrink from './index.mjs';
export default pngshrink;
