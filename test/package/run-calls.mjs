// Runs the table of calls that same-calls.js wrote, in whichever runtime
// runs this file: the x64 Node, the arm64 Node under qemu, Bun or Deno.
// tarball.test.js copies it into the project that installed the package,
// so that it imports pngshrink as a user's script there does. It runs in
// one process (under qemu a Node cannot start another) and writes its
// report to a file, since zopflipng may print to stdout.
//
//   <runtime> run-calls.mjs CASES.json REPORT.json

import { Buffer } from 'node:buffer';
import fs from 'node:fs';
import process from 'node:process';
import pngshrink from 'pngshrink';
import thorough from 'pngshrink/thorough';

// A result as plain data: the output's bytes and whether they came as a
// Buffer, or the error's class, message and code.
function asData(settled) {
  if (settled.status === 'fulfilled') {
    const { value } = settled;
    return { output: Buffer.from(value.buffer, value.byteOffset, value.byteLength).toString('base64'), buffer: Buffer.isBuffer(value) };
  }
  const error = settled.reason;
  return { error: { type: Object.getPrototypeOf(error).constructor.name, message: error.message, ...(error.code && { code: error.code }) } };
}

const [casesFile, reportFile] = process.argv.slice(2);
const calls = JSON.parse(fs.readFileSync(casesFile, 'utf8')).map(({ input, rest, thorough: isThorough }) => ({
  face: isThorough ? thorough : pngshrink,
  args: [Buffer.from(input, 'base64'), ...rest],
}));

const threads = () => fs.readdirSync('/proc/self/task').length;
const threadsBefore = threads();
const sync = calls.map(({ face, args }) => {
  try {
    return asData({ status: 'fulfilled', value: face.optimizeZopfliPngSync(...args) });
  } catch (reason) {
    return asData({ status: 'rejected', reason });
  }
});
// The sync calls' filter trials start the helper threads, which stay.
const helperThreads = threads() - threadsBefore;
// All at once, so that several run on the worker pool together.
const pending = calls.map(({ face, args }) => face.optimizeZopfliPng(...args));
const async = (await Promise.allSettled(pending)).map(asData);
const maps = fs.readFileSync('/proc/self/maps', 'utf8');
const report = {
  runtime: ['bun', 'deno'].find((name) => process.versions[name]) ?? 'node',
  arch: process.arch,
  keys: Reflect.ownKeys(pngshrink),
  addons: [...new Set(maps.match(/\S+\.node$/gm))],
  allPromises: pending.every((promise) => promise instanceof Promise),
  helperThreads,
  sync,
  async,
};
fs.writeFileSync(reportFile, JSON.stringify(report));
