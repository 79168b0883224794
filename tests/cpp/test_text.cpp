/*
 * Tests the font side of text drawing: built-in faces and their bytes, the face database's
 * matching rules, shaping and fallback runs, UTF-8 decoding, vertical metrics, glyph outlines, and
 * the registry of configured faces. The helpers read glyphs and advances straight from HarfBuzz,
 * so the shaping results are checked against a separate path. liberation() and fira() each hold
 * one FontData for the whole run, so comparing run.font.id() against them tests which buffer a run
 * uses. The registry tests change global configuration and set the math fontset back to "sans" at
 * the end, so later tests depend on that reset.
 */
#include <gtest/gtest.h>

#include <hb-ot.h>

#include <cmath>
#include <cstring>
#include <map>
#include <thread>

#include "core/status.h"
#include "text/builtin_fonts.h"
#include "text/font_db.h"
#include "text/hb_font.h"
#include "text/metrics.h"
#include "text/outline.h"
#include "text/registry.h"
#include "text/shape.h"
#include "font_files.h"

using namespace tarnwick;
using tarnwick::test::without_tables;

namespace {

// Face index 0 of the embedded bytes, wrapped through copy_bytes on every call; the cached
// accessors below call it once each.
FontData builtin(BuiltinFont f) { return FontData{copy_bytes(builtin_font_bytes(f)), 0}; }

// The function-local static is initialised once, even when several threads call this first, and
// every caller then gets the same object.
const FontData& liberation() {
  static const FontData f = builtin(BuiltinFont::LiberationRegular);
  return f;
}
const FontData& fira() {
  static const FontData f = builtin(BuiltinFont::FiraMath);
  return f;
}

// The returned bool is ignored and g is preset to 0, the .notdef glyph id; OpenType glyph ids fit
// in 16 bits, so the narrowing keeps the value.
uint16_t glyph_of(const FontData& face, uint32_t cp) {
  hb_codepoint_t g = 0;
  hb_font_get_nominal_glyph(open_font(face).get(), cp, &g);
  return uint16_t(g);
}

// Scales font units to the requested size: for example, an advance of 1024 units in a 2048-unit em
// at size 12 gives 1024 * 12 / 2048 = 6.
float advance_of(const FontData& face, uint32_t cp, float size) {
  HbFont f = open_font(face);
  return float(hb_font_get_glyph_h_advance(f.get(), glyph_of(face, cp))) *
         (size / float(f.upem()));
}

// Builds a single-family database entry; a stretch of 100 is the normal width on the percentage
// scale that the Wide faces use (75 narrower, 125 wider).
DbFace db_face(std::string family, uint16_t weight, FontStyle style, std::string ps,
               uint16_t stretch = 100) {
  DbFace f;
  f.families = {std::move(family)};
  f.weight = weight;
  f.style = style;
  f.postscript_name = std::move(ps);
  f.stretch = stretch;
  return f;
}

}  // namespace

// For each embedded face, load_face_bytes on a memory-only entry must return the same bytes as
// builtin(), HarfBuzz's MATH table check must match the flag, and the family name record must
// match the string.
TEST(BuiltinFonts, EmbeddedFacesParseWithTheirFamilies) {
  const std::map<BuiltinFont, std::pair<std::string, bool>> expect = {
      {BuiltinFont::LiberationRegular, {"Liberation Sans", false}},
      {BuiltinFont::LiberationBold, {"Liberation Sans", false}},
      {BuiltinFont::LiberationItalic, {"Liberation Sans", false}},
      {BuiltinFont::LiberationBoldItalic, {"Liberation Sans", false}},
      {BuiltinFont::FiraMath, {"Fira Math", true}},
      {BuiltinFont::StixMath, {"STIX Two Math", true}},
      {BuiltinFont::DejaVuSymbols, {"DejaVu Sans", false}},
  };
  for (const auto& [which, fam] : expect) {
    FontDb db;
    const FontData face = builtin(which);
    DbFace d;
    d.memory = builtin_font_bytes(which);
    SharedBytes bytes = load_face_bytes(d);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, *face.bytes);
    HbFont f = open_font(face);
    EXPECT_EQ(bool(hb_ot_math_has_data(f.face())), fam.second) << fam.first;
    // len goes in as the buffer size and comes back as the number of bytes written, so the string
    // is built from len rather than from a terminator.
    char name[64];
    unsigned len = sizeof name;
    hb_ot_name_get_utf8(f.face(), HB_OT_NAME_ID_FONT_FAMILY, HB_LANGUAGE_INVALID, &len, name);
    EXPECT_EQ(std::string(name, len), fam.first);
  }
}

TEST(FontDb, BuiltinLiberationFacesAreRegisteredInOrder) {
  FontDb db;
  // Only the four Liberation faces are registered, in the order regular, bold, italic, bold
  // italic, which the names array below mirrors.
  add_builtin_faces(db);
  ASSERT_EQ(db.faces().size(), 4u);
  const char* names[] = {"LiberationSans", "LiberationSans-Bold", "LiberationSans-Italic",
                         "LiberationSans-BoldItalic"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(db.faces()[i].families, std::vector<std::string>{"Liberation Sans"});
    EXPECT_EQ(db.faces()[i].postscript_name, names[i]);
  }
  // Weight 700 and italic together pick the bold italic face.
  EXPECT_EQ(db.query("Liberation Sans", 700, FontStyle::Italic)->postscript_name,
            "LiberationSans-BoldItalic");
  EXPECT_EQ(db.query("Liberation Sans", 400, FontStyle::Normal)->weight, 400);
}

// Each family isolates one matching rule, so a wrong pick names the rule that broke.
TEST(FontDb, QueriesMatchOneFamilyByStretchStyleWeight) {
  FontDb db;
  db.add(db_face("Upright", 400, FontStyle::Normal, "Upright-Regular"));
  db.add(db_face("Upright", 700, FontStyle::Normal, "Upright-Bold"));
  db.add(db_face("Slanted", 400, FontStyle::Oblique, "Slanted-Oblique"));
  db.add(db_face("Slanted", 400, FontStyle::Normal, "Slanted-Regular"));
  db.add(db_face("Light", 300, FontStyle::Normal, "Light-Light"));
  db.add(db_face("Light", 900, FontStyle::Normal, "Light-Black"));
  db.add(db_face("Wide", 400, FontStyle::Normal, "Wide-Condensed", 75));
  db.add(db_face("Wide", 400, FontStyle::Normal, "Wide-Expanded", 125));
  db.add(db_face("Twice", 400, FontStyle::Normal, "Twice-First"));
  db.add(db_face("Twice", 400, FontStyle::Normal, "Twice-Second"));
  struct Case {
    const char* family;
    uint16_t weight;
    FontStyle style;
    const char* expect;  // nullptr: no answer
  } cases[] = {
      {"Upright", 400, FontStyle::Italic, "Upright-Regular"},  // no italic: upright answers
      {"Upright", 700, FontStyle::Italic, "Upright-Bold"},
      {"Slanted", 400, FontStyle::Italic, "Slanted-Oblique"},  // oblique before upright
      {"Slanted", 700, FontStyle::Normal, "Slanted-Regular"},
      {"Light", 400, FontStyle::Normal, "Light-Light"},  // 400: lighter before heavier
      {"Light", 700, FontStyle::Normal, "Light-Black"},  // 700: heavier first
      {"Wide", 400, FontStyle::Normal, "Wide-Condensed"},  // normal: narrower first
      {"Twice", 400, FontStyle::Normal, "Twice-First"},  // first added wins
      {"upright", 400, FontStyle::Normal, nullptr},  // exact family names only
      {"Missing", 400, FontStyle::Normal, nullptr},
  };
  // Null cases use EXPECT_EQ; the others use ASSERT_NE first, so a missing face stops the test
  // before f->postscript_name is read through null.
  for (const Case& c : cases) {
    const DbFace* f = db.query(c.family, c.weight, c.style);
    if (!c.expect) {
      EXPECT_EQ(f, nullptr) << c.family;
    } else {
      ASSERT_NE(f, nullptr) << c.family;
      EXPECT_EQ(f->postscript_name, c.expect) << c.family << " " << c.weight;
    }
  }
}

// Loading reports failure by returning null, for both a missing path and bytes that are not a
// font, while open_font throws on the same junk.
TEST(FontDb, UnreadableOrInvalidFaceFilesDoNotLoad) {
  DbFace f = db_face("Gone", 400, FontStyle::Normal, "Gone");
  f.path = "/nonexistent/font.ttf";
  EXPECT_EQ(load_face_bytes(f), nullptr);
  static const uint8_t junk[64] = {1, 2, 3};
  DbFace j;
  j.memory = junk;
  EXPECT_EQ(load_face_bytes(j), nullptr);
  EXPECT_THROW(open_font(FontData{copy_bytes(junk), 0}), std::runtime_error);
}

TEST(Shape, AbcInOneRunWithPenPositionsAndByteClusters) {
  // Each glyph's x is checked against the running sum of the earlier advances, so any offset the
  // shaper added would show up as a mismatch.
  const GlyphRun run = shape_text(liberation(), "abc", 12.0f);
  ASSERT_EQ(run.glyphs.size(), 3u);
  EXPECT_EQ(run.text, "abc");
  EXPECT_EQ(run.font.id(), liberation().id());
  EXPECT_EQ(run.size, 12.0f);
  float pen = 0;
  const char* chars = "abc";
  for (size_t i = 0; i < 3; ++i) {
    // Clusters are byte offsets into the UTF-8 text; for this ASCII text they equal the glyph
    // index.
    EXPECT_EQ(run.glyphs[i].cluster, i);
    EXPECT_FLOAT_EQ(run.glyphs[i].x, pen);
    EXPECT_EQ(run.glyphs[i].y, 0.0f);
    // The cast to uint8_t stops a signed char from turning into a huge code point.
    EXPECT_EQ(run.glyphs[i].id, glyph_of(liberation(), uint8_t(chars[i])));
    EXPECT_FLOAT_EQ(run.glyphs[i].advance, advance_of(liberation(), uint8_t(chars[i]), 12.0f));
    pen += run.glyphs[i].advance;
  }
  // Two-byte character first: the next cluster is its byte length.
  const GlyphRun two = shape_text(liberation(), "\xc3\xa9" "a", 10.0f);
  ASSERT_EQ(two.glyphs.size(), 2u);
  EXPECT_EQ(two.glyphs[0].cluster, 0u);
  EXPECT_EQ(two.glyphs[1].cluster, 2u);
  // Empty text gives no glyphs rather than an error.
  EXPECT_TRUE(shape_text(liberation(), "", 10.0f).glyphs.empty());
}

TEST(Shape, CombiningMarkIsRaisedAboveTheBaseline) {
  // B + COMBINING CIRCUMFLEX: no precomposed form; the mark anchor lifts it
  // over the capital.
  const GlyphRun run = shape_text(liberation(), "B\xcc\x82", 20.0f);
  ASSERT_EQ(run.glyphs.size(), 2u);
  // A negative y means up: y grows downward here, as the Outline test's mirrored coordinates also
  // show.
  EXPECT_LT(run.glyphs[1].y, 0.0f);
  // The mark joins the base's cluster 0 instead of taking its own byte offset 1.
  EXPECT_EQ(run.glyphs[1].cluster, 0u);
}

TEST(Shape, FallbackSplitsIntoRunsOnACommonBaseline) {
  const std::vector<FontData> fallback{fira()};
  const auto runs = shape_with_fallback(liberation(), fallback, "a\xe2\x88\x80" "b", 10.0f);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "a");
  EXPECT_EQ(runs[1].text, "\xe2\x88\x80");
  EXPECT_EQ(runs[2].text, "b");
  EXPECT_EQ(runs[0].font.id(), liberation().id());
  EXPECT_EQ(runs[1].font.id(), fira().id());
  EXPECT_EQ(runs[2].font.id(), liberation().id());
  // Each run starts at the pen position where the earlier runs ended, which puts all runs on one
  // line.
  EXPECT_FLOAT_EQ(runs[1].glyphs.at(0).x, total_advance(runs[0]));
  EXPECT_FLOAT_EQ(runs[2].glyphs.at(0).x, total_advance(runs[0]) + total_advance(runs[1]));
  for (const auto& r : runs) EXPECT_EQ(r.glyphs.at(0).cluster, 0u);  // own stretch offsets

  // A space between fallback characters stays in their run; a leading space
  // starts a primary run.
  auto signs = shape_with_fallback(liberation(), fallback, "\xe2\x88\x80 \xe2\x88\x80", 10.0f);
  // The space between the two fallback characters does not split the run.
  ASSERT_EQ(signs.size(), 1u);
  EXPECT_EQ(signs[0].font.id(), fira().id());
  auto lead = shape_with_fallback(liberation(), fallback, " \xe2\x88\x80", 10.0f);
  ASSERT_EQ(lead.size(), 2u);
  EXPECT_EQ(lead[0].text, " ");
  EXPECT_EQ(lead[0].font.id(), liberation().id());

  // Nobody has it: drawn by the primary face (its .notdef), one run.
  auto none = shape_with_fallback(liberation(), fallback, "a\xe4\xb8\x80" "b", 10.0f);
  ASSERT_EQ(none.size(), 1u);
  // Glyph 1 is the character no face maps, drawn as glyph 0 of the primary face.
  EXPECT_EQ(none[0].glyphs.at(1).id, 0);
  // Common case: one run, whole text.
  auto plain = shape_with_fallback(liberation(), fallback, "plain", 10.0f);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].text, "plain");
  // Even empty text gives one run, which holds no glyphs.
  auto empty = shape_with_fallback(liberation(), fallback, "", 10.0f);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].glyphs.empty());
}

TEST(Shape, MissingGlyphsAreDistinctAndSkipWhitespaceAndControls) {
  const auto missing = missing_glyphs(
      liberation(), "\xe4\xb8\x80x\xe4\xb8\x80\t\n \xe3\x80\x80\x01\x7f\xc2\x85\xe2\x88\x80");
  // Results keep first-occurrence order and drop repeats: the first missing code point appears
  // twice in the text but once here, and the whitespace and control characters are never reported.
  EXPECT_EQ(missing, (std::vector<uint32_t>{0x4E00, 0x2200}));
  // Invalid font bytes: every non-neutral character is missing.
  static const uint8_t junk[16] = {};
  // The same rules hold when nothing parses: "ab a" gives 'a' once, then 'b', and the space is
  // skipped.
  EXPECT_EQ(missing_glyphs(FontData{copy_bytes(junk), 0}, "ab a"),
            (std::vector<uint32_t>{'a', 'b'}));
}

TEST(Shape, Utf8Decoding) {
  struct Case {
    std::string text;
    std::vector<uint32_t> cps;
  } cases[] = {
      {"a\xc3\xa9\xe2\x88\x80\xf0\x9f\x98\x80", {'a', 0xE9, 0x2200, 0x1F600}},
      {"\xc3", {0xFFFD}},
      {"\xe2\x86", {0xFFFD, 0xFFFD}},
      {"\xc0\xaf", {0xFFFD, 0xFFFD}},  // overlong
      {"\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // surrogate
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> got;
    // The loop ends only because next_code_point always moves i forward; in these cases each byte
    // of a malformed sequence becomes its own U+FFFD.
    for (size_t i = 0; i < c.text.size();) got.push_back(next_code_point(c.text, i));
    EXPECT_EQ(got, c.cps);
  }
  // Encoding and then decoding must give back the code point and use up exactly the encoded bytes,
  // which covers the one- to four-byte forms.
  for (uint32_t cp : {0x41u, 0xE9u, 0x2192u, 0x1F600u}) {
    const std::string s = encode_utf8(cp);
    size_t i = 0;
    EXPECT_EQ(next_code_point(s, i), cp);
    EXPECT_EQ(i, s.size());
  }
}

TEST(Metrics, FacesWithoutDecorationTablesUseTheDefaults) {
  // post holds the underline values and OS/2 the strikeout values, so without them the defaults
  // scale with size: at 20 the underline offset is 0.1 * 20 = 2 and its thickness 0.05 * 20 = 1.
  const FontData stripped = without_tables(liberation(), {"post", "OS/2"});
  const VMetrics m = font_vmetrics(stripped, 20.0f);
  EXPECT_FLOAT_EQ(m.underline_offset, 0.1f * 20);
  EXPECT_FLOAT_EQ(m.underline_thickness, 0.05f * 20);
  EXPECT_FLOAT_EQ(m.strikeout_offset, -0.25f * 20);
  EXPECT_FLOAT_EQ(m.strikeout_thickness, 0.05f * 20);
  // The full face has its own values: underline below, strikeout above.
  const VMetrics full = font_vmetrics(liberation(), 20.0f);
  // Offsets are measured downward, so the underline sits below the baseline (positive) and the
  // strikeout above it (negative).
  EXPECT_GT(full.underline_offset, 0.0f);
  EXPECT_LT(full.strikeout_offset, 0.0f);
  EXPECT_NE(full.underline_offset, m.underline_offset);
  // Cached per face, scaled per request.
  const VMetrics half = font_vmetrics(liberation(), 10.0f);
  // Metrics at size 10 are exactly half those at 20, so a cached value has to be rescaled for each
  // request.
  EXPECT_FLOAT_EQ(half.ascent * 2, full.ascent);
  EXPECT_FLOAT_EQ(half.strikeout_thickness * 2, full.strikeout_thickness);
}

TEST(Outline, GlyphPathIsScaledMirroredAndPlaced) {
  HbFont font = open_font(liberation());
  const uint16_t l = glyph_of(liberation(), 'l');
  hb_glyph_extents_t ext;
  ASSERT_TRUE(hb_font_get_glyph_extents(font.get(), l, &ext));
  // s converts font units to the 36-unit size, taking 2048 as the face's units per em.
  const float size = 36.0f, s = size / 2048.0f;
  const Path p = glyph_path(font, l, size, 100.0f, 50.0f);
  ASSERT_FALSE(p.empty());
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  for (const Point& q : p.points) {
    x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  }
  // x is the origin x plus the scaled font x; y is the origin y minus the scaled font y, since the
  // outline is flipped to point down.
  EXPECT_NEAR(x0, 100 + ext.x_bearing * s, 1e-3);
  EXPECT_NEAR(x1, 100 + (ext.x_bearing + ext.width) * s, 1e-3);
  EXPECT_NEAR(y0, 50 - ext.y_bearing * s, 1e-3);  // top of the stem, above the origin
  EXPECT_NEAR(y1, 50 - (ext.y_bearing + ext.height) * s, 1e-3);
  EXPECT_EQ(p.verbs.front(), PathVerb::MoveTo);
  EXPECT_EQ(p.verbs.back(), PathVerb::ClosePath);

  // A space has no contours and size 0 gives no outline, but glyph 0 still draws its box.
  EXPECT_TRUE(glyph_path(font, glyph_of(liberation(), ' '), size, 0, 0).empty());
  EXPECT_TRUE(glyph_path(font, l, 0.0f, 0, 0).empty());
  EXPECT_FALSE(glyph_path(font, 0, size, 0, 0).empty());  // .notdef is a box
  // CFF outlines arrive as cubics.
  HbFont cff = open_font(fira());
  const Path o = glyph_path(cff, glyph_of(fira(), 'o'), size, 0, 0);
  EXPECT_NE(std::find(o.verbs.begin(), o.verbs.end(), PathVerb::CubicTo), o.verbs.end());
}

TEST(Registry, SelectorsAndMathFaces) {
  // A capitalised "Bold" sets neither flag, and font_for_kind later treats it as the regular body
  // face.
  EXPECT_EQ(selector_style("Bold"), (FaceStyle{false, false}));
  EXPECT_EQ(selector_style("body-bolditalic"), (FaceStyle{true, true}));
  EXPECT_EQ(selector_style("oblique"), (FaceStyle{false, true}));
  EXPECT_EQ(get_mathtext_fontset(), "sans");
  EXPECT_EQ(math_font().id(), fira_math_font().id());
  EXPECT_EQ(font_for_kind("math").id(), fira_math_font().id());
  // Built-in cells are copied once: every call shares the buffer.
  EXPECT_EQ(stix_math_font().id(), stix_math_font().id());

  // body_faces is ordered regular, bold, italic, bold italic, which the index checks below rely
  // on.
  const auto body = body_faces();
  const FontData math = math_font();
  // With the sans fontset and the "body-bold" selector, the bold flag is set, STIX serves as the
  // secondary face, and the stix flag stays off.
  const MathFaces mf = math_fonts(math, body, "body-bold");
  EXPECT_EQ(mf.body_regular.id(), body[0].id());
  EXPECT_EQ(mf.body_italic.id(), body[2].id());
  EXPECT_EQ(mf.body_bold.id(), body[1].id());
  EXPECT_EQ(mf.body_bold_italic.id(), body[3].id());
  EXPECT_EQ(mf.symbol.id(), math_symbol_font().id());
  ASSERT_NE(mf.secondary, nullptr);
  EXPECT_EQ(mf.secondary->id(), stix_math_font().id());
  EXPECT_EQ(mf.fallback.data(), fallback_faces().data());
  EXPECT_TRUE(mf.bold);
  EXPECT_FALSE(mf.italic);
  EXPECT_FALSE(mf.stix);
  EXPECT_EQ(font_for_kind("body").id(), body[0].id());  // same cached buffer
  EXPECT_EQ(font_for_kind("bold").id(), font_for_kind("body-bold").id());
  // A new configuration loads fresh buffers, even for the same face.
  set_sans_serif({});
  EXPECT_NE(font_for_kind("body").id(), body[0].id());
  EXPECT_EQ(font_for_kind("body").id(), font_for_kind("Bold").id());

  // An empty optional means the fontset name was accepted; with "stix" there is no secondary face
  // and no bold or italic flag.
  ASSERT_FALSE(set_mathtext_fontset("stix").has_value());
  const FontData stix = math_font();
  const MathFaces ms = math_fonts(stix, body, "math");
  EXPECT_EQ(ms.secondary, nullptr);
  EXPECT_TRUE(ms.stix);
  EXPECT_FALSE(ms.bold || ms.italic);
  EXPECT_EQ(ms.math.id(), stix_math_font().id());
  // Restores the default fontset, because the registry is global and other tests expect "sans".
  ASSERT_FALSE(set_mathtext_fontset("sans").has_value());
}

TEST(Registry, ConcurrentFirstUseFromManyThreads) {
  // Threads race for the database scan, the body cache, the fallback list
  // and the face caches, while another thread changes the configuration.
  std::vector<std::thread> threads;
  // widths is sized before any thread starts, and each thread writes only its own slot.
  std::vector<float> widths(6);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &widths] {
      float w = 0;
      for (int i = 0; i < 200; ++i) {
        const FontData face = font_for_kind(i % 2 ? "body-bold" : "body");
        auto runs = shape_with_fallback(face, fallback_faces(), "x \xe2\x88\x80 10", 9.0f);
        // w is set only on even i, with the "body" face, so each thread ends with the width from i
        // = 198.
        if (i % 2 == 0) w = total_advance(shape_text(face, "1234", 9.0f));
        (void)font_vmetrics(face, 9.0f);
        // Only thread 5 reconfigures, at i = 0, 50, 100 and 150, while the others keep reading the
        // caches.
        if (t == 5 && i % 50 == 0) set_sans_serif({});
      }
      widths[size_t(t)] = w;
    });
  }
  for (auto& th : threads) th.join();
  // Every thread measured the same text in the regular body face, so the widths must agree even
  // across reconfigurations.
  for (float w : widths) EXPECT_EQ(w, widths[0]);
}

// Font data that does not parse is the caller's mistake, not an invariant
// failure: the binding raises InputError as ValueError.
TEST(HbFont, UnreadableFontDataIsAnInputError) {
  auto junk = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>(4096, 0xff));
  EXPECT_THROW(open_font(FontData{junk, 0}), InputError);
  // A null byte buffer is reported the same way as unparsable bytes.
  EXPECT_THROW(open_font(FontData{nullptr, 0}), InputError);
}
