'use strict';
// Optimizes the bundled samples, all at once on the worker pool, writes the
// results to build/samples/ and prints what each one saved.
//
//   node scripts/shrink-samples.js

const fs = require('node:fs');
const path = require('node:path');
const { optimizeZopfliPng } = require('..');

const root = path.join(__dirname, '..');
const samples = path.join(root, 'samples');
const out = path.join(root, 'build', 'samples');

async function main() {
  fs.mkdirSync(out, { recursive: true });
  const names = fs.readdirSync(samples).filter((n) => n.endsWith('.png')).sort();
  const started = Date.now();
  const rows = await Promise.all(
    names.map(async (name) => {
      const input = fs.readFileSync(path.join(samples, name));
      const output = await optimizeZopfliPng(input);
      fs.writeFileSync(path.join(out, name), output);
      return { name, before: input.length, after: output.length };
    }),
  );

  const percent = (before, after) => `${(100 * (1 - after / before)).toFixed(1)}%`;
  const width = Math.max(...names.map((n) => n.length), 5);
  console.log(`${'file'.padEnd(width)}  ${'before'.padStart(8)}  ${'after'.padStart(8)}  saved`);
  for (const { name, before, after } of rows) {
    console.log(`${name.padEnd(width)}  ${String(before).padStart(8)}  ${String(after).padStart(8)}  ${percent(before, after)}`);
  }
  const before = rows.reduce((sum, r) => sum + r.before, 0);
  const after = rows.reduce((sum, r) => sum + r.after, 0);
  console.log(`${'total'.padEnd(width)}  ${String(before).padStart(8)}  ${String(after).padStart(8)}  ${percent(before, after)}`);
  console.log(`\n${rows.length} files in ${((Date.now() - started) / 1000).toFixed(1)} s; results in ${path.relative(root, out)}/`);
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
