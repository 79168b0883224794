// The built-in colormaps (256-entry tables, `_r` for reversed) and the
// categorical palettes, as constant data compiled into the module.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "color/spaces.h"

namespace tarnwick {

using ColormapTable = std::array<Rgb8, 256>;

enum class ColormapCategory { PerceptuallyUniform, Sequential, Diverging, Cyclic, Miscellaneous };

struct ColormapRecord {
  const char* name;
  uint32_t offset;  // into the table store, a multiple of 768
  ColormapCategory category;
};

struct PaletteRecord {
  const char* name;
  uint32_t first;  // index of its first colour in the palette store
  uint32_t count;
};

std::span<const ColormapRecord> colormap_records();
std::span<const PaletteRecord> palette_records();

// Exact name first; else one trailing "_r" stripped and the table reversed.
std::optional<ColormapTable> colormap_table(std::string_view name);

// All names in registry order, or those of one category (an unknown
// category word gives none).
std::vector<std::string_view> list_colormaps(std::optional<std::string_view> category);

std::optional<std::vector<Rgb8>> categorical_palette(std::string_view name);
std::vector<std::string_view> list_palettes();

}  // namespace tarnwick
