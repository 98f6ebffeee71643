'use strict';
// How many of a generated family of flat-colour PNGs, compressed with the
// system's zlib at levels 1 to 3 (as fast encoders write them), the
// `zopflipng` command refuses, and how many of those pngshrink optimizes,
// with the same pixels (the tests' own decoder).
//
//   node bench/refused-valid.js [IMAGES]   (default 100, three files each)

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const png = require('../test/fixtures/png');
const command = require('../test/fixtures/zopflipng-command');
const pngshrink = require('../test/fixtures/addon');

const images = Number(process.argv[2] ?? 100);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pngshrink-family-'));
// Python's zlib is the system's; Node's bundled zlib writes other streams.
execFileSync('python3', ['-c', `
import random, struct, sys, zlib
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
rng = random.Random(17)
for i in range(${images}):
    w, h = rng.randrange(100, 400), rng.randrange(100, 400)
    cols = [bytes(rng.randrange(256) for _ in range(3)) for _ in range(5)]
    a, b, c = rng.randrange(10, 40), rng.randrange(10, 60), rng.randrange(300, 1500)
    raw = b''.join(b'\\0' + b''.join(cols[((x // a) + (y // b) + ((x * y) // c)) % 5] for x in range(w)) for y in range(h))
    for level in (1, 2, 3):
        open(f'${dir}/f{i:03d}-l{level}.png', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'
            + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, level)) + chunk(b'IEND', b''))
`]);
let refused = 0;
let optimized = 0;
const errors = new Map();
for (const name of fs.readdirSync(dir).filter((f) => !f.endsWith('.out.png'))) {
  const file = path.join(dir, name);
  const error = command.refusal(file, `${file}.out.png`, { iterations: 1 });
  if (!error) continue;
  refused++;
  errors.set(error, (errors.get(error) ?? 0) + 1);
  const input = fs.readFileSync(file);
  const output = pngshrink.optimizeZopfliPngSync(input, { iterations: 1 });
  if (output.length < input.length && png.decode(output).rgba.equals(png.decode(input).rgba)) optimized++;
}
fs.rmSync(dir, { recursive: true, force: true });
console.log(`${images * 3} files: zopflipng refuses ${refused}; pngshrink optimizes ${optimized} of them, same pixels`);
for (const [error, count] of errors) console.log(`  ${count} × ${error}`);
