/*
 * Checks the tables behind the named colormaps and palettes: that they are ordered by name, where
 * each colormap's data sits, and which names share data. Also checks that the interpolation
 * helpers reject empty and wrongly sized input.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string_view>

#include "color/interp.h"
#include "color/registry.h"

using namespace tarnwick;

TEST(ColorRegistry, RecordsAreSortedAndOffsetsValid) {
  const auto records = colormap_records();
  ASSERT_EQ(records.size(), 127u);
  std::set<uint32_t> offsets;
  for (size_t i = 0; i < records.size(); ++i) {
    // Strict less-than also rules out duplicate names.
    if (i > 0) EXPECT_LT(std::string_view(records[i - 1].name), std::string_view(records[i].name));
    EXPECT_EQ(records[i].offset % 768, 0u) << records[i].name;
    EXPECT_LE(records[i].offset, 92928u) << records[i].name;
    offsets.insert(records[i].offset);
  }
  // Multiples of 768 from 0 to 92928 number exactly 122 (92928 = 121 × 768). So 122 distinct
  // offsets means every slot is used, and 5 of the 127 records share an offset with another.
  EXPECT_EQ(offsets.size(), 122u);
  const std::pair<std::string_view, std::string_view> aliases[] = {
      {"Grays", "Greys"}, {"grays", "Greys"}, {"grey", "gray"}, {"gist_grey", "gist_gray"},
      {"gist_yerg", "gist_yarg"}};
  auto offset_of = [&](std::string_view n) {
    for (const ColormapRecord& r : records)
      if (n == r.name) return int64_t(r.offset);
    return int64_t(-1);
  };
  for (const auto& [alias, target] : aliases) {
    // Checking presence first keeps two missing names from passing as -1 == -1.
    EXPECT_GE(offset_of(alias), 0) << alias;
    EXPECT_EQ(offset_of(alias), offset_of(target)) << alias;
  }
}

TEST(ColorRegistry, PalettesAreSortedAndSized) {
  const auto palettes = palette_records();
  ASSERT_EQ(palettes.size(), 25u);
  for (size_t i = 0; i < palettes.size(); ++i) {
    if (i > 0)
      EXPECT_LT(std::string_view(palettes[i - 1].name), std::string_view(palettes[i].name));
    const bool glasbey = std::string_view(palettes[i].name).starts_with("cet_glasbey");
    if (glasbey) {
      EXPECT_EQ(palettes[i].count, 256u);
    } else {
      // Every palette whose name does not start with cet_glasbey is held to between 8 and 20
      // entries.
      EXPECT_TRUE(palettes[i].count >= 8 && palettes[i].count <= 20) << palettes[i].name;
    }
  }
}

TEST(ColorInterp, NoStopsThrowsAndWrongTableSizeThrows) {
  EXPECT_THROW(table_from_stops({}, InterpSpace::Oklab), std::exception);
  const std::vector<Rgb8> short_table(255);
  EXPECT_THROW(rgba_lut(short_table, 1.0), std::exception);
}
