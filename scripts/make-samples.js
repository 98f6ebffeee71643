'use strict';
// Writes the bundled sample PNGs into samples/: a handful of typical kinds,
// so that there is something real to shrink. Deterministic: rerunning it
// gives the same files.
//
//   node scripts/make-samples.js [dir]

const fs = require('node:fs');
const path = require('node:path');
const { photo, flatArt, icon, paletteBands, gradient16 } = require('../test/fixtures/scenes');

const samples = {
  'photo.png': () => photo(192, 128, 1),
  'flat-art.png': () => flatArt(256, 192, false),
  'palette.png': () => paletteBands(160, 120, 16, 3),
  'icon-alpha.png': () => icon(96),
  'gradient-16bit.png': () => gradient16(128, 96, 2),
};

const dir = process.argv[2] ?? path.join(__dirname, '..', 'samples');
fs.mkdirSync(dir, { recursive: true });
for (const [name, make] of Object.entries(samples)) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, make());
  console.log(`${file} (${fs.statSync(file).size} bytes)`);
}
