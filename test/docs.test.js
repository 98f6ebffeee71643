'use strict';
// Every relative link in the README, ARCHITECTURE.md and docs/ points at a
// file that exists, and a link to a heading at a heading that exists: the
// docs are read on GitHub and npm, where a broken link is a dead end.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');

const root = path.join(__dirname, '..');
const docs = path.join(root, 'docs');
const pages = ['README.md', 'ARCHITECTURE.md', ...fs.readdirSync(docs).filter((f) => f.endsWith('.md')).map((f) => path.join('docs', f))];

// Markdown outside fenced code blocks, where links are links.
function prose(text) {
  return text.split(/^```.*$/m).filter((_, i) => i % 2 === 0).join('\n');
}

// The anchors GitHub gives a page's headings: lower case, punctuation
// dropped, spaces as hyphens, and -1, -2 ... after repeats.
function anchors(file) {
  const seen = new Map();
  const result = new Set();
  for (const [, heading] of prose(fs.readFileSync(file, 'utf8')).matchAll(/^#{1,6}\s+(.*?)\s*#*$/gm)) {
    const slug = heading.toLowerCase().replace(/[^\p{L}\p{N} _-]/gu, '').replace(/ /g, '-');
    const count = seen.get(slug) ?? 0;
    seen.set(slug, count + 1);
    result.add(count === 0 ? slug : `${slug}-${count}`);
  }
  return result;
}

function links(page) {
  const text = prose(fs.readFileSync(path.join(root, page), 'utf8'));
  return [...text.matchAll(/\]\(([^)\s]+)(?:\s+"[^"]*")?\)/g)].map((m) => m[1]).filter((target) => !/^[a-z][a-z0-9+.-]*:/i.test(target));
}

test('the pages to check are there, and have relative links', () => {
  for (const page of pages) assert.ok(fs.existsSync(path.join(root, page)), page);
  assert.ok(links('README.md').length > 0);
});

for (const page of pages) {
  test(`every relative link in ${page} resolves`, () => {
    const broken = [];
    for (const target of links(page)) {
      const [file, anchor] = target.split('#');
      const resolved = file === '' ? path.join(root, page) : path.resolve(path.dirname(path.join(root, page)), decodeURIComponent(file));
      if (!fs.existsSync(resolved)) broken.push(`${target}: no such file`);
      else if (anchor !== undefined && resolved.endsWith('.md') && !anchors(resolved).has(anchor)) broken.push(`${target}: no such heading`);
    }
    assert.deepEqual(broken, []);
  });
}
