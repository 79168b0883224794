/*
 * Appends base64 text to a string, writing into space reserved once up front.
 */
#include "util/base64.h"

namespace tarnwick {

void append_base64(std::string& out, const uint8_t* data, size_t n) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t start = out.size();
  // For example, n = 4 reserves (4+2)/3*4 = 8 characters.
  out.resize(start + base64_size(n));
  char* p = out.data() + start;
  size_t i = 0;
  // Each whole group of 3 bytes becomes 24 bits, read as four 6-bit indices.
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    p[0] = ALPHABET[v >> 18];
    p[1] = ALPHABET[(v >> 12) & 63];
    p[2] = ALPHABET[(v >> 6) & 63];
    p[3] = ALPHABET[v & 63];
    p += 4;
  }
  // One or two leftover bytes are zero-filled to 24 bits. One byte yields two characters and "==",
  // two bytes yield three characters and "=".
  if (i < n) {
    const bool two = i + 1 < n;
    const uint32_t v = uint32_t(data[i]) << 16 | (two ? uint32_t(data[i + 1]) << 8 : 0);
    p[0] = ALPHABET[v >> 18];
    p[1] = ALPHABET[(v >> 12) & 63];
    p[2] = two ? ALPHABET[(v >> 6) & 63] : '=';
    p[3] = '=';
  }
}

}  // namespace tarnwick
