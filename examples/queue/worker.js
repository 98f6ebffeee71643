#!/usr/bin/env node
'use strict';
// Takes the jobs of producer.js and optimizes each file with pngshrink's
// async call, as many at once as there are CPUs, writing each result under
// --out-dir atomically (a temporary file, flushed, renamed over the target),
// so that a killed worker never leaves half a file. Any number of workers,
// on any number of machines, may serve one queue.
//
//   node examples/queue/worker.js --out-dir DIR [--concurrency N] [--lock-ms MS]
//
// A job whose file is no PNG fails at once; other failures are retried as
// the producer asked. SIGTERM or SIGINT: take no more jobs, finish those
// held, exit 0. A worker killed outright holds its jobs until their lock
// runs out (--lock-ms, default 30 s); then another worker takes them
// again. Prints one JSON line per event on stdout.

const os = require('node:os');
const { parseArgs } = require('node:util');

const { values } = parseArgs({
  options: {
    'out-dir': { type: 'string' },
    concurrency: { type: 'string', default: String(os.availableParallelism()) },
    'lock-ms': { type: 'string', default: '30000' },
  },
});
if (!values['out-dir']) {
  console.error('worker: --out-dir DIR is needed');
  process.exit(2);
}
const concurrency = Number(values.concurrency);
// Each optimization in flight holds a thread of libuv's pool, whose size is
// read once, before the first task: so before anything else runs.
if (!(Number(process.env.UV_THREADPOOL_SIZE) >= concurrency)) process.env.UV_THREADPOOL_SIZE = String(concurrency);

const crypto = require('node:crypto');
const fs = require('node:fs/promises');
const path = require('node:path');
const { Worker, UnrecoverableError } = require('bullmq');
const { optimizeZopfliPng } = require('pngshrink');
const { connection, QUEUE } = require('./settings');

const outDir = path.resolve(values['out-dir']);
const log = (record) => process.stdout.write(`${JSON.stringify({ pid: process.pid, ...record })}\n`);

async function writeAtomically(target, data) {
  await fs.mkdir(path.dirname(target), { recursive: true });
  const temp = `${target}.${process.pid}-${crypto.randomBytes(6).toString('hex')}.tmp`;
  try {
    // On disk before the rename, so that the name never points at less.
    await fs.writeFile(temp, data, { flag: 'wx', flush: true });
    await fs.rename(temp, target);
  } catch (error) {
    await fs.rm(temp, { force: true });
    throw error;
  }
}

async function optimize(job) {
  const { name, options, bytes, path: file } = job.data;
  const target = path.resolve(outDir, name);
  if (!target.startsWith(outDir + path.sep)) throw new UnrecoverableError(`${name} would be written outside ${outDir}`);
  const input = bytes === undefined ? await fs.readFile(file) : Buffer.from(bytes, 'base64');
  await job.updateProgress(10);
  let output;
  try {
    output = await optimizeZopfliPng(input, options);
  } catch (error) {
    // No retry can make a broken file or a wrong option work; memory that
    // is short now may not be later.
    const lasting = error instanceof TypeError || (/^Decoding error/.test(error.message) && !/out of memory/.test(error.message));
    throw lasting ? new UnrecoverableError(error.message) : error;
  }
  await job.updateProgress(90);
  // Never larger than the input, and the same pixels: the module's promise.
  await writeAtomically(target, output);
  await job.updateProgress(100);
  return { name, before: input.length, after: output.length, output: target };
}

const lockDuration = Number(values['lock-ms']);
const worker = new Worker(QUEUE, optimize, {
  connection,
  // Recorded in each job it finishes (processedBy).
  name: `${os.hostname()}-${process.pid}`,
  concurrency,
  lockDuration,
  // Look for jobs whose worker died as often as their locks can run out.
  stalledInterval: lockDuration,
  maxStalledCount: 2,
});
worker.on('ready', () => log({ event: 'ready', concurrency }));
worker.on('active', (job) => log({ event: 'active', id: job.id, name: job.data.name }));
worker.on('completed', (job, result) => log({ event: 'completed', id: job.id, ...result }));
worker.on('failed', (job, error) => log({ event: 'failed', id: job?.id, attemptsMade: job?.attemptsMade, reason: error.message }));
worker.on('error', (error) => log({ event: 'error', reason: error.message }));

let closing = false;
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, async () => {
    if (closing) return;
    closing = true;
    log({ event: 'closing', signal });
    await worker.close();
    log({ event: 'closed' });
    process.exit(0);
  });
}
