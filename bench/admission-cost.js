'use strict';
// What admission costs per call: many calls on a file whose header is
// valid but whose image data is not, so the library gives up at once and
// the call is little more than the checks around it. Run with no ceiling,
// with PNGSHRINK_MEMORY_LIMIT (nothing to measure), and under an address-
// space limit (/proc/self/statm read on each call), side by side in rounds,
// for a small header and for one large enough that freed memory is handed
// back to the system after the call (malloc_trim).
//
//   node bench/admission-cost.js [CALLS]

const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { median } = require('./stats');

const calls = Number(process.argv[2]) || 20000;
const entry = path.join(__dirname, '..', 'lib', 'index.js');

// Times `calls` sync calls in a fresh process on a `side` x `side` header;
// prints microseconds per call.
const script = (side) => `
  const { optimizeZopfliPngSync } = require(${JSON.stringify(entry)});
  const { chunk, SIGNATURE } = require(${JSON.stringify(path.join(__dirname, '..', 'test', 'fixtures', 'png.js'))});
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(${side}, 0); ihdr.writeUInt32BE(${side}, 4); ihdr.set([8, 6, 0, 0, 0], 8);
  const input = Buffer.concat([SIGNATURE, chunk('IHDR', ihdr), chunk('IDAT', Buffer.from('not zlib')), chunk('IEND')]);
  const run = (n) => { for (let i = 0; i < n; i++) { try { optimizeZopfliPngSync(input); } catch {} } };
  run(1000);
  const start = process.hrtime.bigint();
  run(${calls});
  console.log(Number(process.hrtime.bigint() - start) / 1e3 / ${calls});
`;

const configurations = [
  ['no ceiling', [], {}],
  ['PNGSHRINK_MEMORY_LIMIT=8G', [], { PNGSHRINK_MEMORY_LIMIT: '8G' }],
  ['prlimit --as=16G', ['--as=17179869184'], {}],
];
for (const side of [16, 1024]) {
  const times = configurations.map(() => []);
  for (let round = 0; round < 5; round++) {
    configurations.forEach(([, limit, env], i) => {
      const command = limit.length ? 'prlimit' : process.execPath;
      const argv = limit.length ? [...limit, process.execPath, '-e', script(side)] : ['-e', script(side)];
      times[i].push(Number(execFileSync(command, argv, { env: { ...process.env, ...env } })));
    });
  }
  const base = median(times[0]);
  console.log(`${side}x${side} header:`);
  configurations.forEach(([name], i) => {
    const m = median(times[i]);
    console.log(`  ${name.padEnd(28)} ${m.toFixed(2)} µs per call, ${(m - base).toFixed(2)} µs over none (median of 5 rounds of ${calls})`);
  });
}
