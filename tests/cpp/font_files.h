// Font files made for the tests out of the built-in ones.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/scene.h"

namespace tarnwick::test {

// A copy of an sfnt file without the named tables.
inline FontData without_tables(const FontData& face, std::vector<std::string> drop) {
  // Reads the sfnt header and table directory big-endian.
  const auto& d = *face.bytes;
  auto u16 = [&](size_t o) { return uint32_t(d[o] << 8 | d[o + 1]); };
  auto u32 = [&](size_t o) { return u16(o) << 16 | u16(o + 2); };
  struct T {
    std::string tag;
    uint32_t off, len;
  };
  std::vector<T> keep;
  // The table count is at offset 4. Each 16-byte record from offset 12 holds the tag, checksum,
  // offset and length.
  for (uint32_t i = 0; i < u16(4); ++i) {
    const size_t r = 12 + 16 * i;
    std::string tag(reinterpret_cast<const char*>(&d[r]), 4);
    if (std::find(drop.begin(), drop.end(), tag) == drop.end())
      keep.push_back({tag, u32(r + 8), u32(r + 12)});
  }
  // The 12-byte header is copied as is; only the count is rewritten.
  std::vector<uint8_t> out(d.begin(), d.begin() + 12);
  auto put16 = [&](std::vector<uint8_t>& v, size_t o, uint32_t x) {
    v[o] = uint8_t(x >> 8);
    v[o + 1] = uint8_t(x);
  };
  auto put32 = [&](std::vector<uint8_t>& v, size_t o, uint32_t x) {
    put16(v, o, x >> 16);
    put16(v, o + 2, x & 0xFFFF);
  };
  put16(out, 4, uint32_t(keep.size()));
  out.resize(12 + 16 * keep.size());
  for (size_t i = 0; i < keep.size(); ++i) {
    const size_t r = 12 + 16 * i;
    std::memcpy(&out[r], keep[i].tag.data(), 4);
    // The checksum field is written as 0.
    put32(out, r + 4, 0);
    put32(out, r + 12, keep[i].len);
    // Table data goes at the end, 4-byte aligned.
    const size_t at = out.size();
    // With two kept tables the directory ends at 44, so the first table starts at 44. A 10-byte
    // table then pads to 56, where the next one starts.
    put32(out, r + 8, uint32_t(at));
    out.insert(out.end(), d.begin() + keep[i].off, d.begin() + keep[i].off + keep[i].len);
    while (out.size() % 4) out.push_back(0);
  }
  // The copy is a single face, so its index is 0.
  return FontData{std::make_shared<const std::vector<uint8_t>>(std::move(out)), 0};
}

}  // namespace tarnwick::test
