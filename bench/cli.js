'use strict';
// Running Debian's zopflipng command the way the module is called: same
// library, same options (its defaults are the library's defaults, as ours
// are), one file in, one file out.

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');

const COMMAND = 'zopflipng';

// Our options and the command's flags that ask for the same thing.
function flags({ iterations, lossyTransparent, lossy8bit, more, keepChunks }) {
  const list = [];
  if (lossyTransparent) list.push('--lossy_transparent');
  if (lossy8bit) list.push('--lossy_8bit');
  if (more) list.push('-m');
  if (iterations !== undefined) list.push(`--iterations=${iterations}`);
  if (keepChunks?.length) list.push(`--keepchunks=${keepChunks.join(',')}`);
  return list;
}

function check(result, what) {
  if (result.error) throw result.error;
  if (result.status !== 0 || /error/i.test(result.stdout)) {
    throw new Error(`${what} failed (status ${result.status}): ${result.stdout}${result.stderr}`);
  }
}

// Runs `command` with `args`, which write `output`, and returns the wall
// time in ms (process start-up included) and the bytes written. The output
// is removed first, since a command may keep an existing smaller file.
function runToFile(command, args, output) {
  fs.rmSync(output, { force: true });
  const begun = process.hrtime.bigint();
  const result = spawnSync(command, args, { encoding: 'utf8' });
  const ms = Number(process.hrtime.bigint() - begun) / 1e6;
  check(result, `${command} ${args.join(' ')}`);
  return { ms, bytes: fs.readFileSync(output) };
}

// Optimizes `input` into `output`, timed as runToFile does. -y: never ask.
function optimize(input, output, options) {
  return runToFile(COMMAND, ['-y', ...flags(options), input, output], output);
}

// The same without waiting, so that several can run at once; resolves when
// the command has exited.
function optimizeAsync(input, output, options) {
  fs.rmSync(output, { force: true });
  const args = ['-y', ...flags(options), input, output];
  return new Promise((resolve, reject) => {
    const process = spawn(COMMAND, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    process.stdout.on('data', (data) => (stdout += data));
    process.stderr.on('data', (data) => (stderr += data));
    process.once('error', reject);
    process.once('close', (status) => {
      try {
        check({ status, stdout, stderr }, `${COMMAND} ${args.join(' ')}`);
        resolve();
      } catch (error) {
        reject(error);
      }
    });
  });
}

// The cost of starting the command at all: it prints its help and exits.
function startUp() {
  const begun = process.hrtime.bigint();
  const result = spawnSync(COMMAND, ['-h'], { encoding: 'utf8' });
  const ms = Number(process.hrtime.bigint() - begun) / 1e6;
  if (result.error) throw result.error;
  return ms;
}

// Peak RSS in KiB of one run, as GNU time reports it.
function peakKiB(input, output, options) {
  fs.rmSync(output, { force: true });
  const args = ['-f', '%M', COMMAND, '-y', ...flags(options), input, output];
  const result = spawnSync('/usr/bin/time', args, { encoding: 'utf8' });
  check(result, `time ${args.join(' ')}`);
  return Number(result.stderr.trim().split('\n').pop());
}

function available(command = COMMAND) {
  return spawnSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' }).status === 0;
}

module.exports = { flags, optimize, optimizeAsync, startUp, peakKiB, available, runToFile };
