'use strict';
// Fetches files from Debian's archive for the builds that cannot use the
// machine's installed packages: the zopfli source package (for builds with
// another compiler) and packages of another architecture (for cross builds).
// apt runs with a private configuration and state under build/apt/, so the
// machine's own sources, architectures and package lists stay untouched,
// and apt checks every file it fetches against the archive's signed indexes.
//
//   node scripts/debian-packages.js source zopfli           unpacked source dir
//   node scripts/debian-packages.js deb libzopfli-dev arm64 unpacked package dir
//
// Each prints the folder it made (or found from an earlier run).

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const aptRoot = path.join(root, 'build', 'apt');
const KEYRING = '/usr/share/keyrings/debian-archive-keyring.gpg';
const ARCHIVE = 'http://deb.debian.org/debian';

function codename() {
  const release = fs.readFileSync('/etc/os-release', 'utf8');
  const match = /^VERSION_CODENAME=(\w+)/m.exec(release);
  if (!match) throw new Error('debian-packages: /etc/os-release names no Debian release');
  return match[1];
}

// apt-get with the private configuration; its progress goes to stderr.
function aptGet(args, options = {}) {
  execFileSync('apt-get', ['-q', '-o', `Dir::Etc::SourceList=${path.join(aptRoot, 'sources.list')}`, '-o', 'Dir::Etc::SourceParts=-', '-o', `Dir::State=${path.join(aptRoot, 'state')}`, '-o', `Dir::Cache=${path.join(aptRoot, 'cache')}`, '-o', 'Dir::State::status=/var/lib/dpkg/status', '-o', 'APT::Architectures::=amd64', '-o', 'APT::Architectures::=arm64', '-o', 'Debug::NoLocking=1', '-o', 'APT::Sandbox::User=root', ...args], { stdio: ['ignore', 2, 2], ...options });
}

let updated = false;
function update() {
  if (updated) return;
  for (const dir of ['state/lists/partial', 'cache/archives/partial']) fs.mkdirSync(path.join(aptRoot, dir), { recursive: true });
  const suite = codename();
  fs.writeFileSync(path.join(aptRoot, 'sources.list'), `deb [signed-by=${KEYRING}] ${ARCHIVE} ${suite} main\ndeb-src [signed-by=${KEYRING}] ${ARCHIVE} ${suite} main\n`);
  aptGet(['update']);
  updated = true;
}

// The unpacked source of `pkg`, as Debian builds it (patches applied).
function fetchSource(pkg) {
  const dest = path.join(aptRoot, 'source', pkg);
  const existing = fs.existsSync(dest) && fs.readdirSync(dest).find((name) => fs.statSync(path.join(dest, name)).isDirectory());
  if (existing) return path.join(dest, existing);
  update();
  fs.mkdirSync(dest, { recursive: true });
  aptGet(['source', pkg], { cwd: dest });
  const dir = fs.readdirSync(dest).find((name) => fs.statSync(path.join(dest, name)).isDirectory());
  if (!dir) throw new Error(`debian-packages: apt-get source ${pkg} unpacked nothing`);
  return path.join(dest, dir);
}

// The files of the binary package `pkg` for `arch`, unpacked (not installed).
function fetchDeb(pkg, arch) {
  const dest = path.join(aptRoot, 'deb', `${pkg}_${arch}`);
  if (fs.existsSync(path.join(dest, 'usr'))) return dest;
  update();
  const download = path.join(aptRoot, 'download');
  fs.mkdirSync(download, { recursive: true });
  aptGet(['download', `${pkg}:${arch}`], { cwd: download });
  const deb = fs.readdirSync(download).find((name) => name.startsWith(`${pkg}_`) && name.endsWith(`_${arch}.deb`));
  if (!deb) throw new Error(`debian-packages: apt-get download ${pkg}:${arch} fetched nothing`);
  fs.mkdirSync(dest, { recursive: true });
  execFileSync('dpkg-deb', ['-x', path.join(download, deb), dest]);
  return dest;
}

module.exports = { fetchSource, fetchDeb };

if (require.main === module) {
  const [what, pkg, arch] = process.argv.slice(2);
  if (what === 'source' && pkg) console.log(fetchSource(pkg));
  else if (what === 'deb' && pkg && arch) console.log(fetchDeb(pkg, arch));
  else {
    console.error('usage: debian-packages.js source PACKAGE | deb PACKAGE ARCH');
    process.exit(2);
  }
}
