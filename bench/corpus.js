'use strict';
// The benchmark's images, made in code: icons, flat art, photo-like noise,
// palette (bands, a photo in order of shade, and files as quantizers write
// them: a dithered photo, a screenshot reduced to 256 colours, an icon
// set, a photo in a quantizer's and in ffmpeg's palette order), a scanned
// page, alpha and 16-bit, from 32x32 to 1280x960; a second set of the new
// kinds, which thorough mode's trials were not chosen on; and large files
// for the helper threads. Deterministic, and cached since the large ones
// take seconds to make.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { transparent } = require('../test/fixtures/images');
const scenes = require('../test/fixtures/scenes');

const { photo, flatArt, icon, paletteBands, palettePhoto, gradient16, screenshot } = scenes;
const { quantizedPhoto, quantizedScreenshot, iconSet } = scenes;
const { landscape, posterized, ffmpegPalette, scannedPage } = require('./photos');

// Smallest first; the last one is the largest decoded image.
const images = {
  'icon-32.png': () => icon(32),
  'icon-64.png': () => icon(64),
  'icon-set-384x192.png': () => iconSet(8, 4, 48, 9),
  'palette-64.png': () => paletteBands(64, 64, 16, 1),
  'flat-128.png': () => flatArt(128, 128, false),
  'photo-128.png': () => photo(128, 128, 2),
  'grey-alpha16-192.png': () => gradient16(192, 192, 4),
  'hidden-colour-256.png': () => transparent(3, [256, 256]),
  'photo-256.png': () => photo(256, 256, 4),
  'rgb16-256.png': () => gradient16(256, 256, 2),
  'palette-photo-384.png': () => palettePhoto(384, 384, 3),
  'palette-512.png': () => paletteBands(512, 512, 256, 5),
  'quantized-photo-512.png': () => quantizedPhoto(512, 512, 3),
  'screenshot-256-colours-800x600.png': () => quantizedScreenshot(800, 600),
  'flat-alpha-1024.png': () => flatArt(1024, 1024, true),
  'photo-1024.png': () => photo(1024, 1024, 6),
  'posterized-photo-512.png': () => posterized(512, 512, 8, 200),
  'ffmpeg-palette-photo-512.png': (dir) => ffmpegPalette(512, 512, 9, 160, 'sierra2_4a', dir),
  'scanned-page-palette-850x1100.png': () => scannedPage(850, 1100, 4, 32),
  'landscape-1280x960.png': () => landscape(1280, 960, 7),
};

// The same kinds with other sizes, seeds and colour counts, for checking
// that what pays on the corpus pays elsewhere too.
const heldOutImages = {
  'posterized-photo-384x288.png': () => posterized(384, 288, 21, 96),
  'ffmpeg-palette-photo-640x480.png': (dir) => ffmpegPalette(640, 480, 22, 256, 'sierra2_4a', dir),
  'ffmpeg-palette-photo-256.png': (dir) => ffmpegPalette(256, 256, 23, 64, 'bayer', dir),
  'scanned-page-grey-600x800.png': () => scannedPage(600, 800, 24, 0),
  'scanned-page-palette-700x990.png': () => scannedPage(700, 990, 25, 16),
  'landscape-800x600.png': () => landscape(800, 600, 26),
};

// One large file each, for the helper threads: over 1 MB of pixel data
// after zopflipng's colour reduction (a screenshot's RGBA becomes RGB).
const largeImages = {
  'screenshot-1310x1191.png': () => screenshot(1310, 1191),
  'photo-1024.png': () => photo(1024, 1024, 6),
  'photo-768.png': () => photo(768, 768, 5),
};

// Returns [{ name, file, bytes, width, height }] for `set`, in its order,
// making any file not yet cached. The cache lives in a folder of `root`
// named after the code that makes the files, so changing that code remakes
// them.
function cached(root, set) {
  const makers = [__filename, require.resolve('./photos'), ...['png', 'images', 'scenes', 'quantize'].map((f) => require.resolve(`../test/fixtures/${f}`))];
  const hash = crypto.createHash('sha256');
  for (const file of makers) hash.update(fs.readFileSync(file));
  const name = `corpus-${hash.digest('hex').slice(0, 12)}`;
  fs.mkdirSync(root, { recursive: true });
  for (const old of fs.readdirSync(root)) {
    if (old.startsWith('corpus-') && old !== name) fs.rmSync(path.join(root, old), { recursive: true });
  }
  const dir = path.join(root, name);
  fs.mkdirSync(dir, { recursive: true });
  return Object.entries(set).map(([name, make]) => {
    const file = path.join(dir, name);
    if (!fs.existsSync(file)) fs.writeFileSync(file, make(dir));
    const bytes = fs.readFileSync(file);
    return { name, file, bytes, width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
  });
}

const corpus = (root) => cached(root, images);
const heldOutCorpus = (root) => cached(root, heldOutImages);
const largeCorpus = (root) => cached(root, largeImages);

module.exports = { corpus, heldOutCorpus, largeCorpus };
