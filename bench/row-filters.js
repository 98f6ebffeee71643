'use strict';
// Whether RGB photos would gain from a search of each row's filter, as
// pngwolf-style searches make: for each RGB photo of the corpus and of the
// held-out set (bench/corpus.js), the zlib size (level 9) of its scanlines
// filtered each way, against LodePNG's minimum-sum choice, which thorough
// mode makes already: every filter on every row, the entropy of each row
// alone, an entropy that carries the rows before it, and each row's filter
// chosen by what zlib makes of it after the rows already chosen (one and
// three rows of context), and a hill climb from minimum-sum. A choice that zlib ranks no better than
// minimum-sum leaves Zopfli nothing to find either. Run by hand (a minute):
//
//   node bench/row-filters.js

const zlib = require('node:zlib');
const { corpus, heldOutCorpus } = require('./corpus');
const { work } = require('./runner');
const { decode, paeth } = require('../test/fixtures/png');

const BPP = 3;
const size = (data) => zlib.deflateRawSync(data, { level: 9, memLevel: 9 }).length;

// filtered[y][f]: row y with filter f, its filter byte first.
function filterRows({ width, height, rgba }) {
  const rowBytes = width * BPP;
  const rows = Array.from({ length: height }, (_, y) => {
    const row = Buffer.alloc(rowBytes);
    for (let x = 0; x < width; x++) rgba.copy(row, x * BPP, (y * width + x) * 4, (y * width + x) * 4 + BPP);
    return row;
  });
  const none = Buffer.alloc(rowBytes);
  return rows.map((row, y) => {
    const up = y > 0 ? rows[y - 1] : none;
    return [0, 1, 2, 3, 4].map((f) => {
      const out = Buffer.alloc(rowBytes + 1);
      out[0] = f;
      for (let i = 0; i < rowBytes; i++) {
        const a = i >= BPP ? row[i - BPP] : 0;
        const c = i >= BPP ? up[i - BPP] : 0;
        const predicted = [0, a, up[i], (a + up[i]) >> 1, paeth(a, up[i], c)][f];
        out[i + 1] = (row[i] - predicted) & 255;
      }
      return out;
    });
  });
}

// The index of the smallest of `costs`, the first of equals.
const smallest = (costs) => costs.indexOf(Math.min(...costs));
const histogram = (row) => {
  const counts = new Float64Array(256);
  for (let i = 1; i < row.length; i++) counts[row[i]]++;
  return counts;
};

const CHOICES = {
  minsum: (filtered) => filtered.map((row) => smallest(row.map((r) => r.subarray(1).reduce((s, v) => s + (v < 128 ? v : 256 - v), 0)))),
  entropy: (filtered) =>
    filtered.map((row) =>
      smallest(row.map((r) => histogram(r).reduce((s, n) => (n ? s - n * Math.log2(n / (r.length - 1)) : s), 0))),
    ),
  'entropy with the rows before': (filtered) => {
    const seen = new Float64Array(256).fill(1);
    let total = 256;
    return filtered.map((row) => {
      const costs = row.map((r) => histogram(r).reduce((s, n, v) => (n ? s - n * Math.log2((seen[v] + n) / (total + r.length - 1)) : s), 0));
      const f = smallest(costs);
      for (let i = 1; i < row[f].length; i++) seen[row[f][i]]++;
      total += row[f].length - 1;
      return f;
    });
  },
  ...Object.fromEntries(
    [1, 3].map((context) => [
      `zlib after ${context} row${context > 1 ? 's' : ''}`,
      (filtered) => {
        const chosen = [];
        for (let y = 0; y < filtered.length; y++) {
          const before = filtered.slice(Math.max(0, y - context), y).map((row, k) => row[chosen[Math.max(0, y - context) + k]]);
          chosen.push(smallest(filtered[y].map((r) => size(Buffer.concat([...before, r])))));
        }
        return chosen;
      },
    ]),
  ),
  // A hill climb from minimum-sum: one pass over the rows, each row's filter
  // changed where zlib makes the eight rows on either side smaller.
  'climb, 8 rows each side': (filtered) => {
    const chosen = CHOICES.minsum(filtered);
    for (let y = 0; y < filtered.length; y++) {
      const around = (f) => size(Buffer.concat(filtered.slice(Math.max(0, y - 8), y + 9).map((row, k) => (Math.max(0, y - 8) + k === y ? row[f] : row[chosen[Math.max(0, y - 8) + k]]))));
      chosen[y] = smallest([0, 1, 2, 3, 4].map(around));
    }
    return chosen;
  },
};

function main() {
  const photos = [...corpus(work), ...heldOutCorpus(work)].filter((f) => /^photo|^landscape/.test(f.name));
  const names = ['filter 0..4 (best)', ...Object.keys(CHOICES)];
  console.log(`| photo | ${names.join(' | ')} |`);
  console.log(`|---|${names.map(() => '---:').join('|')}|`);
  for (const f of photos) {
    const filtered = filterRows(decode(f.bytes));
    const encoded = (choice) => size(Buffer.concat(filtered.map((row, y) => row[choice[y]])));
    const fixed = Math.min(...[0, 1, 2, 3, 4].map((k) => encoded(filtered.map(() => k))));
    const sizes = Object.values(CHOICES).map((choose) => encoded(choose(filtered)));
    const minsum = sizes[0];
    const cell = (s) => `${s.toLocaleString('en')} (${s >= minsum ? '+' : ''}${((s / minsum - 1) * 100).toFixed(3)}%)`;
    console.log(`| ${f.name} | ${[fixed, ...sizes].map(cell).join(' | ')} |`);
  }
}

main();
