#include "parallel/deflate_boundaries.h"

extern "C" {
#include <zopfli/deflate.h>
}

namespace {

// How far a boundary first looks either way, in symbols; the step halves
// down to one wherever neither side is cheaper.
constexpr size_t kFirstStep = 64;
// Sweeps over all boundaries at most: each after the first finds little.
constexpr int kSweeps = 3;

double blockCost(const ZopfliLZ77Store& lz77, size_t start, size_t end) {
  return ZopfliCalculateBlockSizeAutoType(&lz77, start, end);
}

// The cheapest point to split symbols start to end at, searched much as
// the library's splitter searches (9 points spread over the span, then
// over the span around the cheapest, until the points are adjacent); what
// the two blocks cost there in `left` and `right`. 0 when the span is too
// short to split.
size_t cheapestSplit(const ZopfliLZ77Store& lz77, size_t start, size_t end,
                     double& left, double& right) {
  constexpr size_t kSamples = 9;
  if (end - start < 10) return 0;
  size_t lo = start + 1;
  size_t hi = end - 1;
  size_t best = 0;
  double best_cost = 0;
  for (;;) {
    const size_t span = hi - lo;
    const size_t step = span <= kSamples ? 1 : span / kSamples;
    size_t found = lo;
    double found_cost = -1;
    for (size_t at = lo; at <= hi; at += step) {
      const double l = blockCost(lz77, start, at);
      const double r = blockCost(lz77, at, end);
      if (found_cost < 0 || l + r < found_cost) {
        found = at;
        found_cost = l + r;
        if (best == 0 || l + r < best_cost) {
          best = at;
          best_cost = l + r;
          left = l;
          right = r;
        }
      }
    }
    if (step == 1) return best;
    lo = found > lo + step ? found - step : lo;
    hi = found + step < hi ? found + step : hi;
  }
}

}  // namespace

double splitCost(const ZopfliLZ77Store& lz77,
                 const std::vector<size_t>& points) {
  double total = 0;
  size_t start = 0;
  for (const size_t point : points) {
    total += blockCost(lz77, start, point);
    start = point;
  }
  return total + blockCost(lz77, start, lz77.size);
}

double refineBoundaries(const ZopfliLZ77Store& lz77,
                        std::vector<size_t>& points) {
  // The bounds of every block, and what each block costs.
  std::vector<size_t> bounds{0};
  bounds.insert(bounds.end(), points.begin(), points.end());
  bounds.push_back(lz77.size);
  std::vector<double> costs;
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    costs.push_back(blockCost(lz77, bounds[i], bounds[i + 1]));
  }
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    bool changed = false;
    // Blocks split where two cost less, and their halves in turn.
    for (size_t i = 0; i + 1 < bounds.size();) {
      double left;
      double right;
      const size_t at =
          cheapestSplit(lz77, bounds[i], bounds[i + 1], left, right);
      if (at != 0 && left + right < costs[i]) {
        bounds.insert(bounds.begin() + i + 1, at);
        costs[i] = left;
        costs.insert(costs.begin() + i + 1, right);
        changed = true;
      } else {
        ++i;
      }
    }
    for (size_t i = 1; i + 1 < bounds.size();) {
      const double merged = blockCost(lz77, bounds[i - 1], bounds[i + 1]);
      if (merged < costs[i - 1] + costs[i]) {
        bounds.erase(bounds.begin() + i);
        costs[i - 1] = merged;
        costs.erase(costs.begin() + i);
        changed = true;
      } else {
        ++i;
      }
    }
    for (size_t i = 1; i + 1 < bounds.size(); ++i) {
      const size_t lo = bounds[i - 1] + 1;
      const size_t hi = bounds[i + 1] - 1;
      size_t at = bounds[i];
      double left = costs[i - 1];
      double right = costs[i];
      for (size_t step = kFirstStep; step > 0;) {
        bool moved = false;
        for (const size_t to : {at - step, at + step}) {
          if (to < lo || to > hi) continue;  // below 0 wraps above hi
          const double l = blockCost(lz77, bounds[i - 1], to);
          const double r = blockCost(lz77, to, bounds[i + 1]);
          if (l + r < left + right) {
            at = to;
            left = l;
            right = r;
            moved = true;
            break;
          }
        }
        if (!moved) step /= 2;
      }
      if (at != bounds[i]) {
        bounds[i] = at;
        costs[i - 1] = left;
        costs[i] = right;
        changed = true;
      }
    }
    if (!changed) break;
  }
  points.assign(bounds.begin() + 1, bounds.end() - 1);
  double total = 0;
  for (const double cost : costs) total += cost;
  return total;
}
