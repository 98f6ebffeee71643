'use strict';
// Where the native addon is: a source build in binding/build/Release (made
// by the install script when no prebuilt binary fits, or by `npm run build`
// in a clone), else the prebuilt binary for this platform, architecture and
// libc in prebuilds/, as node-gyp-build names and finds it.

const fs = require('node:fs');
const path = require('node:path');
const nodeGypBuild = require('node-gyp-build');

const root = path.join(__dirname, '..');
const sourceBuild = path.join(root, 'binding', 'build', 'Release', 'pngshrink.node');

const BUILD_HELP = `To build it from source, install a C++ toolchain and the zopfli library
(Debian, Ubuntu: sudo apt-get install -y g++ make python3 libzopfli-dev zlib1g-dev),
then run: npm rebuild pngshrink`;

/** Returns the path of the addon to load; throws when there is none. */
function addonPath() {
  if (fs.existsSync(sourceBuild)) return sourceBuild;
  try {
    return nodeGypBuild.path(root);
  } catch (error) {
    const where = `${process.platform}-${process.arch}`;
    throw new Error(
      `pngshrink: no native addon for ${where} (Node.js ${process.version}).\n` +
        `Looked for a source build at ${sourceBuild}\n` +
        `and a prebuilt binary in ${path.join(root, 'prebuilds', where)}.\n${BUILD_HELP}`,
      { cause: error },
    );
  }
}

module.exports = { addonPath, sourceBuild };
