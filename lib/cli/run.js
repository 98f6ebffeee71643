'use strict';
// One run of the command: optimize every file with `jobs` in flight at once,
// write the results where the settings say, report as it goes.

const fs = require('node:fs/promises');
const os = require('node:os');
const path = require('node:path');
const { animationOf, firstFrame } = require('./apng');
const { UsageError } = require('./args');
const { Cache, defaultCacheDir } = require('./cache');
const { Checker } = require('./checker');
const { collect, mapOutputs, readList, readAll } = require('./files');
const { Optimizer } = require('./optimizer');
const { Reporter } = require('./report');
const { writeAtomically, removePending } = require('./write');

const STDIN = { path: '<stdin>', stdin: true };

// The bytes, and the stat taken before reading them, so that --preserve
// gets the access time from before this run touched the file.
async function readInput(file) {
  if (file.stdin) return { input: await readAll(process.stdin) };
  const stat = await fs.stat(file.real);
  return { input: await fs.readFile(file.real), stat };
}

// The result for `input`: { after, output, cached }. From the cache when it
// knows it (with the bytes, when `wantBytes`), else from the optimizer, and
// then recorded for the next run.
async function resultOf(input, { file, options, thorough, optimizer, cache, checker, animated, wantBytes, onCacheError, onWrongEntry }) {
  const known = await cache?.lookup(input, wantBytes);
  if (known && (known.output || !wantBytes)) return { after: known.after, output: known.output, cached: true };
  if (known?.wrong) onWrongEntry(file);
  const optimized = await optimizer.optimize(input, options, thorough);
  // The module already returns the input unless it got smaller and
  // verified; the size test keeps that promise here too. An animation is
  // also checked here, frame by frame as the cache's results are, so that
  // no module that verifies only the first image can lose or break one.
  const verdict = () => checker.check(input, optimized, options).catch(() => 'unknown');
  const smaller = optimized.length < input.length && (!animated || (await verdict()) === 'same');
  const output = smaller ? optimized : input;
  await cache?.record(input, output).catch(onCacheError);
  return { after: output.length, output, cached: false };
}

async function optimizeFile(file, settings, context) {
  const started = performance.now();
  const record = { file: file.path };
  try {
    const { input: original, stat } = await readInput(file);
    const animation = animationOf(original);
    // --first-frame optimizes the still image that the animation begins with.
    const input = animation && settings.firstFrame ? firstFrame(original) : original;
    const wantBytes = settings.toStdout || settings.inPlace || file.output !== undefined;
    const { after, output, cached } = await resultOf(input, {
      ...context,
      file: file.path,
      options: settings.optimizer,
      thorough: settings.thorough,
      animated: input === original && animation !== null,
      wantBytes,
    });
    const smaller = after < original.length;
    record.status = smaller ? (settings.check ? 'optimizable' : 'optimized') : 'unchanged';
    record.before = original.length;
    record.after = after;
    record.output = null;
    record.cached = cached;
    record.animated = animation !== null;
    record.frames = animation?.frames ?? 1;
    if (animation && settings.firstFrame) record.firstFrame = true;
    const mode = stat && stat.mode & 0o7777;
    const times = settings.preserve && stat ? { atime: stat.atimeMs / 1000, mtime: stat.mtimeMs / 1000 } : undefined;
    if (settings.toStdout) {
      process.stdout.write(output);
    } else if (file.output !== undefined && path.resolve(file.output) !== file.real) {
      // The output directory gets every file, so it mirrors the input.
      await fs.mkdir(path.dirname(file.output), { recursive: true });
      await writeAtomically(file.output, output, mode, times);
      record.output = file.output;
    } else if ((settings.inPlace || file.output !== undefined) && smaller) {
      await writeAtomically(file.real, output, mode, times);
      record.output = file.path;
    }
  } catch (error) {
    record.status = 'failed';
    record.error = error.message;
  }
  record.ms = Math.round(performance.now() - started);
  return record;
}

// --stdout writes one result, so a directory is a mistake of the command
// line, found before any work.
async function checkOneFile(settings) {
  const stat = await fs.stat(settings.inputs[0]).catch(() => null);
  if (stat?.isDirectory()) throw new UsageError(`--stdout takes one file; ${settings.inputs[0]} is a directory`);
}

// The paths named on the command line, then those listed.
async function inputsOf({ inputs, filesFrom, nul }) {
  const listed = filesFrom === undefined ? [] : await readList(filesFrom, nul);
  return [...inputs.map((input) => ({ path: input, listed: false })), ...listed.map((input) => ({ path: input, listed: true }))];
}

/** Runs the command; resolves to its exit code (0 or 1). */
async function run(settings) {
  const dryRun = settings.outDir === undefined && !settings.inPlace && !settings.toStdout;
  const reporter = new Reporter({
    json: settings.json,
    quiet: settings.quiet,
    dryRun,
    check: settings.check,
    cache: settings.cache !== undefined,
    shard: settings.shard && `${settings.shard.index}/${settings.shard.count}`,
    // With --stdout, stdout is for the PNG data.
    stdout: settings.toStdout ? process.stderr : process.stdout,
  });
  if (settings.toStdout && !settings.stdin) await checkOneFile(settings);
  const { files, problems } = settings.stdin ? { files: [STDIN], problems: [] } : await collect(await inputsOf(settings), settings);
  if (settings.outDir !== undefined) mapOutputs(files, settings.outDir);

  let cache;
  let cacheFailed = false;
  const checker = new Checker(Math.min(settings.jobs, os.availableParallelism()));
  if (settings.cache !== undefined) {
    const dir = settings.cache === true ? defaultCacheDir() : settings.cache;
    cache = new Cache(dir, { ...settings.optimizer, thorough: settings.thorough }, { check: (...args) => checker.check(...args) });
  }
  // A cache that cannot be written costs speed, never a result: said once.
  const onCacheError = (error) => {
    if (!cacheFailed) reporter.warning(`cannot write the cache in ${cache.dir}: ${error.message}`);
    cacheFailed = true;
  };

  // An entry whose bytes show another image than its input's: the cache is
  // shared with someone who writes wrong results. Each is optimized again
  // and replaced; said once.
  let wrongEntries = false;
  const onWrongEntry = (file) => {
    if (!wrongEntries) {
      reporter.warning(
        `the cache in ${cache.dir} held a result for ${file} that shows another image; ` +
          'it and any others like it are optimized again and replaced',
      );
    }
    wrongEntries = true;
  };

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
      reporter.fileDone(await optimizeFile(file, settings, { optimizer, cache, checker, onCacheError, onWrongEntry }));
    }
  };
  const optimizer = new Optimizer();
  await Promise.all(Array.from({ length: Math.min(settings.jobs, files.length) }, worker));
  optimizer.close();
  checker.close();
  reporter.finish();
  const t = reporter.totals;
  return t.failed > 0 || t.optimizable > 0 ? 1 : 0;
}

module.exports = { run };
