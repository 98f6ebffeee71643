'use strict';
// The chunk list of a PNG file, read and edited without decoding the image:
// thorough mode gives an input an sBIT chunk and takes it out of the result
// again. Chunks are spliced in and cut out whole, so every other byte, CRCs
// included, stays as it was.

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const IHDR_END = SIGNATURE.length + 8 + 13 + 4;
// Samples per pixel in an sBIT chunk, by colour type (palette entries are RGB).
const SBIT_CHANNELS = { 0: 1, 2: 3, 3: 3, 4: 2, 6: 4 };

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

/** A whole chunk: length, type, data, CRC. */
function makeChunk(type, data) {
  const chunk = Buffer.alloc(12 + data.length);
  chunk.writeUInt32BE(data.length, 0);
  chunk.write(type, 4, 'latin1');
  chunk.set(data, 8);
  chunk.writeUInt32BE(crc32(chunk.subarray(4, 8 + data.length)), 8 + data.length);
  return chunk;
}

/**
 * An sBIT chunk that declares every channel significant at the file's bit
 * depth (8 for palette entries), read from the IHDR of `png`, which must be
 * its first chunk; null for a colour type that PNG does not have.
 */
function fullSbit(png) {
  const bitDepth = png[SIGNATURE.length + 16];
  const colourType = png[SIGNATURE.length + 17];
  const channels = SBIT_CHANNELS[colourType];
  if (channels === undefined) return null;
  return makeChunk('sBIT', Buffer.alloc(channels, colourType === 3 ? 8 : bitDepth));
}

/** `png` with `chunk` right after its IHDR, which must be its first chunk. */
function insertAfterIhdr(png, chunk) {
  return Buffer.concat([png.subarray(0, IHDR_END), chunk, png.subarray(IHDR_END)]);
}

/**
 * `png` without its chunks of `type` (`png` itself when it has none), or
 * null when it is not a list of whole chunks.
 */
function withoutChunks(png, type) {
  const chunks = chunkList(png);
  if (chunks === null) return null;
  if (!chunks.some((c) => c.type === type)) return png;
  const parts = [png.subarray(0, SIGNATURE.length)];
  for (const c of chunks) if (c.type !== type) parts.push(png.subarray(c.start, c.end));
  parts.push(png.subarray(chunks.at(-1).end));
  return Buffer.concat(parts);
}

/** Whether `chunks` (from chunkList) begin with an IHDR of the right size. */
function startsWithIhdr(chunks) {
  return chunks.length > 0 && chunks[0].type === 'IHDR' && chunks[0].end === IHDR_END;
}

module.exports = { chunkList, crc32, fullSbit, insertAfterIhdr, withoutChunks, startsWithIhdr };
