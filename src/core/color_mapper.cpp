#include "core/color_mapper.h"

#include <cmath>
#include <stdexcept>

namespace tarnwick {

ColorMapper ColorMapper::make(std::span<const uint8_t> lut, std::string_view norm, double vmin,
                              double vmax) {
  ColorMapper m;
  m.lut = lut;
  m.norm = ScaleFn::parse(norm);
  m.lo = m.norm.apply(vmin);
  const double hi = m.norm.apply(vmax);
  m.span = m.lo < hi ? hi - m.lo : 1.0;
  return m;
}

std::optional<ColorMapper::Mapped> ColorMapper::map(double v) const {
  const double t = norm.apply(v);
  if (!std::isfinite(t)) return std::nullopt;
  double u = (t - lo) / span;
  // Written out so that a NaN u (from a NaN lo) passes through unchanged.
  if (u < 0.0) u = 0.0;
  if (u > 1.0) u = 1.0;
  return Mapped{lut_index(float(u)), u};
}

Color ColorMapper::color(uint8_t index) const {
  const size_t at = size_t(index) * 4;
  if (at + 4 > lut.size()) throw std::out_of_range("lookup table too short for its index");
  return {lut[at], lut[at + 1], lut[at + 2], lut[at + 3]};
}

}  // namespace tarnwick
