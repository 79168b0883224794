// Fonts of one PDF document: one Type0 font per face buffer, drawn by glyph
// id (Identity-H), embedded at the end as a subset that keeps glyph ids,
// with its widths and a ToUnicode map built from the text each glyph was
// drawn for.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/scene.h"
#include "pdf/document.h"
#include "text/hb_font.h"

namespace tarnwick {

class PdfFont {
 public:
  PdfFont(const FontData& data, std::string resource, uint32_t obj);

  const std::string& resource() const { return resource_; }  // "F0"
  uint32_t object() const { return obj_; }

  // The glyph's width as written in the font's /W array, in 1/1000 em;
  // marks the glyph as used.
  double width(uint16_t gid);

  // Records that `gid` was drawn for `text`. True when a reader extracting
  // the glyph through the ToUnicode map gets exactly `text`; false when this
  // occurrence needs its own replacement text (the glyph already stands for
  // other text, or the text is empty or too long for the map).
  bool map_text(uint16_t gid, std::string_view text);

  // Subsets the face to the used glyphs and writes the font objects.
  // Throws "invalid font data" when the face cannot be subset.
  void write(PdfDocument& doc) const;

 private:
  FontData data_;
  HbFont hb_;
  std::string resource_;
  uint32_t obj_;
  double per_unit_;  // 1000 / units per em
  std::map<uint16_t, double> widths_;  // used glyphs, in id order
  std::unordered_map<uint16_t, std::string> text_;  // ToUnicode entries
};

// The document's fonts, keyed on the identity of the face's byte buffer
// (runs that share a buffer share a font, whatever their face index).
class PdfFonts {
 public:
  explicit PdfFonts(PdfDocument& doc) : doc_(doc) {}
  PdfFont& font_for(const FontData& face);
  void write_all() const;
  // "/F0 5 0 R /F1 9 0 R ..." for a resource dictionary.
  std::string resource_entries() const;

 private:
  PdfDocument& doc_;
  std::unordered_map<const void*, size_t> index_;
  std::vector<std::unique_ptr<PdfFont>> fonts_;
  std::vector<SharedBytes> keep_;  // holds each keyed buffer alive
};

}  // namespace tarnwick
