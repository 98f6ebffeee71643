'use strict';
// The package tests' child processes: a command that must succeed, and npm.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');

/** Runs `command` with `args`; its result, after asserting that it exited 0. */
function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  const output = `${command} ${args.join(' ')}\n${result.stdout}${result.stderr}`;
  assert.equal(result.status, 0, output);
  return result;
}

// npm itself: the one running this test when there is one.
function npm(args, options) {
  const cli = process.env.npm_execpath;
  return cli ? run(process.execPath, [cli, ...args], options) : run('npm', args, options);
}

module.exports = { run, npm };
