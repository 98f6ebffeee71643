'use strict';
// The WebAssembly build's helpers: a call's pieces (filter trials, deflate
// splits and blocks, an animation's frames) run in other instances on
// worker threads and give the native build's bytes, sync and async,
// thorough mode's block count and refined blocks included; several helpers
// work at once on a large image and on an animation's frames; a helper that
// traps or dies, or a piece that does not fit in the memory left, costs
// only time; calls and helpers stay within the thread budget; idle helpers
// end. The spans of every instance's work come from
// test/fixtures/wasm-spans.js, preloaded into every thread of a child.

// Four places, so that helpers run however many CPUs the machine has.
process.env.PNGSHRINK_THREADS = '4';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { describe, test } = require('node:test');
const { kinds, noisyBands } = require('./fixtures/images');
const { palettePhoto, photo } = require('./fixtures/scenes');
const { animation, largeInput, smallInput, largeOptions } = require('./fixtures/wasm-large');
const { mostAtOnce } = require('./fixtures/wasm-spans');
const { sourceBuild } = require('../lib/addon-path');
const { thorough, SETTINGS } = require('../lib/thorough/trials.js');

const wasm = require('../lib/wasm/index.js');
const native = require(sourceBuild);
const fixtures = path.join(__dirname, 'fixtures');

describe('the native bytes, with helpers', () => {
  const large = {
    rgba: largeInput(),
    palette: noisyBands({ width: 1100, height: 1000, colorType: 3, seed: 4, palette: Array.from({ length: 200 }, (_, i) => [i, 255 - i, (i * 7) % 256]) }),
    grey16: noisyBands({ width: 600, height: 500, colorType: 0, bitDepth: 16, seed: 5 }),
  };
  const runs = [
    ['every kind', { ...kinds, photo: photo(64, 48, 3), palettePhoto: palettePhoto(48, 40, 5, 64) }, [{ iterations: 1 }, { more: true, iterations: 1 }]],
    ['large images', large, [{ iterations: 1 }]],
    ['a large image, every option', { rgba: large.rgba }, [{ lossyTransparent: true, lossy8bit: true, iterations: 1 }, { keepChunks: ['tEXt'], more: true, iterations: 1 }]],
  ];
  for (const [title, inputs, optionSets] of runs) {
    test(`${title}, sync and async`, async () => {
      for (const options of optionSets) {
        for (const [name, input] of Object.entries(inputs)) {
          const expected = native.optimizeZopfliPngSync(input, options);
          assert.deepEqual(wasm.optimizeZopfliPngSync(input, options), expected, `${name} sync ${JSON.stringify(options)}`);
          assert.deepEqual(await wasm.optimizeZopfliPng(input, options), expected, `${name} async ${JSON.stringify(options)}`);
        }
      }
    });
  }

  test("thorough mode's block count reaches the helpers' deflate pieces, sync and async", async () => {
    const counts = new Map();
    for (const blockSplitMax of [30, 3]) {
      const settings = { ...SETTINGS, blockSplitMax, filters: ['zero'], palettes: [] };
      const expected = thorough(native, settings).optimizeZopfliPngSync(large.rgba, { iterations: 1 });
      const ours = thorough(wasm, settings);
      assert.deepEqual(ours.optimizeZopfliPngSync(large.rgba, { iterations: 1 }), expected, `${blockSplitMax} sync`);
      assert.deepEqual(await ours.optimizeZopfliPng(large.rgba, { iterations: 1 }), expected, `${blockSplitMax} async`);
      counts.set(blockSplitMax, expected.length);
    }
    // The count changes the bytes, so a piece run without it would show.
    assert.notEqual(counts.get(30), counts.get(3));
  });

  test("thorough mode's refined blocks give the native bytes where helpers parsed them, sync and async", async () => {
    // Two iterations, so that the parse by code lengths takes the place of one.
    const options = { iterations: 2 };
    const outputs = [];
    for (const refined of [true, false]) {
      const settings = { ...SETTINGS, filters: ['zero'], palettes: [], ...(refined ? {} : { reparsePasses: 0, blockBoundaries: false }) };
      const expected = thorough(native, settings).optimizeZopfliPngSync(large.rgba, options);
      const ours = thorough(wasm, settings);
      assert.deepEqual(ours.optimizeZopfliPngSync(large.rgba, options), expected, `refined ${refined}, sync`);
      assert.deepEqual(await ours.optimizeZopfliPng(large.rgba, options), expected, `refined ${refined}, async`);
      outputs.push(expected);
    }
    // The refinements change the bytes, so a build without them would show.
    assert.notDeepEqual(outputs[0], outputs[1]);
  });
});

const expectedLarge = native.optimizeZopfliPngSync(largeInput(), largeOptions);
const expectedSmall = native.optimizeZopfliPngSync(smallInput(), largeOptions);
const expectedAnimation = native.optimizeZopfliPngSync(animation(), largeOptions);
// The kind of an animation's frame pieces (src/parallel/instance_pieces.h).
const FRAME = 'piece 4';

// Runs the child fixture's `scenario` (on `image`, if given) with `added` in
// its environment; its report, with the pieces' spans apart.
function run(scenario, added, image) {
  const env = Object.fromEntries(Object.entries({ ...process.env, ...added }).filter(([, value]) => value !== undefined));
  const result = spawnSync(
    process.execPath,
    ['--require', path.join(fixtures, 'wasm-spans.js'), path.join(fixtures, 'wasm-helpers-child.js'), scenario, ...(image ? [image] : [])],
    { encoding: 'utf8', env, timeout: 120000, maxBuffer: 1 << 26 },
  );
  assert.equal(result.status, 0, result.stderr);
  const report = JSON.parse(result.stdout);
  report.outputs = report.outputs.map((output) => Buffer.from(output, 'base64'));
  report.pieces = report.spans.filter((span) => span.what.startsWith('piece'));
  report.calls = report.spans.filter((span) => span.what === 'call');
  return report;
}

test('a large call: several helper instances at work at the same time, within the call', () => {
  for (const scenario of ['sync', 'async']) {
    const report = run(scenario, { PNGSHRINK_THREADS: '4' });
    assert.deepEqual(report.outputs, [expectedLarge], scenario);
    const [call] = report.calls;
    assert.ok(report.pieces.every((p) => p.start >= call.start && p.end <= call.end && !p.failed), scenario);
    const helpers = new Set(report.pieces.map((p) => p.threadId));
    assert.ok(helpers.size >= 2, `${scenario}: pieces ran on ${helpers.size} helper thread(s)`);
    assert.ok(!helpers.has(call.threadId));
    // Overlapping, and with the call's thread never more than four at once.
    const most = mostAtOnce(report.pieces);
    assert.ok(most >= 2 && most <= 3, `${scenario}: ${most} pieces at once`);
  }
});

test('an animation: its frames are encoded in several helper instances at the same time, and the call runs ahead of the frame it waits for, with the native bytes', () => {
  assert.ok(expectedAnimation.length < animation().length);
  for (const scenario of ['sync', 'async']) {
    const report = run(scenario, { PNGSHRINK_THREADS: '4' }, 'animation');
    assert.deepEqual(report.outputs, [expectedAnimation], scenario);
    const [call] = report.calls;
    const frames = report.pieces.filter((p) => p.what === FRAME);
    // Every frame piece a helper took ran whole, within the call.
    assert.ok(frames.every((p) => p.start >= call.start && p.end <= call.end && !p.failed), scenario);
    const helpers = new Set(frames.map((p) => p.threadId));
    assert.ok(helpers.size >= 2 && !helpers.has(call.threadId), `${scenario}: frames ran on ${helpers.size} helper thread(s)`);
    const most = mostAtOnce(frames);
    assert.ok(most >= 2 && most <= 3, `${scenario}: ${most} frames at once`);

    // Each helper's frame, by its input, is a frame the call offered.
    const offers = new Map(report.spans.filter((s) => s.what === 'offer' && s.threadId === call.threadId).map((o) => [o.digest, o]));
    const helperFrames = frames.map((p) => ({ ...p, pass: offers.get(p.digest)?.pass, frame: offers.get(p.digest)?.frame }));
    assert.ok(helperFrames.every((p) => Number.isInteger(p.frame)), scenario);
    // The frames the call ran itself, within it, none of them a helper's.
    const own = report.spans.filter((s) => s.what === 'own frame');
    assert.ok(own.length > 0 && own.every((o) => o.threadId === call.threadId && o.start >= call.start && o.end <= call.end), scenario);
    assert.ok(own.every((o) => !helperFrames.some((h) => h.pass === o.pass && h.frame === o.frame)), `${scenario}: a frame ran twice`);
    // The call takes frames in order, so while a helper still runs an
    // earlier frame, a frame the call runs is one it ran ahead.
    const ahead = own.filter((o) => helperFrames.some((h) => h.pass === o.pass && h.frame < o.frame && h.start < o.end && o.start < h.end));
    assert.ok(ahead.length > 0, `${scenario}: no frame ran ahead, of ${own.map((o) => o.frame)} the call ran`);
  }
});

test('a helper that traps fails only its piece: the caller runs it, the helper goes on with a fresh instance', () => {
  const report = run('async', { PNGSHRINK_THREADS: '3', WASM_SPANS_FAULT: '2' });
  assert.deepEqual(report.outputs, [expectedLarge]);
  const failed = report.pieces.filter((p) => p.failed);
  assert.ok(failed.length >= 2, `${failed.length} pieces trapped`);
  // A helper thread that trapped ran a piece after it.
  assert.ok(failed.some((f) => report.pieces.some((p) => p.threadId === f.threadId && !p.failed && p.start >= f.end)));
});

test('a helper that dies midway fails its piece and gives back its place: the caller runs the piece and returns', () => {
  // Every helper thread exits at its second piece. Three places leave two
  // for helpers, so a third death shows that places came back.
  for (const scenario of ['sync', 'async']) {
    const report = run(scenario, { PNGSHRINK_THREADS: '3', WASM_SPANS_EXIT: '2' });
    assert.deepEqual(report.outputs, [expectedLarge], scenario);
    const exits = report.spans.filter((span) => span.what === 'exit');
    assert.ok(exits.length >= 3, `${scenario}: ${exits.length} helpers died`);
    assert.ok(new Set(exits.map((e) => e.threadId)).size === exits.length);
  }
  // Helpers that die in an animation's frames: the caller encodes them.
  const report = run('sync', { PNGSHRINK_THREADS: '3', WASM_SPANS_EXIT: '2' }, 'animation');
  assert.deepEqual(report.outputs, [expectedAnimation]);
  const exits = report.spans.filter((span) => span.what === 'exit' && `piece ${span.kind}` === FRAME);
  assert.ok(exits.length >= 2, `${exits.length} helpers died in a frame`);
});

test('a helper whose JS heap runs out, which runs no code of its own as it ends, fails its piece all the same: the caller runs it', () => {
  // Its keeper thread, whose event loop is free while the caller waits,
  // fails the piece and gives back the place and the memory; three deaths
  // with two places for helpers show the places, the account the memory.
  for (const scenario of ['sync', 'async']) {
    const report = run(scenario, { PNGSHRINK_THREADS: '3', WASM_SPANS_OOM: '2', PNGSHRINK_MEMORY_LIMIT: '4000M' });
    assert.deepEqual(report.outputs, [expectedLarge], scenario);
    assert.equal(report.heldAfter, 0, scenario);
    const deaths = report.spans.filter((span) => span.what === 'oom');
    assert.ok(deaths.length >= 3, `${scenario}: ${deaths.length} helpers ran out of heap`);
    assert.ok(new Set(deaths.map((d) => d.threadId)).size === deaths.length);
  }
});

test('helpers stay warm while calls keep coming: past 5 s idle when calls came 6 s apart', () => {
  const report = run('cadence', { PNGSHRINK_THREADS: '4' });
  assert.deepEqual(report.outputs, Array(3).fill(expectedLarge));
  const calls = report.calls.sort((a, b) => a.start - b.start);
  const threadsOf = (call) => new Set(report.pieces.filter((p) => p.start >= call.start && p.end <= call.end).map((p) => p.threadId));
  const [first, second, third] = calls.map(threadsOf);
  assert.ok(first.size > 0 && second.size > 0 && third.size > 0);
  // After one call, idle helpers end at 5 s; once calls came 6 s apart,
  // they wait for the next.
  assert.ok([...second].every((id) => !first.has(id)), "the first call's helpers ended");
  assert.ok([...third].some((id) => second.has(id)), "the second call's helpers ran the third's pieces");
});

test('pieces that do not fit in the memory left run in the caller: helpers hold at most PNGSHRINK_MEMORY_LIMIT', () => {
  // Every helper counts its instance's 16 MiB beside the piece's bound, so
  // 24 MiB hold one filter trial of this image at a time and no block.
  const free = run('small', { PNGSHRINK_THREADS: '8' });
  const tight = run('small', { PNGSHRINK_THREADS: '8', PNGSHRINK_MEMORY_LIMIT: '24M' });
  assert.deepEqual(free.outputs, [expectedSmall]);
  assert.deepEqual(tight.outputs, [expectedSmall]);
  assert.ok(mostAtOnce(free.pieces) > 1);
  assert.ok(mostAtOnce(tight.pieces) <= 1);
  assert.ok(free.pieces.length > tight.pieces.length);
});

test("an animation's frame pieces are charged to the one account: where memory leaves no room for one beside the call, the call encodes its frames", () => {
  // The call reserves some 97 MiB; a frame piece holds its bound (the
  // frame's input and work) and its instance's 16 MiB, more than the
  // 23 MiB that 120 MiB leave, where a deflate block still fits.
  const free = run('sync', { PNGSHRINK_THREADS: '4', PNGSHRINK_MEMORY_LIMIT: '4000M' }, 'animation');
  const tight = run('sync', { PNGSHRINK_THREADS: '4', PNGSHRINK_MEMORY_LIMIT: '120M' }, 'animation');
  assert.deepEqual(free.outputs, [expectedAnimation]);
  assert.deepEqual(tight.outputs, [expectedAnimation]);
  assert.ok(free.pieces.some((p) => p.what === FRAME));
  assert.ok(free.heldPeak > 120 * 2 ** 20, `${free.heldPeak} bytes held at most`);
  assert.ok(tight.pieces.length > 0 && !tight.pieces.some((p) => p.what === FRAME));
  assert.ok(tight.heldPeak <= 120 * 2 ** 20, `${tight.heldPeak} bytes held at most`);
  assert.equal(tight.heldAfter, 0);
});

test('PNGSHRINK_MEMORY_LIMIT is one account for calls and helpers: two calls that fit only one at a time take turns', () => {
  // Each call reserves some 130 MiB: together they need more than 200 MiB,
  // which one call and some of its helpers' pieces fit in.
  const free = run('pair', { PNGSHRINK_THREADS: '4', UV_THREADPOOL_SIZE: '2', PNGSHRINK_MEMORY_LIMIT: '4000M' });
  const tight = run('pair', { PNGSHRINK_THREADS: '4', UV_THREADPOOL_SIZE: '2', PNGSHRINK_MEMORY_LIMIT: '200M' });
  assert.deepEqual(free.outputs, [expectedLarge, expectedLarge]);
  assert.deepEqual(tight.outputs, [expectedLarge, expectedLarge]);
  assert.ok(free.heldPeak > 200 * 2 ** 20, `${free.heldPeak} bytes held at most`);
  assert.ok(tight.heldPeak <= 200 * 2 ** 20, `${tight.heldPeak} bytes held at most`);
  assert.equal(tight.heldAfter, 0);
  // Both calls were at work in the pool's instances at the same time, the
  // second one waiting for memory, and helpers ran beside them.
  const [first, second] = tight.calls.sort((a, b) => a.start - b.start);
  assert.ok(second.start < first.end);
  assert.ok(tight.pieces.length > 0);
});

test('a call that traps gives its reservation back: the next call fits, and nothing stays held', () => {
  // Two such reservations do not fit in 200 MiB: one left behind would
  // keep the next call waiting for ever.
  const report = run('cutoff', { PNGSHRINK_THREADS: '4', PNGSHRINK_MEMORY_LIMIT: '200M', WASM_SPANS_CUT_OFF: '1' });
  assert.equal(report.cutOff, 'Decoding error: out of memory');
  assert.equal(report.heldBetween, 0);
  assert.deepEqual(report.outputs, [expectedLarge]);
  assert.equal(report.heldAfter, 0);
});

test('PNGSHRINK_THREADS=2: sync and async calls and their helpers, never more than 2 instances at work', () => {
  const report = run('mixed', { PNGSHRINK_THREADS: '2', UV_THREADPOOL_SIZE: '2' });
  assert.deepEqual(report.outputs, Array(4).fill(expectedLarge));
  assert.ok(report.pieces.length > 0, 'helpers ran');
  // Calls count their whole span, waits for helpers included.
  assert.equal(mostAtOnce(report.spans), 2);
  // The two calls at once left no place for a helper.
  const [, , third, fourth] = report.calls.sort((a, b) => a.start - b.start);
  const bothAtWork = { start: Math.max(third.start, fourth.start), end: Math.min(third.end, fourth.end) };
  assert.ok(bothAtWork.end > bothAtWork.start);
  assert.ok(report.pieces.every((p) => p.end <= bothAtWork.start || p.start >= bothAtWork.end));
});

test('PNGSHRINK_THREADS=1: the one-thread road, no helper', () => {
  const report = run('sync', { PNGSHRINK_THREADS: '1' });
  assert.deepEqual(report.outputs, [expectedLarge]);
  assert.equal(report.pieces.length, 0);
});

test('idle helpers hold no process and end, giving their instances back', () => {
  const report = run('idle', { PNGSHRINK_THREADS: '4' });
  assert.deepEqual(report.outputs, [expectedLarge]);
  assert.ok(report.threadsAfter >= report.threadsBefore + 2, `${report.threadsBefore} threads, then ${report.threadsAfter}`);
  assert.equal(report.threadsIdle, report.threadsBefore);
});
