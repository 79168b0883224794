/*
 * Turns UTF-8 text into glyph runs through HarfBuzz, and splits text among a primary face and
 * fallback faces by which face's character map covers each character. next_code_point and
 * is_neutral_char drive both missing_glyphs and the per-character face choice in
 * shape_with_fallback. That function groups neighbouring characters of one face into stretches,
 * shapes each stretch with shape_text, and moves each later run right by the advances before it.
 * shape_text works on a per-thread HarfBuzz buffer that is cleared before and after use. In the
 * coverage checks, a face that fails to open maps nothing.
 */
#include "text/shape.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "text/hb_font.h"

namespace tarnwick {

namespace {

// One shaping buffer per thread, reused: most labels are a few characters
// and the allocation would cost more than the shaping.
struct ThreadBuffer {
  // Created once per thread on first use and destroyed when that thread exits.
  hb_buffer_t* buf = hb_buffer_create();
  ~ThreadBuffer() { hb_buffer_destroy(buf); }
};

hb_buffer_t* thread_buffer() {
  thread_local ThreadBuffer tb;
  // Clearing first means each caller starts from an empty buffer, whatever the previous call on
  // this thread left in it.
  hb_buffer_clear_contents(tb.buf);
  return tb.buf;
}

// Only std::runtime_error from open_font becomes false; any other exception passes through to the
// caller.
bool try_open(const FontData& face, HbFont& out) {
  try {
    out = open_font(face);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace

uint32_t next_code_point(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // The lead byte gives the continuation count n, its payload bits, and the smallest code point
  // that length may encode, so that overlong forms can be rejected later.
  int n = 0;
  uint32_t cp = 0, min = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3, cp = c & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte, or a lead byte from F8 to FF, consumes one byte.
    ++i;
    return 0xFFFD;
  }
  // All of i+1..i+n must lie inside s. For example, with size 3, i = 1 and n = 2, the test 3 >= 3
  // fails the sequence as truncated.
  if (i + size_t(n) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the bytes after it are decoded again as characters of
      // their own.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // This rejects overlong forms (C0 80 decodes to 0, below min 0x80), values past U+10FFFF and
  // UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += size_t(n) + 1;
  return cp;
}

// Picks the length by range; every value from 0x10000 up takes the four-byte form. For example,
// 0x20AC gives E2 82 AC.
std::string encode_utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += char(0xC0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  } else {
    s += char(0xF0 | (cp >> 18));
    s += char(0x80 | ((cp >> 12) & 0x3F));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
  return s;
}

bool is_neutral_char(uint32_t cp) {
  // Covers the C0 controls with space, then DEL through NBSP. The cases below add the other
  // separators and the U+2000..U+200A spaces.
  if (cp <= 0x20 || (cp >= 0x7F && cp <= 0xA0)) return true;  // controls, space, NBSP, NEL
  switch (cp) {
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

GlyphRun shape_text(const FontData& face, std::string_view text, float size) {
  HbFont font = open_font(face);
  GlyphRun run;
  run.text = std::string(text);
  run.font = face;
  run.size = size;
  // HarfBuzz takes int lengths, so longer text is refused before it is narrowed.
  if (text.size() > size_t(INT_MAX)) throw std::length_error("text too long to shape");
  hb_buffer_t* buf = thread_buffer();
  // The whole text is added with item offset 0, so each glyph's cluster is a byte offset into
  // text.
  hb_buffer_add_utf8(buf, text.data(), int(text.size()), 0, int(text.size()));
  // Direction, script and language are guessed from the text itself.
  hb_buffer_guess_segment_properties(buf);
  hb_shape(font.get(), buf, nullptr, 0);
  if (!hb_buffer_allocation_successful(buf)) throw std::bad_alloc();
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, nullptr);
  // Scales font units to size. With upem 1000 and size 12, s is 0.012, so an advance of 500 units
  // becomes 6.
  const float s = size / float(font.upem());
  run.glyphs.reserve(n);
  float px = 0, py = 0;
  for (unsigned i = 0; i < n; ++i) {
    PositionedGlyph g;
    g.x = px + float(pos[i].x_offset) * s;
    // HarfBuzz y grows upward and run y grows downward, hence the subtraction here and at py.
    g.y = py - float(pos[i].y_offset) * s;
    g.advance = float(pos[i].x_advance) * s;
    g.cluster = info[i].cluster;
    g.id = uint16_t(info[i].codepoint);
    run.glyphs.push_back(g);
    px += float(pos[i].x_advance) * s;
    py -= float(pos[i].y_advance) * s;
  }
  // Drops the glyph data that has just been copied into run.
  hb_buffer_clear_contents(buf);
  return run;
}

// Each character is looked up once per occurrence and compared against out with a linear search,
// so out keeps first-appearance order without duplicates. When the face fails to open, every
// non-neutral character is listed.
std::vector<uint32_t> missing_glyphs(const FontData& face, std::string_view text) {
  HbFont font;
  const bool opened = try_open(face, font);
  std::vector<uint32_t> out;
  for (size_t i = 0; i < text.size();) {
    const uint32_t cp = next_code_point(text, i);
    if (is_neutral_char(cp)) continue;
    if (opened && maps_char(font, cp)) continue;
    if (std::find(out.begin(), out.end(), cp) == out.end()) out.push_back(cp);
  }
  return out;
}

float total_advance(const GlyphRun& run) {
  float sum = 0;
  for (const PositionedGlyph& g : run.glyphs) sum += g.advance;
  return sum;
}

std::vector<GlyphRun> shape_with_fallback(const FontData& primary,
                                          std::span<const FontData> fallback,
                                          std::string_view text, float size) {
  // When the primary face covers everything, or the text is empty, the result is a single primary
  // run.
  if (text.empty() || missing_glyphs(primary, text).empty())
    return {shape_text(primary, text, size)};

  HbFont primary_font;
  // Every face is opened once up front and reused for every character lookup below.
  const bool primary_ok = try_open(primary, primary_font);
  std::vector<HbFont> fonts(fallback.size());
  std::vector<bool> fonts_ok(fallback.size());
  for (size_t k = 0; k < fallback.size(); ++k) fonts_ok[k] = try_open(fallback[k], fonts[k]);

  // Face index per character: 0 primary, k the k-th fallback face.
  struct Stretch {
    size_t begin, end, face;
  };
  std::vector<Stretch> stretches;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const uint32_t cp = next_code_point(text, i);
    // A character that no face maps stays on the primary face (0).
    size_t face = 0;
    if (is_neutral_char(cp)) {
      // Neutral characters join the current stretch, so spaces never split a run; leading ones go
      // to the primary face.
      face = stretches.empty() ? 0 : stretches.back().face;
    } else if (!(primary_ok && maps_char(primary_font, cp))) {
      for (size_t k = 0; k < fonts.size(); ++k) {
        if (fonts_ok[k] && maps_char(fonts[k], cp)) {
          face = k + 1;
          break;
        }
      }
    }
    // For example, "ab字c" with 字 only in fallback 0 gives stretches [0,2) face 0, [2,5) face 1 and
    // [5,6) face 0.
    if (!stretches.empty() && stretches.back().face == face) {
      stretches.back().end = i;
    } else {
      stretches.push_back({start, i, face});
    }
  }

  std::vector<GlyphRun> runs;
  float pen = 0;
  for (const Stretch& st : stretches) {
    const FontData& f = st.face == 0 ? primary : fallback[st.face - 1];
    GlyphRun run = shape_text(f, text.substr(st.begin, st.end - st.begin), size);
    // Only x is shifted; each run starts at the pen position that the runs before it reached.
    for (PositionedGlyph& g : run.glyphs) g.x += pen;
    pen += total_advance(run);
    runs.push_back(std::move(run));
  }
  if (runs.empty()) return {shape_text(primary, text, size)};
  return runs;
}

}  // namespace tarnwick
