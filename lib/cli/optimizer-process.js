'use strict';
// The command's optimizer process (see optimizer.js): optimizes what the
// command sends, on its worker pool, and sends back the result or the
// error's message. It ends when the command closes the channel or dies, and
// leaves Ctrl-C to the command, which holds the files.

const native = require('../index.js');
const thoroughMode = require('../thorough/index.js');

const reply = (message) => {
  if (process.connected) process.send(message);
};
process.on('message', ({ id, input, options, thorough }) => {
  const { optimizeZopfliPng } = thorough ? thoroughMode : native;
  optimizeZopfliPng(input, options).then(
    (output) => reply({ id, output }),
    (error) => reply({ id, error: error.message }),
  );
});
process.on('disconnect', () => process.exit(0));
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => {});
