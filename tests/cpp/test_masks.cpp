// Clip masks: the per-row spans that let drawing skip or bypass a mask, and
// the bounds of layers and masks, checked against plain masked drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "raster/canvas.h"

using namespace tarnwick;

namespace {

// Moves to the first point, draws straight lines through the rest in order and closes back to the
// first, so a path of n points has n edges. pts must hold at least one point.
CanvasPath polygon(const std::vector<std::pair<float, float>>& pts) {
  CanvasPath p;
  p.move_to(pts[0].first, pts[0].second);
  for (size_t i = 1; i < pts.size(); ++i) p.line_to(pts[i].first, pts[i].second);
  p.close();
  return *std::move(p).finish();
}

// Approximates a circle by a 90-sided polygon with a vertex every 4 degrees, starting at (cx + r,
// cy). A zero or negative r collapses the polygon to a point or mirrors it.
CanvasPath circle(float cx, float cy, float r) {
  std::vector<std::pair<float, float>> pts;
  for (int i = 0; i < 90; ++i) {
    const double a = 2 * M_PI * i / 90;
    pts.push_back({cx + r * float(std::cos(a)), cy + r * float(std::sin(a))});
  }
  return polygon(pts);
}

}  // namespace

TEST(MaskSpans, DescribeEveryRow) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-20, 220);
  // Forty random clips alternate between a circle (odd k) and a quadrilateral (even k).
  // Coordinates range over -20..220 in x and a third of that in y, so clips often lie partly or
  // wholly off the 173 by 61 mask and leave rows empty.
  for (int k = 0; k < 40; ++k) {
    Mask m(173, 61, 7);
    const CanvasPath clip = k % 2 ? circle(u(rng), u(rng) / 3, std::abs(u(rng)) / 2)
                                  : polygon({{u(rng), u(rng) / 3},
                                             {u(rng), u(rng) / 3},
                                             {u(rng), u(rng) / 3},
                                             {u(rng), u(rng) / 3}});
    fill_mask(m, clip, FillMode::NonZero, Affine{});
    index_mask(m);
    // index_mask must produce exactly one span record per mask row, rows with no coverage
    // included.
    ASSERT_EQ(m.spans.size(), m.height);
    for (uint32_t y = 0; y < m.height; ++y) {
      const MaskRowSpan& s = m.spans[y];
      ASSERT_LE(s.lo, s.hi);
      ASSERT_LE(s.full_lo, s.full_hi);
      for (uint32_t x = 0; x < m.width; ++x) {
        const uint8_t v = m.bytes[size_t(y) * m.width + x];
        // Bytes outside [lo, hi) must be zero and bytes inside [full_lo, full_hi) must be fully
        // covered. An empty full range (full_lo == full_hi) claims nothing, so rows without full
        // coverage still pass.
        if (x < s.lo || x >= s.hi) ASSERT_EQ(v, 0) << k << " " << y << " " << x;
        if (x >= s.full_lo && x < s.full_hi) ASSERT_EQ(v, 255) << k << " " << y << " " << x;
      }
      // The outer span is tight: the first and last byte it holds are nonzero.
      if (s.lo < s.hi) {
        EXPECT_NE(m.bytes[size_t(y) * m.width + s.lo], 0);
        EXPECT_NE(m.bytes[size_t(y) * m.width + s.hi - 1], 0);
      }
    }
  }
}

TEST(MaskSpans, DrawingThroughSpansGivesTheMaskedBytes) {
  // Rectangles and circles at fractional positions, fills and strokes of
  // translucent and opaque colours: the spans only skip work.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-10, 130);
  for (int k = 0; k < 30; ++k) {
    Mask mask(120, 90);
    const float x0 = u(rng), y0 = u(rng), x1 = u(rng), y1 = u(rng);
    const CanvasPath clip = k % 3 == 2 ? circle(x0, y0, std::abs(x1 - x0) / 2 + 3)
                                       : polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    fill_mask(mask, clip, k % 2 ? FillMode::EvenOdd : FillMode::NonZero, Affine{});
    // The copy keeps the original unindexed, so its view has no spans and drawing through it takes
    // the plain per-pixel masked path that the indexed view is compared against.
    Mask indexed = mask;
    index_mask(indexed);
    const MaskView plain_view = mask.view(), span_view = indexed.view();
    ASSERT_EQ(plain_view.spans, nullptr);
    ASSERT_NE(span_view.spans, nullptr);
    Pixmap a(120, 90), b(120, 90);
    fill_pixmap(a.view(), {255, 255, 255, 255});
    fill_pixmap(b.view(), {255, 255, 255, 255});
    const PremulColor colors[2] = {{10, 20, 200, 255}, {60, 10, 10, 128}};
    for (int j = 0; j < 4; ++j) {
      const CanvasPath shape =
          polygon({{u(rng), u(rng)}, {u(rng), u(rng)}, {u(rng), u(rng)}, {u(rng), u(rng)}});
      StrokeDesc sd;
      // Stroke widths are 0.5, 2.5, 4.5 and 6.5, so both thin and wide strokes are tried.
      sd.width = 0.5f + float(j) * 2.0f;
      // Both pixmaps get the same shapes, colours and order of draws. Only the mask view differs,
      // so any byte difference comes from the span path.
      for (Pixmap* p : {&a, &b}) {
        const MaskView* m = p == &a ? &plain_view : &span_view;
        fill_path(p->view(), shape, colors[j % 2], FillMode::NonZero, Affine{}, m);
        stroke_path(p->view(), shape, colors[(j + 1) % 2], sd, Affine{}, m);
      }
    }
    ASSERT_TRUE(a.bytes == b.bytes) << k;
  }
}
