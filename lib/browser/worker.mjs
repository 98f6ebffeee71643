// A module Web Worker that runs the page's async calls (pool.js). A bundler
// bundles answer.mjs here; Vite's dev server gets it through the page's
// own pre-bundled entry (answer-dev.mjs).
import { answerCalls } from '#browser-calls';

answerCalls(self);
