'use strict';
// Runs test/fixtures/leak-workload.js, every error road and a few successes
// of both functions, under valgrind's memcheck. Fails on memory that is
// definitely lost, directly or indirectly, and on any memory error;
// test/fixtures/valgrind.supp holds what memcheck reports of Node's own
// that is expected.

const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.join(__dirname, '..');
const log = path.join(root, 'build', 'valgrind.log');
require('node:fs').mkdirSync(path.dirname(log), { recursive: true });

const result = spawnSync(
  'valgrind',
  [
    '--tool=memcheck',
    '--leak-check=full',
    '--show-leak-kinds=definite,indirect',
    '--errors-for-leak-kinds=definite,indirect',
    '--error-exitcode=99',
    `--suppressions=${path.join(root, 'test', 'fixtures', 'valgrind.supp')}`,
    `--log-file=${log}`,
    process.execPath,
    path.join(root, 'test', 'fixtures', 'leak-workload.js'),
  ],
  { cwd: root, stdio: 'inherit' },
);
const text = require('node:fs').readFileSync(log, 'utf8');
const summary = text.split('\n').filter((l) => /(definitely|indirectly) lost:|ERROR SUMMARY/.test(l));
for (const line of summary) console.log(`valgrind: ${line.replace(/^==\d+==\s*/, '')}`);
if (result.status !== 0) {
  console.error(`valgrind found leaks or memory errors (exit ${result.status ?? result.signal}); see ${log}`);
  process.exit(1);
}
