/// <reference types="node" />
// Types of pngshrink/thorough: the package's two functions in thorough mode.

import type { Options } from '../index';

export type { Options } from '../index';

/**
 * Like the package's `optimizeZopfliPngSync`, with the same arguments,
 * options and errors, but slower and often smaller: it also optimizes the
 * input keeping its own colour type and palette, and, unless `iterations`
 * is given, gives images of 200 kB of pixel data or more the iteration count
 * of smaller ones (15, or 60 with `more`). It returns the smallest verified
 * result, never larger than the input. The calls run one after another on
 * the calling thread, which they block.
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
 * {@link optimizeZopfliPngSync}. Its calls run at once on threads of Node's
 * worker pool. The input is copied before this returns, so it may be reused
 * at once.
 *
 * @returns A Promise of a new Buffer: the smallest result that decodes to
 *   the same pixels, otherwise an exact copy of `input`. It rejects as the
 *   package's `optimizeZopfliPng` does.
 */
export function optimizeZopfliPng(input: NodeJS.ArrayBufferView, options?: Options): Promise<Buffer>;
