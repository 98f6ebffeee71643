// The ES module face of pngshrink/thorough: the same functions as
// require('pngshrink/thorough'), as the default export and by name.
import thorough from './index.js';

export const { optimizeZopfliPngSync, optimizeZopfliPng } = thorough;
export default thorough;
