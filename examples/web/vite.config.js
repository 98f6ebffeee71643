// The page's build. A plain object (no import of vite), so that the tests
// can build a copy with the project's own Vite. Two things beyond Vite's
// defaults:
// - pngshrink comes from this repository ("file:../.."), a link that Vite
//   would otherwise treat as source outside node_modules; keeping the
//   link's path makes it an ordinary dependency;
// - offline.js writes the service worker that keeps every built file, so
//   that the page works offline once loaded.
import { offline } from './offline.js';

export default {
  base: './',
  resolve: { preserveSymlinks: true },
  plugins: [offline()],
};
