// Math internals Python cannot see: cut-in kern lookup on hand-made MATH
// tables, variant choice, glyph faces and ids in finished layouts.
#include <gtest/gtest.h>

#include <hb-ot.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "font_files.h"
#include "math/layout.h"
#include "math/math_font.h"
#include "math/parser.h"
#include "text/builtin_fonts.h"
#include "text/font_db.h"
#include "text/registry.h"

using namespace tarnwick;

namespace {

// Appends v high byte first, the big-endian order OpenType tables use: 0x0102 pushes 1, then 2.
void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

// A MATH table whose only content is one kern-info record for glyph 5:
// top-right heights 100, 200 with kerns 10, 20, 30 (format-1 coverage) or
// glyphs 5..9 through a format-2 range (only 5 has a record).
std::vector<uint8_t> kern_table(bool range_coverage) {
  // The layout follows the OpenType MATH table. The 10-byte header puts glyph info at 10. Glyph
  // info holds four offsets, and only the fourth (kern info) is set, at +8, which places kern info
  // at 18.
  std::vector<uint8_t> b;
  put16(b, 1), put16(b, 0);            // version
  put16(b, 0), put16(b, 10), put16(b, 0);  // constants, glyph info, variants
  put16(b, 0), put16(b, 0), put16(b, 0), put16(b, 8);  // glyph info: kern info at +8
  // Kern info at 18: coverage at +12, one record, kern for the top-right only.
  put16(b, 12), put16(b, 1);
  // The kern table comes right after the coverage, which is 6 bytes in format 1 (format, count,
  // one glyph) and 10 bytes in format 2 (format, range count, start, end, start index).
  const uint16_t kern_at = range_coverage ? 12 + 10 : 12 + 6;
  // The record's offsets go in OpenType order: top-right, top-left, bottom-right, bottom-left.
  // Only top-right is nonzero, which is why the top-left lookup below expects 0.
  put16(b, kern_at), put16(b, 0), put16(b, 0), put16(b, 0);
  if (range_coverage) {
    // One range covering glyphs 5 to 9 that starts at coverage index 0. Glyph 6 therefore maps to
    // index 1, which is beyond the single record.
    put16(b, 2), put16(b, 1), put16(b, 5), put16(b, 9), put16(b, 0);
  } else {
    put16(b, 1), put16(b, 1), put16(b, 5);
  }
  // Two correction heights followed by three kern values (one more than the heights). Each value
  // record carries a zero device offset.
  put16(b, 2);
  for (int h : {100, 200}) put16(b, uint16_t(h)), put16(b, 0);
  for (int k : {10, 20, 30}) put16(b, uint16_t(k)), put16(b, 0);
  return b;
}

// Copies the built-in font's bytes and uses face index 0.
FontData builtin(BuiltinFont f) { return FontData{copy_bytes(builtin_font_bytes(f)), 0}; }

// Reads the corpus under the test-data directory, skipping empty lines and lines starting with
// '#'. A missing file yields an empty list, which the size assertion in the corpus test then
// catches.
std::vector<std::string> corpus() {
  std::ifstream in(std::string(TARNWICK_TEST_DATA) + "/math_corpus.txt");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

// before is initialised from the current fontset before the constructor body switches it. The
// destructor restores it, so later tests see the fontset they started with.
struct FontsetGuard {
  std::string before = get_mathtext_fontset();
  explicit FontsetGuard(const char* name) { set_mathtext_fontset(name); }
  ~FontsetGuard() { set_mathtext_fontset(before); }
};

// Returns pointers into box.draws, so they stay valid only while box lives.
std::vector<const GlyphsDraw*> glyph_draws(const MathLayout& box) {
  std::vector<const GlyphsDraw*> out;
  for (const Draw& d : box.draws)
    if (const auto* g = std::get_if<GlyphsDraw>(&d)) out.push_back(g);
  return out;
}

}  // namespace

// Heights below the first correction height take the first kern, and a height equal to a
// correction height takes the next one. For example, 100 gives 20 rather than 10, and 150 (between
// 100 and 200) also gives 20.
TEST(MathKern, HeightEqualToACorrectionHeightTakesTheNextValue) {
  for (bool range : {false, true}) {
    const std::vector<uint8_t> t = kern_table(range);
    const struct {
      float height, kern;
    } cases[] = {{-50, 10}, {99.5f, 10}, {100, 20}, {150, 20}, {200, 30}, {1e6f, 30}};
    for (const auto& c : cases)
      EXPECT_EQ(math_kern_in_table(t, 5, KernCorner::TopRight, c.height, 1.0f), c.kern)
          << "height " << c.height << " range " << range;
    // Scaled: the heights scale with the size too (h * s compared to height).
    EXPECT_EQ(math_kern_in_table(t, 5, KernCorner::TopRight, 10.0f, 0.1f), 2.0f);
    EXPECT_EQ(math_kern_in_table(t, 5, KernCorner::TopLeft, 150, 1.0f), 0.0f);
    // Glyph 4 lies outside both coverages. Glyphs 6 and 10 are either uncovered or, in the range
    // form, map to a record index beyond the single record, so all three read as 0.
    EXPECT_EQ(math_kern_in_table(t, 4, KernCorner::TopRight, 150, 1.0f), 0.0f);
    EXPECT_EQ(math_kern_in_table(t, 6, KernCorner::TopRight, 150, 1.0f), 0.0f);
    EXPECT_EQ(math_kern_in_table(t, 10, KernCorner::TopRight, 150, 1.0f), 0.0f);
  }
}

TEST(MathKern, TruncatedTablesGiveZero) {
  const std::vector<uint8_t> t = kern_table(false);
  // The last value record ends with a device offset that is never read.
  for (size_t n = 0; n + 2 < t.size(); ++n) {
    std::vector<uint8_t> cut(t.begin(), t.begin() + n);
    EXPECT_EQ(math_kern_in_table(cut, 5, KernCorner::TopRight, 250, 1.0f), 0.0f) << n;
  }
}

TEST(MathFont, VerticalVariantsFromSmallestToLargest) {
  const auto f = open_math_font(builtin(BuiltinFont::StixMath));
  ASSERT_TRUE(f && f->has_math);
  const uint16_t paren = glyph(*f, '(');
  hb_ot_math_glyph_variant_t v[64];
  unsigned n = 64;
  // Takes HarfBuzz's own bottom-to-top variant list for '(' (at most 64 entries) as the reference
  // order.
  hb_ot_math_get_glyph_variants(f->font.get(), paren, HB_DIRECTION_BTT, 0, &n, v);
  ASSERT_GE(n, 3u);
  // A target of 0 is met by the first variant, and a target of 1e9 is met by none, so the largest
  // variant is returned.
  EXPECT_EQ(vertical_variant(*f, paren, 10, 0.0f), v[0].glyph);
  EXPECT_EQ(vertical_variant(*f, paren, 10, 1e9f), v[n - 1].glyph);
  // Exactly the size of the second variant picks it.
  EXPECT_EQ(vertical_variant(*f, paren, 1000, float(v[1].advance)), v[1].glyph);
  // A glyph without variants is its own answer.
  const uint16_t x = glyph(*f, 'x');
  EXPECT_EQ(vertical_variant(*f, x, 10, 1e9f), x);
}

// Each corpus line is laid out under both fontsets. No command may go unrecognised, no glyph may
// be id 0 (the .notdef glyph), and every layout must have positive width.
TEST(MathLayout, CorpusHasNoNotdefGlyphsAndKnowsEveryCommand) {
  const auto lines = corpus();
  ASSERT_GE(lines.size(), 80u);  // the corpus grows with the commands
  for (const char* set : {"sans", "stix"}) {
    FontsetGuard g(set);
    const FontData math = math_font();
    const auto body = body_faces();
    // Builds the math face set from the fontset's math font and the four body faces.
    const MathFaces faces = math_fonts(math, body, "body");
    for (const std::string& line : lines) {
      std::vector<std::string> unknown;
      const MathLayout box = build_layout(faces, line, 10.0f, &unknown);
      EXPECT_TRUE(unknown.empty()) << set << ": " << line << " " << unknown[0];
      for (const GlyphsDraw* d : glyph_draws(box))
        for (const PositionedGlyph& pg : d->run.glyphs)
          EXPECT_NE(pg.id, 0) << set << ": " << line << " '" << d->run.text << "'";
      EXPECT_GT(box.width, 0.0f) << line;
    }
  }
}

TEST(MathLayout, StixDrawsEveryMathGlyphFromStixTwoMath) {
  FontsetGuard g("stix");
  const FontData math = math_font();
  const auto body = body_faces();
  const MathFaces faces = math_fonts(math, body, "body");
  for (const std::string& line : corpus()) {
    // \text and the text outside dollars are set in the body face.
    if (line.find("\\text") != std::string::npos || line.front() != '$' || line.back() != '$')
      continue;
    const MathLayout box = build_layout(faces, line, 10.0f);
    for (const GlyphsDraw* d : glyph_draws(box))
      EXPECT_EQ(d->run.font.id(), math.id()) << line << " '" << d->run.text << "'";
  }
}

TEST(MathLayout, SansDrawsLettersFromTheBodyFaces) {
  FontsetGuard g("sans");
  const FontData math = math_font();
  const auto body = body_faces();  // regular, bold, italic, bold italic
  const MathFaces faces = math_fonts(math, body, "body");
  // Covers an italic letter, an upright Greek capital, a \mathbf digit, an operator and a
  // relation, so that each routing rule is exercised once.
  const MathLayout box = build_layout(faces, "$x + \\Gamma = \\mathbf{2} \\in A$", 10.0f);
  std::map<std::string, const void*> face_of;
  // Keyed by run text, so a text repeated in another run would keep only the last face seen.
  for (const GlyphsDraw* d : glyph_draws(box)) face_of[d->run.text] = d->run.font.id();
  EXPECT_EQ(face_of["x"], body[2].id());       // italic
  EXPECT_EQ(face_of["A"], body[2].id());
  EXPECT_EQ(face_of["\u0393"], body[0].id());  // upright capital Greek
  EXPECT_EQ(face_of["2"], body[1].id());       // bold digit
  EXPECT_EQ(face_of["+"], body[0].id());
  EXPECT_EQ(face_of["\u2208"], math_symbol_font().id());
}

TEST(MathLayout, ScriptsWithoutMathTableUseTheFallbackShifts) {
  FontsetGuard g("stix");
  // With the MATH table removed, script placement cannot read math constants and uses the fallback
  // rule computed below.
  const FontData stripped = test::without_tables(stix_math_font(), {"MATH"});
  const auto body = body_faces();
  const MathFaces faces = math_fonts(stripped, body, "body");
  const float size = 10;
  const MathLayout box = build_layout(faces, "$x^2$", size);
  const auto draws = glyph_draws(box);
  ASSERT_EQ(draws.size(), 2u);
  const auto f = open_math_font(stripped);
  ASSERT_TRUE(f && !f->has_math);
  const float s = size / f->upem;
  // Code point 0x1D465, the mathematical italic small x that $x$ is set with, is used to measure
  // the base glyph's top.
  const auto bx = outline_bounds(f->font, glyph(*f, 0x1D465));
  const auto b2 = outline_bounds(f->font, glyph(*f, '2'));
  const float script = 0.7f * size;
  // The shift is the largest of three floors: 0.45 of the size; the base glyph's top minus 0.3 of
  // the size; and 0.125 of the size plus the superscript's depth at script size. With size 10 the
  // first floor is 4.5 and the script size is 7.
  const float u = std::max({0.45f * size, bx->y_max * s - 0.3f * size,
                            0.125f * size + std::max(-b2->y_min * script / f->upem, 0.0f)});
  // The shift is negative because it moves the superscript upward.
  EXPECT_FLOAT_EQ(draws[1]->dy, -u);
  EXPECT_FLOAT_EQ(draws[1]->run.size, script);
}

TEST(MathLayout, SegmentsSplitAtUnescapedDollars) {
  using V = std::vector<std::pair<bool, std::string>>;
  // An escaped dollar becomes a literal '$' inside the text segment.
  EXPECT_EQ(split_segments("a\\$b"), (V{{false, "a$b"}}));
  // A leading formula yields an empty text segment first, and an unclosed final '$' still opens a
  // math segment.
  EXPECT_EQ(split_segments("$x$ and $y"), (V{{false, ""}, {true, "x"}, {false, " and "},
                                             {true, "y"}}));
  // The C++ literal is `\\$x$`: the second backslash escapes the dollar and the first stays
  // literal. So the text is `\$x`, and the closing '$' opens an empty math segment.
  EXPECT_EQ(split_segments("\\\\$x$"), (V{{false, "\\$x"}, {true, ""}}));
  // A trailing lone backslash is kept as it is.
  EXPECT_EQ(split_segments("a\\"), (V{{false, "a\\"}}));
}
