/*
 * Maps each BuiltinFont value to the bytes of a font file linked into the module. Each font is
 * bounded by its own pair of start and end symbols, so the span between the two is the whole file
 * and no length is stored.
 */
#include "text/builtin_fonts.h"

// Declares the two C-linkage symbols that mark where one embedded file begins and ends. TW_SPAN
// turns each pair into a span.
#define TW_DECLARE_FONT(name) \
  extern "C" const uint8_t name##_start[]; \
  extern "C" const uint8_t name##_end[];

TW_DECLARE_FONT(tw_font_liberation_regular)
TW_DECLARE_FONT(tw_font_liberation_bold)
TW_DECLARE_FONT(tw_font_liberation_italic)
TW_DECLARE_FONT(tw_font_liberation_bold_italic)
TW_DECLARE_FONT(tw_font_fira_math)
TW_DECLARE_FONT(tw_font_stix_math)
TW_DECLARE_FONT(tw_font_dejavu_symbols)

namespace tarnwick {

std::span<const uint8_t> builtin_font_bytes(BuiltinFont which) {
#define TW_SPAN(name) std::span<const uint8_t>(name##_start, name##_end)
  switch (which) {
    case BuiltinFont::LiberationRegular:
      return TW_SPAN(tw_font_liberation_regular);
    case BuiltinFont::LiberationBold:
      return TW_SPAN(tw_font_liberation_bold);
    case BuiltinFont::LiberationItalic:
      return TW_SPAN(tw_font_liberation_italic);
    case BuiltinFont::LiberationBoldItalic:
      return TW_SPAN(tw_font_liberation_bold_italic);
    case BuiltinFont::FiraMath:
      return TW_SPAN(tw_font_fira_math);
    case BuiltinFont::StixMath:
      return TW_SPAN(tw_font_stix_math);
    case BuiltinFont::DejaVuSymbols:
      return TW_SPAN(tw_font_dejavu_symbols);
  }
#undef TW_SPAN
  // Reached only for a value outside the listed enumerators, which gets an empty span.
  return {};
}

}  // namespace tarnwick
