'use strict';
// zopflipng prints an "Encoding error" line with C stdio to file descriptor
// 1 when one of its encoding attempts fails, and no option turns that off.
// So the command runs in two processes: this one, which owns the real
// stdout and never loads the addon, and the optimizing one (runner.js),
// started with fd 1 and 2 both on our stderr, which sends what belongs on
// stdout (the PNG data, the reports) here over an IPC channel. Whatever the
// library prints can only reach stderr.

const { spawn } = require('node:child_process');
const path = require('node:path');

const RUNNER = path.join(__dirname, 'runner.js');
const SIGNALS = ['SIGINT', 'SIGTERM'];

/** Runs the command with `argv` in the optimizing process. */
function runSeparated(argv) {
  const child = spawn(process.execPath, [RUNNER, ...argv], {
    stdio: ['inherit', 2, 2, 'ipc'],
    serialization: 'advanced',
  });
  // A reader that went away (`| head`) ends the output, not the run.
  process.stdout.on('error', (error) => {
    if (error.code !== 'EPIPE') throw error;
  });
  child.on('message', (message) => process.stdout.write(message.stdout));
  const forward = (signal) => child.kill(signal);
  for (const signal of SIGNALS) process.on(signal, forward);
  child.on('exit', (code, signal) => {
    for (const name of SIGNALS) process.off(name, forward);
    if (signal) process.kill(process.pid, signal);
    else process.exitCode = code;
  });
}

/**
 * The optimizing process's end: `write(data)` sends text or bytes to the
 * command's stdout, in order; `end()` resolves once all of it has left and
 * the channel is closed.
 */
function channelToStdout() {
  let last = Promise.resolve();
  return {
    write(data) {
      last = new Promise((resolve, reject) => process.send({ stdout: data }, (error) => (error ? reject(error) : resolve())));
    },
    async end() {
      await last;
      process.disconnect();
    },
  };
}

module.exports = { runSeparated, channelToStdout };
