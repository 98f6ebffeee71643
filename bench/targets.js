'use strict';
// The benchmark's targets, and whether a report meets them: one line of the
// report's Targets table each.

const { median } = require('./stats');

const TARGETS = {
  overhead: 1.02,
  efficiency: 0.85,
  delayMs: 20,
  largeMedian: 0.6,
  screenshot: 0.5,
  largeRss: 1.5,
  batchWithHelpers: 0.98,
  // Thorough mode's CPU time over oxipng -o6 -Z's, and its wall time over
  // the default's.
  thoroughCpu: 0.2,
  thoroughWall: 3.5,
};
// The thread count at which the large-file targets apply.
const LARGE_THREADS = 8;
const LEAK_LIMIT_KIB = 256;

function verdicts(report) {
  return [
    ...(report.overhead ? bindingVerdicts(report) : []),
    ...(report.sizes ? sizeVerdicts(report.sizes) : []),
    ...(report.large ? largeVerdicts(report) : []),
  ];
}

function bindingVerdicts(report) {
  const { overhead: o, throughput: t, memory: m } = report;
  const inCores = t.filter((row) => row.withinCores);
  const efficiencies = inCores.filter((row) => row.count > 1).map((row) => row.efficiency);
  // With one core there is no parallel figure, and nothing meets the target.
  const worstEfficiency = efficiencies.length ? Math.min(...efficiencies) : Number.NaN;
  const worstDelay = Math.max(...t.map((row) => row.maxDelayMs));
  const growth = Math.max(m.leak.sync.growthKiB, m.leak.async.growthKiB);
  return [
    { figure: 'overhead, median file', value: o.medianRatio, target: `<= ${TARGETS.overhead}`, met: o.medianRatio <= TARGETS.overhead },
    { figure: 'outputs byte-identical', value: o.allIdentical && report.options.every((c) => c.identical), target: 'all', met: o.allIdentical && report.options.every((c) => c.identical) },
    { figure: `efficiency, N <= ${report.machine.usableCores}`, value: worstEfficiency, target: `>= ${TARGETS.efficiency}`, met: worstEfficiency >= TARGETS.efficiency },
    { figure: 'event-loop delay, ms', value: worstDelay, target: `<= ${TARGETS.delayMs}`, met: worstDelay <= TARGETS.delayMs },
    { figure: 'peak RSS, MiB', value: m.peakKiB / 1024, target: `<= ${(m.limitKiB / 1024).toFixed(1)}`, met: m.peakKiB <= m.limitKiB },
    { figure: `RSS growth per ${m.leakCalls} calls, KiB`, value: growth, target: `<= ${LEAK_LIMIT_KIB}`, met: growth <= LEAK_LIMIT_KIB },
  ];
}

function sizeVerdicts(z) {
  const { optipng, oxipng } = z.peers;
  return [
    { figure: 'total bytes, thorough / optipng', value: z.thoroughBytes / optipng.bytes, target: '< 1', met: z.thoroughBytes < optipng.bytes },
    { figure: 'total bytes, thorough / oxipng', value: z.thoroughBytes / oxipng.bytes, target: '< 1', met: z.thoroughBytes < oxipng.bytes },
    { figure: 'CPU time, thorough / oxipng', value: oxipng.thoroughCpuRatio, target: `<= ${TARGETS.thoroughCpu}`, met: oxipng.thoroughCpuRatio <= TARGETS.thoroughCpu },
    { figure: 'wall time, thorough / default', value: z.timeRatio, target: `<= ${TARGETS.thoroughWall}`, met: z.timeRatio <= TARGETS.thoroughWall },
    { figure: 'same pixels, every result of section 5', value: z.allSamePixels, target: 'all', met: z.allSamePixels },
  ];
}

function largeVerdicts({ large, throughput }) {
  const at = (row) => row.budgets.find((b) => b.threads === LARGE_THREADS) ?? row.budgets[row.budgets.length - 1];
  const medianRatio = median(large.map((row) => at(row).ratioToCommand));
  const screenshot = large.find((row) => row.name.startsWith('screenshot'));
  const rss = Math.max(...large.map((row) => at(row).peakKiB / row.budgets[0].peakKiB));
  const identical = large.every((row) => row.identical);
  const batch = Math.min(...throughput.map((row) => row.helpersThroughput));
  const threads = at(large[0]).threads;
  return [
    { figure: `one large file, ${threads} threads / command, median`, value: medianRatio, target: `<= ${TARGETS.largeMedian}`, met: medianRatio <= TARGETS.largeMedian },
    { figure: `the screenshot, ${threads} threads / command`, value: at(screenshot).ratioToCommand, target: `<= ${TARGETS.screenshot}`, met: at(screenshot).ratioToCommand <= TARGETS.screenshot },
    { figure: 'large outputs byte-identical', value: identical, target: 'all', met: identical },
    { figure: `peak RSS, ${threads} threads / 1, largest`, value: rss, target: `<= ${TARGETS.largeRss}`, met: rss <= TARGETS.largeRss },
    { figure: 'batch throughput, helpers allowed / not, worst N', value: batch, target: `>= ${TARGETS.batchWithHelpers}`, met: batch >= TARGETS.batchWithHelpers },
  ];
}

module.exports = { verdicts, LARGE_THREADS };
