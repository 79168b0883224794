/*
 * Builds a PDF file from numbered objects held as finished byte strings. Callers first take a
 * number from reserve, so objects can refer to one another before their bodies exist, then fill it
 * with put or put_stream. finish lays the objects out in number order, records each byte offset
 * for the cross-reference table and ends with a trailer naming the root and info objects. The free
 * functions turn UTF-8 into PDF text strings, PDF names and XML character data.
 */
#include "pdf/document.h"

#include <cstdio>

#include "codec/png_encode.h"
#include "text/chars.h"
#include "text/shape.h"

namespace tarnwick {

uint32_t PdfDocument::reserve() {
  objects_.emplace_back();
  // The count after the push is the new number, so numbers start at 1, object n sits at index n -
  // 1, and 0 is left for the free entry at the head of the cross-reference table.
  return uint32_t(objects_.size());
}

// `id` must be a number that reserve returned; writing the same number again replaces the earlier
// body.
void PdfDocument::put(uint32_t id, std::string body) { objects_[id - 1] = std::move(body); }

// Streams are deflated at level 3: on plot content (numbers, glyph
// outlines, image rows) it gives files within a few percent of level 6's
// size in about half the time, and deflate was most of a PDF's making.
constexpr int PDF_FLATE_LEVEL = 3;

void PdfDocument::put_stream(uint32_t id, std::string_view dict, std::string_view data,
                             bool flate) {
  std::vector<uint8_t> packed;
  std::string_view body = data;
  if (flate) {
    packed = deflate_parallel(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                              PDF_FLATE_LEVEL);
    // `body` points into `packed`, which stays alive until `out` has copied it.
    body = std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size());
  }
  std::string out;
  out.reserve(body.size() + dict.size() + 64);
  out += "<< /Length ";
  // /Length is the size of the bytes stored, which is the compressed size when `flate` is set.
  out += std::to_string(body.size());
  if (flate) out += " /Filter /FlateDecode";
  if (!dict.empty()) {
    out += ' ';
    out += dict;
  }
  out += " >>\nstream\n";
  out += body;
  out += "\nendstream";
  objects_[id - 1] = std::move(out);
}

std::vector<uint8_t> PdfDocument::finish(uint32_t root, uint32_t info) const {
  // Estimate of the output size: about 48 bytes of "n 0 obj" and "endobj" framing per object, plus
  // 20 per cross-reference entry, so appends rarely reallocate.
  size_t total = 64;
  for (const std::string& o : objects_) total += o.size() + 48;
  std::string out;
  out.reserve(total + objects_.size() * 20 + 128);
  // The binary comment tells transfer tools the file is not plain text.
  out += "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets(objects_.size());
  for (size_t i = 0; i < objects_.size(); ++i) {
    offsets[i] = out.size();
    out += std::to_string(i + 1);
    out += " 0 obj\n";
    // Reserved numbers that were never filled are written as `null`, so numbering stays contiguous
    // and each offset lines up with its number.
    out += objects_[i].empty() ? std::string_view("null") : std::string_view(objects_[i]);
    out += "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 ";
  // The count includes object 0, the free entry written next.
  out += std::to_string(objects_.size() + 1);
  out += "\n0000000000 65535 f \n";
  char entry[24];
  for (size_t off : offsets) {
    // Each entry is exactly 20 bytes (10 offset digits, space, 5 generation digits, space, "n",
    // space, newline), which the table format needs. The 24-byte buffer holds that plus the
    // terminating zero.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
    out += entry;
  }
  out += "trailer\n<< /Size ";
  out += std::to_string(objects_.size() + 1);
  out += " /Root ";
  out += pdf_ref(root);
  if (info) {
    out += " /Info ";
    out += pdf_ref(info);
  }
  out += " >>\nstartxref\n";
  out += std::to_string(xref);
  out += "\n%%EOF\n";
  return std::vector<uint8_t>(out.begin(), out.end());
}

std::string pdf_ref(uint32_t id) { return std::to_string(id) + " 0 R"; }

namespace {

void append_utf16be_hex(std::string& out, std::string_view utf8) {
  static const char HEX[] = "0123456789ABCDEF";
  auto unit = [&](uint32_t u) {
    out += HEX[(u >> 12) & 15];
    out += HEX[(u >> 8) & 15];
    out += HEX[(u >> 4) & 15];
    out += HEX[u & 15];
  };
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp = next_code_point(utf8, i);
    // Surrogate code points cannot be written as UTF-16, so they become U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    // Example: U+1F600 minus 0x10000 is 0xF600, giving the high unit 0xD800 + 0x3D = 0xD83D and
    // the low unit 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
}

}  // namespace

std::string utf16be_hex(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 4);
  append_utf16be_hex(out, utf8);
  return out;
}

std::string pdf_text_string(std::string_view utf8) {
  bool plain = true;
  for (unsigned char c : utf8)
    if (c < 0x20 || c > 0x7E) plain = false;
  std::string out;
  if (plain) {
    out.reserve(utf8.size() + 8);
    out += '(';
    for (char c : utf8) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    out += ')';
    return out;
  }
  out.reserve(utf8.size() * 4 + 8);
  // FEFF is the byte-order mark that marks a hex text string as UTF-16BE.
  out += "<FEFF";
  append_utf16be_hex(out, utf8);
  out += '>';
  return out;
}

std::string pdf_name(std::string_view name) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : name) {
    const bool delimiter = c == '(' || c == ')' || c == '<' || c == '>' || c == '[' ||
                           c == ']' || c == '{' || c == '}' || c == '/' || c == '%' || c == '#';
    // Example: a space (0x20) becomes "#20" and "#" itself becomes "#23", so a reader decodes
    // every escape back to one byte.
    if (c < 0x21 || c > 0x7E || delimiter) {
      out += '#';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string xml_escape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 16);
  size_t i = 0;
  while (i < utf8.size()) {
    const size_t start = i;
    const uint32_t cp = next_code_point(utf8, i);
    // Malformed bytes decode as U+FFFD one at a time; they are left out
    // rather than replaced.
    const bool malformed = cp == 0xFFFD && utf8.substr(start, i - start) != "\xEF\xBF\xBD";
    if (malformed || is_xml_forbidden_char(cp)) continue;
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Copies the original bytes of the character rather than re-encoding it.
      default: out.append(utf8.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace tarnwick
