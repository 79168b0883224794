#include "data/binning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "data/count.h"
#include "util/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnwick {
namespace {

// A bin index from a non-negative quotient: truncation, with NaN and
// negatives at 0 and anything past the end saturated to `last`.
inline size_t bin_index(double q, size_t last) {
  if (!(q > 0.0)) return 0;
  if (q >= double(last)) return last;
  return std::min(size_t(q), last);
}

// Counted are the finite values in [lo, hi], the first and last edges. The
// quotient (x * scale - origin) / w estimates the bin; the edges settle it,
// so a value always lands in the bin whose returned edges hold it.
struct HistParams {
  double lo, hi;
  double scale, origin, w;
  const double* edges;  // last + 2 of them, non-decreasing
  size_t last;
};

// The bin of x (lo <= x <= hi) from the estimate i: [edge[i], edge[i+1]),
// the last bin closed. The estimate is off by at most a rounding step, so
// the search rarely runs.
inline size_t settle(double x, size_t i, const HistParams& p) {
  const double* e = p.edges;
  if (x < e[i] || (i < p.last && x >= e[i + 1]))
    i = size_t(std::upper_bound(e + 1, e + p.last + 1, x) - (e + 1));
  return i;
}

void histogram_scalar(const double* v, size_t begin, size_t end, const HistParams& p,
                      uint64_t* counts) {
  for (size_t i = begin; i < end; ++i) {
    const double x = v[i];
    if (!(x - x == 0.0) || x < p.lo || x > p.hi) continue;
    ++counts[settle(x, bin_index((x * p.scale - p.origin) / p.w, p.last), p)];
  }
}

#if defined(__x86_64__)
// The same operations four values at a time; the estimates come out bit for
// bit as the scalar loop computes them (max puts NaN at 0, min clamps to the
// end). Only for scale 1.
__attribute__((target("avx2"))) void histogram_avx2(const double* v, size_t begin, size_t end,
                                                    const HistParams& p, uint64_t* counts) {
  const __m256d lo = _mm256_set1_pd(p.lo), hi = _mm256_set1_pd(p.hi), w = _mm256_set1_pd(p.w);
  const __m256d origin = _mm256_set1_pd(p.origin);
  const __m256d zero = _mm256_setzero_pd(), last = _mm256_set1_pd(double(p.last));
  size_t i = begin;
  alignas(16) int32_t idx[4];
  for (; i + 4 <= end; i += 4) {
    const __m256d x = _mm256_loadu_pd(v + i);
    const __m256d finite = _mm256_cmp_pd(_mm256_sub_pd(x, x), zero, _CMP_EQ_OQ);
    const __m256d inside =
        _mm256_and_pd(_mm256_cmp_pd(x, lo, _CMP_GE_OQ), _mm256_cmp_pd(x, hi, _CMP_LE_OQ));
    const int mask = _mm256_movemask_pd(_mm256_and_pd(finite, inside));
    if (mask == 0) continue;
    __m256d q = _mm256_div_pd(_mm256_sub_pd(x, origin), w);
    q = _mm256_min_pd(_mm256_max_pd(q, zero), last);
    _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm256_cvttpd_epi32(q));
    for (int k = 0; k < 4; ++k)
      if (mask & (1 << k)) ++counts[settle(v[i + k], size_t(idx[k]), p)];
  }
  histogram_scalar(v, i, end, p, counts);
}
#endif

void histogram_count(const double* v, size_t begin, size_t end, const HistParams& p,
                     uint64_t* counts) {
#if defined(__x86_64__)
  // The vector form converts through 32-bit integers.
  if (p.scale == 1.0 && p.last < (size_t(1) << 31) && has_avx2())
    return histogram_avx2(v, begin, end, p, counts);
#endif
  histogram_scalar(v, begin, end, p, counts);
}

inline bool finite(double v) { return v - v == 0.0; }

// floor() and round() (halves away from zero) by integer truncation: the
// baseline instruction set has no rounding instruction, and the library
// calls dominated hexagonal binning. Exact for every double: from 2^52 up
// every double is already an integer (NaN passes through too).
constexpr double kTwo52 = 4503599627370496.0;

inline double floor_exact(double u) {
  if (!(std::fabs(u) < kTwo52)) return u;
  const double t = double(int64_t(u));
  return t > u ? t - 1.0 : t;
}

inline double round_half_away(double u) {
  if (!(std::fabs(u) < kTwo52)) return u;
  const double t = double(int64_t(u));
  const double d = u - t;  // exact: t holds u's leading bits
  if (d >= 0.5) return t + 1.0;
  if (d <= -0.5) return t - 1.0;
  return t;
}

// What one cell of a result costs until the caller has it: its native double
// and, once handed over, a Python float with its list slot (24 + 8 bytes).
// The guards count both, since the Python result is the larger part.
constexpr double kFloatCellBytes = 8.0 + 32.0;
// A hexbin cell: three native doubles, then a 3-tuple (64 bytes) of three
// floats in a list slot.
constexpr double kHexCellBytes = 3 * 8.0 + 64.0 + 3 * 24.0 + 8.0;

}  // namespace

Expected<Histogram> histogram(std::span<const double> values, size_t bins,
                              std::optional<Range> range, bool density) {
  const size_t n = std::max<size_t>(bins, 1);
  // Edges and counts: refuse counts that could never be allocated instead of
  // letting the allocation end the process.
  if (auto e = check_alloc("histogram", std::to_string(n) + " bins",
                           (2.0 * double(n) + 1.0) * kFloatCellBytes))
    return *e;
  double lo = 0.0, hi = 1.0;
  if (range) {
    std::tie(lo, hi) = *range;
  } else if (auto r = data_range(values)) {
    std::tie(lo, hi) = *r;
  }
  if (!finite(lo) || !finite(hi)) lo = 0.0, hi = 1.0;
  if (lo == hi) hi = lo + 1.0;
  const double w = (hi - lo) / double(n);

  // Where hi - lo overflows, edges and estimates are worked out in halves
  // (exact at that magnitude), so that they stay finite.
  const bool halves = !finite(hi - lo);
  const double scale = halves ? 0.5 : 1.0;
  const double step = halves ? (hi * 0.5 - lo * 0.5) / double(n) : w;
  Histogram out;
  out.edges.resize(n + 1);
  for (size_t i = 0; i <= n; ++i) {
    const double d = double(i) * step;
    out.edges[i] = halves ? (lo + d) + d : d + lo;
  }
  // The last edge covers hi, so the largest value of the data is counted
  // in the last bin like numpy does (i * w + lo can fall an ulp short).
  out.edges[n] = std::max(out.edges[n], hi);

  const HistParams p{lo, out.edges[n], scale, lo * scale, step, out.edges.data(), n - 1};
  const double* v = values.data();
  std::vector<uint64_t> counts = count_items(values.size(), n, [&](size_t b, size_t e, uint64_t* c) {
    histogram_count(v, b, e, p, c);
  });
  uint64_t total = 0;
  for (uint64_t c : counts) total += c;
  out.counts.assign(counts.begin(), counts.end());
  if (density) {
    const double denom = w * double(total);
    if (denom != 0.0)
      for (double& c : out.counts) c /= denom;
  }
  return out;
}

Expected<std::vector<double>> hist2d(std::span<const double> xs, std::span<const double> ys,
                                     size_t nx, size_t ny, double xlo, double xhi, double ylo,
                                     double yhi) {
  if (nx == 0 || ny == 0)
    return Error{ErrorKind::Value, "hist2d needs at least one bin on each axis; got nx=0 or ny=0"};
  if (auto e = check_alloc("hist2d", std::to_string(nx) + " x " + std::to_string(ny) + " bins",
                           double(nx) * double(ny) * kFloatCellBytes))
    return *e;
  const double spanx = xlo < xhi ? xhi - xlo : 1.0;
  const double spany = ylo < yhi ? yhi - ylo : 1.0;
  const double fx = double(nx), fy = double(ny);
  const double* x = xs.data();
  const double* y = ys.data();
  std::vector<uint64_t> counts = count_items(
      std::min(xs.size(), ys.size()), nx * ny, [&](size_t b, size_t e, uint64_t* c) {
        for (size_t i = b; i < e; ++i) {
          const double u = x[i], v = y[i];
          if (!finite(u) || !finite(v)) continue;
          if (!(xlo <= u && u <= xhi && ylo <= v && v <= yhi)) continue;
          const size_t ix = bin_index((u - xlo) / spanx * fx, nx - 1);
          const size_t iy = bin_index((v - ylo) / spany * fy, ny - 1);
          ++c[ix + nx * iy];
        }
      });
  return std::vector<double>(counts.begin(), counts.end());
}

namespace {

// An empty or reversed extent opens up by a tenth of each bound, or to
// (-0.1, 0.1) around zero.
void open_extent(double a, double b, double& lo, double& hi) {
  lo = std::min(a, b);
  hi = std::max(a, b);
  if (hi > lo) return;
  if (lo != 0.0 || hi != 0.0) {
    lo -= std::fabs(lo) * 0.1;
    hi += std::fabs(hi) * 0.1;
  } else {
    lo = -0.1;
    hi = 0.1;
  }
}

}  // namespace

namespace {

struct HexParams {
  double xmin, ymin, sx, sy, nx, ny, n1, dump;
};

// A sample goes to the nearer of its two candidate centres (lattice 1 at
// the rounded, lattice 2 at the floored lattice position, y distances
// weighted by 3); the cell index is worked out in doubles (exact: the guard
// keeps it far below 2^53), and the dump counter when that centre is off
// its lattice or the sample is not finite.
inline double hex_cell(double x, double y, const HexParams& p) {
  const double u = (x - p.xmin) / p.sx, v = (y - p.ymin) / p.sy;
  const double i1 = round_half_away(u), j1 = round_half_away(v);
  const double i2 = floor_exact(u), j2 = floor_exact(v);
  const double a1 = u - i1, b1 = v - j1;
  const double a2 = u - i2 - 0.5, b2 = v - j2 - 0.5;
  const double d1 = a1 * a1 + 3.0 * (b1 * b1);
  const double d2 = a2 * a2 + 3.0 * (b2 * b2);
  const bool ok1 = (i1 >= 0.0) & (i1 <= p.nx) & (j1 >= 0.0) & (j1 <= p.ny);
  const bool ok2 = (i2 >= 0.0) & (i2 < p.nx) & (j2 >= 0.0) & (j2 < p.ny);
  const double idx1 = i1 * (p.ny + 1.0) + j1, idx2 = p.n1 + (i2 * p.ny + j2);
  const bool first = d1 <= d2;
  const bool ok = (first ? ok1 : ok2) & finite(x) & finite(y);
  return ok ? (first ? idx1 : idx2) : p.dump;
}

void hexbin_scalar(const double* x, const double* y, size_t begin, size_t end,
                   const HexParams& p, uint64_t* c) {
  for (size_t i = begin; i < end; ++i) ++c[size_t(hex_cell(x[i], y[i], p))];
}

#if defined(__x86_64__)
#define TW_AVX2 __attribute__((target("avx2"))) inline
TW_AVX2 __m256d trunc4(__m256d a) { return _mm256_round_pd(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
TW_AVX2 __m256d ge4(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
TW_AVX2 __m256d le4(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
TW_AVX2 __m256d lt4(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
TW_AVX2 __m256d bit4(__m256d mask) { return _mm256_and_pd(mask, _mm256_set1_pd(1.0)); }
TW_AVX2 __m256d round_away4(__m256d a) {
  const __m256d t = trunc4(a), d = _mm256_sub_pd(a, t);
  return _mm256_sub_pd(_mm256_add_pd(t, bit4(ge4(d, _mm256_set1_pd(0.5)))),
                       bit4(le4(d, _mm256_set1_pd(-0.5))));
}
TW_AVX2 __m256d floor4(__m256d a) {
  const __m256d t = trunc4(a);
  return _mm256_sub_pd(t, bit4(_mm256_cmp_pd(t, a, _CMP_GT_OQ)));
}
#undef TW_AVX2

// hex_cell four samples at a time, with the same operations (truncation by
// the rounding instruction instead of through integers: the same values).
__attribute__((target("avx2"))) void hexbin_avx2(const double* x, const double* y, size_t begin,
                                                 size_t end, const HexParams& p, uint64_t* c) {
  const __m256d zero = _mm256_setzero_pd(), half = _mm256_set1_pd(0.5);
  const __m256d three = _mm256_set1_pd(3.0);
  const __m256d xmin = _mm256_set1_pd(p.xmin), ymin = _mm256_set1_pd(p.ymin);
  const __m256d sx = _mm256_set1_pd(p.sx), sy = _mm256_set1_pd(p.sy);
  const __m256d nx = _mm256_set1_pd(p.nx), ny = _mm256_set1_pd(p.ny);
  const __m256d ny1 = _mm256_set1_pd(p.ny + 1.0), n1 = _mm256_set1_pd(p.n1);
  const __m256d dump = _mm256_set1_pd(p.dump);
  alignas(16) int32_t idx[4];
  size_t i = begin;
  for (; i + 4 <= end; i += 4) {
    const __m256d xv = _mm256_loadu_pd(x + i), yv = _mm256_loadu_pd(y + i);
    const __m256d fin =
        _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(xv, xv), zero, _CMP_EQ_OQ),
                      _mm256_cmp_pd(_mm256_sub_pd(yv, yv), zero, _CMP_EQ_OQ));
    const __m256d u = _mm256_div_pd(_mm256_sub_pd(xv, xmin), sx);
    const __m256d v = _mm256_div_pd(_mm256_sub_pd(yv, ymin), sy);
    const __m256d i1 = round_away4(u), j1 = round_away4(v), i2 = floor4(u), j2 = floor4(v);
    const __m256d a1 = _mm256_sub_pd(u, i1), b1 = _mm256_sub_pd(v, j1);
    const __m256d a2 = _mm256_sub_pd(_mm256_sub_pd(u, i2), half);
    const __m256d b2 = _mm256_sub_pd(_mm256_sub_pd(v, j2), half);
    const __m256d d1 = _mm256_add_pd(_mm256_mul_pd(a1, a1), _mm256_mul_pd(three, _mm256_mul_pd(b1, b1)));
    const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(a2, a2), _mm256_mul_pd(three, _mm256_mul_pd(b2, b2)));
    const __m256d ok1 = _mm256_and_pd(_mm256_and_pd(ge4(i1, zero), le4(i1, nx)),
                                      _mm256_and_pd(ge4(j1, zero), le4(j1, ny)));
    const __m256d ok2 = _mm256_and_pd(_mm256_and_pd(ge4(i2, zero), lt4(i2, nx)),
                                      _mm256_and_pd(ge4(j2, zero), lt4(j2, ny)));
    const __m256d idx1 = _mm256_add_pd(_mm256_mul_pd(i1, ny1), j1);
    const __m256d idx2 = _mm256_add_pd(n1, _mm256_add_pd(_mm256_mul_pd(i2, ny), j2));
    const __m256d first = le4(d1, d2);
    const __m256d ok = _mm256_and_pd(_mm256_blendv_pd(ok2, ok1, first), fin);
    const __m256d cell = _mm256_blendv_pd(dump, _mm256_blendv_pd(idx2, idx1, first), ok);
    _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm256_cvttpd_epi32(cell));
    ++c[idx[0]];
    ++c[idx[1]];
    ++c[idx[2]];
    ++c[idx[3]];
  }
  hexbin_scalar(x, y, i, end, p, c);
}
#endif

void hexbin_count(const double* x, const double* y, size_t begin, size_t end, const HexParams& p,
                  uint64_t* c) {
#if defined(__x86_64__)
  // Cell indices travel through 32-bit integers in the vector form.
  if (p.dump < 2147483647.0 && has_avx2()) return hexbin_avx2(x, y, begin, end, p, c);
#endif
  hexbin_scalar(x, y, begin, end, p, c);
}

}  // namespace

Expected<Hexbin> hexbin(std::span<const double> xs, std::span<const double> ys, size_t gridsize,
                        double xlo, double xhi, double ylo, double yhi) {
  const size_t nx = std::max<size_t>(gridsize, 1);
  const size_t ny = std::max<size_t>(size_t(double(nx) / 1.7320508075688772), 1);
  // Every cell is listed, so a huge grid size must fail before anything is
  // sized from it (nx + 1 could even wrap).
  const double cells_d = (double(nx) + 1.0) * (double(ny) + 1.0) + double(nx) * double(ny);
  if (auto e = check_alloc("hexbin",
                           "gridsize " + std::to_string(gridsize) + " (" +
                               std::to_string(uint64_t(std::min(cells_d, 1.8e19))) + " cells)",
                           cells_d * kHexCellBytes))
    return *e;
  double xmin, xmax, ymin, ymax;
  open_extent(xlo, xhi, xmin, xmax);
  open_extent(ylo, yhi, ymin, ymax);
  const double pad = (xmax - xmin) * 1e-9;
  xmin -= pad;
  const double sx = (xmax + pad - xmin) / double(nx);
  const double sy = (ymax - ymin) / double(ny);
  const size_t n1 = (nx + 1) * (ny + 1), n2 = nx * ny;

  const HexParams hp{xmin, ymin, sx, sy, double(nx), double(ny), double(n1), double(n1 + n2)};
  const double* x = xs.data();
  const double* y = ys.data();
  // One counter past the cells takes the samples that fall off the lattices,
  // so the loops need no branch for them.
  std::vector<uint64_t> counts = count_items(
      std::min(xs.size(), ys.size()), n1 + n2 + 1,
      [&](size_t b, size_t e, uint64_t* c) { hexbin_count(x, y, b, e, hp, c); });

  Hexbin out;
  out.sx = sx;
  out.sy = sy;
  out.cells.resize(3 * (n1 + n2));
  double* o = out.cells.data();
  for (size_t j = 0; j <= ny; ++j)
    for (size_t i = 0; i <= nx; ++i, o += 3) {
      o[0] = xmin + double(i) * sx;
      o[1] = ymin + double(j) * sy;
      o[2] = double(counts[i * (ny + 1) + j]);
    }
  for (size_t j = 0; j < ny; ++j)
    for (size_t i = 0; i < nx; ++i, o += 3) {
      o[0] = xmin + (double(i) + 0.5) * sx;
      o[1] = ymin + (double(j) + 0.5) * sy;
      o[2] = double(counts[n1 + i * ny + j]);
    }
  return out;
}

}  // namespace tarnwick
