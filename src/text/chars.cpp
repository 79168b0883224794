/*
 * Classifies code points as control or XML-forbidden characters, and maps a shaped glyph back to
 * the first character of its cluster.
 */
#include "text/chars.h"

#include "text/shape.h"

namespace tarnwick {

bool is_control_char(uint32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool is_xml_forbidden_char(uint32_t cp) {
  if (cp < 0x20) return cp != 0x09 && cp != 0x0A && cp != 0x0D;
  return (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF;
}

uint32_t glyph_source_char(const GlyphRun& run, const PositionedGlyph& glyph) {
  size_t i = glyph.cluster;
  // A cluster at or past the end of the text gives U+FFFD instead of a read out of range.
  if (i >= run.text.size()) return 0xFFFD;
  return next_code_point(run.text, i);
}

bool is_control_glyph(const GlyphRun& run, const PositionedGlyph& glyph) {
  return is_control_char(glyph_source_char(run, glyph));
}

}  // namespace tarnwick
