// TeX-style math markup: splitting a label into text and math segments, and
// parsing one math segment into atoms through a fixed command table.
// Commands the table does not know are drawn as their letters and listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "math/layout.h"

namespace tarnwick {

// (is_math, text) pairs; `\$` is a literal dollar, an odd dollar count
// leaves the tail as math.
std::vector<std::pair<bool, std::string>> split_segments(std::string_view text);

struct ParseState {
  uint8_t style = 0;
  int level = 0;  // 0 text, 1 script, 2 scriptscript
  bool display = false;
  float size = 10;
};

// One math segment being parsed.
struct Engine {
  const MathContext& ctx;
  std::u32string chars;
  std::vector<std::string> unknown;  // names without the backslash, in order
  // A scan for `]` that found none in [from, end): see find_bracket.
  mutable size_t bracket_miss_from = SIZE_MAX, bracket_miss_end = 0;
};

std::vector<Item> parse_items(Engine& e, size_t start, size_t end, const ParseState& st,
                              int depth = 0);

struct Arg {
  size_t start, end, next;
};
// (name, index after it); the name is a run of ASCII letters or one other
// character, empty at the end of the segment.
std::pair<std::u32string_view, size_t> read_command(const Engine& e, size_t backslash);
Arg read_arg(const Engine& e, size_t start, size_t end);
std::pair<uint32_t, size_t> read_delim(const Engine& e, size_t start, size_t end);

// "#rgb", "rgba", "rrggbb" or "rrggbbaa" hex colours; absent otherwise.
std::optional<Color> parse_hex_color(std::u32string_view text);

}  // namespace tarnwick
