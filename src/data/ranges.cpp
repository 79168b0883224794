#include "data/ranges.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "util/cpu.h"
#include "util/pool.h"

#if defined(__x86_64__)
#include <immintrin.h>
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

// These run on every autoscale of every series, so the bulk goes through
// four independent min/max chains of vectors (the compiler does not vectorise
// the scalar form: min/max over doubles is not associative for it). The chains
// see values out of index order, which can only change the sign of a zero
// bound; the caller rescans in order then.
#if defined(__x86_64__)
template <bool Positive>
__attribute__((target("avx2"))) size_t bulk_avx2(const double* p, size_t n, double& lo,
                                                 double& hi) {
  const __m256d pinf = _mm256_set1_pd(kInf), ninf = _mm256_set1_pd(-kInf);
  const __m256d zero = _mm256_setzero_pd();
  __m256d vlo[4] = {pinf, pinf, pinf, pinf}, vhi[4] = {ninf, ninf, ninf, ninf};
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (int k = 0; k < 4; ++k) {
      const __m256d v = _mm256_loadu_pd(p + i + 4 * k);
      __m256d ok = _mm256_cmp_pd(_mm256_sub_pd(v, v), zero, _CMP_EQ_OQ);
      if constexpr (Positive) ok = _mm256_and_pd(ok, _mm256_cmp_pd(v, zero, _CMP_GT_OQ));
      vlo[k] = _mm256_min_pd(_mm256_blendv_pd(pinf, v, ok), vlo[k]);
      vhi[k] = _mm256_max_pd(_mm256_blendv_pd(ninf, v, ok), vhi[k]);
    }
  }
  alignas(32) double l[4], h[4];
  _mm256_store_pd(l, _mm256_min_pd(_mm256_min_pd(vlo[0], vlo[1]), _mm256_min_pd(vlo[2], vlo[3])));
  _mm256_store_pd(h, _mm256_max_pd(_mm256_max_pd(vhi[0], vhi[1]), _mm256_max_pd(vhi[2], vhi[3])));
  for (int k = 0; k < 4; ++k) {
    if (l[k] < lo) lo = l[k];
    if (h[k] > hi) hi = h[k];
  }
  return i;
}
#endif

#if defined(__SSE2__)
template <bool Positive>
size_t bulk_sse2(const double* p, size_t n, double& lo, double& hi) {
  const __m128d pinf = _mm_set1_pd(kInf), ninf = _mm_set1_pd(-kInf), zero = _mm_setzero_pd();
  __m128d vlo[4] = {pinf, pinf, pinf, pinf}, vhi[4] = {ninf, ninf, ninf, ninf};
  size_t i = 0;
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
  for (int k = 0; k < 2; ++k) {
    if (l[k] < lo) lo = l[k];
    if (h[k] > hi) hi = h[k];
  }
  return i;
}
#endif

// Bounds of p[0, n) by the vector chains, then the tail one by one.
template <bool Positive>
void unordered_bounds(const double* p, size_t n, double& lo, double& hi) {
  size_t i = 0;
#if defined(__x86_64__)
  if (has_avx2()) i = bulk_avx2<Positive>(p, n, lo, hi);
#endif
#if defined(__SSE2__)
  if (i == 0) i = bulk_sse2<Positive>(p, n, lo, hi);
#endif
  scan_scalar<Positive>(p + i, n - i, lo, hi);
}

template <bool Positive>
std::optional<Range> scan(std::span<const double> values) {
  const double* p = values.data();
  const size_t n = values.size();
  double lo = kInf, hi = -kInf;
  constexpr size_t kSlice = size_t(1) << 16;
  if (n >= 16 * kSlice && pool_processors() > 1) {
    // Long arrays in slices on the work pool; min and max of the slice
    // bounds are the same whatever order the slices ran in.
    const size_t slices = (n + kSlice - 1) / kSlice;
    std::vector<Range> part(slices, Range{kInf, -kInf});
    parallel_for(slices, [&](size_t k) {
      const size_t begin = k * kSlice, end = std::min(n, begin + kSlice);
      unordered_bounds<Positive>(p + begin, end - begin, part[k].first, part[k].second);
    });
    for (const Range& r : part) {
      if (r.first < lo) lo = r.first;
      if (r.second > hi) hi = r.second;
    }
  } else {
    unordered_bounds<Positive>(p, n, lo, hi);
  }
  // Out of index order only the sign of a zero bound can differ: an in-order
  // scan keeps the first zero it meets as that bound.
  if (lo == 0.0 || hi == 0.0) {
    size_t z = 0;
    while (!(p[z] == 0.0)) ++z;
    if (lo == 0.0) lo = p[z];
    if (hi == 0.0) hi = p[z];
  }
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
