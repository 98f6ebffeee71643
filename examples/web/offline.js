// A Vite plugin that writes sw.js beside the built page: a service worker
// that, on install, stores every file of this build (the page, its
// scripts, the .wasm, the worker) under a cache named after the build, and
// then answers from that cache, so that the page loads and works without
// a network. A new build gets a new cache and drops the old ones.
import { createHash } from 'node:crypto';

function serviceWorker(name, files) {
  return `const CACHE = ${JSON.stringify(name)};
const FILES = ${JSON.stringify(files)};
self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});
self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches.keys()
      .then((names) => Promise.all(names.filter((other) => other !== CACHE).map((other) => caches.delete(other))))
      .then(() => self.clients.claim()),
  );
});
self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  event.respondWith(caches.match(event.request, { ignoreSearch: true }).then((hit) => hit ?? fetch(event.request)));
});
`;
}

export function offline() {
  return {
    name: 'pngshrink-offline',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const files = ['./', ...Object.keys(bundle).map((file) => `./${file}`)].sort();
      const name = `pngshrink-${createHash('sha256').update(files.join('\n')).digest('hex').slice(0, 16)}`;
      this.emitFile({ type: 'asset', fileName: 'sw.js', source: serviceWorker(name, files) });
    },
  };
}
