// answerCalls for the call workers under Vite's dev server ("#browser-calls"
// under the "development" condition). The dev server bundles nothing in a
// worker and serves the CommonJS glue under answer.mjs as it is, which a
// browser cannot run; but it serves the entry the page imports pre-bundled.
// The worker's name says which entry that is (index.mjs), and the entry
// skips its fetch in a call worker. Imported at the first message, so
// that no message comes before the handler.

/** Makes `scope` (a worker's global scope) answer the page's calls. */
export function answerCalls(scope) {
  const entry = scope.name === 'pngshrink/thorough' ? import('pngshrink/thorough') : import('pngshrink');
  scope.onmessage = async ({ data }) => (await entry).answerCall(scope, data);
}
