'use strict';
// What both functions give back: verified, strictly smaller files or exact
// copies, decoding errors, and what each option does to real output. Pixels
// are checked with the tests' own decoder, not only with the module's.

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const png = require('./fixtures/png');
const { kinds, image } = require('./fixtures/images');
const { pngshrink, modes, settle, optimize, assertError, assertSamePixels, assertSameVisiblePixels } = require('./fixtures/calls');

const FAST = { iterations: 1 };

function corrupt(buffer, at) {
  const copy = Buffer.from(buffer);
  copy[at] ^= 0x01;
  return copy;
}

describe('decoding errors', () => {
  const valid = kinds.rgb8;
  const cases = [
    ['an empty Buffer', Buffer.alloc(0), 'Decoding error 48: empty input buffer given to decoder. Maybe caused by non-existing file?'],
    ['one byte', Buffer.from([0x89]), 'Decoding error 27: PNG file is smaller than a PNG header'],
    ['32 bytes of a PNG', valid.subarray(0, 32), 'Decoding error 27: PNG file is smaller than a PNG header'],
    ['33 bytes that are no PNG', Buffer.alloc(33, 'x'), "Decoding error 28: incorrect PNG signature, it's no PNG or corrupted"],
    ['a JPEG header', Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(60)]), "Decoding error 28: incorrect PNG signature, it's no PNG or corrupted"],
    ['a broken IHDR CRC', corrupt(valid, 29), 'Decoding error 57: invalid CRC encountered (checking CRC can be disabled)'],
  ];
  for (const mode of modes) {
    for (const [name, input, message] of cases) {
      test(`${mode}: ${name}`, async () => {
        const { error } = await settle(mode, [input, FAST]);
        assertError(error, Error, message);
      });
    }
    test(`${mode}: a truncated file gives a decoding error`, async () => {
      const { error } = await settle(mode, [valid.subarray(0, valid.length - 40), FAST]);
      assert.equal(Object.getPrototypeOf(error), Error.prototype);
      assert.match(error.message, /^Decoding error \d+: ./);
    });
  }
});

describe('results', () => {
  for (const mode of modes) {
    test(`${mode}: every kind of PNG comes back smaller, or as a copy, with the same pixels`, async () => {
      let smaller = 0;
      for (const [name, input] of Object.entries(kinds)) {
        const before = Buffer.from(input);
        const result = await optimize(mode, input, FAST);
        assert.notEqual(result, input, `${name}: a new Buffer`);
        assert.ok(input.equals(before), `${name}: the input is untouched`);
        if (result.length < input.length) smaller++;
        else assert.ok(result.equals(input), `${name}: not smaller, so an exact copy`);
        assertSamePixels(result, input, name);
      }
      // Plain zlib-compressed files nearly always have room to shrink.
      assert.ok(smaller >= Object.keys(kinds).length - 2, `${smaller} got smaller`);
    });

    test(`${mode}: a file that cannot be made smaller comes back as an exact copy`, async () => {
      const optimal = await optimize(mode, kinds.rgba8, FAST);
      assert.ok(optimal.length < kinds.rgba8.length);
      const result = await optimize(mode, optimal, FAST);
      assert.notEqual(result, optimal);
      assert.ok(result.equals(optimal));
    });

    test(`${mode}: the input Buffer's own offset and length are honoured`, async () => {
      const input = kinds.grey8;
      const padded = Buffer.concat([Buffer.from('junk before'), input, Buffer.from('junk after')]);
      const view = padded.subarray(11, 11 + input.length);
      assert.deepEqual(await optimize(mode, view, FAST), await optimize(mode, input, FAST));
    });

    test(`${mode}: a typed array over the PNG bytes is read as bytes`, async () => {
      const input = kinds.grey8.length % 2 ? Buffer.concat([kinds.grey8, Buffer.alloc(1)]) : kinds.grey8;
      const words = new Uint16Array(input.buffer.slice(input.byteOffset, input.byteOffset + input.length));
      const result = await optimize(mode, words, FAST);
      assertSamePixels(result, kinds.grey8, 'Uint16Array input');
    });

    test(`${mode}: a getter may rewrite the input, and the rewritten bytes are optimized`, async () => {
      const source = kinds.rgb8;
      const input = Buffer.alloc(source.length);
      const options = {
        get iterations() {
          source.copy(input);
          return 1;
        },
      };
      assertSamePixels(await optimize(mode, input, options), source, 'rewritten input');
    });
  }

  test('async: the input may be reused at once without changing the result', async () => {
    const input = Buffer.from(kinds.rgba8);
    const promise = optimize('async', input, FAST);
    input.fill(0);
    assertSamePixels(await promise, kinds.rgba8, 'reused input');
  });

  test('async: failures leave the input untouched too', async () => {
    const input = Buffer.from('not a png, just some bytes that are long enough');
    const before = Buffer.from(input);
    await settle('async', [input]);
    await settle('sync', [input]);
    assert.ok(input.equals(before));
  });

  test('async: many calls in flight all settle, each with its own result', async () => {
    const inputs = [...Object.values(kinds).slice(0, 10), Buffer.from('not a png at all, long enough though')];
    const results = await Promise.allSettled(inputs.map((input) => optimize('async', input, FAST)));
    for (const [i, outcome] of results.entries()) {
      if (i === inputs.length - 1) {
        assert.equal(outcome.status, 'rejected');
        assert.match(outcome.reason.message, /^Decoding error 28/);
      } else {
        assert.equal(outcome.status, 'fulfilled');
        assert.deepEqual(outcome.value, await optimize('sync', inputs[i], FAST));
      }
    }
  });

  test('async: the script thread runs while the pool works', async () => {
    let ticks = 0;
    let running = true;
    const tick = () => {
      ticks++;
      if (running) setImmediate(tick);
    };
    setImmediate(tick);
    await optimize('async', image(6, 8, {}, [96, 96]), { iterations: 5 });
    running = false;
    assert.ok(ticks >= 2, `the event loop turned ${ticks} times`);
  });
});

describe('options change the output as documented', () => {
  for (const mode of modes) {
    test(`${mode}: keepChunks keeps the named chunks, and only those`, async () => {
      const input = kinds.withText;
      const types = (buf) => png.readChunks(buf).map((c) => c.type);
      assert.ok(!types(await optimize(mode, input, FAST)).includes('tEXt'));
      const kept = await optimize(mode, input, { ...FAST, keepChunks: ['tEXt'] });
      const text = png.readChunks(kept).find((c) => c.type === 'tEXt');
      assert.equal(text.data.toString('latin1'), 'Comment\0made by the tests');
      assertSamePixels(kept, input, 'with tEXt kept');
      const other = await optimize(mode, input, { ...FAST, keepChunks: ['iTXt'] });
      assert.ok(!types(other).includes('tEXt'));
    });

    test(`${mode}: lossyTransparent may recolour only fully transparent pixels`, async () => {
      const input = kinds.transparent;
      const exact = await optimize(mode, input, FAST);
      assertSamePixels(exact, input, 'without lossyTransparent');
      const lossy = await optimize(mode, input, { ...FAST, lossyTransparent: true });
      assert.ok(lossy.length < exact.length, 'the option saves bytes');
      const recoloured = assertSameVisiblePixels(lossy, input, 'with lossyTransparent');
      assert.ok(recoloured > 0, 'some transparent pixels changed colour');
    });

    test(`${mode}: lossy8bit stores 16-bit input with 8 bits when the pixels allow`, async () => {
      for (const input of [kinds.rgb16, kinds.rgba16, kinds.grey16]) {
        assert.equal(png.decode(await optimize(mode, input, FAST)).bitDepth, 16);
        const reduced = await optimize(mode, input, { ...FAST, lossy8bit: true });
        assert.equal(png.decode(reduced).bitDepth, 8);
        assertSamePixels(reduced, input, 'reduced to 8 bits');
      }
    });
  }

  describe('iterations and more change nothing but the compression', () => {
    // Zopfli is deterministic, so equal counts give equal bytes. These images
    // give different bytes for 1, 2 and 3 iterations, and for 15 and 60.
    const small = image(2, 8, {}, [40, 40]);
    const large = kinds.rgb8;
    const cases = [
      ['iterations 2.9 truncates to 2', small, { iterations: 2.9 }, { iterations: 2 }],
      ['iterations 2^32 + 2 wraps to 2', small, { iterations: 2 ** 32 + 2 }, { iterations: 2 }],
      ['iterations 0 becomes 1', small, { iterations: 0 }, { iterations: 1 }],
      ['iterations -7 becomes 1', small, { iterations: -7 }, { iterations: 1 }],
      ['iterations NaN becomes 1', small, { iterations: NaN }, { iterations: 1 }],
      ['iterations Infinity becomes 1', small, { iterations: Infinity }, { iterations: 1 }],
      ['iterations wins over more', small, { more: true, iterations: 3 }, { iterations: 3 }],
      ['iterations wins over more, whatever the order', small, { iterations: 3, more: true }, { iterations: 3 }],
      ['an inherited key counts', small, Object.create({ iterations: 3 }), { iterations: 3 }],
      ['a getter counts', small, { get iterations() { return 2; } }, { iterations: 2 }],
      ['an array as options is read', small, Object.assign([], { iterations: 2 }), { iterations: 2 }],
      ['a function as options is read', small, Object.assign(() => {}, { iterations: 2 }), { iterations: 2 }],
      ['more: false keeps the default 15', large, { more: false }, { iterations: 15 }],
      ['no options means 15', large, undefined, { iterations: 15 }],
      ['more: true means 60', large, { more: true }, { iterations: 60 }],
    ];

    test('the images tell the counts apart', () => {
      const { optimizeZopfliPngSync: run } = pngshrink;
      const bySmall = [1, 2, 3].map((n) => run(small, { iterations: n }).toString('hex'));
      assert.equal(new Set(bySmall).size, 3);
      assert.notDeepEqual(run(large, { iterations: 15 }), run(large, { iterations: 60 }));
    });

    for (const mode of modes) {
      for (const [name, input, options, same] of cases) {
        test(`${mode}: ${name}`, async () => {
          const args = options === undefined ? [input] : [input, options];
          assert.deepEqual(await optimize(mode, ...args), await optimize('sync', input, same));
        });
      }
    }
  });
});
