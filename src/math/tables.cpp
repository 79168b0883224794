/*
 * Maps ASCII letters, digits and Greek letters to their Mathematical Alphanumeric Symbols code
 * points for each math style, and sorts characters into the classes the face choice uses.
 * styled_char runs in a fixed order: the per-style exception tables for letters that sit in
 * Letterlike Symbols, then the italic Greek rules, then offset arithmetic from the ALPHABETS row
 * picked by the style number. delimiter resolves the single characters and command names used
 * after \left, \right and \middle. All tables are constants, so the functions share no mutable
 * state.
 */
#include "math/tables.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarnwick {

namespace {

// Linear scan, returning the first pair whose character matches; a character not in the table
// gives nullopt.
template <size_t N>
std::optional<uint32_t> lookup(const std::array<std::pair<char, uint32_t>, N>& table,
                               uint32_t c) {
  for (const auto& [from, to] : table)
    if (uint32_t(from) == c) return to;
  return std::nullopt;
}

// Capitals whose double-struck form is not at capital + offset; styled_char answers these before
// the arithmetic, which would land on a reserved hole.
constexpr std::array<std::pair<char, uint32_t>, 7> BB_EXC{{
    {'C', 0x2102}, {'H', 0x210D}, {'N', 0x2115}, {'P', 0x2119},
    {'Q', 0x211A}, {'R', 0x211D}, {'Z', 0x2124},
}};
constexpr std::array<std::pair<char, uint32_t>, 11> SCRIPT_EXC{{
    {'B', 0x212C}, {'E', 0x2130}, {'F', 0x2131}, {'H', 0x210B}, {'I', 0x2110}, {'L', 0x2112},
    {'M', 0x2133}, {'R', 0x211B}, {'e', 0x212F}, {'g', 0x210A}, {'o', 0x2134},
}};
constexpr std::array<std::pair<char, uint32_t>, 5> FRAKTUR_EXC{{
    {'C', 0x212D}, {'H', 0x210C}, {'I', 0x2111}, {'R', 0x211C}, {'Z', 0x2128},
}};

// Starting code points of each style's capitals, small letters and digits
// (0 = not mapped).
struct Alphabet {
  uint32_t capital, small, digit;
};
// Indexed by the MathStyle value, so rows must stay in enum order 0 to 10. A zero start leaves
// that class unmapped, so roman keeps every character, and only bold, double-struck, sans-serif,
// sans-serif bold and monospace change digits. Example: bold 'C' gives 0x1D400 + 2 = 0x1D402.
constexpr std::array<Alphabet, 11> ALPHABETS{{
    {0x1D434, 0x1D44E, 0},        // default
    {0, 0, 0},                    // roman
    {0x1D400, 0x1D41A, 0x1D7CE},  // bold
    {0x1D434, 0x1D44E, 0},        // italic
    {0x1D468, 0x1D482, 0},        // bold italic
    {0x1D538, 0x1D552, 0x1D7D8},  // double-struck
    {0x1D49C, 0x1D4B6, 0},        // script
    {0x1D504, 0x1D51E, 0},        // fraktur
    {0x1D5A0, 0x1D5BA, 0x1D7E2},  // sans-serif
    {0x1D5D4, 0x1D5EE, 0x1D7EC},  // sans-serif bold
    {0x1D670, 0x1D68A, 0x1D7F6},  // monospace
}};

}  // namespace

std::optional<uint32_t> bb_exc(uint32_t c) { return lookup(BB_EXC, c); }
std::optional<uint32_t> script_exc(uint32_t c) { return lookup(SCRIPT_EXC, c); }
std::optional<uint32_t> fraktur_exc(uint32_t c) { return lookup(FRAKTUR_EXC, c); }

uint32_t styled_char(uint32_t c, uint8_t style) {
  // Unknown style numbers return `c` unchanged, which also keeps ALPHABETS[style] below within the
  // table.
  if (style >= ALPHABETS.size()) return c;
  std::optional<uint32_t> exc;
  if (style == STYLE_BB) exc = bb_exc(c);
  else if (style == STYLE_CAL) exc = script_exc(c);
  else if (style == STYLE_FRAK) exc = fraktur_exc(c);
  if (exc) return *exc;
  if (style == STYLE_DEFAULT || style == STYLE_IT) {
    // Italic small h is a hole in the block, filled from Letterlike Symbols, so it must be
    // answered before the small-letter offset.
    if (c == 'h') return 0x210E;
    // Example: α (0x3B1) gives 0x1D6FC and ω (0x3C9) gives 0x1D6FC + 0x18 = 0x1D714. The final
    // sigma in between keeps its place.
    if (is_greek_small(c)) return 0x1D6FC + (c - 0x3B1);
    // The variant forms follow the small letters in the italic block.
    switch (c) {
      case 0x3F5: return 0x1D716;  // ϵ
      case 0x3D1: return 0x1D717;  // ϑ
      case 0x3F0: return 0x1D718;  // ϰ
      case 0x3D5: return 0x1D719;  // ϕ
      case 0x3F1: return 0x1D71A;  // ϱ
      case 0x3D6: return 0x1D71B;  // ϖ
      default: break;
    }
  }
  if (style == STYLE_BFIT) {
    // Bold italic Greek (\boldsymbol{\alpha}), capitals and small letters.
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return 0x1D71C + (c - 0x391);
    if (is_greek_small(c)) return 0x1D736 + (c - 0x3B1);
  }
  const Alphabet& a = ALPHABETS[style];
  if (c >= 'A' && c <= 'Z' && a.capital) return a.capital + (c - 'A');
  if (c >= 'a' && c <= 'z' && a.small) return a.small + (c - 'a');
  // Characters outside A–Z, a–z and 0–9, or in a class this row leaves at zero, fall through
  // unchanged.
  if (c >= '0' && c <= '9' && a.digit) return a.digit + (c - '0');
  return c;
}

bool is_latin_letter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_greek_small(uint32_t c) { return c >= 0x3B1 && c <= 0x3C9; }

bool is_greek_small_variant(uint32_t c) {
  return c == 0x3D1 || c == 0x3D5 || c == 0x3D6 || c == 0x3F0 || c == 0x3F1 || c == 0x3F5;
}

bool is_letter_like(uint32_t c) {
  return is_latin_letter(c) || (c >= 0x391 && c <= 0x3A9) || is_greek_small(c) ||
         is_greek_small_variant(c);
}

// True only for ASCII digits, the listed ASCII punctuation and the 20 code points in OTHERS;
// letters are never body symbols.
bool is_body_symbol(uint32_t c) {
  if (c >= '0' && c <= '9') return true;
  if (c < 0x80) {
    // The `\\` in the literal is a single backslash character, so `\` counts as a body symbol.
    constexpr std::string_view ASCII = "!%'()+,./:;<=>?[\\]|";
    return ASCII.find(char(c)) != std::string_view::npos;
  }
  constexpr std::array<uint32_t, 20> OTHERS{
      0x00AC, 0x00B0, 0x00B1, 0x00B7, 0x00D7, 0x00F7, 0x2026, 0x2032, 0x2033, 0x2190,
      0x2192, 0x2194, 0x2202, 0x2212, 0x221E, 0x2248, 0x2260, 0x2261, 0x2264, 0x2265};
  return std::find(OTHERS.begin(), OTHERS.end(), c) != OTHERS.end();
}

std::optional<uint32_t> delimiter(std::u32string_view name) {
  if (name.size() == 1) {
    // One-character names return their own code point, except < and >.
    switch (name[0]) {
      case U'(': case U')': case U'[': case U']': case U'{': case U'}': case U'|':
      case U'/': case U'.':
        return uint32_t(name[0]);
      // After \left, \right and \middle these are angle brackets, as in TeX.
      case U'<':
        return 0x27E8;
      case U'>':
        return 0x27E9;
      default:
        return std::nullopt;
    }
  }
  // Several names share one code point, e.g. vert, lvert and rvert. Lookup compares whole names,
  // so a prefix such as "up" finds nothing.
  static constexpr std::pair<std::u32string_view, uint32_t> NAMED[] = {
      {U"vert", 0x7C},      {U"Vert", 0x2016},   {U"lbrace", 0x7B},    {U"rbrace", 0x7D},
      {U"langle", 0x27E8},  {U"rangle", 0x27E9}, {U"lfloor", 0x230A},  {U"rfloor", 0x230B},
      {U"lceil", 0x2308},   {U"rceil", 0x2309},  {U"uparrow", 0x2191}, {U"downarrow", 0x2193},
      {U"backslash", 0x5C}, {U"lvert", 0x7C},      {U"rvert", 0x7C},     {U"lVert", 0x2016},
      {U"rVert", 0x2016},   {U"lbrack", 0x5B},   {U"rbrack", 0x5D},    {U"lgroup", 0x27EE},
      {U"rgroup", 0x27EF},  {U"Uparrow", 0x21D1}, {U"Downarrow", 0x21D3},
      {U"updownarrow", 0x2195}, {U"Updownarrow", 0x21D5}, {U"lmoustache", 0x23B0},
      {U"rmoustache", 0x23B1},
  };
  for (const auto& [n, cp] : NAMED)
    if (n == name) return cp;
  return std::nullopt;
}

}  // namespace tarnwick
