// The font files compiled into the module (see builtin_fonts.S).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick {

enum class BuiltinFont {
  LiberationRegular,
  LiberationBold,
  LiberationItalic,
  LiberationBoldItalic,
  FiraMath,
  StixMath,
  DejaVuSymbols,
};

// The exact bytes of the file, in read-only data; valid for the process.
std::span<const uint8_t> builtin_font_bytes(BuiltinFont which);

}  // namespace tarnwick
