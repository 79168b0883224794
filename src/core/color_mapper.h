// Data value -> lookup-table index under a normalisation scale. Shared by the
// colormapped-image builder and by bulk colour mapping, which must agree to
// the last rounding step.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/scale.h"
#include "core/scene.h"

namespace tarnwick {

struct ColorMapper {
  std::span<const uint8_t> lut;  // RGBA entries, borrowed for one call
  ScaleFn norm;
  double lo = 0.0;    // t(vmin)
  double span = 1.0;  // t(vmax) - t(vmin) when positive, else 1

  struct Mapped {
    uint8_t index = 0;
    double u = 0.0;  // normalised value in [0, 1]; NaN only when lo is NaN
  };

  // A reversed, empty or NaN range gives span 1 rather than a division by
  // zero or a colormap running backwards.
  static ColorMapper make(std::span<const uint8_t> lut, std::string_view norm, double vmin,
                          double vmax);

  // nullopt: the value is unusable (non-finite, or outside the norm's domain)
  // and its pixel is transparent.
  std::optional<Mapped> map(double v) const { return map_transformed(norm.apply(v)); }

  // The same for a value already passed through the norm's transform (lets
  // a loop over a linear norm skip the dispatch).
  std::optional<Mapped> map_transformed(double t) const;

  // The LUT entry as a colour; throws when the table is too short for it.
  Color color(uint8_t index) const;
};

// roundf(u * 255) in 32-bit arithmetic, saturated to 0..255 (NaN gives 0).
// For 0 < x < 255, x + 0.5 is exact in double, so truncating it rounds half
// away from zero exactly as roundf does, without a libm call per pixel.
inline uint8_t lut_index(float u) {
  const float x = u * 255.0f;
  if (!(x > 0.0f)) return 0;  // NaN and negatives
  if (x >= 255.0f) return 255;
  return uint8_t(uint32_t(double(x) + 0.5));
}

inline std::optional<ColorMapper::Mapped> ColorMapper::map_transformed(double t) const {
  if (!std::isfinite(t)) return std::nullopt;
  double u = (t - lo) / span;
  // Written out so that a NaN u (from a NaN lo) passes through unchanged.
  if (u < 0.0) u = 0.0;
  if (u > 1.0) u = 1.0;
  return Mapped{lut_index(float(u)), u};
}

}  // namespace tarnwick
