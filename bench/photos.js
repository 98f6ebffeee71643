'use strict';
// The kinds of file that thorough mode once lost to its peers, made in
// code (and one with Debian's ffmpeg): photos with textures rather than the
// corpus's uniform grain, stored as RGB or reduced to a few colours in a
// writer's own palette order, and a scanned page. Deterministic.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { encode } = require('../test/fixtures/png');
const { random } = require('../test/fixtures/images');
const { quantized } = require('../test/fixtures/scenes');

const clamp = (v) => Math.max(0, Math.min(255, Math.round(v)));

// Smooth value noise in 0..1 on a grid of `cell` pixels, `octaves` finer
// layers each half as strong: clouds, foliage, paper.
function valueNoise(width, height, cell, octaves, seed) {
  const rnd = random(seed);
  const out = new Float32Array(width * height);
  let weight = 0;
  for (let o = 0, size = cell, amp = 1; o < octaves; o++, size /= 2, amp /= 2) {
    const gw = Math.ceil(width / size) + 2;
    const gh = Math.ceil(height / size) + 2;
    const grid = Float32Array.from({ length: gw * gh }, () => rnd());
    const s = (t) => t * t * (3 - 2 * t);
    for (let y = 0; y < height; y++) {
      const gy = y / size;
      const y0 = Math.floor(gy);
      const fy = s(gy - y0);
      for (let x = 0; x < width; x++) {
        const gx = x / size;
        const x0 = Math.floor(gx);
        const fx = s(gx - x0);
        const at = y0 * gw + x0;
        const top = grid[at] + (grid[at + 1] - grid[at]) * fx;
        const bottom = grid[at + gw] + (grid[at + gw + 1] - grid[at + gw]) * fx;
        out[y * width + x] += amp * (top + (bottom - top) * fy);
      }
    }
    weight += amp;
  }
  for (let i = 0; i < out.length; i++) out[i] /= weight;
  return out;
}

// A landscape as a camera gives it, downscaled: sky with clouds, hills of
// foliage, a lake, soft sensor noise; 8-bit RGBA, opaque.
function landscapePixels(width, height, seed) {
  const rnd = random(seed);
  const clouds = valueNoise(width, height, width / 6, 5, seed + 1);
  const leaves = valueNoise(width, height, width / 40, 4, seed + 2);
  const ridge = valueNoise(width, 1, width / 5, 3, seed + 3);
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = y * width + x;
      const horizon = height * (0.38 + 0.18 * ridge[x]);
      const lake = height * 0.78;
      let c;
      if (y < horizon) {
        const t = y / horizon;
        const cloud = Math.max(0, clouds[i] * 1.8 - 0.75);
        c = [90 + 80 * t, 140 + 60 * t, 220 - 20 * t].map((v) => v + (245 - v) * cloud);
      } else if (y < lake) {
        const depth = (y - horizon) / (lake - horizon);
        const l = 0.55 + 0.6 * (leaves[i] - 0.5);
        c = [60 + 50 * depth, 110 - 20 * depth, 40].map((v) => v * (0.6 + l * 0.8));
      } else {
        const mirror = Math.max(0, Math.round(2 * lake - y - 6 * Math.sin(x / 9 + y / 3)));
        const m = Math.min(height - 1, mirror) * width + x;
        const sky = [70, 120, 170];
        c = sky.map((v) => v * (0.7 + 0.4 * leaves[m]));
      }
      const n = (rnd() + rnd() - 1) * 5;
      rgba.set([clamp(c[0] + n), clamp(c[1] + n), clamp(c[2] + n), 255], i * 4);
    }
  }
  return rgba;
}

const rgbPng = (rgba, width, height) =>
  encode({ width, height, colorType: 2, pixel: (x, y) => [...rgba.subarray((y * width + x) * 4, (y * width + x) * 4 + 3)] });

// The landscape as RGB.
function landscape(width, height, seed) {
  return rgbPng(landscapePixels(width, height, seed), width, height);
}

// The landscape reduced to `colours` by median cut, without dithering,
// the palette in the quantizer's own order (as an editor's "indexed
// colour" export writes it).
function posterized(width, height, seed, colours) {
  return quantized(landscapePixels(width, height, seed), width, height, { colours });
}

// The landscape through ffmpeg's palettegen and paletteuse with `dither`
// (one of paletteuse's modes), as video tools write stills: ffmpeg's own
// palette order. Needs Debian's ffmpeg; `work` holds its input and output.
function ffmpegPalette(width, height, seed, colours, dither, work) {
  fs.mkdirSync(work, { recursive: true });
  const input = path.join(work, `ffmpeg-in-${process.pid}.png`);
  const output = path.join(work, `ffmpeg-out-${process.pid}.png`);
  fs.writeFileSync(input, landscape(width, height, seed));
  const filter = `split[a][b];[a]palettegen=max_colors=${colours}:stats_mode=full[p];[b][p]paletteuse=dither=${dither}`;
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', input, '-filter_complex', filter, '-frames:v', '1', output]);
  const bytes = fs.readFileSync(output);
  fs.rmSync(input);
  fs.rmSync(output);
  return bytes;
}

// A printed page through a flatbed scanner: off-white paper with fibres,
// lines of blurred text, a heading and a grey photo box, slightly tilted;
// `levels` greys in a palette by popularity, as scanning software writes
// one, or 8-bit grey when `levels` is 0.
function scannedPage(width, height, seed, levels) {
  const rnd = random(seed);
  const paper = valueNoise(width, height, 6, 3, seed + 1);
  const ink = new Float32Array(width * height);
  const tilt = 0.006;
  const margin = Math.round(width * 0.1);
  const line = Math.max(8, Math.round(height / 60));
  for (let row = 0, y = margin; y + line < height - margin; row++, y += row === 1 ? 2 * line : line) {
    const big = row === 0;
    const end = width - margin - (row % 7 === 6 ? Math.round(rnd() * width * 0.4) : 0);
    for (let x = margin; x < end; ) {
      const word = Math.round((3 + rnd() * 6) * line * (big ? 0.8 : 0.45));
      for (let k = x; k < Math.min(end, x + word); k++) {
        // Letters: strokes of x-height with ascenders now and then.
        const stroke = (k - x) % Math.round(line * 0.45) < Math.max(1, line * 0.12);
        const rise = rnd() < 0.3 ? line * 0.25 : 0;
        for (let t = Math.round(line * 0.35 - rise); t < line * 0.75; t++) {
          const yy = Math.round(y + t + (k - width / 2) * tilt);
          if (yy >= 0 && yy < height && (stroke || t === Math.round(line * 0.72))) ink[yy * width + k] = big ? 1 : 0.9;
        }
      }
      x += word + Math.round(line * 0.4);
    }
    if (row === 12) {
      // A halftone picture box takes ten lines.
      for (let yy = y + line; yy < y + 10 * line && yy < height; yy++) {
        for (let x = margin; x < width / 2; x++) ink[yy * width + x] = 0.35 + 0.3 * paper[yy * width + ((x * 7) % width)];
      }
      y += 10 * line;
    }
  }
  // The scanner's optics blur the ink a little.
  const blurred = new Float32Array(width * height);
  for (let y = 1; y < height - 1; y++) {
    for (let x = 1; x < width - 1; x++) {
      const i = y * width + x;
      blurred[i] = 0.4 * ink[i] + 0.1 * (ink[i - 1] + ink[i + 1] + ink[i - width] + ink[i + width]) + 0.05 * (ink[i - width - 1] + ink[i - width + 1] + ink[i + width - 1] + ink[i + width + 1]);
    }
  }
  const grey = Uint8Array.from(blurred, (a, i) => clamp((236 + 14 * paper[i] + (rnd() - 0.5) * 6) * (1 - a) + 25 * a));
  if (!levels) return encode({ width, height, colorType: 0, pixel: (x, y) => [grey[y * width + x]] });
  const step = 255 / (levels - 1);
  const level = Uint8Array.from(grey, (g) => Math.round(g / step));
  const counts = new Array(levels).fill(0);
  for (const l of level) counts[l]++;
  const ranked = counts.map((_, l) => l).sort((a, b) => counts[b] - counts[a] || a - b);
  const rank = new Uint8Array(levels);
  ranked.forEach((l, i) => (rank[l] = i));
  return encode({
    width,
    height,
    colorType: 3,
    palette: ranked.map((l) => Array(3).fill(clamp(l * step))),
    pixel: (x, y) => [rank[level[y * width + x]]],
  });
}

module.exports = { landscape, posterized, ffmpegPalette, scannedPage };
