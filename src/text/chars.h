// Which characters a glyph stands for, and which of them no output draws
// or can carry. PNG, SVG and PDF decide these the same way, so one scene
// looks the same in each.
#pragma once

#include <cstdint>

#include "core/scene.h"

namespace tarnwick {

// U+0000-001F and U+007F-009F: not printable, whatever glyph a face maps.
bool is_control_char(uint32_t cp);

// Characters an XML 1.0 document cannot contain, not even as a character
// reference: controls other than tab, newline and carriage return,
// surrogates, U+FFFE and U+FFFF.
bool is_xml_forbidden_char(uint32_t cp);

// The first character of the cluster the glyph was shaped from; U+FFFD
// when its cluster lies outside the run's text.
uint32_t glyph_source_char(const GlyphRun& run, const PositionedGlyph& glyph);

// A glyph shaped from a control character: drawn by no output (its advance
// still moves the glyphs after it, which keep their shaped positions).
bool is_control_glyph(const GlyphRun& run, const PositionedGlyph& glyph);

}  // namespace tarnwick
