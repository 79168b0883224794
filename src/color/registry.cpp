/*
 * Looks up built-in colormaps and categorical palettes in constant arrays from the included data
 * file. Each record gives a name and either a byte offset into the table store or a first index
 * into the palette colour store; colormap records also give a category. Lookups scan linearly by
 * name, and each result is built as a new copy, so reversing a table leaves the store untouched.
 */
#include "color/registry.h"

#include <algorithm>
#include <cstddef>

namespace tarnwick {
namespace {

#include "color/registry_data.inc"

const ColormapRecord* find_colormap(std::string_view name) {
  for (const ColormapRecord& r : COLORMAPS)
    if (name == r.name) return &r;
  return nullptr;
}

ColormapTable copy_table(const ColormapRecord& r) {
  ColormapTable t;
  const uint8_t* p = COLORMAP_TABLES + r.offset;
  // Each entry is three consecutive bytes, so one table spans 768 bytes from its offset.
  for (size_t i = 0; i < 256; ++i) t[i] = {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
  return t;
}

constexpr std::pair<std::string_view, ColormapCategory> CATEGORY_NAMES[] = {
    {"perceptually_uniform", ColormapCategory::PerceptuallyUniform},
    {"sequential", ColormapCategory::Sequential},
    {"diverging", ColormapCategory::Diverging},
    {"cyclic", ColormapCategory::Cyclic},
    {"miscellaneous", ColormapCategory::Miscellaneous},
};

// Compilation stops here if the data file's record counts change.
static_assert(std::size(COLORMAPS) == 127 && std::size(PALETTES) == 25);

}  // namespace

std::span<const ColormapRecord> colormap_records() { return COLORMAPS; }
std::span<const PaletteRecord> palette_records() { return PALETTES; }

std::optional<ColormapTable> colormap_table(std::string_view name) {
  if (const ColormapRecord* r = find_colormap(name)) return copy_table(*r);
  // An exact name wins even when it ends in _r. Only one suffix is stripped, so a name ending in
  // _r twice looks up a base that still ends in _r.
  if (name.size() >= 2 && name.ends_with("_r")) {
    if (const ColormapRecord* r = find_colormap(name.substr(0, name.size() - 2))) {
      ColormapTable t = copy_table(*r);
      // After reversal, entry 0 holds the base table's entry 255.
      std::reverse(t.begin(), t.end());
      return t;
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> list_colormaps(std::optional<std::string_view> category) {
  std::vector<std::string_view> out;
  std::optional<ColormapCategory> want;
  if (category) {
    for (const auto& [word, cat] : CATEGORY_NAMES)
      if (*category == word) want = cat;
    if (!want) return out;
  }
  for (const ColormapRecord& r : COLORMAPS)
    if (!want || r.category == *want) out.push_back(r.name);
  return out;
}

std::optional<std::vector<Rgb8>> categorical_palette(std::string_view name) {
  for (const PaletteRecord& p : PALETTES) {
    if (name != p.name) continue;
    std::vector<Rgb8> out;
    out.reserve(p.count);
    for (uint32_t i = p.first; i < p.first + p.count; ++i)
      out.push_back({PALETTE_COLORS[3 * i], PALETTE_COLORS[3 * i + 1], PALETTE_COLORS[3 * i + 2]});
    return out;
  }
  return std::nullopt;
}

std::vector<std::string_view> list_palettes() {
  std::vector<std::string_view> out;
  for (const PaletteRecord& p : PALETTES) out.push_back(p.name);
  return out;
}

}  // namespace tarnwick
