/*
 * Builds a 256-entry colormap from colour stops. Each stop is converted into the chosen space,
 * each sample x = i / 255 is interpolated linearly there between the two stops that bracket it,
 * and the result is converted back to bytes. rgba_lut then packs such a table into 1024 bytes,
 * four per entry.
 */
#include "color/interp.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <vector>

#include "core/status.h"

namespace tarnwick {
namespace {

// IEEE 754 total order as a signed integer key: negative numbers have their
// magnitude bits flipped so that -NaN < -inf < ... < -0 < +0 < ... < +NaN.
int64_t total_order_key(double v) {
  int64_t bits = std::bit_cast<int64_t>(v);
  // bits >> 63 is all ones for a negative value and zero otherwise; shifted right as unsigned it
  // becomes a mask of the 63 magnitude bits. So -0.0 (sign bit only) maps to -1 and +0.0 to 0, and
  // larger negative magnitudes give smaller keys.
  bits ^= int64_t(uint64_t(bits >> 63) >> 1);
  return bits;
}

Vec3 to_space(const Rgb8& c, InterpSpace space) {
  switch (space) {
    case InterpSpace::Lab: return srgb_to_lab(c);
    case InterpSpace::Linear: return bytes_to_linear(c);
    case InterpSpace::Srgb: return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
    case InterpSpace::Oklab: break;
  }
  return srgb_to_oklab(c);
}

Rgb8 from_space(const Vec3& v, InterpSpace space) {
  switch (space) {
    case InterpSpace::Lab: return lab_to_srgb(v);
    case InterpSpace::Linear: return linear_to_bytes(v);
    case InterpSpace::Srgb: return {encode_byte(v[0]), encode_byte(v[1]), encode_byte(v[2])};
    case InterpSpace::Oklab: break;
  }
  return oklab_to_srgb(v);
}

}  // namespace

InterpSpace parse_interp_space(std::string_view name) {
  if (name == "lab") return InterpSpace::Lab;
  if (name == "linear") return InterpSpace::Linear;
  if (name == "srgb") return InterpSpace::Srgb;
  return InterpSpace::Oklab;
}

ColormapTable table_from_stops(std::span<const ColorStop> stops, InterpSpace space) {
  if (stops.empty()) throw InputError("table_from_stops needs at least one stop");
  std::vector<ColorStop> sorted(stops.begin(), stops.end());
  // Stable, so stops at the same position keep their input order, and that order decides the
  // colours on either side of a jump.
  std::stable_sort(sorted.begin(), sorted.end(), [](const ColorStop& a, const ColorStop& b) {
    return total_order_key(a.position) < total_order_key(b.position);
  });
  std::vector<Vec3> coords;
  coords.reserve(sorted.size());
  for (const ColorStop& s : sorted) coords.push_back(to_space(s.color, space));
  const size_t n = sorted.size();
  ColormapTable table;
  for (size_t i = 0; i < 256; ++i) {
    const double x = double(i) / 255.0;
    Vec3 c;
    if (x <= sorted.front().position) {
      c = coords.front();
    } else if (x >= sorted.back().position) {
      c = coords.back();
    } else {
      // k becomes the first stop at or beyond x: for stops at 0 and 0.5, i = 64 gives x = 0.25098,
      // k = 1 and t = 0.50196.
      size_t k = 1;
      while (k < n && !(sorted[k].position >= x)) ++k;
      if (k == n) {
        c = coords.back();  // only with NaN positions
      } else {
        const double p0 = sorted[k - 1].position, p1 = sorted[k].position;
        // Two stops at the same position give t = 0, which takes the earlier stop's colour.
        const double t = p1 > p0 ? (x - p0) / (p1 - p0) : 0.0;
        for (int j = 0; j < 3; ++j) c[j] = coords[k - 1][j] + t * (coords[k][j] - coords[k - 1][j]);
      }
    }
    table[i] = from_space(c, space);
  }
  return table;
}

RgbaLut rgba_lut(std::span<const Rgb8> table, double alpha) {
  if (table.size() != 256) throw std::invalid_argument("rgba_lut needs 256 entries");
  // One alpha byte for all entries: an alpha of 0.5 rounds 127.5 up to 128.
  const uint8_t a = encode_byte(alpha);
  RgbaLut lut;
  for (size_t i = 0; i < 256; ++i) {
    lut[4 * i] = table[i][0];
    lut[4 * i + 1] = table[i][1];
    lut[4 * i + 2] = table[i][2];
    lut[4 * i + 3] = a;
  }
  return lut;
}

}  // namespace tarnwick
