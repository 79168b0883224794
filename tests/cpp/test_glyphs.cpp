/*
 * Renders shaped text into pixmaps and checks that banded and single-pass rendering agree byte for
 * byte, that output scales with resolution and follows group transforms, and the edge cases of
 * colour, empty text, missing glyphs and clipping. add_text shapes a string with Liberation as the
 * primary face and Fira Math as fallback, then appends it as a text node. render turns a dpi into
 * a scale on the scene's point units, and ink reduces a picture to ink mass, bounds and centroid
 * for comparison.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/builders.h"
#include "raster/render.h"
#include "text/builtin_fonts.h"
#include "text/font_db.h"
#include "text/shape.h"

using namespace tarnwick;

namespace {

const FontData& liberation() {
  // A function-local static, so the font bytes are copied once and reused by every later call.
  static const FontData f{copy_bytes(builtin_font_bytes(BuiltinFont::LiberationRegular)), 0};
  return f;
}
const FontData& fira() {
  static const FontData f{copy_bytes(builtin_font_bytes(BuiltinFont::FiraMath)), 0};
  return f;
}

void add_text(Scene& s, double x, double y, const std::string& text, float size,
              Color c = {0, 0, 0, 255}) {
  TextNode n;
  const std::vector<FontData> fallback{fira()};
  n.runs = shape_with_fallback(liberation(), fallback, text, size);
  n.x = x;
  n.y = y;
  n.color = c;
  push_node(s, Node{std::move(n)});
}

// Ink of a picture on white: 255 - red channel, summed, with its bounds and centroid.
struct Ink {
  double sum = 0, cx = 0, cy = 0;
  // Bounds start inverted so the first inked pixel sets them; a blank picture keeps these values
  // and a zero sum.
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
};

Ink ink(const Pixmap& p) {
  Ink k;
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      // Only the red byte of each row-major RGBA pixel is read.
      const double v = 255 - p.bytes[(size_t(y) * p.width + x) * 4];
      if (v <= 0) continue;
      k.sum += v;
      // Weighting pixel centres (x + 0.5) makes the centroid scale exactly with resolution, which
      // LabelLinesUpAcrossResolutions relies on.
      k.cx += v * (x + 0.5);
      k.cy += v * (y + 0.5);
      k.x0 = std::min(k.x0, int(x)), k.x1 = std::max(k.x1, int(x));
      k.y0 = std::min(k.y0, int(y)), k.y1 = std::max(k.y1, int(y));
    }
  // The guard leaves a blank picture's centroid at 0 instead of dividing 0 by 0.
  if (k.sum > 0) k.cx /= k.sum, k.cy /= k.sum;
  return k;
}

Pixmap render(const Scene& s, double dpi, BandMode mode = BandMode::Single) {
  // Scene units are points, so 72 dpi is scale 1.
  auto r = render_pixmap(s, false, dpi / 72.0, mode);
  EXPECT_TRUE(r.ok());
  return std::move(r.value());
}

}  // namespace

TEST(Glyphs, BandedAndSingleRendersAreIdentical) {
  Scene s;
  s.width = 300;
  s.height = 200;
  for (int i = 0; i < 20; ++i)
    add_text(s, 5 + 7 * i, 12 + 9.3 * i, "Label \xe2\x88\x80x " + std::to_string(i), 8.5f + i,
             {uint8_t(10 * i), 40, 200, uint8_t(120 + 6 * i)});
  // Affine{a, b, c, d, e, f} maps (x, y) to (a x + c y + e, b x + d y + f), as the rotation test's
  // comment bears out. This group therefore maps (x, y) to (y + 150, 190 - x).
  begin_group(s, Affine{0, -1, 1, 0, 150, 190}, Rect4{0, 0, 120, 60}, 1.0f, std::nullopt);
  add_text(s, 4, 30, "rotated and clipped text", 14.0f);
  end_group(s);
  begin_group(s, Affine{}, std::nullopt, 0.5f, std::nullopt);
  add_text(s, 100, 100, "translucent group", 20.0f, {200, 0, 0, 255});
  end_group(s);
  for (double dpi : {72.0, 200.0, 333.0}) {
    const Pixmap one = render(s, dpi, BandMode::Single);
    const Pixmap many = render(s, dpi, BandMode::Banded);
    EXPECT_EQ(one.bytes, many.bytes) << dpi;
    EXPECT_GT(ink(one).sum, 0);
  }
}

TEST(Glyphs, BandsAgreeFarDownATallPageAndAcrossBandEdges) {
  Scene s;
  s.width = 60;
  s.height = 20000;
  // Baselines at every fraction of a row around band edges, marks raised
  // above capitals, italic overhangs, and a label far down the page.
  for (int i = 0; i < 24; ++i)
    add_text(s, 2, 31 + 32 * i + i / 8.0, "B\xcc\x82gj", 11.0f);
  add_text(s, 2, 19990.37, "Ag\xcc\x82", 12.0f);
  // A shear: x gains 0.3 y while y is unchanged.
  begin_group(s, Affine{1, 0, 0.3, 1, 0, 0}, std::nullopt, 1.0f, std::nullopt);
  add_text(s, 2, 19000, "slanted", 12.0f);
  end_group(s);
  const Pixmap one = render(s, 72, BandMode::Single);
  const Pixmap many = render(s, 72, BandMode::Banded);
  EXPECT_EQ(one.bytes, many.bytes);
  // At 72 dpi one point is one pixel, so ink below row 19980 shows that the label near the page
  // bottom was drawn.
  EXPECT_GT(ink(one).y1, 19980);
}

TEST(Glyphs, LabelLinesUpAcrossResolutions) {
  Scene s;
  s.width = 200;
  s.height = 60;
  add_text(s, 20, 40, "Temperature (K) 0.5", 14.0f);
  const Ink lo = ink(render(s, 200));
  const Ink hi = ink(render(s, 600));
  // Same outlines, scaled by three: centroid, bounds and ink mass agree.
  EXPECT_NEAR(hi.cx, 3 * lo.cx, 1.5);
  EXPECT_NEAR(hi.cy, 3 * lo.cy, 1.5);
  EXPECT_NEAR(hi.x0, 3 * lo.x0, 3.0);
  // x1 and y1 are the last inked indices, so adding 1 gives the exclusive edge that scales by 3.
  // The 3-pixel tolerance is one low-resolution pixel.
  EXPECT_NEAR(hi.x1 + 1, 3 * (lo.x1 + 1), 3.0);
  EXPECT_NEAR(hi.y0, 3 * lo.y0, 3.0);
  EXPECT_NEAR(hi.y1 + 1, 3 * (lo.y1 + 1), 3.0);
  // Ink is an area, so it scales by 3 squared. For the baseline check, 40 pt at 200 dpi is about
  // 111.1 px, so the lowest inked row must end past 110.1.
  EXPECT_NEAR(hi.sum / (9 * lo.sum), 1.0, 0.01);
  // Baseline at y = 40 pt: the letters sit on it (no descenders but "(" and ")").
  EXPECT_GT(lo.y1 + 1, 40 * 200 / 72.0 - 1);
}

TEST(Glyphs, RotatedGroupDrawsRotatedOutlines) {
  Scene upright, rotated;
  upright.width = rotated.width = 100;
  upright.height = rotated.height = 100;
  add_text(upright, 10, 30, "Ab|", 24.0f);
  // 90 degrees clockwise about the origin, moved back onto the page:
  // (x, y) -> (100 - y, x).
  begin_group(rotated, Affine{0, 1, -1, 0, 100, 0}, std::nullopt, 1.0f, std::nullopt);
  add_text(rotated, 10, 30, "Ab|", 24.0f);
  end_group(rotated);
  const Pixmap a = render(upright, 72), b = render(rotated, 72);
  const Ink ia = ink(a), ib = ink(b);
  EXPECT_NEAR(ib.sum / ia.sum, 1.0, 0.01);
  // Pixel (x, y) of the upright picture lands on (99 - y, x).
  double diff = 0;
  // A pixel centre (x + 0.5, y + 0.5) maps to (99.5 - y, x + 0.5), which is column 99 - y of row
  // x.
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 100; ++x)
      diff += std::abs(int(a.bytes[(y * 100 + x) * 4]) - int(b.bytes[(x * 100 + 99 - y) * 4]));
  EXPECT_LT(diff, 0.05 * ia.sum);
}

TEST(Glyphs, ColourSizeZeroSpacesNotdefAndClip) {
  Scene s;
  s.width = 120;
  s.height = 40;
  add_text(s, 10, 30, "\xe2\x96\x88", 30.0f, {0, 128, 255, 255});  // full block: solid ink
  const Pixmap p = render(s, 72);
  // Interior of the block: exactly the node colour.
  const Ink k = ink(p);
  ASSERT_GT(k.sum, 0);
  // The centre of the ink bounds, indexed in a 120-pixel-wide RGBA pixmap, falls inside the solid
  // block.
  const size_t at = (size_t(k.y0 + k.y1) / 2 * 120 + size_t(k.x0 + k.x1) / 2) * 4;
  EXPECT_EQ(p.bytes[at + 0], 0);
  EXPECT_EQ(p.bytes[at + 1], 128);
  EXPECT_EQ(p.bytes[at + 2], 255);
  EXPECT_EQ(p.bytes[at + 3], 255);

  Scene blank;
  blank.width = 120;
  blank.height = 40;
  add_text(blank, 10, 30, "size zero", 0.0f);
  add_text(blank, 10, 30, "   ", 20.0f);
  EXPECT_EQ(ink(render(blank, 72)).sum, 0);

  Scene notdef;  // a character nobody has: the primary face's box
  notdef.width = 120;
  notdef.height = 40;
  add_text(notdef, 10, 30, "\xe4\xb8\x80", 20.0f);
  EXPECT_GT(ink(render(notdef, 72)).sum, 0);

  Scene clipped;
  clipped.width = 120;
  clipped.height = 40;
  begin_group(clipped, Affine{}, Rect4{0, 0, 40, 40}, 1.0f, std::nullopt);
  add_text(clipped, 10, 30, "WWWWWWWW", 20.0f);
  end_group(clipped);
  const Ink c = ink(render(clipped, 72));
  EXPECT_GT(c.sum, 0);
  // At 72 dpi the clip's 40-pt right edge is pixel column 40.
  EXPECT_LE(c.x1, 40);
}
