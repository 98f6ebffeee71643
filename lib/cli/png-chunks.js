'use strict';
// The chunk list of a PNG file, read without decoding the image: the
// command checks a cached result's chunks and CRCs before its pixels.

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const IHDR_END = SIGNATURE.length + 8 + 13 + 4;

const CRC_TABLE = new Int32Array(256).map((_, n) => {
  let c = n;
  for (let bit = 0; bit < 8; bit++) c = (c >>> 1) ^ (c & 1 ? 0xedb88320 : 0);
  return c;
});

function crc32(bytes) {
  let c = -1;
  for (const byte of bytes) c = (c >>> 8) ^ CRC_TABLE[(c ^ byte) & 0xff];
  return ~c >>> 0;
}

/**
 * Lists the chunks of `png` up to IEND as { type, start, end } byte ranges,
 * or returns null when it is not a signature followed by whole chunks.
 * CRCs are not checked: the decoder judges the file.
 */
function chunkList(png) {
  if (png.length < SIGNATURE.length || !SIGNATURE.equals(png.subarray(0, SIGNATURE.length))) return null;
  const chunks = [];
  for (let start = SIGNATURE.length; start < png.length; ) {
    if (png.length - start < 12) return null;
    const end = start + 12 + png.readUInt32BE(start);
    if (end > png.length) return null;
    const type = png.toString('latin1', start + 4, start + 8);
    chunks.push({ type, start, end });
    if (type === 'IEND') break;
    start = end;
  }
  return chunks;
}

/** Whether `chunks` (from chunkList) begin with an IHDR of the right size. */
function startsWithIhdr(chunks) {
  return chunks.length > 0 && chunks[0].type === 'IHDR' && chunks[0].end === IHDR_END;
}

module.exports = { chunkList, crc32, startsWithIhdr };
