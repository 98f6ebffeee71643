'use strict';
// The pngshrink command: parse, size the worker pool, run, exit.

const { parse, UsageError, usageError } = require('./args');
const { ensurePoolSize } = require('./pool');

function main(argv) {
  let settings;
  try {
    settings = parse(argv);
  } catch (error) {
    if (error instanceof UsageError) return void usageError(error.message);
    throw error;
  }
  if (settings.help) return void process.stdout.write(`${settings.help}\n`);
  if (settings.version) {
    const { backend, describe } = require('../backend.js');
    const chosen = backend();
    return void process.stdout.write(`${require('../../package.json').version} (${describe(chosen)}: ${chosen.file})\n`);
  }

  // Before anything can queue work on the pool; the optimizer process
  // inherits it too.
  ensurePoolSize(settings.jobs);
  const { run } = require('./run');
  run(settings).then(
    (code) => {
      process.exitCode = code;
    },
    (error) => {
      if (error instanceof UsageError) return usageError(error.message);
      process.stderr.write(`pngshrink: ${error.stack}\n`);
      process.exitCode = 1;
    },
  );
}

module.exports = { main };
