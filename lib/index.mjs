// The ES module face of the package: the same native exports object as
// require('pngshrink'), as the default export and by name.
import pngshrink from './index.js';

export const { optimizeZopfliPngSync, optimizeZopfliPng } = pngshrink;
export default pngshrink;
