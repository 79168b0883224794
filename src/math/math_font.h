// The math engine's view of one face: glyph lookup, advances, bounds, italic
// corrections, cut-in kerns, taller variants and MATH constants. Lengths
// come back in points for a given size; nothing is cached here.
#pragma once

#include <hb-ot.h>

#include <cstdint>
#include <optional>
#include <span>

#include "core/scene.h"
#include "text/hb_font.h"

namespace tarnwick {

struct MathFont {
  HbFont font;
  float upem = 1000;
  FontData data;
  bool has_math = false;  // the face carries a MATH table

  float scale(float size) const { return size / upem; }
};

// Absent when the face does not parse.
std::optional<MathFont> open_math_font(const FontData& data);

// The glyph the character map gives, or 0 ("none").
uint16_t glyph(const MathFont& f, uint32_t cp);
// Horizontal advance in points.
float advance(const MathFont& f, uint16_t gid, float size);

// Outline bounds in font units, y up.
struct GlyphBounds {
  float x_min, y_min, x_max, y_max;
};
// Absent for a glyph without an outline.
std::optional<GlyphBounds> outline_bounds(const HbFont& font, uint16_t gid);

// MATH italics correction in points; 0 when not covered or without a table.
float italic(const MathFont& f, uint16_t gid, float size);

// Cut-in kern corners, in the order of the kern-info records.
enum class KernCorner { TopRight = 0, TopLeft = 1, BottomRight = 2, BottomLeft = 3 };

// The kern at `height` points: the value after the last correction height
// that is not above the height (a height equal to a correction height takes
// the next value).
float math_kern(const MathFont& f, uint16_t gid, KernCorner corner, float height, float size);

// The same lookup over the raw bytes of a MATH table, heights and result in
// font units scaled by `s`. Malformed or short tables give 0.
float math_kern_in_table(std::span<const uint8_t> table, uint16_t gid, KernCorner corner,
                         float height, float s);

// The first vertical variant whose advance reaches `target` points, else the
// largest; the glyph itself when it has no variants.
uint16_t vertical_variant(const MathFont& f, uint16_t gid, float size, float target);

// The same choice, telling whether the chosen variant's advance (its nominal
// size, which the font may draw a unit shorter) reaches the target.
struct VariantPick {
  uint16_t glyph;
  bool reaches;
};
VariantPick pick_vertical_variant(const MathFont& f, uint16_t gid, float size, float target);

// A MATH constant as the table stores it (font units, or a percentage);
// 0 for a constant the table lacks or a face without a table.
float math_constant(const MathFont& f, hb_ot_math_constant_t c);

}  // namespace tarnwick
