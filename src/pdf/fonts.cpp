/*
 * Writes each font face used in the output as a PDF Type 0 font with a subset font file.
 * PdfFonts::font_for makes one PdfFont per face id and reserves its top-level object number at
 * once, so content can refer to it by resource name. While content is drawn, width records each
 * glyph's advance and map_text records the text it stands for, both keyed by glyph id.
 * PdfFont::write, which write_all runs for every font, subsets the face to the glyphs whose width
 * was asked for, then writes the font file, the descriptor, the CID font with its /W array and a
 * ToUnicode map, and last fills the reserved Type 0 object. All metrics are scaled to 1000 units
 * per em.
 */
#include "pdf/fonts.h"

#include <hb-ot.h>

#include <cmath>
#include <stdexcept>

#include "text/subset.h"
#include "util/numfmt.h"

namespace tarnwick {

namespace {

// Longest replacement text a ToUnicode entry carries (in bytes of UTF-8;
// the map's limit is 512 bytes of UTF-16).
constexpr size_t MAX_MAPPED_TEXT = 128;

// Keeps only letters, digits, '-', '_' and '.', at most 63 of them, so the result is usable as a
// PDF name; with none left it falls back to "Font".
std::string postscript_name(hb_face_t* face) {
  char buf[128];
  unsigned len = sizeof buf;
  hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &len, buf);
  std::string out;
  for (unsigned i = 0; i < len && out.size() < 63; ++i) {
    const char c = buf[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '_' || c == '.')
      out += c;
  }
  return out.empty() ? "Font" : out;
}

// Six capitals naming the subset, from the glyph set, as subset fonts are
// named ("ABCDEF+Name").
std::string subset_tag(const std::map<uint16_t, double>& glyphs, const std::string& resource) {
  // FNV-1a 64-bit over the resource name's bytes and then the glyph ids in ascending order, so a
  // change to either gives a different hash. The six letters are its base-26 digits, least
  // significant first.
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&](uint64_t v) {
    h ^= v;
    h *= 1099511628211ULL;
  };
  for (char c : resource) mix(uint8_t(c));
  for (const auto& kv : glyphs) mix(kv.first);
  std::string tag;
  for (int i = 0; i < 6; ++i) {
    tag += char('A' + h % 26);
    h /= 26;
  }
  return tag;
}

struct HeadBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

HeadBox head_box(hb_face_t* face) {
  hb_blob_t* head = hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd'));
  unsigned len = 0;
  const auto* d = reinterpret_cast<const uint8_t*>(hb_blob_get_data(head, &len));
  HeadBox box;
  // The 'head' table keeps xMin, yMin, xMax and yMax as signed big-endian 16-bit values at bytes
  // 36–43; a missing or shorter table leaves the box all zero.
  if (d && len >= 44) {
    auto i16 = [&](unsigned o) { return double(int16_t(uint16_t(d[o] << 8 | d[o + 1]))); };
    box = {i16(36), i16(38), i16(40), i16(42)};
  }
  hb_blob_destroy(head);
  return box;
}

std::string num(double v, int digits = 1) {
  std::string s;
  append_fixed(s, v, digits);
  return s;
}

std::string to_unicode_cmap(const std::map<uint16_t, std::string>& entries) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  static const char HEX[] = "0123456789ABCDEF";
  auto it = entries.begin();
  while (it != entries.end()) {
    // At most 100 entries per block.
    size_t n = 0;
    auto block_end = it;
    while (block_end != entries.end() && n < 100) ++block_end, ++n;
    out += std::to_string(n) + " beginbfchar\n";
    for (; it != block_end; ++it) {
      // The glyph id is written as four hex digits, matching the two-byte <0000> <FFFF> code space
      // and Identity-H.
      const uint16_t g = it->first;
      out += '<';
      out += HEX[g >> 12];
      out += HEX[(g >> 8) & 15];
      out += HEX[(g >> 4) & 15];
      out += HEX[g & 15];
      out += "> <";
      out += utf16be_hex(it->second);
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

}  // namespace

PdfFont::PdfFont(const FontData& data, std::string resource, uint32_t obj)
    : data_(data), hb_(open_font(data)), resource_(std::move(resource)), obj_(obj) {
  // Example: a 2048-unit em gives 1000 / 2048 = 0.48828125 PDF units per font unit.
  per_unit_ = 1000.0 / double(hb_.upem());
}

double PdfFont::width(uint16_t gid) {
  auto it = widths_.find(gid);
  if (it != widths_.end()) return it->second;
  const double adv = double(hb_font_get_glyph_h_advance(hb_.get(), gid)) * per_unit_;
  // Rounded to what the /W array holds, so pen arithmetic matches a reader's.
  const double w = std::round(adv * 10.0) / 10.0;
  widths_.emplace(gid, w);
  return w;
}

// The first text recorded for a glyph stays: a later call returns true only if its text is the
// same. Empty text, or text over 128 bytes, is refused and nothing is stored.
bool PdfFont::map_text(uint16_t gid, std::string_view text) {
  auto it = text_.find(gid);
  if (it != text_.end()) return it->second == text;
  if (text.empty() || text.size() > MAX_MAPPED_TEXT) return false;
  text_.emplace(gid, std::string(text));
  return true;
}

void PdfFont::write(PdfDocument& doc) const {
  hb_face_t* face = hb_.face();
  // Glyphs are drawn by id: ids stay, and nothing a PDF reader does not
  // read (layout and math tables) is kept.
  FaceSubset what;
  what.glyphs.reserve(widths_.size());
  // Only glyphs whose width was asked for are kept, so width must be called for every glyph drawn
  // before write runs.
  for (const auto& kv : widths_) what.glyphs.push_back(kv.first);
  what.retain_gids = true;
  what.drop_tables = {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'),
                      HB_TAG('G', 'D', 'E', 'F'), HB_TAG('M', 'A', 'T', 'H'),
                      HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'),
                      HB_TAG('k', 'e', 'r', 'n'), HB_TAG('D', 'S', 'I', 'G')};
  const std::vector<uint8_t> file = subset_face(face, what);
  const std::string_view program(reinterpret_cast<const char*>(file.data()), file.size());
  // CFF outlines go out as an OpenType FontFile3 under CIDFontType0. Otherwise the font is
  // TrueType: FontFile2 with /Length1 (the uncompressed size) and an identity CID-to-glyph map,
  // which holds because glyph ids are retained.
  const bool cff = face_has_table(face, HB_TAG('C', 'F', 'F', ' ')) ||
                   face_has_table(face, HB_TAG('C', 'F', 'F', '2'));

  const std::string base = subset_tag(widths_, resource_) + "+" + postscript_name(face);
  const uint32_t file_id = doc.reserve();
  if (cff) {
    doc.put_stream(file_id, "/Subtype /OpenType", program);
  } else {
    doc.put_stream(file_id, "/Length1 " + std::to_string(program.size()), program);
  }

  hb_position_t ascender = 0, descender = 0, cap = 0;
  hb_ot_metrics_get_position_with_fallback(hb_.get(), HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER,
                                           &ascender);
  hb_ot_metrics_get_position_with_fallback(hb_.get(), HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER,
                                           &descender);
  hb_ot_metrics_get_position_with_fallback(hb_.get(), HB_OT_METRICS_TAG_CAP_HEIGHT, &cap);
  const HeadBox box = head_box(face);
  const uint32_t desc_id = doc.reserve();
  doc.put(desc_id, "<< /Type /FontDescriptor /FontName " + pdf_name(base) +
                       " /Flags 4 /FontBBox [" + num(box.x0 * per_unit_, 0) + " " +
                       num(box.y0 * per_unit_, 0) + " " + num(box.x1 * per_unit_, 0) + " " +
                       num(box.y1 * per_unit_, 0) + "] /ItalicAngle 0 /Ascent " +
                       num(ascender * per_unit_, 0) + " /Descent " +
                       num(descender * per_unit_, 0) + " /CapHeight " +
                       num(cap * per_unit_, 0) + " /StemV 80 " +
                       (cff ? "/FontFile3 " : "/FontFile2 ") + pdf_ref(file_id) + " >>");

  // Widths in runs of consecutive ids: "[3 [556 556] 17 [278]]".
  std::string w = "[";
  // Starting at -2 makes the first id, even 0, open a new run. Example: ids 3, 4 and 17 give "[3
  // [w3 w4] 17 [w17]]".
  int prev = -2;
  for (const auto& [gid, width] : widths_) {
    if (int(gid) != prev + 1) {
      if (prev >= 0) w += "] ";
      w += std::to_string(gid) + " [";
    } else {
      w += ' ';
    }
    w += num(width);
    prev = gid;
  }
  // With no widths the loop never runs and the array is just "[]".
  if (prev >= 0) w += ']';
  w += ']';
  const uint32_t cid_id = doc.reserve();
  doc.put(cid_id, std::string("<< /Type /Font /Subtype ") +
                      (cff ? "/CIDFontType0" : "/CIDFontType2") + " /BaseFont " +
                      pdf_name(base) +
                      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 "
                      ">> /FontDescriptor " +
                      pdf_ref(desc_id) + " /DW 0 /W " + w +
                      (cff ? "" : " /CIDToGIDMap /Identity") + " >>");

  // Copied into a std::map so the map entries come out in ascending glyph id.
  const std::map<uint16_t, std::string> sorted(text_.begin(), text_.end());
  const uint32_t cmap_id = doc.reserve();
  doc.put_stream(cmap_id, "", to_unicode_cmap(sorted));
  // Fills the object number reserved in font_for, which content has already named through
  // resource_entries.
  doc.put(obj_, "<< /Type /Font /Subtype /Type0 /BaseFont " + pdf_name(base) +
                    " /Encoding /Identity-H /DescendantFonts [" + pdf_ref(cid_id) +
                    "] /ToUnicode " + pdf_ref(cmap_id) + " >>");
}

PdfFont& PdfFonts::font_for(const FontData& face) {
  auto it = index_.find(face.id());
  if (it != index_.end()) return *fonts_[it->second];
  // Resource names are "F" plus the creation index (F0, F1, …), so they are unique within one
  // PdfFonts.
  auto font = std::make_unique<PdfFont>(face, "F" + std::to_string(fonts_.size()), doc_.reserve());
  index_.emplace(face.id(), fonts_.size());
  keep_.push_back(face.bytes);
  fonts_.push_back(std::move(font));
  return *fonts_.back();
}

void PdfFonts::write_all() const {
  for (const auto& f : fonts_) f->write(doc_);
}

std::string PdfFonts::resource_entries() const {
  std::string out;
  // Gives "/F0 n 0 R " pairs for the caller to place inside a /Font resource dictionary.
  for (const auto& f : fonts_) out += "/" + f->resource() + " " + pdf_ref(f->object()) + " ";
  return out;
}

}  // namespace tarnwick
