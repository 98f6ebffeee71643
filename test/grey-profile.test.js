'use strict';
// A kept ICC profile for colour images is never paired with a grey colour
// type, which decoders refuse (libpng drops the profile, so colours could
// show otherwise): an RGB image whose pixels are all grey comes back in a
// colour type that fits its profile, with its own pixels (by the tests'
// decoder and upng-js for animations), and smaller where it can be. A
// grey profile still lets it reduce to grey, and without the profile kept
// the library's bytes are unchanged. Native and WebAssembly, sync and
// async, default and thorough.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { describe, test } = require('node:test');
const png = require('./fixtures/png');
const { apng, shown } = require('./fixtures/apng');
const { modes, settle } = require('./fixtures/calls');
const addon = require('./fixtures/addon');
const { backend } = require('./fixtures/backend');
const command = require('./fixtures/zopflipng-command');
const { thorough } = require('../lib/thorough/trials.js');

// The build under test, and from a clone the WebAssembly build beside it.
const builds = process.env.PNGSHRINK_TEST_ADDON
  ? { [backend]: addon }
  : { [backend]: addon, wasm: require('../lib/wasm/index.js') };

// An ICC profile header (tag count 0) of the colour space `space`, as an
// iCCP chunk.
function iccp(space) {
  const profile = Buffer.alloc(132);
  profile.writeUInt32BE(profile.length, 0);
  profile.writeUInt32BE(0x04300000, 8);
  profile.write('mntr', 12, 'latin1');
  profile.write(space, 16, 'latin1');
  profile.write('XYZ ', 20, 'latin1');
  profile.write('acsp', 36, 'latin1');
  return { type: 'iCCP', data: Buffer.concat([Buffer.from('test\0\0', 'latin1'), zlib.deflateSync(profile)]) };
}

let seed = 7;
const random = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
const grey = (v) => [v, v, v];
// All-grey colour images the library reduces to grey: a ramp of many
// levels, the same with alpha, and noise in four levels (a palette fits).
const noise = Array.from({ length: 48 * 32 }, () => Math.floor(random() * 4) * 85);
const images = {
  ramp: { width: 24, height: 16, colorType: 2, pixel: (x, y) => grey((x * 7 + y * 13) % 256) },
  rampAlpha: { width: 24, height: 16, colorType: 6, pixel: (x, y) => [...grey((x * 7 + y * 13) % 256), x * 10] },
  fourLevels: { width: 48, height: 32, colorType: 2, pixel: (x, y) => grey(noise[y * 48 + x]) },
};
const withProfile = (image, space) => png.encode({ ...image, chunks: [iccp(space)] });

const IS_GREY = (colorType) => colorType === 0 || colorType === 4;
const faces = (functions) => ({ default: functions, thorough: thorough(functions) });
const OPTIONS = { iterations: 1, keepChunks: ['iCCP'] };

// Asserts that `output` shows `input`'s pixels, keeps its profile whole,
// and is in a colour type that the profile's colour space allows.
function assertFits(output, input, space, message) {
  const out = png.decode(output);
  const expected = png.decode(input);
  assert.ok(out.rgba.equals(expected.rgba), `${message}: pixels differ`);
  assert.deepEqual(
    out.chunks.filter((c) => c.type === 'iCCP').map((c) => c.data.toString('hex')),
    expected.chunks.filter((c) => c.type === 'iCCP').map((c) => c.data.toString('hex')),
    `${message}: the profile is kept whole`,
  );
  assert.equal(IS_GREY(out.colorType), space === 'GRAY', `${message}: colour type ${out.colorType}`);
  return out;
}

describe('a kept colour profile on an all-grey colour image', () => {
  for (const [build, functions] of Object.entries(builds)) {
    for (const [face, call] of Object.entries(faces(functions))) {
      test(`${build}, ${face}: never grey with an RGB profile, grey with a GRAY one`, async () => {
        for (const [name, image] of Object.entries(images)) {
          for (const space of ['RGB ', 'GRAY']) {
            const input = withProfile(image, space);
            for (const mode of modes) {
              const message = `${name}, '${space}', ${mode}`;
              const { result, error } = await settle(mode, [input, OPTIONS], call);
              assert.equal(error, undefined, message);
              assertFits(result, input, space, message);
              assert.ok(result.length < input.length, `${message}: ${input.length} -> ${result.length}`);
            }
          }
        }
      });
    }
  }

  test('a palette where the image has few levels, the own colour type otherwise', () => {
    const call = (name) => png.decode(addon.optimizeZopfliPngSync(withProfile(images[name], 'RGB '), OPTIONS)).colorType;
    assert.equal(call('fourLevels'), 3);
    assert.equal(call('ramp'), 2);
    assert.equal(call('rampAlpha'), 6);
  });

  test('every build gives the same bytes', async () => {
    if (!builds.wasm) return;
    for (const image of Object.values(images)) {
      const input = withProfile(image, 'RGB ');
      for (const [face, call] of Object.entries(faces(builds.wasm))) {
        const theirs = faces(addon)[face].optimizeZopfliPngSync(input, OPTIONS);
        assert.deepEqual(await call.optimizeZopfliPng(input, OPTIONS), theirs, face);
      }
    }
  });

  test("otherwise the library's bytes stand: the zopflipng command's", () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pngshrink-grey-profile-'));
    try {
      const cases = [
        [withProfile(images.ramp, 'RGB '), { iterations: 1 }],
        [withProfile(images.fourLevels, 'GRAY'), OPTIONS],
        [withProfile(images.rampAlpha, 'GRAY'), OPTIONS],
        [png.encode({ ...images.ramp, chunks: [iccp('RGB ')], colorType: 0, pixel: (x, y) => [(x * 7 + y * 13) % 256] }), OPTIONS],
      ];
      for (const [i, [input, options]] of cases.entries()) {
        const file = path.join(dir, `${i}.png`);
        fs.writeFileSync(file, input);
        const { bytes } = command.optimize(file, path.join(dir, `${i}-out.png`), options);
        assert.deepEqual(addon.optimizeZopfliPngSync(input, options), bytes, `case ${i}`);
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('an animation keeps its frames in a colour type the profile allows', async () => {
    const frames = [
      { pixel: (x, y) => [...grey(((x + y) % 4) * 85), 255], delay: [1, 10] },
      { x: 2, y: 2, width: 8, height: 6, pixel: (x) => [...grey(x * 30), x % 2 ? 255 : 0], blend: 'over', delay: [2, 10] },
      { pixel: (x, y) => [...grey((x * y) % 256), 255], delay: [3, 10] },
    ];
    for (const space of ['RGB ', 'GRAY']) {
      const input = apng({ width: 16, height: 12, mode: { colorType: 6 }, frames, chunks: [iccp(space)] });
      for (const [build, functions] of Object.entries(builds)) {
        for (const [face, call] of Object.entries(faces(functions))) {
          for (const mode of modes) {
            const message = `'${space}', ${build}, ${face}, ${mode}`;
            const { result, error } = await settle(mode, [input, OPTIONS], call);
            assert.equal(error, undefined, message);
            assert.deepEqual(shown(result), shown(input), `${message}: the frames`);
            assert.ok(result.length < input.length, message);
            const chunks = png.readChunks(result);
            assert.equal(IS_GREY(chunks[0].data[9]), space === 'GRAY', `${message}: colour type ${chunks[0].data[9]}`);
            assert.deepEqual(chunks.find((c) => c.type === 'iCCP').data, iccp(space).data, message);
          }
        }
      }
    }
  });
});

describe('the command', () => {
  test('keeps the profile by default, on a colour type that fits it', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pngshrink-grey-profile-'));
    try {
      const input = withProfile(images.ramp, 'RGB ');
      fs.writeFileSync(path.join(dir, 'in.png'), input);
      const bin = path.join(__dirname, '..', 'bin', 'pngshrink.js');
      const run = spawnSync(process.execPath, [bin, '--iterations', '1', '-o', path.join(dir, 'out'), path.join(dir, 'in.png')], { encoding: 'utf8' });
      assert.equal(run.status, 0, run.stderr);
      const output = fs.readFileSync(path.join(dir, 'out', 'in.png'));
      assertFits(output, input, 'RGB ', 'the command');
      assert.ok(output.length < input.length);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
