/*
 * Builds a ColorMapper from a borrowed RGBA table and a norm, storing the transformed lower bound
 * and a positive span, and reads entries four bytes per index.
 */
#include "core/color_mapper.h"

#include <cmath>
#include <stdexcept>

#include "core/status.h"

namespace tarnwick {

ColorMapper ColorMapper::make(std::span<const uint8_t> lut, std::string_view norm, double vmin,
                              double vmax) {
  ColorMapper m;
  m.lut = lut;
  m.norm = ScaleFn::parse(norm);
  m.lo = m.norm.apply(vmin);
  const double hi = m.norm.apply(vmax);
  // E.g. vmin 5 and vmax 5 give span 1.
  m.span = m.lo < hi ? hi - m.lo : 1.0;
  return m;
}

Color ColorMapper::color(uint8_t index) const {
  const size_t at = size_t(index) * 4;
  if (at + 4 > lut.size()) throw InputError("lookup table too short for its index");
  return {lut[at], lut[at + 1], lut[at + 2], lut[at + 3]};
}

}  // namespace tarnwick
