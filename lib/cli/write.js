'use strict';
// Replacing files so that no crash, kill or Ctrl-C can leave one truncated
// or missing: the data goes to a temporary file in the same directory, is
// flushed, and is then renamed over the target in one step.

const crypto = require('node:crypto');
const fs = require('node:fs/promises');
const fsSync = require('node:fs');
const path = require('node:path');

// Temporary files not yet renamed, so an interrupted run can remove them.
const pending = new Set();

function temporaryName(target) {
  const tag = `${process.pid}-${crypto.randomBytes(4).toString('hex')}`;
  return path.join(path.dirname(target), `.${path.basename(target)}.pngshrink-${tag}.tmp`);
}

/**
 * Writes `data` to `target` atomically, with permission bits `mode` and,
 * when given, `times`: { atime, mtime } in seconds.
 */
async function writeAtomically(target, data, mode, times) {
  const temp = temporaryName(target);
  pending.add(temp);
  try {
    // Private until complete; the final mode is set before the rename.
    // Created on this thread and only then opened on the pool without
    // O_CREAT: an interrupt removes what is pending and exits at once, and
    // a creation still under way on the pool would outlive that removal.
    fsSync.closeSync(fsSync.openSync(temp, 'wx', 0o600));
    const handle = await fs.open(temp, 'r+');
    try {
      await handle.writeFile(data);
      await handle.chmod(mode);
      if (times) await handle.utimes(times.atime, times.mtime);
      await handle.sync();
    } finally {
      await handle.close();
    }
    await fs.rename(temp, target);
  } catch (error) {
    await fs.rm(temp, { force: true });
    throw error;
  } finally {
    pending.delete(temp);
  }
}

/** Removes the temporary files of writes still in progress. */
function removePending() {
  for (const temp of pending) fsSync.rmSync(temp, { force: true });
  pending.clear();
}

module.exports = { writeAtomically, removePending };
