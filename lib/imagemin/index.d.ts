/// <reference types="node" />

import type { Options as ModuleOptions } from '../index';

/**
 * The imagemin plugin: `imagemin.buffer(data, { plugins: [imageminPngshrink()] })`.
 * A PNG file comes back as a Buffer: the optimized file when it is strictly
 * smaller and decodes to the same pixels, otherwise an exact copy. Anything
 * that is not a PNG comes back untouched, as the same object.
 *
 * By default the chunks that change how an image is displayed are kept (iCCP,
 * sRGB, gAMA, cHRM, cICP, mDCv, cLLi, pHYs and the animation: acTL, fcTL,
 * fdAT), besides those `keepChunks` names.
 *
 * @param options The options of `optimizeZopfliPng`, `strip` and `thorough`:
 *   when true, PNG files are optimized as `pngshrink/thorough` does (more
 *   than one encoding tried, the smallest kept).
 * @throws {TypeError} "options must be an object", "strip must be 'all' or 'safe'".
 */
declare function imageminPngshrink(options?: imageminPngshrink.Options): <T extends Uint8Array>(data: T) => Promise<T | Buffer>;

declare namespace imageminPngshrink {
  export interface Options extends ModuleOptions {
    /**
     * 'all' drops every chunk that `keepChunks` does not name, as the module
     * does; 'safe' keeps those that change how an image is displayed.
     * @default 'safe'
     */
    strip?: 'all' | 'safe';
    /** Optimize as `pngshrink/thorough` does. @default false */
    thorough?: boolean;
  }
}

export = imageminPngshrink;
