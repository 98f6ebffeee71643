// pngshrink/thorough in a web page: thorough mode's trials over the page's
// two functions (index.mjs), as lib/thorough/index.js does over Node's.
import trials from '../thorough/trials.js';
import pngshrink, { nameCallWorkers } from './index.mjs';

// Under Vite's dev server, a page that imports this entry may have it
// alone pre-bundled; its call workers import it (answer-dev.mjs).
nameCallWorkers('pngshrink/thorough');
export { answerCall } from './index.mjs';

const thorough = trials.thorough(pngshrink);

export const { optimizeZopfliPngSync, optimizeZopfliPng } = thorough;
export default thorough;
