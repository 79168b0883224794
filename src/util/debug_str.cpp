/*
 * Builds the double-quoted escaped form of a byte string, one byte at a time.
 */
#include "util/debug_str.h"

#include <cstdio>

namespace tarnwick {

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // These six bytes get short escapes and skip the hex form below.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    unsigned code = 0;
    // Other C0 controls and DEL are written as hex escapes.
    if (c < 0x20 || c == 0x7f) {
      code = c;
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      // The C1 control block U+0080..U+009F, two bytes in UTF-8.
      code = static_cast<unsigned char>(s[++i]);
    } else {
      // Every other byte is copied raw, including UTF-8 sequences other than C1 controls.
      out += static_cast<char>(c);
      continue;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    out += buf;
  }
  out += '"';
  return out;
}

}  // namespace tarnwick
