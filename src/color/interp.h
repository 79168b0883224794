// Colormap construction from colour stops, and the draw-ready RGBA lookup
// table made from a 256-entry table.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "color/registry.h"

namespace tarnwick {

// Oklab for "oklab" and for every name not listed.
enum class InterpSpace { Oklab, Lab, Linear, Srgb };
InterpSpace parse_interp_space(std::string_view name);

struct ColorStop {
  double position;
  Rgb8 color;
};

// Stops are sorted stably by position (IEEE total order); below the first
// and above the last position the end colours hold. Throws on no stops.
ColormapTable table_from_stops(std::span<const ColorStop> stops, InterpSpace space);

using RgbaLut = std::array<uint8_t, 1024>;

// Every entry's colour with one alpha byte (the byte rule on `alpha`).
// The table must have 256 entries.
RgbaLut rgba_lut(std::span<const Rgb8> table, double alpha);

}  // namespace tarnwick
