'use strict';
// Writes the bundled sample PNGs into samples/: a handful of typical kinds,
// each encoded the way a plain encoder would (zlib level 6, no filters), so
// that there is something real to shrink. Deterministic: rerunning it gives
// the same files.
//
//   node scripts/make-samples.js [dir]

const fs = require('node:fs');
const path = require('node:path');
const { encode } = require('../test/fixtures/png');
const { random } = require('../test/fixtures/images');

const clamp = (v, max = 255) => Math.max(0, Math.min(max, Math.round(v)));

function photo() {
  const rnd = random(1);
  return encode({
    width: 192,
    height: 128,
    colorType: 2,
    pixel: (x, y) => {
      const light = 0.5 + 0.5 * Math.sin(x / 23) * Math.cos(y / 17);
      const noise = () => (rnd() - 0.5) * 18;
      return [
        clamp(70 + 150 * light + noise()),
        clamp(110 + 90 * Math.sin((x + y) / 40) + noise()),
        clamp(160 - 100 * light + noise()),
      ];
    },
  });
}

function flatArt() {
  const colours = [
    [250, 248, 240],
    [230, 57, 70],
    [29, 53, 87],
    [69, 123, 157],
    [241, 196, 15],
  ];
  return encode({
    width: 256,
    height: 192,
    colorType: 2,
    pixel: (x, y) => {
      if ((x - 80) ** 2 + (y - 90) ** 2 < 55 ** 2) return colours[1];
      if (x > 140 && x < 230 && y > 40 && y < 150) return colours[2];
      if (y > 160) return colours[(x >> 5) % 2 ? 3 : 4];
      return colours[0];
    },
  });
}

function palette() {
  const rnd = random(3);
  const colours = Array.from({ length: 16 }, (_, i) => [i * 16, 255 - i * 12, (i * 53) % 256]);
  return encode({
    width: 160,
    height: 120,
    colorType: 3,
    palette: colours,
    pixel: (x, y) => [Math.floor((x / 10 + y / 15 + rnd() * 1.5) % 16)],
  });
}

function iconWithAlpha() {
  return encode({
    width: 96,
    height: 96,
    colorType: 6,
    pixel: (x, y) => {
      const d = Math.hypot(x - 47.5, y - 47.5);
      const alpha = clamp((40 - d) * 64);
      return alpha === 0 ? [0, 0, 0, 0] : [clamp(40 + d * 4), 120, clamp(220 - d * 3), alpha];
    },
  });
}

function gradient16() {
  const max = 65535;
  return encode({
    width: 128,
    height: 96,
    colorType: 2,
    bitDepth: 16,
    pixel: (x, y) => [clamp((x / 127) * max, max), clamp((y / 95) * max, max), clamp(((x + y) / 222) * max, max)],
  });
}

const samples = {
  'photo.png': photo,
  'flat-art.png': flatArt,
  'palette.png': palette,
  'icon-alpha.png': iconWithAlpha,
  'gradient-16bit.png': gradient16,
};

const dir = process.argv[2] ?? path.join(__dirname, '..', 'samples');
fs.mkdirSync(dir, { recursive: true });
for (const [name, make] of Object.entries(samples)) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, make());
  console.log(`${file} (${fs.statSync(file).size} bytes)`);
}
