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

// Branch-free so the compiler vectorises it: these run on every autoscale of
// every series. A value is finite exactly when v - v == 0.
template <bool Positive>
std::optional<Range> scan(std::span<const double> values) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double lo = inf, hi = -inf;
  for (double v : values) {
    const bool ok = (v - v == 0.0) && (!Positive || v > 0.0);
    const double a = ok ? v : inf;
    const double b = ok ? v : -inf;
    lo = a < lo ? a : lo;
    hi = b > hi ? b : hi;
  }
  // Only qualifying values move the bounds off their starting infinities.
  if (lo == inf) return std::nullopt;
  return Range{lo, hi};
}

std::optional<Range> data_range(std::span<const double> values) { return scan<false>(values); }

std::optional<Range> positive_range(std::span<const double> values) { return scan<true>(values); }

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
