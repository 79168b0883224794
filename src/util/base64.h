// Standard base64 (RFC 4648 alphabet, with padding), for data embedded in
// text documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick {

// Characters base64 needs for n bytes.
constexpr size_t base64_size(size_t n) { return (n + 2) / 3 * 4; }

// Appends the encoding of data[0..n) to out.
void append_base64(std::string& out, const uint8_t* data, size_t n);

}  // namespace tarnwick
