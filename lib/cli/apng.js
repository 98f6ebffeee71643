'use strict';
// Animated PNGs (APNG) as the command reads them: the frames and their
// controls, each frame's image as a still PNG of its own, and the frames
// composed on the canvas by the APNG rules (dispose and blend ops), as a
// viewer shows them. A file is animated when an acTL comes before its first
// IDAT; one whose animation chunks do not add up is malformed (an Error).

const { PNG } = require('pngjs');
const { chunkList, crc32, startsWithIhdr } = require('./png-chunks');
const { decode8 } = require('./pixels');

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const ANIMATION_CHUNKS = new Set(['acTL', 'fcTL', 'fdAT']);
const DISPOSE = { NONE: 0, BACKGROUND: 1, PREVIOUS: 2 };
const BLEND_SOURCE = 0;

const dataOf = (png, { start, end }) => png.subarray(start + 8, end - 4);

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

/**
 * The animation control of `png`: { frames, plays } from an acTL before
 * the first IDAT, or null for a still image (or what is not a PNG).
 */
function animationOf(png) {
  for (const c of chunkList(png) ?? []) {
    if (c.type === 'IDAT') return null;
    if (c.type === 'acTL' && c.end - c.start === 20) {
      const data = dataOf(png, c);
      return { frames: data.readUInt32BE(0), plays: data.readUInt32BE(4) };
    }
  }
  return null;
}

function malformed(why) {
  return new Error(`malformed animation: ${why}`);
}

/**
 * Reads an animated PNG: { width, height, plays, defaultImage, frames },
 * with `defaultImage` the still PNG that viewers without APNG show when it
 * is not the first frame (else null), and each frame { still, x, y, width,
 * height, delay: [numerator, denominator], dispose, blend }, `still` being
 * the frame's image as a PNG of its own. Throws on a malformed animation.
 */
function readAnimation(png) {
  const chunks = chunkList(png);
  if (chunks === null || !startsWithIhdr(chunks) || chunks.at(-1).type !== 'IEND') throw malformed('not a whole PNG');
  const ihdr = dataOf(png, chunks[0]);
  const [width, height] = [ihdr.readUInt32BE(0), ihdr.readUInt32BE(4)];
  let control = null;
  let sequence = 0;
  let idat = 'before';
  const frames = [];
  const header = [];
  const image = [];
  const nextSequence = (data) => {
    if (data.length < 4 || data.readUInt32BE(0) !== sequence++) throw malformed('sequence numbers out of order');
  };
  for (const c of chunks.slice(1)) {
    const data = dataOf(png, c);
    const frame = frames.at(-1);
    if (idat === 'in' && c.type !== 'IDAT') idat = 'after';
    if (c.type === 'acTL') {
      if (control || idat !== 'before' || data.length !== 8) throw malformed('an acTL that is not the one before the image data');
      control = { frames: data.readUInt32BE(0), plays: data.readUInt32BE(4) };
    } else if (c.type === 'fcTL') {
      nextSequence(data);
      if (data.length !== 26) throw malformed('an fcTL of the wrong size');
      const f = {
        width: data.readUInt32BE(4),
        height: data.readUInt32BE(8),
        x: data.readUInt32BE(12),
        y: data.readUInt32BE(16),
        delay: [data.readUInt16BE(20), data.readUInt16BE(22) || 100],
        dispose: data[24],
        blend: data[25],
        data: [],
      };
      const inside = f.width > 0 && f.height > 0 && f.x + f.width <= width && f.y + f.height <= height;
      if (!inside) throw malformed(`frame ${frames.length} outside the canvas`);
      if (f.dispose > DISPOSE.PREVIOUS || f.blend > 1) throw malformed(`frame ${frames.length} has an unknown dispose or blend op`);
      if (idat === 'before' && (f.x !== 0 || f.y !== 0 || f.width !== width || f.height !== height)) {
        throw malformed('the first frame is the image but not the whole canvas');
      }
      if (frame && frame.data.length === 0) throw malformed(`frame ${frames.length - 1} has no image data`);
      f.isImage = idat === 'before';
      frames.push(f);
    } else if (c.type === 'IDAT') {
      if (idat === 'after') throw malformed('image data in pieces');
      idat = 'in';
      image.push(data);
      if (frame?.isImage) frame.data.push(data);
    } else if (c.type === 'fdAT') {
      nextSequence(data);
      if (!frame || frame.isImage || idat === 'before') throw malformed('an fdAT without its fcTL');
      frame.data.push(data.subarray(4));
    } else if (c.type === 'PLTE' || c.type === 'tRNS') {
      if (idat === 'before') header.push(png.subarray(c.start, c.end));
    }
  }
  if (!control) throw malformed('no acTL');
  if (frames.length !== control.frames || frames.length === 0) throw malformed(`acTL counts ${control.frames} frames, the file has ${frames.length}`);
  if (frames.at(-1).data.length === 0) throw malformed(`frame ${frames.length - 1} has no image data`);
  if (image.length === 0) throw malformed('no image data');
  const stillOf = (w, h, data) => {
    const head = Buffer.from(ihdr);
    head.writeUInt32BE(w, 0);
    head.writeUInt32BE(h, 4);
    return Buffer.concat([SIGNATURE, chunk('IHDR', head), ...header, ...data.map((d) => chunk('IDAT', d)), chunk('IEND', Buffer.alloc(0))]);
  };
  return {
    width,
    height,
    plays: control.plays,
    defaultImage: frames[0].isImage ? null : stillOf(width, height, image),
    frames: frames.map(({ data, isImage, ...f }) => ({ ...f, still: stillOf(f.width, f.height, data) })),
  };
}

/**
 * The frames of `animation` (from readAnimation) as a viewer shows them,
 * one by one: { rgba, delay }, with `rgba` the whole canvas in 8-bit RGBA
 * (the same array each time, changed for the next frame). Throws when a
 * frame cannot be decoded.
 */
function* composedFrames({ width, height, frames }) {
  const canvas = new Uint8Array(width * height * 4);
  for (const [i, frame] of frames.entries()) {
    const { rgba, width: w, height: h } = decode8(frame.still);
    if (w !== frame.width || h !== frame.height) throw malformed(`frame ${i} is not its fcTL's size`);
    const rows = Array.from({ length: h }, (_, y) => ((frame.y + y) * width + frame.x) * 4);
    // The first frame's PREVIOUS clears, as BACKGROUND does.
    const dispose = i === 0 && frame.dispose === DISPOSE.PREVIOUS ? DISPOSE.BACKGROUND : frame.dispose;
    const saved = dispose === DISPOSE.PREVIOUS ? rows.map((at) => canvas.slice(at, at + w * 4)) : null;
    for (const [y, at] of rows.entries()) {
      const source = rgba.subarray(y * w * 4, (y + 1) * w * 4);
      if (frame.blend === BLEND_SOURCE) canvas.set(source, at);
      else blendOver(canvas, at, source);
    }
    yield { rgba: canvas, delay: frame.delay };
    for (const [y, at] of rows.entries()) {
      if (dispose === DISPOSE.BACKGROUND) canvas.fill(0, at, at + w * 4);
      else if (dispose === DISPOSE.PREVIOUS) canvas.set(saved[y], at);
    }
  }
}

// Source over the canvas, in 8 bits, by the APNG format's own arithmetic,
// as the module composes (viewers differ by a unit in the rounding of a
// partly transparent pixel over another): a transparent source pixel leaves
// the canvas, an opaque one or one over a transparent canvas is copied.
function blendOver(canvas, at, source) {
  for (let i = 0; i < source.length; i += 4) {
    const a = source[i + 3];
    if (a === 0) continue;
    if (a === 255 || canvas[at + i + 3] === 0) {
      canvas.set(source.subarray(i, i + 4), at + i);
      continue;
    }
    const u = a * 255;
    const v = (255 - a) * canvas[at + i + 3];
    const all = u + v;
    for (let c = 0; c < 3; c++) canvas[at + i + c] = Math.floor((source[i + c] * u + canvas[at + i + c] * v) / all);
    canvas[at + i + 3] = Math.floor(all / 255);
  }
}

/**
 * The first frame of an animated PNG as a still image: the file without its
 * animation chunks when the image is the first frame, else the first frame
 * composed on the canvas, in 8-bit RGBA. Throws on a malformed animation.
 */
function firstFrame(png) {
  const animation = readAnimation(png);
  if (animation.defaultImage === null) {
    const kept = chunkList(png).filter((c) => !ANIMATION_CHUNKS.has(c.type));
    return Buffer.concat([SIGNATURE, ...kept.map((c) => png.subarray(c.start, c.end))]);
  }
  const { rgba } = composedFrames(animation).next().value;
  const still = new PNG({ width: animation.width, height: animation.height });
  still.data = Buffer.from(rgba);
  return PNG.sync.write(still);
}

module.exports = { animationOf, readAnimation, composedFrames, firstFrame, ANIMATION_CHUNKS };
