#include "data/ranges.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr double kInf = std::numeric_limits<double>::infinity();

// Continues a scan over p[0, n) in index order. A value is finite exactly
// when v - v == 0.
template <bool Positive>
void scan_scalar(const double* p, size_t n, double& lo, double& hi) {
  for (size_t i = 0; i < n; ++i) {
    const double v = p[i];
    if (v - v == 0.0 && (!Positive || v > 0.0)) {
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
}

// These run on every autoscale of every series, so the bulk goes eight values
// a step through four independent min/max chains (the compiler does not
// vectorise the scalar form: min/max over doubles is not associative for it).
template <bool Positive>
std::optional<Range> scan(std::span<const double> values) {
  const double* p = values.data();
  const size_t n = values.size();
  double lo = kInf, hi = -kInf;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128d pinf = _mm_set1_pd(kInf), ninf = _mm_set1_pd(-kInf), zero = _mm_setzero_pd();
  __m128d vlo[4] = {pinf, pinf, pinf, pinf}, vhi[4] = {ninf, ninf, ninf, ninf};
  for (; i + 8 <= n; i += 8) {
    for (int k = 0; k < 4; ++k) {
      const __m128d v = _mm_loadu_pd(p + i + 2 * k);
      __m128d ok = _mm_cmpeq_pd(_mm_sub_pd(v, v), zero);
      if constexpr (Positive) ok = _mm_and_pd(ok, _mm_cmpgt_pd(v, zero));
      const __m128d kept = _mm_and_pd(ok, v);
      vlo[k] = _mm_min_pd(_mm_or_pd(kept, _mm_andnot_pd(ok, pinf)), vlo[k]);
      vhi[k] = _mm_max_pd(_mm_or_pd(kept, _mm_andnot_pd(ok, ninf)), vhi[k]);
    }
  }
  alignas(16) double l[2], h[2];
  _mm_store_pd(l, _mm_min_pd(_mm_min_pd(vlo[0], vlo[1]), _mm_min_pd(vlo[2], vlo[3])));
  _mm_store_pd(h, _mm_max_pd(_mm_max_pd(vhi[0], vhi[1]), _mm_max_pd(vhi[2], vhi[3])));
  lo = l[0] < l[1] ? l[0] : l[1];
  hi = h[0] > h[1] ? h[0] : h[1];
  // The chains see values out of index order, which can only change the sign
  // of a zero bound; recompute in order then.
  if (lo == 0.0 || hi == 0.0) {
    lo = kInf;
    hi = -kInf;
    i = 0;
  }
#endif
  scan_scalar<Positive>(p + i, n - i, lo, hi);
  // Only qualifying values move the bounds off their starting infinities.
  if (lo == kInf) return std::nullopt;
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
