'use strict';
// 1. Overhead: optimizeZopfliPngSync against the zopflipng command on every
// corpus file, interleaved, with the outputs compared byte for byte; and the
// option mapping, each option of ours against its flag, checked the same way.

const fs = require('node:fs');
const path = require('node:path');
const pngshrink = require('../lib/index.js');
const cli = require('../test/fixtures/zopflipng-command');
const { median, sum, pairedRatio, now } = require('./stats');
const { work, cliOut, progress } = require('./runner');

function overhead(files, settings) {
  const options = { iterations: settings.iterations };
  const rows = files.map((f) => ({ ...f, moduleMs: [], cliMs: [], identical: true }));
  for (let r = 0; r < settings.repeats; r++) {
    progress(`overhead, round ${r + 1} of ${settings.repeats}`);
    rows.forEach((row, i) => {
      const runModule = () => {
        const begun = now();
        const output = pngshrink.optimizeZopfliPngSync(row.bytes, options);
        row.moduleMs.push(now() - begun);
        return output;
      };
      const runCli = () => {
        const { ms, bytes } = cli.optimize(row.file, cliOut, options);
        row.cliMs.push(ms);
        return bytes;
      };
      // Which side goes first alternates, so that neither always meets a
      // warm (or a cold) cache.
      let ours;
      let theirs;
      if ((r + i) % 2) {
        ours = runModule();
        theirs = runCli();
      } else {
        theirs = runCli();
        ours = runModule();
      }
      row.identical &&= ours.equals(theirs);
      row.outputBytes = ours.length;
    });
  }
  const result = rows.map(({ name, width, height, bytes, outputBytes, moduleMs, cliMs, identical }) => ({
    name,
    width,
    height,
    inputBytes: bytes.length,
    outputBytes,
    moduleMs: median(moduleMs),
    cliMs: median(cliMs),
    ratio: pairedRatio(moduleMs, cliMs),
    identical,
  }));
  // The time of a set of files in each round, on either side.
  const perRound = (set, side) => set[0][side].map((_, r) => sum(set.map((row) => row[side][r])));
  const setRatio = (set) => pairedRatio(perRound(set, 'moduleMs'), perRound(set, 'cliMs'));
  const largestArea = Math.max(...rows.map((f) => f.width * f.height));
  const largest = rows.filter((f) => f.width * f.height === largestArea);
  const startUps = Array.from({ length: 5 * settings.repeats }, () => cli.startUp());
  return {
    files: result,
    medianRatio: median(result.map((f) => f.ratio)),
    largestRatio: setRatio(largest),
    largestFiles: largest.map((f) => f.name),
    totalRatio: setRatio(rows),
    cliStartUpMs: median(startUps),
    allIdentical: result.every((f) => f.identical),
  };
}

// A file that cannot be made smaller: one already optimized. Both sides
// must then give back the input itself.
function optimizedFile(f, options) {
  const name = `optimized-${f.name}`;
  const file = path.join(work, name);
  const bytes = pngshrink.optimizeZopfliPngSync(f.bytes, options);
  fs.writeFileSync(file, bytes);
  return { name, file, bytes };
}

// Each option of ours against its flag, on the files where it matters and
// that are quick to do: the outputs must be the same bytes.
function optionMapping(files, settings) {
  const pick = (...names) => files.filter((f) => names.includes(f.name));
  const fast = { iterations: settings.iterations };
  const small = settings.quick ? ['icon-32.png'] : ['icon-32.png', 'palette-64.png', 'flat-128.png'];
  const cases = [
    [fast, pick(...small).map((f) => optimizedFile(f, fast))],
    [{}, pick(...small)],
    [{ more: true }, pick(...small)],
    [{ ...fast, lossyTransparent: true }, pick('icon-64.png', 'hidden-colour-256.png')],
    [{ ...fast, lossy8bit: true }, pick('grey-alpha16-192.png', 'rgb16-256.png')],
    [{ ...fast, keepChunks: ['tEXt'] }, pick('icon-64.png')],
    [{ ...fast, keepChunks: ['gAMA', 'tEXt'] }, pick('icon-64.png')],
  ];
  progress('option mapping');
  return cases.map(([options, on]) => ({
    options,
    flags: cli.flags(options).join(' ') || '(none)',
    files: on.map((f) => f.name),
    identical: on.every((f) => pngshrink.optimizeZopfliPngSync(f.bytes, options).equals(cli.optimize(f.file, cliOut, options).bytes)),
  }));
}

module.exports = { overhead, optionMapping };
