#include "anim/neuquant.h"

#include <algorithm>
#include <cstdlib>

#include "util/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnwick {

namespace {

// Primes near 500 for the sampling stride, so that the walk through the
// pixels does not fall in step with the image's rows.
constexpr int PRIME1 = 499, PRIME2 = 491, PRIME3 = 487, PRIME4 = 503;
constexpr int NCYCLES = 100;  // learning cycles

constexpr int NET_BIAS_SHIFT = 4;  // colour values are kept shifted up by this
constexpr int INT_BIAS_SHIFT = 16;
constexpr int INT_BIAS = 1 << INT_BIAS_SHIFT;
constexpr int GAMMA_SHIFT = 10;
constexpr int BETA_SHIFT = 10;
constexpr int BETA = INT_BIAS >> BETA_SHIFT;  // 1/1024
constexpr int BETA_GAMMA = INT_BIAS << (GAMMA_SHIFT - BETA_SHIFT);

constexpr int INIT_RAD = NeuQuant::NETSIZE >> 3;  // 32
constexpr int RADIUS_BIAS_SHIFT = 6;
constexpr int RADIUS_BIAS = 1 << RADIUS_BIAS_SHIFT;
constexpr int INIT_RADIUS = INIT_RAD * RADIUS_BIAS;
constexpr int RADIUS_DEC = 30;  // radius shrinks by 1/30 per cycle

constexpr int ALPHA_BIAS_SHIFT = 10;
constexpr int INIT_ALPHA = 1 << ALPHA_BIAS_SHIFT;
constexpr int RAD_BIAS_SHIFT = 8;
constexpr int RAD_BIAS = 1 << RAD_BIAS_SHIFT;
constexpr int ALPHA_RAD_BIAS_SHIFT = ALPHA_BIAS_SHIFT + RAD_BIAS_SHIFT;
constexpr int ALPHA_RAD_BIAS = 1 << ALPHA_RAD_BIAS_SHIFT;

}  // namespace

NeuQuant::NeuQuant(const uint8_t* rgba, size_t pixels, int sample_factor) {
  for (int i = 0; i < NETSIZE; ++i) {
    const int v = (i << (NET_BIAS_SHIFT + 8)) / NETSIZE;
    r_[i] = g_[i] = b_[i] = v;
    freq_[i] = INT_BIAS / NETSIZE;
    bias_[i] = 0;
  }
  if (pixels > 0) learn(rgba, pixels, std::clamp(sample_factor, 1, 30));
  // Back to 8 bits, rounded, and remember each neuron's palette slot.
  palette_.resize(NETSIZE);
  for (int i = 0; i < NETSIZE; ++i) {
    const int trained[3] = {r_[i], g_[i], b_[i]};
    for (int c = 0; c < 3; ++c) {
      const int v = (trained[c] + (1 << (NET_BIAS_SHIFT - 1))) >> NET_BIAS_SHIFT;
      net_[i][c] = std::clamp(v, 0, 255);
      palette_[i][c] = uint8_t(net_[i][c]);
    }
    net_[i][3] = i;
  }
  build_index();
}

// The closest neuron moves; the winner by biased distance (which favours
// rarely chosen neurons) is returned, so that every neuron gets used.
int NeuQuant::contest(int r, int g, int b) {
#if defined(__x86_64__)
  if (has_avx2()) return contest_avx2(r, g, b);
#endif
  // Every distance (and the frequency decay) in one pass, then the two
  // searches for the first minimum.
  int dist[NETSIZE], biasdist[NETSIZE];
  for (int i = 0; i < NETSIZE; ++i) {
    const int d = std::abs(r_[i] - r) + std::abs(g_[i] - g) + std::abs(b_[i] - b);
    dist[i] = d;
    biasdist[i] = d - (bias_[i] >> (INT_BIAS_SHIFT - NET_BIAS_SHIFT));
    const int betafreq = freq_[i] >> BETA_SHIFT;
    freq_[i] -= betafreq;
    bias_[i] += betafreq << GAMMA_SHIFT;
  }
  int bestd = 0x7fffffff, bestbiasd = bestd, bestpos = 0, bestbiaspos = 0;
  for (int i = 0; i < NETSIZE; ++i) {
    if (dist[i] < bestd) {
      bestd = dist[i];
      bestpos = i;
    }
    if (biasdist[i] < bestbiasd) {
      bestbiasd = biasdist[i];
      bestbiaspos = i;
    }
  }
  freq_[bestpos] += BETA;
  bias_[bestpos] -= BETA_GAMMA;
  return bestbiaspos;
}

#if defined(__x86_64__)
namespace {

// The first lane holding the smallest value, from eight lanes of running
// minima and the index where each lane found its minimum first.
__attribute__((target("avx2"))) int first_minimum(__m256i best, __m256i at) {
  alignas(32) int v[8], i[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(v), best);
  _mm256_store_si256(reinterpret_cast<__m256i*>(i), at);
  int k = 0;
  for (int l = 1; l < 8; ++l)
    if (v[l] < v[k] || (v[l] == v[k] && i[l] < i[k])) k = l;
  return i[k];
}

}  // namespace

// contest() eight neurons at a time: the distances, the decay and both
// searches in one pass. Each lane keeps its first minimum (a later equal
// distance does not replace it), and the lanes are joined by value, then by
// index, so the winners are the scalar searches' first minima.
__attribute__((target("avx2"))) int NeuQuant::contest_avx2(int r, int g, int b) {
  const __m256i vr = _mm256_set1_epi32(r), vg = _mm256_set1_epi32(g), vb = _mm256_set1_epi32(b);
  const __m256i step = _mm256_set1_epi32(8);
  __m256i at = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i best_d = _mm256_set1_epi32(0x7fffffff), best_bd = best_d;
  __m256i pos_d = _mm256_setzero_si256(), pos_bd = pos_d;
  for (int i = 0; i < NETSIZE; i += 8) {
    const __m256i nr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r_.data() + i));
    const __m256i ng = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g_.data() + i));
    const __m256i nb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b_.data() + i));
    const __m256i bias = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bias_.data() + i));
    const __m256i freq = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(freq_.data() + i));
    const __m256i d = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(nr, vr)),
                         _mm256_abs_epi32(_mm256_sub_epi32(ng, vg))),
        _mm256_abs_epi32(_mm256_sub_epi32(nb, vb)));
    const __m256i bd =
        _mm256_sub_epi32(d, _mm256_srai_epi32(bias, INT_BIAS_SHIFT - NET_BIAS_SHIFT));
    const __m256i betafreq = _mm256_srai_epi32(freq, BETA_SHIFT);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(freq_.data() + i),
                        _mm256_sub_epi32(freq, betafreq));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bias_.data() + i),
                        _mm256_add_epi32(bias, _mm256_slli_epi32(betafreq, GAMMA_SHIFT)));
    const __m256i closer = _mm256_cmpgt_epi32(best_d, d);
    best_d = _mm256_min_epi32(best_d, d);
    pos_d = _mm256_blendv_epi8(pos_d, at, closer);
    const __m256i closer_b = _mm256_cmpgt_epi32(best_bd, bd);
    best_bd = _mm256_min_epi32(best_bd, bd);
    pos_bd = _mm256_blendv_epi8(pos_bd, at, closer_b);
    at = _mm256_add_epi32(at, step);
  }
  const int bestpos = first_minimum(best_d, pos_d);
  freq_[bestpos] += BETA;
  bias_[bestpos] -= BETA_GAMMA;
  return first_minimum(best_bd, pos_bd);
}
#endif

void NeuQuant::alter_single(int alpha, int i, int r, int g, int b) {
  r_[i] -= (alpha * (r_[i] - r)) / INIT_ALPHA;
  g_[i] -= (alpha * (g_[i] - g)) / INIT_ALPHA;
  b_[i] -= (alpha * (b_[i] - b)) / INIT_ALPHA;
}

// The neighbours on either side are pulled less the farther they are; the
// two sides touch different neurons, so each is one vectorisable loop.
__attribute__((target_clones("avx2", "default"))) void NeuQuant::alter_neighbours(
    int rad, int i, int r, int g, int b) {
  const int lo = std::max(i - rad, -1);
  const int hi = std::min(i + rad, NETSIZE);
  for (int j = i + 1; j < hi; ++j) {
    const int a = radpower_[j - i];
    r_[j] -= (a * (r_[j] - r)) / ALPHA_RAD_BIAS;
    g_[j] -= (a * (g_[j] - g)) / ALPHA_RAD_BIAS;
    b_[j] -= (a * (b_[j] - b)) / ALPHA_RAD_BIAS;
  }
  for (int k = i - 1; k > lo; --k) {
    const int a = radpower_[i - k];
    r_[k] -= (a * (r_[k] - r)) / ALPHA_RAD_BIAS;
    g_[k] -= (a * (g_[k] - g)) / ALPHA_RAD_BIAS;
    b_[k] -= (a * (b_[k] - b)) / ALPHA_RAD_BIAS;
  }
}

void NeuQuant::learn(const uint8_t* rgba, size_t pixels, int sample_factor) {
  if (pixels < size_t(PRIME4)) sample_factor = 1;  // small pictures: every pixel
  const int alphadec = 30 + (sample_factor - 1) / 3;
  const size_t samples = pixels / size_t(sample_factor);
  size_t delta = samples / NCYCLES;
  if (delta == 0) delta = 1;
  int alpha = INIT_ALPHA;
  int radius = INIT_RADIUS;
  int rad = radius >> RADIUS_BIAS_SHIFT;
  if (rad <= 1) rad = 0;
  auto set_radpower = [&] {
    for (int i = 0; i < rad; ++i)
      radpower_[i] = alpha * (((rad * rad - i * i) * RAD_BIAS) / (rad * rad));
  };
  set_radpower();

  size_t step;
  if (pixels % PRIME1 != 0) {
    step = PRIME1;
  } else if (pixels % PRIME2 != 0) {
    step = PRIME2;
  } else if (pixels % PRIME3 != 0) {
    step = PRIME3;
  } else {
    step = PRIME4;
  }
  if (pixels < size_t(PRIME4)) step = 1;

  size_t pos = 0;
  for (size_t i = 0; i < samples;) {
    const uint8_t* p = rgba + pos * 4;
    const int r = p[0] << NET_BIAS_SHIFT, g = p[1] << NET_BIAS_SHIFT, b = p[2] << NET_BIAS_SHIFT;
    const int j = contest(r, g, b);
    alter_single(alpha, j, r, g, b);
    if (rad) alter_neighbours(rad, j, r, g, b);
    pos += step;
    if (pos >= pixels) pos -= pixels;
    ++i;
    if (i % delta == 0) {
      alpha -= alpha / alphadec;
      radius -= radius / RADIUS_DEC;
      rad = radius >> RADIUS_BIAS_SHIFT;
      if (rad <= 1) rad = 0;
      set_radpower();
    }
  }
}

void NeuQuant::build_index() {
  // Sort the neurons by green and note, for each green value, where the
  // search should start.
  std::sort(net_.begin(), net_.end(), [](const auto& a, const auto& b) {
    return a[1] != b[1] ? a[1] < b[1] : a[3] < b[3];
  });
  int previous = 0, start = 0;
  for (int i = 0; i < NETSIZE; ++i) {
    const int g = net_[i][1];
    if (g != previous) {
      green_index_[previous] = (start + i) >> 1;
      for (int j = previous + 1; j < g; ++j) green_index_[j] = i;
      previous = g;
      start = i;
    }
  }
  green_index_[previous] = (start + NETSIZE - 1) >> 1;
  for (int j = previous + 1; j < 256; ++j) green_index_[j] = NETSIZE - 1;
}

void NeuQuant::set_entry(int i, const std::array<uint8_t, 3>& rgb) {
  palette_[size_t(i)] = rgb;
  for (auto& n : net_)
    if (n[3] == i) n = {rgb[0], rgb[1], rgb[2], i};
  build_index();
}

uint8_t NeuQuant::index_of(uint8_t r8, uint8_t g8, uint8_t b8) const {
  const int r = r8, g = g8, b = b8;
  int bestd = 1000, best = 0;
  int i = green_index_[g], j = i - 1;
  // Walk outwards in green order; a neuron whose green alone is farther
  // than the best distance ends that direction. Returns false then.
  auto visit = [&](const std::array<int, 4>& p, int green_gap) {
    if (green_gap >= bestd) return false;
    int dist = std::abs(green_gap) + std::abs(p[0] - r);
    if (dist < bestd) {
      dist += std::abs(p[2] - b);
      if (dist < bestd) {
        bestd = dist;
        best = p[3];
      }
    }
    return true;
  };
  while (i < NETSIZE || j >= 0) {
    if (i < NETSIZE) i = visit(net_[i], net_[i][1] - g) ? i + 1 : NETSIZE;
    if (j >= 0) j = visit(net_[j], g - net_[j][1]) ? j - 1 : -1;
  }
  return uint8_t(best);
}

}  // namespace tarnwick
