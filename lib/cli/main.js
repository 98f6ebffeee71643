'use strict';
// The pngshrink command: parse, size the worker pool, run, exit.

const { parse, UsageError, usageError } = require('./args');
const { ensurePoolSize } = require('./pool');
const { runSeparated } = require('./separate');

function main(argv) {
  let settings;
  try {
    settings = parse(argv);
  } catch (error) {
    if (error instanceof UsageError) return void usageError(error.message);
    throw error;
  }
  if (settings.help) return void process.stdout.write(`${settings.help}\n`);
  if (settings.version) return void process.stdout.write(`${require('../../package.json').version}\n`);

  // Inherited by the optimizing process, before anything there can queue
  // work on its pool.
  ensurePoolSize(settings.jobs);
  runSeparated(argv);
}

module.exports = { main };
