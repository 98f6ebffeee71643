'use strict';
// One run of the command: optimize every file with `jobs` in flight at once,
// write the results where the settings say, report as it goes.

const fs = require('node:fs/promises');
const path = require('node:path');
const native = require('../../index.js');
const thorough = require('../../thorough.js');
const { collect, mapOutputs } = require('./files');
const { Reporter } = require('./report');
const { writeAtomically, removePending } = require('./write');

async function optimizeFile(file, settings) {
  const started = performance.now();
  const record = { file: file.path };
  try {
    const [input, stat] = await Promise.all([fs.readFile(file.real), fs.stat(file.real)]);
    const { optimizeZopfliPng } = settings.thorough ? thorough : native;
    const output = await optimizeZopfliPng(input, settings.optimizer);
    // The module already returns the input unless it got smaller and
    // verified; the size test keeps that promise here too.
    const smaller = output.length < input.length;
    const mode = stat.mode & 0o7777;
    record.status = smaller ? 'optimized' : 'unchanged';
    record.before = input.length;
    record.after = smaller ? output.length : input.length;
    record.output = null;
    if (file.output !== undefined && path.resolve(file.output) !== file.real) {
      // The output directory gets every file, so it mirrors the input.
      await fs.mkdir(path.dirname(file.output), { recursive: true });
      await writeAtomically(file.output, smaller ? output : input, mode);
      record.output = file.output;
    } else if ((settings.inPlace || file.output !== undefined) && smaller) {
      await writeAtomically(file.real, output, mode);
      record.output = file.path;
    }
  } catch (error) {
    record.status = 'failed';
    record.error = error.message;
  }
  record.ms = Math.round(performance.now() - started);
  return record;
}

/** Runs the command; resolves to its exit code (0 or 1). */
async function run(settings) {
  const dryRun = settings.outDir === undefined && !settings.inPlace;
  const reporter = new Reporter({ json: settings.json, quiet: settings.quiet, dryRun });
  const { files, problems } = await collect(settings.inputs, settings);
  if (settings.outDir !== undefined) mapOutputs(files, settings.outDir);

  // Work in flight cannot be cancelled, but it holds no file: dropping it and
  // the unrenamed temporary files leaves every original whole.
  const stop = (signal) => {
    removePending();
    reporter.interrupted();
    process.exit(128 + (signal === 'SIGINT' ? 2 : 15));
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);

  reporter.start(files.length + problems.length);
  for (const { path: file, error } of problems) reporter.fileDone({ file, status: 'failed', error });
  const queue = files.slice();
  const worker = async () => {
    for (let file = queue.shift(); file; file = queue.shift()) {
      reporter.fileStarted(file.path);
      reporter.fileDone(await optimizeFile(file, settings));
    }
  };
  await Promise.all(Array.from({ length: Math.min(settings.jobs, files.length) }, worker));
  reporter.finish();
  return reporter.totals.failed > 0 ? 1 : 0;
}

module.exports = { run };
