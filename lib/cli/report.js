'use strict';
// What the command tells the user: progress on stderr (a live line on a
// terminal, plain lines otherwise), failures on stderr, and the summary (and
// with --check the files that could be smaller) on `stdout`; or, with
// --json, one JSON record per file and the totals on `stdout`.

function formatBytes(bytes) {
  const units = ['B', 'kB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (Math.abs(value) >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return unit === 0 ? `${value} B` : `${value.toFixed(1)} ${units[unit]}`;
}

const percent = (saved, before) => (before === 0 ? 0 : Math.round((1000 * saved) / before) / 10);
const formatPercent = (saved, before) => `${percent(saved, before).toFixed(1)}%`;

class Reporter {
  constructor({ json, quiet, dryRun, check, cache, shard, stdout = process.stdout, stderr = process.stderr }) {
    this.json = json;
    this.quiet = quiet;
    this.dryRun = dryRun;
    this.check = check;
    this.cache = cache;
    // 'K/N' with --shard, else undefined.
    this.shard = shard;
    this.stdout = stdout;
    this.stderr = stderr;
    this.live = !quiet && Boolean(stderr.isTTY);
    // --check finds files that could be optimized; it optimizes none.
    this.smaller = check ? 'optimizable' : 'optimized';
    this.totals = { files: 0, [this.smaller]: 0, unchanged: 0, failed: 0, cached: 0, before: 0, after: 0 };
    this.total = 0;
    this.current = new Set();
  }

  start(total) {
    this.total = total;
    this.started = performance.now();
    this.redraw();
  }

  fileStarted(file) {
    this.current.add(file);
    this.redraw();
  }

  /**
   * `record`: { file, status, before, after, output, cached, animated,
   * frames, firstFrame, error, ms }.
   */
  fileDone(record) {
    this.current.delete(record.file);
    const t = this.totals;
    t.files++;
    t[record.status]++;
    if (record.cached) t.cached++;
    if (record.status !== 'failed') {
      t.before += record.before;
      t.after += record.after;
    }
    const animated = () => {
      if (!record.animated) return '';
      const frames = `${record.frames} frame${record.frames === 1 ? '' : 's'}`;
      return record.firstFrame ? `, the first of ${frames}` : `, animated, ${frames}`;
    };
    const line = () => {
      const change = `${record.before} -> ${record.after} bytes (-${formatPercent(record.before - record.after, record.before)})`;
      return `${record.status.padEnd(9)} ${record.file}  ${change}${animated()}${record.cached ? ', cached' : ''}\n`;
    };
    if (this.json) {
      this.clearLine();
      this.stdout.write(`${JSON.stringify({ type: 'file', ...record })}\n`);
    } else if (record.status === 'failed') {
      this.clearLine();
      this.stderr.write(`pngshrink: ${record.file}: ${record.error}\n`);
    } else if (record.status === 'optimizable') {
      // The answer to --check, so not silenced by --quiet.
      this.clearLine();
      this.stdout.write(line());
    } else if (!this.quiet && !this.live) {
      this.stderr.write(line());
    }
    this.redraw();
  }

  /** A problem that does not fail any file. */
  warning(message) {
    this.clearLine();
    this.stderr.write(`pngshrink: ${message}\n`);
    this.redraw();
  }

  // The live line: files done of total, bytes saved so far, one current file.
  redraw() {
    if (!this.live) return;
    const t = this.totals;
    const [current] = this.current;
    let line = `[${t.files}/${this.total}] saved ${formatBytes(t.before - t.after)}`;
    if (current !== undefined) line += `  ${current}`;
    const width = this.stderr.columns || 80;
    if (line.length > width - 1) line = `${line.slice(0, width - 2)}…`;
    this.stderr.write(`\r\x1b[K${line}`);
  }

  clearLine() {
    if (this.live) this.stderr.write('\r\x1b[K');
  }

  finish() {
    this.clearLine();
    const t = this.totals;
    const ms = Math.round(performance.now() - this.started);
    const saved = t.before - t.after;
    if (this.json) {
      const summary = { ...t, saved, percent: percent(saved, t.before), ms, dryRun: this.dryRun, shard: this.shard ?? null };
      this.stdout.write(`${JSON.stringify({ type: 'summary', ...summary })}\n`);
      return;
    }
    if (this.quiet) return;
    const verb = this.check ? 'could save' : this.dryRun ? 'would save' : 'saved';
    const cached = this.cache ? `; ${t.cached} from the cache` : '';
    const shard = this.shard ? ` in shard ${this.shard}` : '';
    this.stdout.write(
      `${t.files} files${shard}: ${t[this.smaller]} ${this.smaller}, ${t.unchanged} unchanged, ${t.failed} failed${cached}\n` +
        `${formatBytes(t.before)} -> ${formatBytes(t.after)}, ${verb} ${formatBytes(saved)} ` +
        `(${formatPercent(saved, t.before)}) in ${(ms / 1000).toFixed(1)} s\n`,
    );
    if (this.check && t.optimizable > 0) {
      this.stdout.write(`Check failed: ${t.optimizable} of ${t.files} files could be made smaller.\n`);
    } else if (this.dryRun && !this.check && t.optimized > 0) {
      this.stdout.write('Dry run: nothing was written. Use --in-place or --out-dir DIR to keep the results.\n');
    }
  }

  interrupted() {
    this.clearLine();
    this.stderr.write(`pngshrink: interrupted after ${this.totals.files} of ${this.total} files; files not done are unchanged\n`);
  }
}

module.exports = { Reporter, formatBytes };
