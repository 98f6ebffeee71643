/// <reference types="node" />
// Types of pngshrink/thorough: the package's two functions in thorough mode.

import type { Options } from '../index';

export type { Options } from '../index';

/**
 * Like the package's `optimizeZopfliPngSync`, with the same arguments,
 * options and errors, but slower and often smaller: besides the call itself
 * it tries the input's own colour type, new palettes in other orders, other
 * filter strategies and, unless `iterations` is given, the small-image
 * iteration count for large images, and runs the most promising few with
 * Zopfli. It returns the smallest result verified against the input, never
 * larger than the input. It runs on the calling thread, which it blocks.
 *
 * @param input A whole PNG file. Any typed array is read as its bytes; the
 *   input is never changed.
 * @returns A new Buffer: the smallest result that decodes to the same
 *   pixels, otherwise an exact copy of `input`.
 * @throws The same TypeErrors and "Decoding error" Errors as the package's
 *   `optimizeZopfliPngSync`.
 */
export function optimizeZopfliPngSync(input: NodeJS.ArrayBufferView, options?: Options): Buffer;

/**
 * Like the package's `optimizeZopfliPng`, with the same arguments, options
 * and errors, but slower and often smaller: see
 * {@link optimizeZopfliPngSync}. It runs on a thread of Node's worker
 * pool. The input is copied before this returns, so it may be reused at
 * once.
 *
 * @returns A Promise of a new Buffer: the smallest result that decodes to
 *   the same pixels, otherwise an exact copy of `input`. It rejects as the
 *   package's `optimizeZopfliPng` does.
 */
export function optimizeZopfliPng(input: NodeJS.ArrayBufferView, options?: Options): Promise<Buffer>;
