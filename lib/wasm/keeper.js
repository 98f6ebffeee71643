'use strict';
// The parent of a thread of calls' helpers (helpers.js): a worker thread
// whose event loop is never blocked, unlike that of the calls' thread,
// which waits in Atomics.wait while its helpers work. So it hears at once
// when a helper ends, however it ends: a helper whose JS heap ran out, or
// that was ended from outside, runs none of its own code on the way out.
// It then does what the helper would have: marks it ending, gives back the
// place and the memory it held, and fails the piece it ran, whose caller
// runs it itself. Ends once it has no helper, none to come.

const path = require('node:path');
const { parentPort, workerData, Worker } = require('node:worker_threads');
const places = require('./places.js');
const { ENDING, failRunning } = require('./helper-state.js');

places.adopt(workerData.places);
// Helpers it has, or has been asked for; -1 once it ends.
const { count } = workerData;

function ended(state) {
  Atomics.store(state.busy, 0, ENDING);
  places.releaseHeld(state.held);
}

parentPort.on('message', (request) => {
  const state = { busy: request.busy, held: request.held };
  let running = null;
  const gone = () => {
    ended(state);
    if (running !== null) failRunning(running, request.id);
    if (Atomics.sub(count, 0, 1) === 1 && Atomics.compareExchange(count, 0, 0, -1) === 0) process.exit(0);
  };
  let worker;
  try {
    worker = new Worker(path.join(__dirname, 'helper.js'), { workerData: request, transferList: [request.port, request.lists] });
  } catch {
    gone();
    return;
  }
  // Each piece's status word, just before the helper claims it.
  worker.on('message', (status) => {
    running = status;
  });
  worker.on('error', () => {});
  worker.on('exit', gone);
});
