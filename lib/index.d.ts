/// <reference types="node" />

import type { Options } from './options';

export type { Options } from './options';

/**
 * Optimizes a PNG file on the calling thread, blocking it until done.
 *
 * @param input A whole PNG file. Any typed array is read as its bytes; the
 *   input is never changed.
 * @returns A new Buffer: the optimized file when it is strictly smaller and
 *   decodes to the same pixels, otherwise an exact copy of `input`.
 * @throws {TypeError} "input must be a buffer", "options must be an object"
 *   (also for `undefined` or `null`), or "Wrong type for option '<key>'".
 * @throws {Error} A message beginning "Decoding error" when `input` is not a
 *   PNG or cannot be decoded, e.g. "Decoding error 28: incorrect PNG
 *   signature, it's no PNG or corrupted", or declares more than 2^28 pixels,
 *   or holds compressed text and ICC profiles inflating past 32 MiB; and
 *   "Decoding error: out of memory (...)" when the process has a memory
 *   ceiling (RLIMIT_AS, RLIMIT_DATA, a cgroup limit, PNGSHRINK_MEMORY_LIMIT)
 *   under which the call could never fit. Under such a ceiling a call that
 *   fits only once other calls are done waits for them first.
 */
export function optimizeZopfliPngSync(input: NodeJS.ArrayBufferView, options?: Options): Buffer;

/**
 * Optimizes a PNG file on a thread of Node's worker pool, without blocking
 * the event loop. The input is copied before this returns, so it may be
 * reused at once.
 *
 * @param input A whole PNG file. Any typed array is read as its bytes; the
 *   input is never changed.
 * @returns A Promise of a new Buffer: the optimized file when it is strictly
 *   smaller and decodes to the same pixels, otherwise an exact copy of
 *   `input`. It rejects with the same TypeErrors and "Decoding error" Errors
 *   that {@link optimizeZopfliPngSync} throws; the call itself throws only
 *   when a getter or proxy of `options` throws.
 */
export function optimizeZopfliPng(input: NodeJS.ArrayBufferView, options?: Options): Promise<Buffer>;
