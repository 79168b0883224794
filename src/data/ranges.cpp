#include "data/ranges.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwick {
namespace {

struct Acc {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  bool found = false;
  void add(double v) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
    found = true;
  }
  std::optional<Range> result() const {
    if (!found) return std::nullopt;
    return Range{lo, hi};
  }
};

}  // namespace

std::optional<Range> data_range(std::span<const double> values) {
  Acc acc;
  for (double v : values)
    if (std::isfinite(v)) acc.add(v);
  return acc.result();
}

std::optional<Range> positive_range(std::span<const double> values) {
  Acc acc;
  for (double v : values)
    if (std::isfinite(v) && v > 0.0) acc.add(v);
  return acc.result();
}

std::optional<Range> offset_range(std::span<const double> values, std::span<const double> offsets,
                                  bool two_sided) {
  Acc acc;
  const size_t n = std::min(values.size(), offsets.size());
  for (size_t i = 0; i < n; ++i) {
    if (two_sided) {
      const double lo = values[i] - offsets[i];
      if (std::isfinite(lo)) acc.add(lo);
    }
    const double hi = values[i] + offsets[i];
    if (std::isfinite(hi)) acc.add(hi);
  }
  return acc.result();
}

std::optional<std::pair<Range, Range>> paired_range(std::span<const double> xs,
                                                    std::span<const double> ys) {
  Acc ax, ay;
  const size_t n = std::min(xs.size(), ys.size());
  for (size_t i = 0; i < n; ++i) {
    if (std::isfinite(xs[i]) && std::isfinite(ys[i])) {
      ax.add(xs[i]);
      ay.add(ys[i]);
    }
  }
  if (!ax.found) return std::nullopt;
  return std::pair{*ax.result(), *ay.result()};
}

}  // namespace tarnwick
