#include "data/kde.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "util/cpu.h"
#include "util/pool.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnwick {
namespace {

// exp(x) for x <= 0, written once for scalar and vector lanes so that both
// give the same bits whatever the processor (a library exp differs between
// its scalar and vector forms). x = k ln2 + r with |r| <= ln2/2, a degree-13
// Taylor polynomial for exp(r) (truncation below 1e-17), then times 2^k.
// Below -708 the result would be subnormal and is taken as 0.
constexpr double kLog2e = 1.4426950408889634;
constexpr double kLn2Hi = 6.93147180369123816490e-01;  // low bits zero: k * hi is exact
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kExpMin = -708.0;
constexpr double kC[14] = {1.0,
                           1.0,
                           1.0 / 2,
                           1.0 / 6,
                           1.0 / 24,
                           1.0 / 120,
                           1.0 / 720,
                           1.0 / 5040,
                           1.0 / 40320,
                           1.0 / 362880,
                           1.0 / 3628800,
                           1.0 / 39916800,
                           1.0 / 479001600,
                           1.0 / 6227020800};

inline double exp_nonpositive(double x) {
  if (!(x >= kExpMin)) return x != x ? x : 0.0;
  const double k = std::nearbyint(x * kLog2e);
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;
  double p = kC[13];
  for (int i = 12; i >= 0; --i) p = p * r + kC[i];
  const uint64_t bits = uint64_t(int64_t(k) + 1023) << 52;
  double scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return p * scale;
}

// Sum over samples, in sample order, of exp(-0.5 ((g - x) / h)^2).
double kernel_sum_scalar(const double* s, size_t n, double g, double h) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = (g - s[i]) / h;
    sum += exp_nonpositive(-0.5 * (t * t));
  }
  return sum;
}

#if defined(__x86_64__)
// Four grid points at a time, each lane summing over the samples in order
// with the scalar path's operations.
__attribute__((target("avx2"))) __m256d exp_nonpositive4(__m256d x) {
  const __m256d lo = _mm256_set1_pd(kExpMin);
  const __m256d keep = _mm256_cmp_pd(x, lo, _CMP_GE_OQ);
  const __m256d nan = _mm256_cmp_pd(x, x, _CMP_UNORD_Q);
  const __m256d xs = _mm256_blendv_pd(lo, x, keep);
  const __m256d k = _mm256_round_pd(_mm256_mul_pd(xs, _mm256_set1_pd(kLog2e)),
                                    _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d r = _mm256_sub_pd(_mm256_sub_pd(xs, _mm256_mul_pd(k, _mm256_set1_pd(kLn2Hi))),
                                  _mm256_mul_pd(k, _mm256_set1_pd(kLn2Lo)));
  __m256d p = _mm256_set1_pd(kC[13]);
  for (int i = 12; i >= 0; --i) p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(kC[i]));
  const __m256i ki = _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(k));
  const __m256i bits = _mm256_slli_epi64(_mm256_add_epi64(ki, _mm256_set1_epi64x(1023)), 52);
  __m256d e = _mm256_mul_pd(p, _mm256_castsi256_pd(bits));
  e = _mm256_and_pd(e, keep);            // below the range: 0
  return _mm256_blendv_pd(e, x, nan);    // NaN stays NaN
}

__attribute__((target("avx2"))) void kernel_sums_avx2(const double* s, size_t n, const double* g,
                                                      double h, double* out) {
  const __m256d gv = _mm256_loadu_pd(g), hv = _mm256_set1_pd(h), half = _mm256_set1_pd(-0.5);
  __m256d sum = _mm256_setzero_pd();
  for (size_t i = 0; i < n; ++i) {
    const __m256d t = _mm256_div_pd(_mm256_sub_pd(gv, _mm256_set1_pd(s[i])), hv);
    sum = _mm256_add_pd(sum, exp_nonpositive4(_mm256_mul_pd(half, _mm256_mul_pd(t, t))));
  }
  _mm256_storeu_pd(out, sum);
}
#endif

}  // namespace

std::vector<double> gaussian_kde(std::span<const double> samples, std::span<const double> grid,
                                 double bandwidth) {
  std::vector<double> out(grid.size(), 0.0);
  const size_t n = samples.size();
  if (n == 0) return out;
  const double fn = double(n);
  double sum = 0.0;
  for (double x : samples) sum += x;
  const double mean = sum / fn;
  double ss = 0.0;
  for (double x : samples) ss += (x - mean) * (x - mean);
  const double sigma = std::sqrt(ss / fn);
  double h = bandwidth;
  if (!(bandwidth > 0.0)) {
    h = sigma * std::pow(fn, -0.2);
    if (!(h > 0.0)) h = 1.0;
  }
  const double norm = 1.0 / (fn * h * 2.5066282746310002);

  const double* s = samples.data();
  const double* g = grid.data();
  const bool avx2 = has_avx2();
  // Grid points are independent: slices of them run in parallel, each point
  // summed over the samples in order exactly as one pass would.
  const size_t per_slice = std::max<size_t>(4, (size_t(1) << 16) / n * 4);
  parallel_chunks(grid.size(), per_slice, [&](size_t begin, size_t end) {
    size_t j = begin;
#if defined(__x86_64__)
    if (avx2)
      for (; j + 4 <= end; j += 4) kernel_sums_avx2(s, n, g + j, h, out.data() + j);
#endif
    for (; j < end; ++j) out[j] = kernel_sum_scalar(s, n, g[j], h);
    for (j = begin; j < end; ++j) out[j] *= norm;
  });
  (void)avx2;
  return out;
}

}  // namespace tarnwick
