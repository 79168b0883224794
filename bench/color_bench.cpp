// CAM16-UCS distance alone: ns per pair over 10^5 random colour pairs, the
// native core without any Python call. Prints one JSON object.
#include <cstdio>
#include <random>
#include <vector>

#include "color/spaces.h"
#include "median_seconds.h"

int main() {
  using namespace tarnwick;
  const size_t n = 100000;
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<Rgb8> a(n), b(n);
  for (size_t i = 0; i < n; ++i) {
    a[i] = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng))};
    b[i] = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng))};
  }
  volatile double sink = 0.0;
  const double s = median_seconds(11, [&] {
    double acc = 0.0;
    for (size_t i = 0; i < n; ++i) acc += cam16ucs_distance(a[i], b[i]);
    sink = acc;
  });
  std::printf("{\"pairs\": %zu, \"ns_per_pair\": %.1f}\n", n, s / double(n) * 1e9);
  return 0;
}
