'use strict';
// The benchmark's images, made in code: icons, flat art, photo-like noise,
// palette, alpha and 16-bit, from 32x32 to 1024x1024. Each is encoded the way
// a plain encoder would (zlib level 6, no filters), so there is something to
// shrink. Deterministic, and cached since the large ones take seconds to make.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { encode } = require('../test/fixtures/png');
const { random } = require('../test/fixtures/images');

const clamp = (v, max = 255) => Math.max(0, Math.min(max, Math.round(v)));

// Smooth light and colour with a little noise, like a downscaled photo.
function photo(width, height, seed) {
  const rnd = random(seed);
  return encode({
    width,
    height,
    colorType: 2,
    pixel: (x, y) => {
      const u = (x / width) * 12;
      const v = (y / height) * 9;
      const light = 0.5 + 0.5 * Math.sin(u + Math.cos(v * 0.7)) * Math.cos(v - u * 0.3);
      const noise = () => (rnd() - 0.5) * 14;
      return [
        clamp(60 + 160 * light + noise()),
        clamp(100 + 90 * Math.sin((u + v) / 2) + noise()),
        clamp(170 - 110 * light + noise()),
      ];
    },
  });
}

// Shapes in a few flat colours, like a diagram or UI art; optionally with a
// transparent background.
function flatArt(width, height, alpha) {
  const colours = [[245, 245, 250], [220, 80, 40], [40, 60, 120], [90, 160, 90], [250, 200, 60]];
  const s = width / 256;
  return encode({
    width,
    height,
    colorType: alpha ? 6 : 2,
    pixel: (x, y) => {
      let c = 0;
      if ((x - 80 * s) ** 2 + (y - 90 * s) ** 2 < (55 * s) ** 2) c = 1;
      else if (x > 140 * s && x < 230 * s && y > 40 * s && y < 150 * s) c = 2;
      else if (y > 200 * s) c = (x / (32 * s)) % 2 < 1 ? 3 : 4;
      const rgb = colours[c];
      return alpha ? (c === 0 ? [0, 0, 0, 0] : [...rgb, 255]) : rgb;
    },
  });
}

// A round icon with a soft anti-aliased edge, and metadata chunks for
// keepChunks to keep or drop.
function icon(size) {
  const r = size * 0.42;
  const c = (size - 1) / 2;
  const gama = Buffer.alloc(4);
  gama.writeUInt32BE(45455);
  return encode({
    width: size,
    height: size,
    colorType: 6,
    chunks: [
      { type: 'gAMA', data: gama },
      { type: 'tEXt', data: Buffer.from('Software\0pngshrink benchmark', 'latin1') },
    ],
    pixel: (x, y) => {
      const d = Math.hypot(x - c, y - c);
      const a = clamp((r - d) * 128);
      return a === 0 ? [0, 0, 0, 0] : [clamp(40 + (d / r) * 160), 120, clamp(220 - (d / r) * 120), a];
    },
  });
}

// Dithered bands in a 16- or 256-colour palette with tRNS.
function palette(width, height, colours, seed) {
  const rnd = random(seed);
  return encode({
    width,
    height,
    colorType: 3,
    palette: Array.from({ length: colours }, (_, i) => [(i * 37) % 256, 255 - ((i * 11) % 256), (i * 53) % 256]),
    trns: [0, 128],
    pixel: (x, y) => [Math.floor(x / 9 + y / 13 + rnd() * 1.5) % colours],
  });
}

// RGBA where a third of the pixels are transparent with random colour, the
// case lossyTransparent is for (off here, so those colours must stay).
function hiddenColour(size, seed) {
  const rnd = random(seed);
  return encode({
    width: size,
    height: size,
    colorType: 6,
    pixel: (x, y) => {
      const hidden = [Math.floor(rnd() * 256), Math.floor(rnd() * 256), Math.floor(rnd() * 256), 0];
      return (x + 2 * y) % 3 === 0 ? hidden : [clamp(x / 2), clamp(y / 2), 128, 255];
    },
  });
}

// 16 bits per channel: smooth gradients, which 8-bit storage would band.
function gradient16(width, height, colorType) {
  const max = 65535;
  return encode({
    width,
    height,
    colorType,
    bitDepth: 16,
    pixel: (x, y) => {
      const g = [clamp((x / (width - 1)) * max, max), clamp((y / (height - 1)) * max, max)];
      return colorType === 2 ? [...g, clamp(((x + y) / (width + height - 2)) * max, max)] : g;
    },
  });
}

// Smallest first; the last one is the largest decoded image.
const images = {
  'icon-32.png': () => icon(32),
  'icon-64.png': () => icon(64),
  'palette-64.png': () => palette(64, 64, 16, 1),
  'flat-128.png': () => flatArt(128, 128, false),
  'photo-128.png': () => photo(128, 128, 2),
  'grey-alpha16-192.png': () => gradient16(192, 192, 4),
  'hidden-colour-256.png': () => hiddenColour(256, 3),
  'photo-256.png': () => photo(256, 256, 4),
  'rgb16-256.png': () => gradient16(256, 256, 2),
  'palette-512.png': () => palette(512, 512, 256, 5),
  'flat-alpha-1024.png': () => flatArt(1024, 1024, true),
  'photo-1024.png': () => photo(1024, 1024, 6),
};

// Returns [{ name, file, bytes, width, height }] in the order above, making
// any file not yet cached. The cache lives in a folder of `root` named after
// the code that makes the files, so changing that code remakes them.
function corpus(root) {
  const makers = [__filename, require.resolve('../test/fixtures/png')];
  const hash = crypto.createHash('sha256');
  for (const file of makers) hash.update(fs.readFileSync(file));
  const name = `corpus-${hash.digest('hex').slice(0, 12)}`;
  fs.mkdirSync(root, { recursive: true });
  for (const old of fs.readdirSync(root)) {
    if (old.startsWith('corpus-') && old !== name) fs.rmSync(path.join(root, old), { recursive: true });
  }
  const dir = path.join(root, name);
  fs.mkdirSync(dir, { recursive: true });
  return Object.entries(images).map(([name, make]) => {
    const file = path.join(dir, name);
    if (!fs.existsSync(file)) fs.writeFileSync(file, make());
    const bytes = fs.readFileSync(file);
    return { name, file, bytes, width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
  });
}

module.exports = { corpus };
