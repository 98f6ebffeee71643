'use strict';
// Splitting one job between machines: --shard K/N, and --files-from lists
// (newline or NUL-separated, from a file or stdin) alone and combined with
// --shard, --out-dir, --check and --cache.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { describe, test, before, after } = require('node:test');
const { kinds, image } = require('./fixtures/images');
const { assertSamePixels } = require('./fixtures/calls');
const { pngshrink, workspace, snapshot, jsonLines, FAST } = require('./fixtures/cli');

let ws;
before(() => {
  ws = workspace('pngshrink-shard-');
});
after(() => ws.remove());

// 30 tiny files over three levels of folders, some names alike in each.
const tree = {};
for (let i = 0; i < 30; i++) tree[`${['', 'a/', 'a/b/'][i % 3]}f${i}.png`] = image(0, 1, {}, [3 + (i % 5), 2]);
const names = Object.keys(tree).sort();

// The files a run took: paths relative to `base`, from its --json records.
async function taken(args, { cwd, input, base = cwd } = {}) {
  const { code, stdout, stderr } = await pngshrink(['--json', ...FAST, ...args], { cwd, input });
  assert.equal(code, 0, stderr);
  const records = jsonLines(stdout);
  const files = records.filter((r) => r.type === 'file').map((r) => path.relative(base, path.resolve(cwd ?? '.', r.file)));
  return { files: files.sort(), summary: records.at(-1) };
}

const shuffled = (list, seed) => list.map((name, i) => [((i + 1) * seed) % 31, name]).sort(([a], [b]) => a - b).map(([, name]) => name);

describe('--shard K/N', () => {
  test('the N shards are disjoint and together every file, for N = 1, 2 and 3', async () => {
    const dir = ws.tree(tree);
    for (const count of [1, 2, 3]) {
      const shards = [];
      for (let index = 1; index <= count; index++) {
        const { files, summary } = await taken(['-r', '--shard', `${index}/${count}`, dir], { base: dir });
        assert.equal(summary.shard, `${index}/${count}`, 'the summary says which shard ran');
        assert.equal(summary.files, files.length);
        if (count > 1) assert.ok(files.length > 0 && files.length < names.length, `shard ${index}/${count} takes a part: ${files.length}`);
        shards.push(files);
      }
      const all = shards.flat();
      assert.equal(new Set(all).size, all.length, `shards of ${count} are disjoint`);
      assert.deepEqual(all.sort(), names, `shards of ${count} cover every file`);
    }
    const { summary } = await taken(['-r', dir], { base: dir });
    assert.equal(summary.shard, null, 'without --shard');
  });

  test('the split is the same for a list in any order and for the same tree anywhere else', async () => {
    const here = ws.tree(tree);
    const elsewhere = path.join(ws.tree({ 'deeper/x': '' }), 'deeper', 'copy');
    fs.cpSync(here, elsewhere, { recursive: true });
    for (const index of [1, 2, 3]) {
      const shard = ['--shard', `${index}/3`];
      const walked = (await taken(['-r', ...shard, here], { base: here })).files;
      assert.deepEqual((await taken(['-r', ...shard, elsewhere], { base: elsewhere })).files, walked, 'another place');
      for (const [order, list] of [
        ['shuffled', shuffled(names, 7)],
        ['reversed', names.slice().reverse()],
        ['with ./', names.map((name) => `./${name}`)],
      ]) {
        const listed = (await taken(['--files-from', '-', ...shard], { cwd: elsewhere, input: `${list.join('\n')}\n` })).files;
        assert.deepEqual(listed, walked, `a list ${order}`);
      }
    }
  });

  test('the human summary names the shard', async () => {
    const dir = ws.tree(tree);
    const { stdout } = await pngshrink(['-r', '--shard', '2/2', ...FAST, dir]);
    assert.match(stdout, /^\d+ files in shard 2\/2: /m);
  });
});

describe('--files-from', () => {
  const inputs = { 'top.png': kinds.rgb8, 'a/mid.png': kinds.palette8, 'a/b/deep.png': kinds.grey16 };

  // Each listed path keeps its place below --out-dir, with its result: a
  // smaller file with the same pixels, or a copy.
  function assertOutputs(out, dir, listed) {
    assert.deepEqual(Object.keys(snapshot(out)).sort(), listed.slice().sort());
    for (const name of listed) {
      const output = fs.readFileSync(path.join(out, name));
      const input = fs.readFileSync(path.join(dir, name));
      if (output.equals(input)) continue;
      assert.ok(output.length < input.length, `${name} smaller`);
      assertSamePixels(output, input, name);
    }
  }

  for (const { from, separator } of [
    { from: 'file', separator: '\n' },
    { from: 'file', separator: '\0' },
    { from: 'stdin', separator: '\n' },
    { from: 'stdin', separator: '\0' },
  ]) {
    const kind = separator === '\0' ? 'NUL-separated' : 'newline';
    test(`a ${kind} list from ${from}, with --out-dir`, async () => {
      const dir = ws.tree(inputs);
      // Names a newline list could not carry, in the NUL-separated one.
      const names = separator === '\0' ? [...Object.keys(inputs), 'odd\nname.png'] : Object.keys(inputs);
      if (separator === '\0') fs.writeFileSync(path.join(dir, 'odd\nname.png'), kinds.rgba8);
      const list = `${names.join(separator)}${separator}`;
      const listFile = path.join(ws.tree({ 'list.txt': list }), 'list.txt');
      const out = path.join(ws.root, `out-${path.basename(dir)}`);
      const nul = separator === '\0' ? ['-0'] : [];
      const args = ['--files-from', from === 'file' ? listFile : '-', ...nul, '-o', out];
      const { code, stdout } = await pngshrink(['--json', ...args, ...FAST], { cwd: dir, input: from === 'stdin' ? list : '' });
      assert.equal(code, 0);
      assert.equal(jsonLines(stdout).at(-1).optimized, names.length);
      assertOutputs(out, dir, names);
    });
  }

  test('combined with --shard: the shards of a list write disjoint parts of the same output tree', async () => {
    const dir = ws.tree({ ...inputs, ...tree });
    const list = [...Object.keys(inputs), ...names];
    const out = path.join(ws.root, `out-${path.basename(dir)}`);
    const parts = [];
    for (const index of [1, 2]) {
      const { files } = await taken(['--files-from', '-', '--shard', `${index}/2`, '-o', out], { cwd: dir, input: list.join('\n') });
      parts.push(files);
    }
    assert.deepEqual(parts.flat().sort(), list.slice().sort());
    assert.equal(new Set(parts.flat()).size, list.length);
    assertOutputs(out, dir, list);
  });

  test('combined with --check and --cache', async () => {
    const dir = ws.tree(inputs);
    const cache = path.join(ws.tree(), 'cache');
    const list = Object.keys(inputs).join('\n');
    const args = ['--files-from', '-', '--check', '--cache-dir', cache, ...FAST];
    const first = await pngshrink(args, { cwd: dir, input: list });
    assert.equal(first.code, 1, 'they could be smaller');
    for (const name of Object.keys(inputs)) assert.match(first.stdout, new RegExp(`optimizable ${name} `));
    const out = path.join(ws.root, `out-${path.basename(dir)}`);
    const second = await pngshrink(['--json', '--files-from', '-', '-o', out, '--cache-dir', cache, ...FAST], { cwd: dir, input: list });
    assert.equal(second.code, 0);
    assert.equal(jsonLines(second.stdout).at(-1).cached, 3, 'from the cache that --check filled');
    assertOutputs(out, dir, Object.keys(inputs));
  });

  test('a missing listed file fails only itself; a path outside the current directory has no place below --out-dir', async () => {
    const dir = ws.tree(inputs);
    const outside = path.join(ws.tree({ 'far.png': kinds.rgb8 }), 'far.png');
    const out = path.join(ws.root, `out-${path.basename(dir)}`);
    const list = ['top.png', 'missing.png', outside, 'a/mid.png', '../x/y.png'].join('\n');
    const { code, stdout } = await pngshrink(['--json', '--files-from', '-', '-o', out, ...FAST], { cwd: dir, input: list });
    assert.equal(code, 1);
    const records = Object.fromEntries(jsonLines(stdout).filter((r) => r.type === 'file').map((r) => [r.file, r]));
    assert.equal(records['missing.png'].error, 'no such file or directory');
    assert.match(records[outside].error, /outside the current directory/);
    assert.equal(records['../x/y.png'].status, 'failed');
    assertOutputs(out, dir, ['top.png', 'a/mid.png']);
    // Without --out-dir a path outside is just a file.
    const dry = await pngshrink(['--json', '--files-from', '-', ...FAST], { cwd: dir, input: outside });
    assert.equal(dry.code, 0);
  });

  test('a listed directory needs -r, and its files keep their place below it', async () => {
    const dir = ws.tree(inputs);
    const out = path.join(ws.root, `out-${path.basename(dir)}`);
    const without = await pngshrink(['--files-from', '-', ...FAST], { cwd: dir, input: 'a\n' });
    assert.equal(without.code, 1);
    assert.match(without.stderr, /a: is a directory \(use -r/);
    const { code } = await pngshrink(['-r', '--files-from', '-', '-o', out, ...FAST], { cwd: dir, input: 'a\ntop.png\n' });
    assert.equal(code, 0);
    assertOutputs(out, dir, Object.keys(inputs));
  });

  test('an empty list is no files and no failure; an unreadable one is a usage error', async () => {
    const empty = await pngshrink(['--json', '--files-from', '-', ...FAST], { input: '' });
    assert.equal(empty.code, 0);
    assert.equal(jsonLines(empty.stdout).at(-1).files, 0);
    const missing = await pngshrink(['--files-from', path.join(ws.root, 'no-list.txt')]);
    assert.equal(missing.code, 2);
    assert.match(missing.stderr, /cannot read the list .*no-list\.txt: no such file/);
  });
});

describe('usage errors', () => {
  const usage = [
    [['--shard', '0/3', 'a.png'], /--shard takes K\/N/],
    [['--shard', '4/3', 'a.png'], /--shard takes K\/N.*not '4\/3'/],
    [['--shard', '1/0', 'a.png'], /--shard takes K\/N/],
    [['--shard', '2', 'a.png'], /--shard takes K\/N/],
    [['--shard', '1/2/3', 'a.png'], /--shard takes K\/N/],
    [['--shard=-1/2', 'a.png'], /--shard takes K\/N/],
    [['--shard', 'a/b', 'a.png'], /--shard takes K\/N/],
    [['--shard', '1/2', '-'], /--shard splits files and directories, not '-'/],
    [['--shard', '1/2', '--stdout', 'a.png'], /--stdout and --shard cannot be used together/],
    [['--files-from='], /--files-from needs a file/],
    [['-0', 'a.png'], /-0\/--null is for the list of --files-from/],
    [['--files-from', 'list', '-'], /'-' \(standard input\) cannot be used with --files-from/],
    [['--files-from', 'list', '--stdout'], /--stdout takes one file named on the command line/],
  ];
  for (const [args, message] of usage) {
    test(`pngshrink ${args.join(' ')}`, async () => {
      const { code, stdout, stderr } = await pngshrink(args, { cwd: ws.root });
      assert.equal(code, 2);
      assert.match(stderr, message);
      assert.equal(stdout, '');
    });
  }
});
