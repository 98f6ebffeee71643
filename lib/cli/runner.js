'use strict';
// The optimizing process of the command (see separate.js): runs the
// command's settings from `argv` and exits with the run's code.

const { parse, UsageError, usageError } = require('./args');
const { run } = require('./run');
const { channelToStdout } = require('./separate');

// A command that dies (even by SIGKILL) closes the channel: stop as on
// Ctrl-C, so that no work goes on that nobody reports.
const orphaned = () => process.kill(process.pid, 'SIGTERM');
process.on('disconnect', orphaned);

const out = channelToStdout();
run(parse(process.argv.slice(2)), { out })
  .then(
    (code) => code,
    (error) => {
      if (error instanceof UsageError) return usageError(error.message);
      process.stderr.write(`pngshrink: ${error.stack}\n`);
      return 1;
    },
  )
  .then(async (code) => {
    process.off('disconnect', orphaned);
    await out.end();
    process.exitCode = code;
  });
