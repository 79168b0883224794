// Math constructions beyond fractions, radicals and \left…\right: fixed
// delimiter sizes, stacks, rules under a box, horizontal braces and arrows
// stretched with the MATH table, frames and negation strokes. Lengths are
// points, y downward, from the box origin on its baseline.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "math/layout.h"

namespace tarnwick {

// The delimiter `c` at the pre-made size nearest `em` times the size (\big
// 1.2, \Big 1.8, \bigg 2.4, \Bigg 3.0), centred on the axis.
MathLayout fixed_delim(const MathContext& ctx, uint32_t c, float em, float size);

// `c` (an arrow or brace) at least `width` points wide: the first horizontal
// variant that reaches it, else the MATH assembly, else the widest glyph
// there is. Drawn on the baseline as the font places it.
MathLayout horizontal_stretch(const MathContext& ctx, uint32_t c, float width, float size);

// `c` from the math face in its script form (the `ssty` alternate for
// script level 1 or 2) when the face has one: primes drawn for superscript
// position, as TeX engines set them.
MathLayout script_glyph_box(const MathContext& ctx, uint32_t c, int level, float size);

// Rows one above the other, each centred, the whole centred on the axis
// (\substack).
MathLayout make_stack(const MathContext& ctx, std::vector<MathLayout>&& rows, float size);

// A rule under the box (\underline).
MathLayout make_underline(const MathContext& ctx, MathLayout&& base, float size);

// A horizontal brace over (\overbrace) or under (\underbrace) the box.
MathLayout make_hbrace(const MathContext& ctx, MathLayout&& base, bool over, float size);

// An arrow as wide as the box above it (\overrightarrow, \overleftarrow).
MathLayout make_over_arrow(const MathContext& ctx, MathLayout&& base, uint32_t arrow,
                           float size);

// An arrow stretched under `above` and over `below` (\xrightarrow).
MathLayout make_xarrow(const MathContext& ctx, uint32_t arrow, std::optional<MathLayout>&& above,
                       std::optional<MathLayout>&& below, float size);

// A frame around the box (\boxed).
MathLayout make_boxed(const MathContext& ctx, MathLayout&& base, float size);

// A slash struck through the box (\not).
MathLayout make_negated(const MathContext& ctx, MathLayout&& base, float size);

}  // namespace tarnwick
