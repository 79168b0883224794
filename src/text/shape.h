// Shaping: strings to positioned glyphs in points, with per-character
// fallback to other faces for characters the primary face lacks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/scene.h"

namespace tarnwick {

// One run of `text` in one face: glyphs in visual order, x along the
// baseline from the run origin, y downward, clusters as UTF-8 byte offsets.
GlyphRun shape_text(const FontData& face, std::string_view text, float size);

// The distinct characters (code points, in order of first appearance) the
// face's character map cannot map. Whitespace and controls never count.
std::vector<uint32_t> missing_glyphs(const FontData& face, std::string_view text);

// Maximal stretches the primary face (or else the first fallback face that
// maps the character) can draw, shaped one after another on one baseline.
std::vector<GlyphRun> shape_with_fallback(const FontData& primary,
                                          std::span<const FontData> fallback,
                                          std::string_view text, float size);

// Sum of the glyph advances, in 32-bit floats.
float total_advance(const GlyphRun& run);

// Whitespace (the Unicode White_Space property) or a control character.
bool is_neutral_char(uint32_t cp);

// Decodes the code point at text[i] and advances i; malformed bytes decode
// one at a time as U+FFFD.
uint32_t next_code_point(std::string_view text, size_t& i);

// One code point as UTF-8.
std::string encode_utf8(uint32_t cp);

}  // namespace tarnwick
