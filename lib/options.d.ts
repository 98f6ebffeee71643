// The options of both functions, in every build (Node's and the browser's).

/** Options of both functions. Every key is optional; other keys are ignored. */
export interface Options {
  /**
   * Allow changing the red, green and blue of fully transparent pixels
   * (alpha 0), which often compresses better. Alpha, and every pixel that is
   * not fully transparent, stay exact.
   * @default false
   */
  lossyTransparent?: boolean;
  /**
   * Allow storing an image with 16 bits per channel with 8 bits per channel.
   * @default false
   */
  lossy8bit?: boolean;
  /**
   * Compress harder: 60 Zopfli iterations instead of 15 (20 instead of 5 for
   * images with 200 kB of pixel data or more). Ignored when `iterations` is
   * given.
   * @default false
   */
  more?: boolean;
  /**
   * Zopfli iterations for every image size. Converted to a 32-bit integer,
   * fractions dropped; values below 1 mean 1. More is slower and a little
   * smaller.
   * @default 15 (5 for images with 200 kB of pixel data or more)
   */
  iterations?: number;
  /**
   * Chunk types to copy from the input, such as `['tEXt', 'iCCP']`; all
   * other ancillary chunks are dropped. Keeping `bKGD` or `sBIT` also keeps
   * the input's colour type; keeping an `iCCP` profile for colour images
   * keeps a colour image out of grey.
   * @default []
   */
  keepChunks?: readonly string[];
}
