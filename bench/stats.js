'use strict';
// The benchmark's arithmetic: medians of repeats, and ratios of runs made
// side by side.

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const sum = (values) => values.reduce((a, b) => a + b, 0);
// The median over repeats of a / b, each pair measured side by side.
const pairedRatio = (a, b) => median(a.map((x, i) => x / b[i]));
const now = () => Number(process.hrtime.bigint()) / 1e6;

module.exports = { median, sum, pairedRatio, now };
