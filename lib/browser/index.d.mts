// Types of the browser entry (the "browser" condition of "pngshrink"): the
// package's two functions over Uint8Arrays, without Node's types.

import type { Options } from '../options.js';

export type { Options } from '../options.js';

/**
 * Optimizes a PNG file on the calling thread (in a page, the main thread
 * unless called from a worker), blocking it until done.
 *
 * @param input A whole PNG file; any typed array (a Buffer too) is read as
 *   its bytes and never changed.
 * @returns A new Uint8Array: the optimized file when it is strictly smaller
 *   and decodes to the same pixels, otherwise an exact copy of `input`.
 * @throws {TypeError} "input must be a buffer", "options must be an object",
 *   or "Wrong type for option '<key>'".
 * @throws {Error} A message beginning "Decoding error" when `input` is not a
 *   PNG or cannot be decoded, or the tab has no memory for it.
 */
export function optimizeZopfliPngSync(input: ArrayBufferView, options?: Options): Uint8Array;

/**
 * Optimizes a PNG file in a module Web Worker of its own, keeping the page
 * responsive. The input is copied before this returns.
 *
 * @returns A Promise of a new Uint8Array, as {@link optimizeZopfliPngSync}
 *   returns; it rejects with the same errors.
 */
export function optimizeZopfliPng(input: ArrayBufferView, options?: Options): Promise<Uint8Array>;

declare const pngshrink: {
  optimizeZopfliPngSync: typeof optimizeZopfliPngSync;
  optimizeZopfliPng: typeof optimizeZopfliPng;
};
export default pngshrink;
