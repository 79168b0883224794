#include "core/xform.h"

#include <cmath>
#include <limits>

#if defined(__x86_64__) && defined(__GLIBC__)
#include <immintrin.h>
#define TARNWICK_MVEC 1
// glibc's vector math library, in the x86-64 vector function ABI (8 lanes,
// AVX-512). Within 2 ulp of the scalar log10 and exact on powers of ten.
extern "C" __m512d _ZGVeN8v_log10(__m512d);
#endif

namespace tarnwick {
namespace {

constexpr double NAN_D = std::numeric_limits<double>::quiet_NaN();

#ifdef TARNWICK_MVEC
bool has_avx512() {
  static const bool yes = __builtin_cpu_supports("avx512f");
  return yes;
}

// log10 of n values (n a multiple of 8 is not required: the tail is padded).
__attribute__((target("avx512f"))) void log10_block(const double* in, double* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm512_storeu_pd(out + i, _ZGVeN8v_log10(_mm512_loadu_pd(in + i)));
  if (i < n) {
    const __mmask8 m = __mmask8((1u << (n - i)) - 1);
    const __m512d v = _mm512_mask_loadu_pd(_mm512_set1_pd(1.0), m, in + i);
    _mm512_mask_storeu_pd(out + i, m, _ZGVeN8v_log10(v));
  }
}
#endif

}  // namespace

void map_block(const ScaleFn& scale, double a, double b, const double* in, double* out,
               size_t n) {
  switch (scale.kind) {
    case ScaleFn::Kind::Linear:
      for (size_t i = 0; i < n; ++i) out[i] = in[i] * a + b;
      return;
    case ScaleFn::Kind::Log:
#ifdef TARNWICK_MVEC
      if (has_avx512()) {
        log10_block(in, out, n);
        for (size_t i = 0; i < n; ++i) out[i] = (in[i] > 0.0 ? out[i] : NAN_D) * a + b;
        return;
      }
#endif
      break;
    case ScaleFn::Kind::Logit:
#ifdef TARNWICK_MVEC
      if (has_avx512()) {
        alignas(64) double ratio[XFORM_BLOCK];
        for (size_t i = 0; i < n; ++i) ratio[i] = in[i] / (1.0 - in[i]);
        log10_block(ratio, out, n);
        for (size_t i = 0; i < n; ++i)
          out[i] = (in[i] > 0.0 && in[i] < 1.0 ? out[i] : NAN_D) * a + b;
        return;
      }
#endif
      break;
    case ScaleFn::Kind::SymLog:
      break;
  }
  for (size_t i = 0; i < n; ++i) out[i] = scale.apply(in[i]) * a + b;
}

}  // namespace tarnwick
