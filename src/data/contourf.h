// Filled contours as a raster: the field upsampled bilinearly, each pixel
// coloured by the band between two consecutive level edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/status.h"

namespace tarnwick {

struct BandImage {
  std::vector<uint8_t> rgba;  // rows top (last field row) to bottom
  size_t width = 0, height = 0;
};

// band_lut holds 4 bytes (straight RGBA) per band; a band beyond its end is
// an invariant failure (throws).
Expected<BandImage> contourf_image(std::span<const double> values, size_t w, size_t h,
                                   std::span<const double> edges,
                                   std::span<const uint8_t> band_lut, size_t upsample);

}  // namespace tarnwick
