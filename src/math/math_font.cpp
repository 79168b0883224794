/*
 * Reads the parts of one font face that math layout needs. Opening, character lookup, advances,
 * bounds, italics corrections, vertical variants and constants go through HarfBuzz's font and
 * OpenType math calls, while cut-in kerns are read by walking the raw MATH table bytes with a
 * reader that checks every offset. Lengths are converted from font units to points by the face's
 * scale(size), which is size / upem. Apart from the MathFont value passed in, no state is kept
 * between calls.
 */
#include "math/math_font.h"

#include <stdexcept>

namespace tarnwick {

namespace {

// Big-endian reads that answer "absent" past the end instead of reading it.
struct Reader {
  // The bytes being read. The reader never takes ownership of them, so the span must outlive each
  // call.
  std::span<const uint8_t> b;
  std::optional<uint16_t> u16(size_t at) const {
    // Rejects a read that would run past the end, and also an offset so large that at + 2 wraps
    // around size_t and would otherwise pass the first test.
    if (at + 2 > b.size() || at + 2 < at) return std::nullopt;
    return uint16_t(uint16_t(b[at]) << 8 | b[at + 1]);
  }
  std::optional<int16_t> i16(size_t at) const {
    auto v = u16(at);
    if (!v) return std::nullopt;
    // Takes the same two bytes as a two's-complement value, which is how signed MATH fields such
    // as kern heights and values are stored.
    return int16_t(*v);
  }
};

// The coverage index of `gid` in the coverage table at `at`, if covered.
std::optional<size_t> coverage_index(const Reader& r, size_t at, uint16_t gid) {
  // Coverage format 1 is a sorted array of glyph ids, and a glyph's index is its position in that
  // array. Format 2 is a sorted array of 6-byte range records (start, end, first index), and a
  // glyph inside a range gets first + (gid - start). For example, a range 10..20 with first index
  // 5 gives glyph 13 the index 8. An unreadable field or an unknown format gives absent.
  auto format = r.u16(at);
  auto count = r.u16(at + 2);
  if (!format || !count) return std::nullopt;
  if (*format == 1) {
    size_t lo = 0, hi = *count;
    while (lo < hi) {
      // Counts are at most 65535, so lo + hi cannot overflow here.
      const size_t mid = (lo + hi) / 2;
      auto g = r.u16(at + 4 + 2 * mid);
      if (!g) return std::nullopt;
      if (*g == gid) return mid;
      if (*g < gid) lo = mid + 1;
      else hi = mid;
    }
    return std::nullopt;
  }
  if (*format == 2) {
    size_t lo = 0, hi = *count;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      const size_t rec = at + 4 + 6 * mid;
      auto start = r.u16(rec), end = r.u16(rec + 2), first = r.u16(rec + 4);
      if (!start || !end || !first) return std::nullopt;
      if (gid < *start) hi = mid;
      else if (gid > *end) lo = mid + 1;
      else return size_t(*first) + (gid - *start);
    }
  }
  return std::nullopt;
}

}  // namespace

// open_font reports a face it cannot parse by throwing runtime_error. That case becomes an absent
// result instead of an exception.
std::optional<MathFont> open_math_font(const FontData& data) {
  try {
    HbFont font = open_font(data);
    MathFont f;
    // upem and has_math are both read from `font` before it is moved into the result; the two
    // lines must stay ahead of the move.
    f.upem = float(font.upem());
    f.has_math = hb_ot_math_has_data(font.face());
    f.font = std::move(font);
    f.data = data;
    return f;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

uint16_t glyph(const MathFont& f, uint32_t cp) {
  hb_codepoint_t g = 0;
  // A missing character and a glyph id too wide for 16 bits both come back as 0.
  if (!hb_font_get_nominal_glyph(f.font.get(), cp, &g) || g > 0xFFFF) return 0;
  return uint16_t(g);
}

float advance(const MathFont& f, uint16_t gid, float size) {
  return float(hb_font_get_glyph_h_advance(f.font.get(), gid)) * f.scale(size);
}

std::optional<GlyphBounds> outline_bounds(const HbFont& font, uint16_t gid) {
  hb_glyph_extents_t e{};
  // A glyph whose box has zero width and zero height, such as a space, counts as having no
  // outline.
  if (!hb_font_get_glyph_extents(font.get(), gid, &e) || (e.width == 0 && e.height == 0))
    return std::nullopt;
  // Extents are bearings plus sizes, with the height negative (y up).
  return GlyphBounds{float(e.x_bearing), float(e.y_bearing + e.height),
                     float(e.x_bearing + e.width), float(e.y_bearing)};
}

float italic(const MathFont& f, uint16_t gid, float size) {
  if (!f.has_math) return 0;
  return float(hb_ot_math_get_glyph_italics_correction(f.font.get(), gid)) * f.scale(size);
}

float math_kern_in_table(std::span<const uint8_t> table, uint16_t gid, KernCorner corner,
                         float height, float s) {
  // The header's offset to MathGlyphInfo is at byte 6. Inside MathGlyphInfo, byte 6 holds the
  // offset to MathKernInfo. The kern info starts with a coverage offset and a count, followed by
  // 8-byte records that hold one 16-bit offset per corner, in KernCorner order. A zero offset
  // anywhere means there is no kern, and the result is 0.
  const Reader r{table};
  auto glyph_info = r.u16(6);
  if (!glyph_info || !*glyph_info) return 0;
  auto kern_info_off = r.u16(size_t(*glyph_info) + 6);
  if (!kern_info_off || !*kern_info_off) return 0;
  const size_t kern_info = size_t(*glyph_info) + *kern_info_off;
  auto cov_off = r.u16(kern_info);
  auto count = r.u16(kern_info + 2);
  if (!cov_off || !count || !*cov_off) return 0;
  auto index = coverage_index(r, kern_info + *cov_off, gid);
  // Rejects a coverage index that falls outside the records the count declares.
  if (!index || *index >= *count) return 0;
  auto kern_off = r.u16(kern_info + 4 + 8 * *index + 2 * size_t(corner));
  if (!kern_off || !*kern_off) return 0;
  // The kern table holds a count n, then n height records, then n + 1 value records. Each record
  // is 4 bytes: a value and a device offset, and only the value is read.
  const size_t kern = kern_info + *kern_off;
  auto n = r.u16(kern);
  if (!n) return 0;
  // Heights h0 < h1 < ... ; values k0 ... kn. The first height strictly
  // above the asked one picks its value; none above picks the last.
  size_t i = 0;
  for (; i < *n; ++i) {
    auto h = r.i16(kern + 2 + 4 * i);
    if (!h) return 0;
    // Example with s = 0.01 and heights 100 and 300, that is 1 pt and 3 pt. A height of 2 pt stops
    // the loop at i = 1 and takes k1. A height of exactly 1 pt is not above 1 pt, so it also takes
    // k1. A height of 5 pt runs the loop out to i = n = 2 and takes the last value, k2.
    if (float(*h) * s > height) break;
  }
  auto k = r.i16(kern + 2 + 4 * size_t(*n) + 4 * i);
  return k ? float(*k) * s : 0.0f;
}

float math_kern(const MathFont& f, uint16_t gid, KernCorner corner, float height, float size) {
  if (!f.has_math) return 0;
  // A referenced blob belongs to this function and is released once the kern has been read.
  hb_blob_t* blob = hb_face_reference_table(f.font.face(), HB_TAG('M', 'A', 'T', 'H'));
  unsigned len = 0;
  const char* data = hb_blob_get_data(blob, &len);
  const float k = math_kern_in_table(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), len), gid, corner, height,
      f.scale(size));
  hb_blob_destroy(blob);
  return k;
}

uint16_t vertical_variant(const MathFont& f, uint16_t gid, float size, float target) {
  return pick_vertical_variant(f, gid, size, target).glyph;
}

VariantPick pick_vertical_variant(const MathFont& f, uint16_t gid, float size, float target) {
  // Without a MATH table the glyph is returned as it is, and it is reported as not reaching the
  // target.
  if (!f.has_math) return {gid, false};
  const float s = f.scale(size);
  // Variants are fetched in batches of 32. `start` advances through the full list, and the call
  // reports the full length as `total`.
  hb_ot_math_glyph_variant_t variants[32];
  unsigned start = 0;
  uint16_t last = gid;
  for (;;) {
    unsigned count = 32;
    const unsigned total = hb_ot_math_get_glyph_variants(f.font.get(), gid, HB_DIRECTION_BTT,
                                                         start, &count, variants);
    for (unsigned i = 0; i < count; ++i) {
      // Variants whose id does not fit 16 bits are skipped, so they are never picked.
      if (variants[i].glyph > 0xFFFF) continue;
      last = uint16_t(variants[i].glyph);
      // The advance in font units is scaled to points before it is compared with the target, which
      // is already in points.
      if (float(variants[i].advance) * s >= target) return {last, true};
    }
    start += count;
    // A batch that returns nothing also ends the loop, so a font that reports more variants than
    // it gives back cannot make this loop forever.
    if (count == 0 || start >= total) break;
  }
  // No variant reached the target, so the last one listed is returned. With no variants at all,
  // that is still `gid`.
  return {last, false};
}

float math_constant(const MathFont& f, hb_ot_math_constant_t c) {
  // The value is returned unscaled, so the caller converts font units or percentages as the
  // constant requires.
  if (!f.has_math) return 0;
  return float(hb_ot_math_get_constant(f.font.get(), c));
}

}  // namespace tarnwick
