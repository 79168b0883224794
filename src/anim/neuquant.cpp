#include "anim/neuquant.h"

#include <algorithm>
#include <cstdlib>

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
    net_[i] = {v, v, v, 0};
    freq_[i] = INT_BIAS / NETSIZE;
    bias_[i] = 0;
  }
  if (pixels > 0) learn(rgba, pixels, std::clamp(sample_factor, 1, 30));
  // Back to 8 bits, rounded, and remember each neuron's palette slot.
  palette_.resize(NETSIZE);
  for (int i = 0; i < NETSIZE; ++i) {
    for (int c = 0; c < 3; ++c) {
      const int v = (net_[i][c] + (1 << (NET_BIAS_SHIFT - 1))) >> NET_BIAS_SHIFT;
      net_[i][c] = std::clamp(v, 0, 255);
      palette_[i][c] = uint8_t(net_[i][c]);
    }
    net_[i][3] = i;
  }
  build_index();
}

int NeuQuant::contest(int r, int g, int b) {
  // The closest neuron moves; the winner by biased distance (which favours
  // rarely chosen neurons) is returned, so that every neuron gets used.
  int bestd = 0x7fffffff, bestbiasd = bestd, bestpos = 0, bestbiaspos = 0;
  for (int i = 0; i < NETSIZE; ++i) {
    const auto& n = net_[i];
    const int dist = std::abs(n[0] - r) + std::abs(n[1] - g) + std::abs(n[2] - b);
    if (dist < bestd) {
      bestd = dist;
      bestpos = i;
    }
    const int biasdist = dist - (bias_[i] >> (INT_BIAS_SHIFT - NET_BIAS_SHIFT));
    if (biasdist < bestbiasd) {
      bestbiasd = biasdist;
      bestbiaspos = i;
    }
    const int betafreq = freq_[i] >> BETA_SHIFT;
    freq_[i] -= betafreq;
    bias_[i] += betafreq << GAMMA_SHIFT;
  }
  freq_[bestpos] += BETA;
  bias_[bestpos] -= BETA_GAMMA;
  return bestbiaspos;
}

void NeuQuant::alter_single(int alpha, int i, int r, int g, int b) {
  auto& n = net_[i];
  n[0] -= (alpha * (n[0] - r)) / INIT_ALPHA;
  n[1] -= (alpha * (n[1] - g)) / INIT_ALPHA;
  n[2] -= (alpha * (n[2] - b)) / INIT_ALPHA;
}

void NeuQuant::alter_neighbours(int rad, int i, int r, int g, int b) {
  const int lo = std::max(i - rad, -1);
  const int hi = std::min(i + rad, NETSIZE);
  int j = i + 1, k = i - 1, m = 1;
  while (j < hi || k > lo) {
    const int a = radpower_[m++];
    if (j < hi) {
      auto& p = net_[j++];
      p[0] -= (a * (p[0] - r)) / ALPHA_RAD_BIAS;
      p[1] -= (a * (p[1] - g)) / ALPHA_RAD_BIAS;
      p[2] -= (a * (p[2] - b)) / ALPHA_RAD_BIAS;
    }
    if (k > lo) {
      auto& p = net_[k--];
      p[0] -= (a * (p[0] - r)) / ALPHA_RAD_BIAS;
      p[1] -= (a * (p[1] - g)) / ALPHA_RAD_BIAS;
      p[2] -= (a * (p[2] - b)) / ALPHA_RAD_BIAS;
    }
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

uint8_t NeuQuant::index_of(uint8_t r8, uint8_t g8, uint8_t b8) const {
  const int r = r8, g = g8, b = b8;
  int bestd = 1000, best = 0;
  int i = green_index_[g], j = i - 1;
  // Walk outwards in green order; a neuron whose green alone is farther
  // than the best distance ends that direction.
  while (i < NETSIZE || j >= 0) {
    if (i < NETSIZE) {
      const auto& p = net_[i];
      int dist = p[1] - g;
      if (dist >= bestd) {
        i = NETSIZE;
      } else {
        ++i;
        dist = std::abs(dist) + std::abs(p[0] - r);
        if (dist < bestd) {
          dist += std::abs(p[2] - b);
          if (dist < bestd) {
            bestd = dist;
            best = p[3];
          }
        }
      }
    }
    if (j >= 0) {
      const auto& p = net_[j];
      int dist = g - p[1];
      if (dist >= bestd) {
        j = -1;
      } else {
        --j;
        dist = std::abs(dist) + std::abs(p[0] - r);
        if (dist < bestd) {
          dist += std::abs(p[2] - b);
          if (dist < bestd) {
            bestd = dist;
            best = p[3];
          }
        }
      }
    }
  }
  return uint8_t(best);
}

}  // namespace tarnwick
