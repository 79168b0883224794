// Math alphabets (characters moved into the Mathematical Alphanumeric
// Symbols block per style), character classes used by the face choice, and
// the delimiter names of \left, \right and matrix environments.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick {

// Math alphabet styles, inherited by everything parsed inside a style command.
enum MathStyle : uint8_t {
  STYLE_DEFAULT = 0,  // math italic
  STYLE_RM = 1,
  STYLE_BF = 2,
  STYLE_IT = 3,  // like the default
  STYLE_BFIT = 4,
  STYLE_BB = 5,
  STYLE_CAL = 6,
  STYLE_FRAK = 7,
  STYLE_SF = 8,
  STYLE_SFBF = 9,
  STYLE_TT = 10,
};

// The Letterlike Symbols that fill the reserved holes of the block.
std::optional<uint32_t> bb_exc(uint32_t c);
std::optional<uint32_t> script_exc(uint32_t c);
std::optional<uint32_t> fraktur_exc(uint32_t c);

// `c` as drawn in `style`; characters the style does not map keep their code.
uint32_t styled_char(uint32_t c, uint8_t style);

// ASCII letters, Greek capitals and small letters and the five variant forms.
bool is_letter_like(uint32_t c);
bool is_latin_letter(uint32_t c);
bool is_greek_small(uint32_t c);
// ϑ ϕ ϖ ϰ ϱ ϵ: small letters too, italic in math like the others.
bool is_greek_small_variant(uint32_t c);
// Digits and the symbols the body face draws under the "sans" set.
bool is_body_symbol(uint32_t c);

// A delimiter name (a single character or a command name) to its code
// point; absent for names the table lacks. "." is the null delimiter.
std::optional<uint32_t> delimiter(std::u32string_view name);
constexpr uint32_t NULL_DELIMITER = U'.';

}  // namespace tarnwick
