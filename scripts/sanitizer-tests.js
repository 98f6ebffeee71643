'use strict';
// Runs a focused part of the JS tests against the addon built with
// AddressSanitizer and UndefinedBehaviorSanitizer: the argument, option and
// decoding-error tables, the optimizations, the broken-file mutations and
// thorough mode, sync and async. A memory fault or undefined behaviour in
// the binding aborts the test process, and so fails this script.
//
// Node itself is not instrumented, so gcc's ASan runtime is preloaded into
// it. Node's own allocations at exit look like leaks to ASan; leak checking
// is off here and done with valgrind instead (scripts/leak-check.js).

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const files = ['test/arguments.test.js', 'test/optimize.test.js', 'test/mutation.test.js', 'test/thorough.test.js', 'test/apng.test.js', 'test/grey-profile.test.js'];

function fail(message) {
  console.error(`sanitizer tests: ${message}`);
  process.exit(1);
}

const npmCli = process.env.npm_execpath;
const build = npmCli
  ? spawnSync(process.execPath, [npmCli, 'run', '--silent', 'build:sanitize'], { cwd: root, stdio: 'inherit' })
  : spawnSync('npm', ['run', '--silent', 'build:sanitize'], { cwd: root, stdio: 'inherit' });
if (build.status !== 0) fail('building the sanitizer build failed');

const runtime = spawnSync('gcc', ['-print-file-name=libasan.so'], { encoding: 'utf8' }).stdout?.trim();
if (!runtime || !fs.existsSync(runtime)) fail('gcc has no ASan runtime (libasan.so)');

const env = {
  ...process.env,
  PNGSHRINK_TEST_ADDON: 'sanitized',
  LD_PRELOAD: runtime,
  ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1',
  UBSAN_OPTIONS: 'halt_on_error=1:print_stacktrace=1',
};
const result = spawnSync(process.execPath, ['--test', ...files], { cwd: root, stdio: 'inherit', env });
if (result.status !== 0) fail(`tests failed under the sanitizers (${result.status ?? result.signal})`);
