#!/usr/bin/env node
'use strict';
// Enqueues PNG files for worker.js, one job a file. A file smaller than
// --inline-below travels in the job itself (so a worker needs no access to
// it: uploads, say); a larger one by its path, which every worker must be
// able to read (a shared volume). Directories are searched for .png files;
// each job is named by the file's path below its argument (or its base
// name), and that is where the worker writes its result.
//
//   node examples/queue/producer.js [--inline-below BYTES] [--iterations N]
//        [--attempts N] [--backoff MS] FILE|DIR...
//
// A job's id comes from its name, size and modification time, so running
// the producer again over unchanged files adds nothing while their jobs are
// kept (see settings.js).

const crypto = require('node:crypto');
const fs = require('node:fs/promises');
const path = require('node:path');
const { parseArgs } = require('node:util');
const { Queue } = require('bullmq');
const { connection, QUEUE, KEEP } = require('./settings');

const { values, positionals } = parseArgs({
  options: {
    'inline-below': { type: 'string', default: String(64 * 1024) },
    iterations: { type: 'string' },
    attempts: { type: 'string', default: '3' },
    backoff: { type: 'string', default: '1000' },
  },
  allowPositionals: true,
});

async function* pngFiles(dir) {
  const entries = await fs.readdir(dir, { withFileTypes: true });
  for (const entry of entries.sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) yield* pngFiles(full);
    else if (entry.isFile() && /\.png$/i.test(entry.name)) yield full;
  }
}

async function job(file, name) {
  const stat = await fs.stat(file);
  const options = values.iterations ? { iterations: Number(values.iterations) } : {};
  const source = stat.size < Number(values['inline-below']) ? { bytes: (await fs.readFile(file)).toString('base64') } : { path: path.resolve(file) };
  return {
    name: 'optimize',
    data: { name, options, ...source },
    opts: {
      jobId: crypto.createHash('sha256').update(JSON.stringify([name, stat.size, stat.mtimeMs])).digest('hex'),
      // Failures worth retrying (a file not there yet, memory too tight for
      // now) get a few more tries, each later than the last.
      attempts: Number(values.attempts),
      backoff: { type: 'exponential', delay: Number(values.backoff) },
      ...KEEP,
    },
  };
}

async function main() {
  const jobs = [];
  for (const arg of positionals) {
    if ((await fs.stat(arg)).isDirectory()) {
      for await (const file of pngFiles(arg)) jobs.push(await job(file, path.relative(arg, file)));
    } else {
      jobs.push(await job(arg, path.basename(arg)));
    }
  }
  const queue = new Queue(QUEUE, { connection });
  for (let at = 0; at < jobs.length; at += 500) await queue.addBulk(jobs.slice(at, at + 500));
  await queue.close();
  console.log(`${jobs.length} jobs on queue ${QUEUE}`);
}

main().catch((error) => {
  console.error(`producer: ${error.message}`);
  process.exitCode = 1;
});
