// answerCalls for the call workers under Vite's dev server ("#browser-calls"
// under the "development" condition). The dev server bundles nothing in a
// worker and serves the CommonJS glue under answer.mjs as it is, which a
// browser cannot run; but it serves "pngshrink" pre-bundled, the module the
// page itself imports, and that entry skips its fetch in a call worker.
export { answerCalls } from 'pngshrink';
