'use strict';
// The BullMQ example (examples/queue/) against a real redis-server of the
// test's own: one producer and workers in their own processes; one worker
// killed mid-run, one stopped with SIGTERM while it holds jobs. Every job is
// completed exactly once, with the same pixels and never a larger file.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test, before, after } = require('node:test');
const { Queue, QueueEvents } = require('bullmq');
const { noisyBands, kinds } = require('./fixtures/images');
const { assertSamePixels } = require('./fixtures/calls');
const { workspace } = require('./fixtures/cli');
const { startRedis } = require('./fixtures/redis');

const EXAMPLE = path.join(__dirname, '..', 'examples', 'queue');
// Short locks, so that the jobs of a killed worker come back within seconds.
const LOCK_MS = '1500';

let ws;
let redis;
before(async () => {
  ws = workspace('pngshrink-queue-');
  redis = await startRedis(ws.tree());
});
after(async () => {
  await redis?.stop();
  ws?.remove();
});

const connection = () => ({ host: '127.0.0.1', port: redis.port });

/**
 * Runs an example script with the queue `queue`: { child, events, done },
 * `events` its JSON lines so far, `done` resolving to its exit { code,
 * signal }. `onEvent(event)` sees each line as it comes.
 */
function example(script, args, queue, onEvent = () => {}) {
  const child = spawn(process.execPath, [path.join(EXAMPLE, script), ...args], {
    env: { ...process.env, REDIS_URL: redis.url, PNGSHRINK_QUEUE: queue },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const events = [];
  let rest = '';
  child.stdout.on('data', (data) => {
    const lines = (rest + data).split('\n');
    rest = lines.pop();
    for (const line of lines) {
      const event = line.startsWith('{') ? JSON.parse(line) : { text: line };
      events.push(event);
      onEvent(event);
    }
  });
  const done = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  return { child, events, done };
}

// The jobs a worker holds: taken, and neither completed nor failed yet.
function held(events) {
  const ids = new Set();
  for (const { event, id } of events) {
    if (event === 'active') ids.add(id);
    if (event === 'completed' || event === 'failed') ids.delete(id);
  }
  return [...ids];
}

// The waits below are guards against a hang, long enough for a loaded
// machine: what they wait for is an event, not a time.
async function until(what, condition, ms = 180000) {
  const end = Date.now() + ms;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// `promise`, or an error naming `what` if it has not settled within `ms`.
function within(what, promise, ms = 180000) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

describe('the queue example', () => {
  test('two workers and a kill: every job completed exactly once, the same pixels, never larger', async (t) => {
    const started = Date.now();
    // A few dozen files of different sizes, so that jobs end at different
    // times; the smaller half travel in their jobs, the rest by path.
    const inputs = Object.fromEntries(
      Array.from({ length: 36 }, (_, i) => [
        `${i % 4 === 0 ? 'sub/' : ''}f${i}.png`,
        noisyBands({ width: 48 + ((i * 23) % 80), height: 40 + ((i * 17) % 60), colorType: [2, 6, 0][i % 3], seed: i + 1, transparentEvery: 4 }),
      ]),
    );
    const dir = ws.tree(inputs);
    const out = path.join(ws.root, 'out');
    const sizes = Object.values(inputs).map((b) => b.length).sort((a, b) => a - b);
    const queueName = 'optimize';
    const queue = new Queue(queueName, { connection: connection() });
    const queueEvents = new QueueEvents(queueName, { connection: connection() });
    await queueEvents.waitUntilReady();
    const completions = new Map();
    const stalled = new Set();
    const progress = new Map();
    queueEvents.on('completed', ({ jobId }) => completions.set(jobId, (completions.get(jobId) ?? 0) + 1));
    queueEvents.on('stalled', ({ jobId }) => stalled.add(jobId));
    queueEvents.on('progress', ({ jobId, data }) => progress.set(jobId, [...(progress.get(jobId) ?? []), data]));
    const workers = [];
    try {
      const workerArgs = ['--out-dir', out, '--lock-ms', LOCK_MS];
      let killedHolding;
      let killedAt;
      let stoppedHolding;
      let c;
      const b = example('worker.js', workerArgs, queueName, (event) => {
        // Once the first worker is gone, stop this one while it holds jobs,
        // and start the last to finish what is left.
        if (event.event !== 'completed' || killedHolding === undefined || stoppedHolding !== undefined) return;
        if (held(b.events).length === 0) return;
        stoppedHolding = held(b.events);
        b.child.kill('SIGTERM');
        c = example('worker.js', workerArgs, queueName);
        workers.push(c);
      });
      const a = example('worker.js', workerArgs, queueName, (event) => {
        if (event.event !== 'completed' || killedHolding !== undefined) return;
        if (held(a.events).length === 0) return;
        killedHolding = held(a.events);
        a.child.kill('SIGKILL');
        killedAt = Date.now();
      });
      workers.push(a, b);
      // Both ready before there are jobs: on a loaded machine, a worker that
      // starts late could otherwise find the other one done with them all.
      for (const [name, w] of [['a', a], ['b', b]]) {
        await until(`worker ${name} ready`, () => w.events.some((e) => e.event === 'ready'));
      }

      const producer = example('producer.js', ['--inline-below', String(sizes[18]), '--iterations', '3', dir], queueName);
      assert.equal((await producer.done).code, 0);
      assert.match(producer.events.at(-1).text, /^36 jobs on queue optimize$/);

      assert.equal((await within('the first worker to be killed holding jobs', a.done)).signal, 'SIGKILL');
      assert.deepEqual(await within('the second worker to be stopped holding jobs', b.done), { code: 0, signal: null }, 'SIGTERM: a clean exit');
      await until('every job', async () => (await queue.getJobCounts('completed')).completed === 36);
      c.child.kill('SIGTERM');
      assert.deepEqual(await within('the last worker to stop', c.done), { code: 0, signal: null });

      // Exactly once, as the queue counts and as its events tell.
      const counts = await queue.getJobCounts();
      assert.deepEqual(
        [counts.completed, counts.failed, counts.active, counts.waiting, counts.delayed, counts.prioritized],
        [36, 0, 0, 0, 0, 0],
      );
      await until('the last events', () => [...completions.values()].reduce((x, y) => x + y, 0) >= 36);
      assert.equal(completions.size, 36);
      assert.deepEqual([...new Set(completions.values())], [1], 'no job completed twice');
      const logged = [a, b, c].flatMap((w) => w.events.filter((e) => e.event === 'completed').map((e) => e.id));
      assert.equal(new Set(logged).size, logged.length, 'no worker finished a job that another finished');

      // What the killed worker held and had not finished came back, found
      // stalled, and was done by another. A job that it finished just before
      // the kill, whose line was lost with it, the queue shows finished then,
      // by it.
      const finishedByA = new Set(a.events.filter((e) => e.event === 'completed').map((e) => e.id));
      const cut = [];
      for (const id of killedHolding.filter((id) => !finishedByA.has(id))) {
        const job = await queue.getJob(id);
        if (job.finishedOn <= killedAt) {
          assert.ok(job.processedBy.endsWith(`-${a.child.pid}`), `${id}, finished before the kill, by the killed worker`);
          assert.ok(!stalled.has(id), `${id}, finished before the kill, not found stalled`);
        } else {
          cut.push(id);
        }
      }
      assert.ok(cut.length > 0 && stoppedHolding.length > 0, 'both stopped mid-run');
      for (const id of cut) {
        assert.ok(stalled.has(id), `${id}, held by the killed worker, found stalled`);
        const job = await queue.getJob(id);
        assert.ok(!job.processedBy.endsWith(`-${a.child.pid}`), `${id} finished by another worker`);
      }
      // The stopped worker finished all it held.
      const finishedByB = new Set(b.events.filter((e) => e.event === 'completed').map((e) => e.id));
      for (const id of stoppedHolding) assert.ok(finishedByB.has(id), `${id}, held at SIGTERM, finished by its worker`);
      assert.equal(b.events.at(-1).event, 'closed');
      // Each worker ran its jobs at once, up to the CPUs.
      const most = Math.max(...[a, b, c].map((w) => Math.max(0, ...w.events.map((_, i) => held(w.events.slice(0, i + 1)).length))));
      if (require('node:os').availableParallelism() > 1) assert.ok(most > 1, `at most ${most} jobs at once`);

      for (const [name, input] of Object.entries(inputs)) {
        const output = fs.readFileSync(path.join(out, name));
        assert.ok(output.length <= input.length, `${name} never larger`);
        assertSamePixels(output, input, name);
        const job = (await queue.getJobs(['completed'])).find((j) => j.data.name === name);
        assert.deepEqual(job.returnvalue, { name, before: input.length, after: output.length, output: path.join(out, name) });
        assert.equal(job.data.bytes === undefined, input.length >= sizes[18], `${name} by path or in its job`);
        assert.deepEqual(progress.get(job.id)?.slice(-3), [10, 90, 100], `${name}: progress`);
      }
      const seconds = ((Date.now() - started) / 1000).toFixed(1);
      t.diagnostic(`36 jobs, worker killed holding ${cut.length} unfinished, ${stalled.size} found stalled and taken again, ` +
        `worker stopped holding ${stoppedHolding.length}, 36 completions, ${seconds} s`);
    } finally {
      // A failure leaves no worker behind to keep this process alive.
      for (const w of workers) if (w.child.exitCode === null && w.child.signalCode === null) w.child.kill('SIGKILL');
      await queueEvents.close();
      await queue.close();
    }
  });

  test('a broken file fails at once; a missing one is retried a bounded number of times, and done once it is there', async () => {
    const broken = Buffer.from(kinds.rgb8);
    broken[29] ^= 1; // IHDR CRC
    const dir = ws.tree({ 'broken.png': broken, 'late.png': kinds.rgb8, 'never.png': kinds.rgb8 });
    const queueName = 'retries';
    // Enqueued while there, by path; then taken away.
    const producer = example('producer.js', ['--inline-below', '0', '--attempts', '3', '--backoff', '200', dir], queueName);
    assert.equal((await producer.done).code, 0);
    fs.rmSync(path.join(dir, 'late.png'));
    fs.rmSync(path.join(dir, 'never.png'));
    const queue = new Queue(queueName, { connection: connection() });
    try {
      const out = path.join(ws.root, 'out-retries');
      const worker = example('worker.js', ['--out-dir', out, '--concurrency', '2'], queueName, (event) => {
        // The first try failed: the file arrives before the next.
        if (event.event === 'failed' && event.attemptsMade === 1 && /ENOENT.*late\.png/.test(event.reason)) {
          fs.writeFileSync(path.join(dir, 'late.png'), kinds.rgb8);
        }
      });
      await until('three outcomes', async () => {
        const counts = await queue.getJobCounts('completed', 'failed');
        return counts.completed === 1 && counts.failed === 2;
      });
      worker.child.kill('SIGTERM');
      assert.equal((await worker.done).code, 0);
      const jobs = Object.fromEntries((await queue.getJobs(['completed', 'failed'])).map((j) => [j.data.name, j]));
      assert.match(jobs['broken.png'].failedReason, /^Decoding error 57/);
      assert.equal(jobs['broken.png'].attemptsMade, 1, 'no retry can mend it');
      assert.match(jobs['never.png'].failedReason, /ENOENT/);
      assert.equal(jobs['never.png'].attemptsMade, 3, 'tried as often as asked, no more');
      assert.equal(jobs['late.png'].attemptsMade, 2);
      assert.equal(await jobs['late.png'].getState(), 'completed');
      assertSamePixels(fs.readFileSync(path.join(out, 'late.png')), kinds.rgb8, 'late.png');
    } finally {
      await queue.close();
    }
  });
});
