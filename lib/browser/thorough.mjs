// pngshrink/thorough in a web page: thorough mode's trials over the page's
// two functions (index.mjs), as lib/thorough/index.js does over Node's.
import trials from '../thorough/trials.js';
import pngshrink from './index.mjs';

const thorough = trials.thorough(pngshrink);

export const { optimizeZopfliPngSync, optimizeZopfliPng } = thorough;
export default thorough;
