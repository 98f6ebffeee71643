'use strict';
// npm test's runner: runs every test:* script of package.json, several at
// once, as many as the CPUs allow (one per two CPUs, at least one: each suite
// runs work of its own in parallel too), longest first. Each suite's output
// is kept and printed whole when it ends, with its name and time; the output
// of a failed one comes again last, before a summary. Exits 1 if any failed.
//
//   node scripts/run-suites.js [test:NAME ...]   only those suites
//
// npm runs nothing at once by itself, and the runners that do count
// processes, not the CPUs that each suite keeps busy: hence this script.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const { scripts } = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
const logs = path.join(root, 'build', 'test-logs');

// The suites that take longest here, started first so that they do not end
// last; any other test:* script follows in package.json's order.
const longest = ['test:package', 'test:js', 'test:sanitize', 'test:threads'];

function suites(asked) {
  const all = Object.keys(scripts).filter((name) => name.startsWith('test:'));
  const unknown = asked.filter((name) => !all.includes(name));
  if (unknown.length > 0) {
    console.error(`run-suites: no such script: ${unknown.join(', ')} (the suites are ${all.join(', ')})`);
    process.exit(2);
  }
  const chosen = asked.length > 0 ? asked : all;
  const rank = (name) => (longest.includes(name) ? longest.indexOf(name) : longest.length);
  return [...chosen].sort((a, b) => rank(a) - rank(b));
}

const seconds = (ms) => `${(ms / 1000).toFixed(0)} s`;

function npmRun(name) {
  const npmCli = process.env.npm_execpath;
  const [command, args] = npmCli ? [process.execPath, [npmCli]] : ['npm', []];
  return spawn(command, [...args, 'run', '--silent', name], {
    cwd: root,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
}

// Runs one suite; resolves to { name, ok, status, ms, output }, its stdout
// and stderr kept together in the order they came, and in build/test-logs/.
function runSuite(name) {
  return new Promise((resolve) => {
    const started = Date.now();
    const chunks = [];
    const child = npmRun(name);
    child.stdout.on('data', (data) => chunks.push(data));
    child.stderr.on('data', (data) => chunks.push(data));
    let finished = false;
    const finish = (status) => {
      if (finished) return; // 'error' may come before 'close'
      finished = true;
      const output = Buffer.concat(chunks);
      fs.writeFileSync(path.join(logs, `${name.replace(':', '-')}.log`), output);
      resolve({ name, ok: status === 0, status, ms: Date.now() - started, output });
    };
    child.on('error', (error) => {
      chunks.push(Buffer.from(`run-suites: could not start ${name}: ${error.message}\n`));
      finish(error.code);
    });
    child.on('close', (code, signal) => finish(code ?? signal));
  });
}

function printWhole(result) {
  const verdict = result.ok ? 'passed' : `FAILED (${result.status})`;
  process.stdout.write(`\n===== ${result.name}: output =====\n`);
  process.stdout.write(result.output);
  if (result.output.length > 0 && result.output.at(-1) !== 0x0a) process.stdout.write('\n');
  process.stdout.write(`===== ${result.name} ${verdict} in ${seconds(result.ms)} =====\n`);
}

async function main() {
  const queue = suites(process.argv.slice(2));
  const atOnce = Math.max(1, Math.floor(os.availableParallelism() / 2));
  fs.mkdirSync(logs, { recursive: true });
  console.log(`run-suites: ${queue.length} suites, up to ${atOnce} at once: ${queue.join(' ')}`);
  const started = Date.now();
  const running = new Map();
  const results = [];
  // Which suites are still at work, now and then, so that a slow or hung
  // one can be named while it runs.
  const progress = setInterval(() => {
    const names = [...running.entries()].map(([name, at]) => `${name} (${seconds(Date.now() - at)})`);
    console.log(`run-suites: ${seconds(Date.now() - started)}: running ${names.join(', ')}`);
  }, 60_000);
  await new Promise((done) => {
    const next = () => {
      while (running.size < atOnce && queue.length > 0) {
        const name = queue.shift();
        running.set(name, Date.now());
        runSuite(name).then((result) => {
          running.delete(name);
          results.push(result);
          if (result.ok) printWhole(result);
          else console.log(`\nrun-suites: ${name} FAILED (${result.status}) in ${seconds(result.ms)}; its output follows at the end`);
          if (running.size === 0 && queue.length === 0) done();
          else next();
        });
      }
    };
    next();
  });
  clearInterval(progress);
  const failed = results.filter((r) => !r.ok);
  for (const result of failed) printWhole(result);
  console.log(`\nrun-suites: ${results.length} suites in ${seconds(Date.now() - started)} (logs in ${path.relative(root, logs)}/)`);
  for (const r of results) console.log(`  ${r.ok ? 'ok    ' : 'FAILED'} ${r.name} ${seconds(r.ms)}`);
  if (failed.length > 0) {
    console.log(`run-suites: failed: ${failed.map((r) => r.name).join(', ')}`);
    process.exit(1);
  }
}

main();
