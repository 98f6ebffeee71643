'use strict';
// Optimizes one file once, synchronously, and prints how far the call
// raised the process's address space and resident memory at its peak, as
// JSON. Arguments: the file and the options as JSON.
//
// The resident peak is reset just before the call (clear_refs), so it is
// the call's own. The address-space peak cannot be reset: it is the call's
// only when it rises above the peak the process had already reached.

const fs = require('node:fs');
const pngshrink = require('../lib/index.js');

const status = () => {
  const text = fs.readFileSync('/proc/self/status', 'utf8');
  const field = (name) => Number(new RegExp(`${name}:\\s*(\\d+) kB`).exec(text)[1]) * 1024;
  return { peak: field('VmPeak'), size: field('VmSize'), hwm: field('VmHWM'), rss: field('VmRSS') };
};

const [file, options] = process.argv.slice(2);
const input = fs.readFileSync(file);
fs.writeFileSync('/proc/self/clear_refs', '5');
const before = status();
const started = process.hrtime.bigint();
const output = pngshrink.optimizeZopfliPngSync(input, JSON.parse(options));
const ms = Number(process.hrtime.bigint() - started) / 1e6;
const after = status();
const addressSpace = after.peak > before.peak ? after.peak - before.size : null;
console.log(JSON.stringify({ ms, output: output.length, resident: after.hwm - before.rss, addressSpace }));
