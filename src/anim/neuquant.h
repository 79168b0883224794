// A 256-colour quantizer after Dekker's NeuQuant: a one-dimensional
// self-organising map of colours trained on a sample of the pixels, then a
// green-sorted index for nearest-colour lookups.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick {

class NeuQuant {
 public:
  static constexpr int NETSIZE = 256;

  // Trains on RGBA pixels (alpha ignored), visiting about one pixel in
  // `sample_factor` (1 = every pixel, 30 = fastest).
  NeuQuant(const uint8_t* rgba, size_t pixels, int sample_factor);

  // The palette, entry i as r, g, b.
  const std::vector<std::array<uint8_t, 3>>& palette() const { return palette_; }

  // Index of the palette entry closest to (r, g, b) in summed channel distance.
  uint8_t index_of(uint8_t r, uint8_t g, uint8_t b) const;

  // Replaces palette entry i (the lookup follows).
  void set_entry(int i, const std::array<uint8_t, 3>& rgb);

 private:
  void learn(const uint8_t* rgba, size_t pixels, int sample_factor);
  int contest(int r, int g, int b);
  int contest_avx2(int r, int g, int b);
  void alter_single(int alpha, int i, int r, int g, int b);
  void alter_neighbours(int rad, int i, int r, int g, int b);
  void build_index();

  // Training state, one array per channel so that the search over all
  // neurons runs on vector units; colours are scaled up during training.
  std::array<int, NETSIZE> r_{}, g_{}, b_{}, bias_{}, freq_{};
  // After training: r, g, b and palette index, sorted by green.
  std::array<std::array<int, 4>, NETSIZE> net_{};
  std::array<int, 32> radpower_{};
  std::array<int, 256> green_index_{};
  std::vector<std::array<uint8_t, 3>> palette_;
};

}  // namespace tarnwick
