// A small PDF object layer: numbered objects, Flate streams, the
// cross-reference table and the trailer. Objects are kept as finished bytes;
// nothing is parsed back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class PdfDocument {
 public:
  // A new object number; the object is written later with put or
  // put_stream (an object never written becomes `null`).
  uint32_t reserve();

  // The object's body, e.g. "<< /Type /Page ... >>".
  void put(uint32_t id, std::string body);

  // A stream object. `dict` holds the dictionary entries other than
  // /Length and /Filter (may be empty). With `flate` the data is compressed
  // as one zlib stream (in parallel pieces for large data).
  void put_stream(uint32_t id, std::string_view dict, std::string_view data, bool flate = true);

  // The file: header, objects, cross-reference table, trailer. `info` 0
  // writes no /Info entry.
  std::vector<uint8_t> finish(uint32_t root, uint32_t info) const;

 private:
  std::vector<std::string> objects_;  // object n at index n - 1
};

// "n 0 R".
std::string pdf_ref(uint32_t id);

// A PDF text string for caller text (UTF-8, malformed bytes read as U+FFFD):
// a literal string with ( ) \ escaped when every character is printable
// ASCII, else a hexadecimal UTF-16BE string with a byte-order mark.
std::string pdf_text_string(std::string_view utf8);

// The same text as UTF-16BE hexadecimal digits without the byte-order mark
// (the form a ToUnicode map takes).
std::string utf16be_hex(std::string_view utf8);

// A PDF name ("/" + name) with every byte outside the regular printable
// characters written as #xx.
std::string pdf_name(std::string_view name);

// Text for XML character data: & < > " ' escaped, characters XML 1.0
// forbids (controls other than tab, newline, carriage return; U+FFFE,
// U+FFFF; malformed bytes) left out.
std::string xml_escape(std::string_view utf8);

}  // namespace tarnwick
