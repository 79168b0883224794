/*
 * Caches one run-time AVX2 check on x86-64; elsewhere it always reports false.
 */
#include "util/cpu.h"

namespace tarnwick {

bool has_avx2() {
#if defined(__x86_64__)
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}

}  // namespace tarnwick
