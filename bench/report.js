'use strict';
// The report as text tables, a section after another, then the targets.

const { THROUGHPUT_FILE } = require('./throughput');

function table(headers, rows) {
  const cells = [headers, ...rows].map((row) => row.map(String));
  const widths = headers.map((_, c) => Math.max(...cells.map((row) => row[c].length)));
  return cells
    .map((row) => row.map((cell, c) => (c === 0 ? cell.padEnd(widths[c]) : cell.padStart(widths[c]))).join('  '))
    .join('\n');
}

const fixed = (v, digits = 2) => (typeof v === 'number' ? v.toFixed(digits) : String(v));
const mib = (kib) => (kib / 1024).toFixed(1);

const percent = (a, b) => `${(100 * (a / b - 1)).toFixed(2)}%`;

// Section 5: bytes file by file and in total, then times and CPU times.
function sizesSection(z) {
  const names = Object.keys(z.peers);
  const out = ['', `5. Sizes: pngshrink/thorough vs the default, ${names.map((n) => z.peers[n].command).join(' and ')}; ` +
    `library iterations; our times are async calls one file at a time, medians of ${z.repeats}`];
  out.push(table(
    ['file', 'in', 'default', 'thorough', ...names, ...names.map((n) => `thorough vs ${n}`), 'time thorough/default'],
    z.files.map((f) => [f.name, f.inputBytes, f.defaultBytes, f.thoroughBytes, ...names.map((n) => f.peers[n].bytes),
      ...names.map((n) => percent(f.thoroughBytes, f.peers[n].bytes)), fixed(f.timeRatio)]),
  ));
  out.push(`total: input ${z.inputBytes}, default ${z.defaultBytes}, thorough ${z.thoroughBytes} (${percent(z.thoroughBytes, z.defaultBytes)}), ` +
    names.map((n) => `${n} ${z.peers[n].bytes} (thorough ${percent(z.thoroughBytes, z.peers[n].bytes)})`).join(', '));
  for (const n of names) {
    const p = z.peers[n];
    out.push(`${n} smaller than thorough on: ${p.filesWon.join(', ') || 'none'}`);
  }
  out.push(`time thorough / default: corpus ${fixed(z.timeRatio)} wall, ${fixed(z.cpuRatio)} CPU; median file ${fixed(z.medianFileTimeRatio)}`);
  out.push(`CPU time, first round beside the peers: ` + names.map((n) =>
    `${n} ${fixed(z.peers[n].cpuMs / 1000, 1)} s (wall ${fixed(z.peers[n].ms / 1000, 1)} s); ` +
    `thorough / ${n} ${fixed(z.peers[n].thoroughCpuRatio, 3)}, default / ${n} ${fixed(z.peers[n].defaultCpuRatio, 3)}`).join('; '));
  return out;
}

function printReport(report) {
  const { machine: m, settings: s, overhead: o, throughput: t, memory: mem } = report;
  const out = [];
  out.push(`pngshrink benchmark: ${m.reportedCpus} CPUs reported, ${m.usableCores} run at once (spin test); ` +
    `load ${m.loadBefore.map((l) => l.toFixed(2)).join(' ')} before, ${m.loadAfter.map((l) => l.toFixed(2)).join(' ')} after`);
  out.push(`${m.cpuModel}, Node ${m.node}; iterations=${s.iterations}, medians of ${s.repeats}, ${m.seconds.toFixed(0)} s in all`);

  if (o) {
    out.push('', `1. Overhead: optimizeZopfliPngSync vs zopflipng -y --iterations=${s.iterations} (CLI time includes its start-up)`);
    out.push(table(
      ['file', 'size', 'in', 'out', 'module ms', 'CLI ms', 'ratio', 'identical'],
      o.files.map((f) => [f.name, `${f.width}x${f.height}`, f.inputBytes, f.outputBytes, fixed(f.moduleMs, 1), fixed(f.cliMs, 1), fixed(f.ratio, 3), f.identical ? 'yes' : 'NO']),
    ));
    out.push(`median file ratio ${fixed(o.medianRatio, 3)}; largest files (${o.largestFiles.join(', ')}) ${fixed(o.largestRatio, 3)}; ` +
      `all files ${fixed(o.totalRatio, 3)}; CLI start-up ${fixed(o.cliStartUpMs, 1)} ms`);
    out.push('', 'Option mapping (outputs compared byte for byte)');
    out.push(table(
      ['our options', 'CLI flags', 'files', 'identical'],
      report.options.map((c) => [JSON.stringify(c.options), c.flags, c.files.join(' '), c.identical ? 'yes' : 'NO']),
    ));
  }

  if (t) {
    out.push('', `2-3. Throughput and latency: N copies of ${THROUGHPUT_FILE}, optimizeZopfliPng with UV_THREADPOOL_SIZE=N vs optimizeZopfliPngSync one after another`);
    out.push('(references: the same N files through N zopflipng processes; N threads of plain arithmetic. Timer delay: 5 ms interval during the batch, largest over the batches and median of their largest)');
    out.push('(without helpers, PNGSHRINK_THREADS=1; "with helpers": the same batch with the budget all CPUs, helpers taking the places the calls leave)');
    out.push(table(
      ['N', 'sequential ms', 'parallel ms', 'speedup', 'efficiency', 'CLI efficiency', 'parallel vs CLI', 'spin efficiency', 'timer delay: max (median)', 'with helpers ms', 'throughput with / without'],
      t.map((r) => [
        `${r.count}${r.withinCores ? '' : ' (over cores)'}`,
        fixed(r.sequentialMs, 0),
        fixed(r.parallelMs, 0),
        fixed(r.speedup),
        fixed(r.efficiency),
        fixed(r.cliEfficiency),
        fixed(r.parallelRatio, 3),
        fixed(r.spinEfficiency),
        `${fixed(r.maxDelayMs, 1)} (${fixed(r.medianDelayMs, 1)}) ms`,
        fixed(r.withHelpersMs, 0),
        fixed(r.helpersThroughput, 3),
      ]),
    ));
  }

  if (mem) {
    out.push('', `4. Memory: ${mem.file} (${mem.width}x${mem.height}, W*H*4 = ${mib(mem.decodedKiB)} MiB)`);
    out.push(`peak RSS ${mib(mem.peakKiB)} MiB (Node idle with the module ${mib(mem.idleKiB)} MiB); CLI peak ${mib(mem.cliPeakKiB)} MiB; ` +
      `limit CLI + 3*W*H*4 + idle = ${mib(mem.limitKiB)} MiB`);
    out.push(`RSS growth per ${mem.leakCalls} small calls (fitted over ${mem.leakRounds * mem.leakCalls}): ` +
      `sync ${fixed(mem.leak.sync.growthKiB, 0)} KiB, async ${fixed(mem.leak.async.growthKiB, 0)} KiB`);
  }

  if (report.sizes) out.push(...sizesSection(report.sizes));
  for (const row of report.large ?? []) {
    if (row === report.large[0]) out.push('', '6. One large file: optimizeZopfliPngSync with the default options, PNGSHRINK_THREADS=T, against zopflipng (time and peak RSS of each process)');
    out.push(`${row.name} (${row.width}x${row.height}): command ${fixed(row.commandMs, 0)} ms, ${mib(row.commandPeakKiB)} MiB; outputs ${row.identical ? 'identical' : 'DIFFER'}`);
    out.push(table(
      ['T', 'ms', '/ command', '/ T=1', 'peak MiB', 'peak / T=1'],
      row.budgets.map((b) => [b.threads, fixed(b.ms, 0), fixed(b.ratioToCommand, 3), fixed(b.ratioToAlone, 3), mib(b.peakKiB), fixed(b.peakKiB / row.budgets[0].peakKiB)]),
    ));
  }
  out.push('', 'Targets');
  out.push(table(['figure', 'value', 'target', 'met'], report.targets.map((v) => [v.figure, fixed(v.value, 3), v.target, v.met ? 'yes' : 'NO'])));
  console.log(out.join('\n'));
}

module.exports = { printReport };
