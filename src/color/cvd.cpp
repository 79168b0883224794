/*
 * Simulates complete dichromacy by multiplying linear-light RGB by one fixed 3x3 matrix per kind,
 * and scores colormaps by Euclidean distances in CAM16-UCS (J', a', b'). cvd_safety_ratio compares
 * the closest pair of sampled colours before and after simulate_cvd. perceptual_uniformity
 * measures how evenly consecutive entries are spaced. Both go through srgb_to_cam16ucs_jab and
 * jab_distance.
 */
#include "color/cvd.h"

#include <cmath>
#include <limits>
#include <vector>

namespace tarnwick {
namespace {

using Mat3 = std::array<Vec3, 3>;

// Severity-1.0 dichromacy matrices on linear RGB (Machado, Oliveira and
// Fernandes 2009).
constexpr Mat3 PROTANOPIA = {{{0.152286, 1.052583, -0.204868},
                              {0.114503, 0.786281, 0.099216},
                              {-0.003882, -0.048116, 1.051998}}};
constexpr Mat3 DEUTERANOPIA = {{{0.367322, 0.860646, -0.227968},
                                {0.280085, 0.672501, 0.047413},
                                {-0.011820, 0.042940, 0.968881}}};
constexpr Mat3 TRITANOPIA = {{{1.255528, -0.076749, -0.178779},
                              {-0.078411, 0.930809, 0.147602},
                              {0.004733, 0.691367, 0.303900}}};

const Mat3& matrix(CvdKind kind) {
  switch (kind) {
    case CvdKind::Protanopia: return PROTANOPIA;
    case CvdKind::Deuteranopia: return DEUTERANOPIA;
    case CvdKind::Tritanopia: return TRITANOPIA;
  }
  // Reached only for a value outside the three enumerators, which falls back to the protanopia
  // matrix.
  return PROTANOPIA;
}

// Smallest pairwise distance; NaN distances do not count (+inf if none).
double min_pair_distance(const std::vector<Vec3>& jab) {
  double best = std::numeric_limits<double>::infinity();
  // Every pair is compared once, so the cost is quadratic in the count; the callers here pass at
  // most 16 colours.
  for (size_t i = 0; i < jab.size(); ++i)
    for (size_t j = i + 1; j < jab.size(); ++j) {
      const double d = jab_distance(jab[i], jab[j]);
      if (d < best) best = d;
    }
  return best;
}

}  // namespace

std::optional<CvdKind> parse_cvd_kind(std::string_view name) {
  if (name == "protanopia") return CvdKind::Protanopia;
  if (name == "deuteranopia") return CvdKind::Deuteranopia;
  if (name == "tritanopia") return CvdKind::Tritanopia;
  return std::nullopt;
}

Rgb8 simulate_cvd(const Rgb8& rgb, CvdKind kind) {
  const Vec3 lin = bytes_to_linear(rgb);
  const Mat3& m = matrix(kind);
  Vec3 out;
  // Row i of the matrix dotted with the linear colour; linear_to_bytes then re-encodes it, and
  // encode_byte clamps any out-of-gamut channel to 0..255.
  for (int i = 0; i < 3; ++i) out[i] = m[i][0] * lin[0] + m[i][1] * lin[1] + m[i][2] * lin[2];
  return linear_to_bytes(out);
}

double cvd_safety_ratio(std::span<const Rgb8> table, CvdKind kind) {
  const size_t n = table.size();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  std::vector<Rgb8> samples;
  if (n <= 16) {
    samples.assign(table.begin(), table.end());
  } else {
    // Sixteen evenly spread indices that always include both ends: for n = 256, (255 * k) / 15 =
    // 17k gives 0, 17, ..., 255.
    for (size_t k = 0; k < 16; ++k) samples.push_back(table[(n - 1) * k / 15]);
  }
  std::vector<Vec3> jab;
  for (const Rgb8& c : samples) jab.push_back(srgb_to_cam16ucs_jab(c));
  const double d0 = min_pair_distance(jab);
  // A repeated colour among the samples, or no pair to compare at all (one
  // entry): nothing the deficiency could make worse.
  if (d0 <= 1e-9 || std::isinf(d0)) return 1.0;
  jab.clear();
  for (const Rgb8& c : samples) jab.push_back(srgb_to_cam16ucs_jab(simulate_cvd(c, kind)));
  const double d1 = min_pair_distance(jab);
  const double r = d1 / d0;
  // The simulated spread can exceed the original, so the ratio is clamped into [0, 1].
  return r < 0.0 ? 0.0 : r > 1.0 ? 1.0 : r;
}

double perceptual_uniformity(std::span<const Rgb8> table) {
  const size_t n = table.size();
  // Fewer than three entries give fewer than two steps, so there is no variation to measure.
  if (n < 3) return 0.0;
  std::vector<double> steps;
  steps.reserve(n - 1);
  Vec3 prev = srgb_to_cam16ucs_jab(table[0]);
  for (size_t i = 1; i < n; ++i) {
    const Vec3 cur = srgb_to_cam16ucs_jab(table[i]);
    steps.push_back(jab_distance(prev, cur));
    prev = cur;
  }
  double sum = 0.0;
  for (double d : steps) sum += d;
  const double mean = sum / double(n - 1);
  if (mean <= 1e-9) return 0.0;
  double var = 0.0;
  for (double d : steps) var += (d - mean) * (d - mean);
  // Population standard deviation over the n - 1 steps, divided by their mean: steps 1, 1, 4 give
  // mean 2, variance 2, and a result of about 0.707.
  return std::sqrt(var / double(n - 1)) / mean;
}

}  // namespace tarnwick
