// Renderer internals Python cannot observe: forcing one band or many, the
// canvas's band origin, and the dense-geometry fallback of the rasterizer.
#include <gtest/gtest.h>

#include <agg_pixfmt_rgba.h>
#include <agg_rendering_buffer.h>

#include <cstring>
#include <random>

#include "core/builders.h"
#include "raster/blend.h"
#include "raster/canvas.h"
#include "raster/render.h"

using namespace tarnwick;

namespace {

PathStyleArgs stroke(Color c, double w, const char* join = "round") {
  PathStyleArgs s;
  s.stroke_color = c;
  s.stroke_width = w;
  s.join = join;
  return s;
}

std::vector<Point> random_walk(std::mt19937& rng, size_t n, double w, double h) {
  std::uniform_real_distribution<double> ux(0, w), uy(0, h);
  std::vector<Point> pts(n);
  for (auto& p : pts) p = {ux(rng), uy(rng)};
  return pts;
}

// A scene that uses every drawing feature of the renderer, with edges that
// cross band boundaries at arbitrary sub-pixel positions.
Scene busy_scene() {
  Scene s{640, 480};
  std::mt19937 rng(7);
  add_path(s, random_walk(rng, 3000, 640, 480), stroke({31, 119, 180, 200}, 0.7, "miter"));
  PathStyleArgs fill;
  fill.fill_color = Color{200, 30, 30, 120};
  fill.fill_rule = "evenodd";
  add_path(s, random_walk(rng, 40, 640, 480), fill);
  add_path(s, random_walk(rng, 600, 640, 480), fill);  // large: a shared outline in bands
  begin_group(s, {0.9, 0.2, -0.2, 0.9, 37.3, 11.7}, Rect4{10.3, 20.7, 300.1, 200.9}, 0.6f,
              std::nullopt);
  add_path(s, random_walk(rng, 500, 640, 480), stroke({0, 0, 0, 255}, 2.5, "bevel"));
  begin_group(s, {1, 0, 0, 1, 0, 0}, std::nullopt, 1.0f, Circle3{150.2, 120.9, 80.3});
  PathStyleArgs dashed = stroke({10, 160, 20, 255}, 3.1, "miter");
  dashed.dash = std::vector<float>{6, 2.5f};
  dashed.cap = "round";
  add_path(s, random_walk(rng, 200, 640, 480), dashed);
  end_group(s);
  end_group(s);
  add_path(s, random_walk(rng, 200, 640, 480), stroke({90, 0, 90, 255}, 0.2));  // hairline
  add_path(s, random_walk(rng, 200, 640, 480), stroke({0, 90, 90, 255}, 0.0));
  return s;
}

}  // namespace

TEST(Render, BandsAreByteIdenticalToOneBand) {
  const Scene s = busy_scene();
  for (double scale : {200.0 / 72.0, 1.0, 0.77}) {
    auto one = render_pixmap(s, false, scale, BandMode::Single);
    auto many = render_pixmap(s, false, scale, BandMode::Banded);
    ASSERT_TRUE(one.ok() && many.ok());
    ASSERT_EQ(one->bytes.size(), many->bytes.size());
    EXPECT_TRUE(one->bytes == many->bytes) << "scale " << scale;
    // Something was drawn at all.
    size_t non_white = 0;
    for (size_t i = 0; i < one->bytes.size(); i += 4) non_white += one->bytes[i] != 255;
    EXPECT_GT(non_white, one->bytes.size() / 40);
  }
  // Transparent background too.
  auto one = render_pixmap(s, true, 1.3, BandMode::Single);
  auto many = render_pixmap(s, true, 1.3, BandMode::Banded);
  EXPECT_TRUE(one->bytes == many->bytes);
}

TEST(Render, LongStrokesInBandsMatchOneBand) {
  // Long polylines take the parallel outline path in bands (pieces, edge
  // lists built in slices); one band strokes them directly. A tall zigzag
  // makes edges that span many blocks of rows, so the block height grows.
  Scene s{460.8, 345.6};
  std::mt19937 rng(11);
  add_path(s, random_walk(rng, 8000, 460.8, 345.6), stroke({31, 119, 180, 200}, 1.5));
  std::vector<Point> zigzag;
  for (int i = 0; i < 30000; ++i) zigzag.push_back({10 + 440.0 * i / 30000, i % 2 ? 340.0 : 5.0});
  add_path(s, zigzag, stroke({0, 0, 0, 160}, 0.5, "miter"));
  for (double scale : {200.0 / 72.0, 1.0}) {
    auto one = render_pixmap(s, false, scale, BandMode::Single);
    auto many = render_pixmap(s, false, scale, BandMode::Banded);
    ASSERT_TRUE(one.ok() && many.ok());
    EXPECT_TRUE(one->bytes == many->bytes) << "scale " << scale;
  }
}

TEST(Render, AutoModeBandsLargeScenes) {
  // Large enough to band: same bytes as the forced single band.
  const Scene s = busy_scene();
  auto autom = render_pixmap(s, false, 200.0 / 72);
  auto one = render_pixmap(s, false, 200.0 / 72, BandMode::Single);
  EXPECT_TRUE(autom->bytes == one->bytes);
}

TEST(Canvas, DenseStrokeIsNeverTruncated) {
  // So many overlapping edges that one rasterizer pass over the picture
  // would exceed its cell budget: the canvas must redo rows in smaller
  // passes rather than drop cells. Opaque black on white: every pixel the
  // stroke covers fully must come out black, including the lowest rows.
  Pixmap px(400, 300);
  fill_pixmap(px.view(), {255, 255, 255, 255});
  std::mt19937 rng(3);
  CanvasPath p;
  std::uniform_real_distribution<float> ux(0, 400), uy(0, 300);
  p.move_to(ux(rng), uy(rng));
  for (int i = 0; i < 40000; ++i) p.line_to(ux(rng), uy(rng));
  auto path = std::move(p).finish();
  ASSERT_TRUE(path);
  StrokeDesc sd;
  sd.width = 3;
  stroke_path(px.view(), *path, {0, 0, 0, 255}, sd, Affine{}, nullptr);
  // With 40000 random segments of width 3 nearly every pixel is covered.
  size_t white = 0, bottom_dark = 0;
  for (uint32_t y = 0; y < 300; ++y)
    for (uint32_t x = 0; x < 400; ++x) {
      const uint8_t v = px.view().row(y)[4 * x];
      white += v == 255;
      if (y >= 280 && v < 128) ++bottom_dark;
    }
  EXPECT_LT(white, 400u * 300 / 100);
  EXPECT_GT(bottom_dark, 20u * 400 * 9 / 10);

  // The same stroke drawn band by band gives the same bytes.
  Pixmap banded(400, 300);
  for (uint32_t y0 = 0; y0 < 300; y0 += 32) {
    const uint32_t rows = std::min<uint32_t>(32, 300 - y0);
    auto view = wrap_pixmap(banded.bytes.data() + size_t(y0) * 1600, size_t(rows) * 1600, 400,
                            rows, y0);
    ASSERT_TRUE(view);
    fill_pixmap(*view, {255, 255, 255, 255});
    stroke_path(*view, *path, {0, 0, 0, 255}, sd, Affine{}, nullptr);
  }
  EXPECT_TRUE(banded.bytes == px.bytes);
}

TEST(Canvas, FillCoverageIsExactArea) {
  // A rectangle from x = 1.25 to 3.75, rows 0-2 fully: edge pixels carry a
  // quarter of coverage, like exact-area anti-aliasing must.
  Mask m(5, 2);
  CanvasPath p;
  p.move_to(1.25f, 0);
  p.line_to(3.75f, 0);
  p.line_to(3.75f, 2);
  p.line_to(1.25f, 2);
  p.close();
  fill_mask(m, *std::move(p).finish(), FillMode::NonZero, Affine{});
  const uint8_t want[5] = {0, 191, 255, 191, 0};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_NEAR(m.bytes[y * 5 + x], want[x], 1) << x;
}

TEST(Canvas, PathsThatCannotBeBuilt) {
  CanvasPath only_move;
  only_move.move_to(1, 1);
  EXPECT_FALSE(std::move(only_move).finish());
  CanvasPath nan;
  nan.move_to(0, 0);
  nan.line_to(NAN, 1);
  EXPECT_FALSE(std::move(nan).finish());
  Path huge;  // beyond float range: not finite once narrowed
  huge.move_to({0, 0});
  huge.line_to({1e300, 0});
  EXPECT_FALSE(build_path(huge));
  Path no_move;  // starts at its first point
  no_move.line_to({0, 0});
  no_move.line_to({1, 1});
  auto b = build_path(no_move);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->verbs().front(), PathVerb::MoveTo);
}

TEST(Canvas, WrapPixmapChecksLength) {
  std::vector<uint8_t> buf(4 * 10 * 3);
  EXPECT_TRUE(wrap_pixmap(buf.data(), buf.size(), 10, 3));
  EXPECT_FALSE(wrap_pixmap(buf.data(), buf.size() - 1, 10, 3));
  EXPECT_FALSE(wrap_pixmap(buf.data(), 0, MAX_PIXMAP_WIDTH + 1u, 0));
}

TEST(Canvas, SolidSpanBlendsAsAgg) {
  // The four-at-a-time blend against AGG's premultiplied blender, over
  // random pixels (premultiplied or not) and coverages, for colours opaque,
  // translucent, with alpha 0, and not premultiplied; every run length up to
  // a few blocks, so that the tails are taken too.
  std::mt19937 rng(7);
  const uint8_t colors[][4] = {{10, 200, 30, 255}, {255, 255, 255, 255}, {0, 0, 0, 255},
                               {31, 119, 180, 64}, {1, 2, 3, 4}, {200, 100, 50, 0},
                               {250, 240, 230, 128}, {0, 0, 0, 1}, {254, 254, 254, 254}};
  for (const auto& c : colors) {
    for (unsigned len = 0; len < 19; ++len) {
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<uint8_t> px(size_t(len) * 4 + 4), covers(len + 1);
        for (uint8_t& b : px) b = uint8_t(rng());
        if (trial % 2) {  // premultiplied pixels
          for (size_t i = 0; i + 3 < px.size(); i += 4)
            for (int k = 0; k < 3; ++k) px[i + k] = std::min(px[i + k], px[i + 3]);
        }
        for (uint8_t& b : covers) {
          const unsigned r = rng() % 4;
          b = r == 0 ? 0 : r == 1 ? 255 : uint8_t(rng());
        }
        std::vector<uint8_t> ours = px;
        blend_solid_span(ours.data(), len, c, covers.data());
        std::vector<uint8_t> theirs = px;
        if (len > 0) {
          agg::rendering_buffer buf(theirs.data(), len + 1, 1, int(len + 1) * 4);
          agg::pixfmt_rgba32_pre pf(buf);
          pf.blend_solid_hspan(0, 0, len, agg::rgba8(c[0], c[1], c[2], c[3]), covers.data());
        }
        ASSERT_EQ(ours, theirs) << "colour " << int(c[0]) << "," << int(c[3]) << " length " << len;
      }
    }
  }
}

TEST(Canvas, LayerSpanBlendsAsOnePixelAtATime) {
  // Four pixels at a time against the one-pixel blend, at every kind of
  // source pixel (empty, opaque, translucent, not premultiplied) and
  // opacity, with run lengths that leave tails.
  std::mt19937 rng(11);
  for (unsigned k : {1u, 2u, 128u, 217u, 254u, 255u}) {
    for (size_t len = 0; len < 19; ++len) {
      for (int trial = 0; trial < 30; ++trial) {
        std::vector<uint8_t> src(len * 4), dst(len * 4);
        for (uint8_t& b : dst) b = uint8_t(rng());
        for (size_t i = 0; i < len; ++i) {
          uint8_t* p = src.data() + i * 4;
          const unsigned kind = rng() % 5;
          for (int c = 0; c < 4; ++c) p[c] = uint8_t(rng());
          if (kind == 0) std::fill(p, p + 4, uint8_t(0));
          if (kind == 1) p[3] = 255;
          if (kind == 2)
            for (int c = 0; c < 3; ++c) p[c] = std::min(p[c], p[3]);
        }
        std::vector<uint8_t> ours = dst, one = dst;
        blend_pixels_over(ours.data(), src.data(), len, k);
        for (size_t i = 0; i < len; ++i) blend_pixel_over(one.data() + i * 4, src.data() + i * 4, k);
        ASSERT_EQ(ours, one) << "opacity " << k << " length " << len;
      }
    }
  }
}

TEST(Canvas, DrawPixmapTransformedBandsMatch) {
  // A rotated, scaled image drawn nearest-neighbour: per band the same bytes.
  Pixmap src(7, 5);
  for (size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = uint8_t(i * 37);
  for (size_t i = 3; i < src.bytes.size(); i += 4) src.bytes[i] = 255;
  const Affine t{8.3, 2.1, -1.7, 9.2, 30.5, 3.25};
  Pixmap whole(120, 90);
  draw_pixmap(whole.view(), src.view(), 0.8f, t, nullptr);
  Pixmap banded(120, 90);
  for (uint32_t y0 = 0; y0 < 90; y0 += 13) {
    const uint32_t rows = std::min<uint32_t>(13, 90 - y0);
    auto view = wrap_pixmap(banded.bytes.data() + size_t(y0) * 480, size_t(rows) * 480, 120,
                            rows, y0);
    draw_pixmap(*view, src.view(), 0.8f, t, nullptr);
  }
  EXPECT_TRUE(whole.bytes == banded.bytes);
  size_t drawn = 0;
  for (size_t i = 3; i < whole.bytes.size(); i += 4) drawn += whole.bytes[i] != 0;
  EXPECT_GT(drawn, 1500u);
}

TEST(Canvas, DrawPixmapAxisAlignedPicksTheCellUnderEachPixel) {
  // Images placed without rotation, flipped or not, partly outside the
  // picture, whole and in bands: a pixel well inside the image shows the
  // source cell under its centre (scaled by the opacity), and bands match.
  Pixmap src(7, 5);
  for (size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = uint8_t(11 + i * 37);
  for (size_t i = 3; i < src.bytes.size(); i += 4) src.bytes[i] = 255;
  struct Case {
    Affine t;
    float opacity;
  };
  const Case cases[] = {
      {{8.3, 0, 0, 9.2, 30.5, 3.25}, 1.0f},
      {{-8.3, 0, 0, 9.2, 90.25, 3.25}, 1.0f},   // flipped left-right
      {{8.3, 0, 0, -9.2, 30.5, 80.75}, 0.8f},   // flipped upside down
      {{21.7, 0, 0, 23.1, -40.3, -30.6}, 1.0f},  // reaching past the top and left
      {{1.9, 0, 0, 1.7, 108.2, 84.4}, 1.0f},     // small, reaching past the bottom right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t.a);
    Pixmap whole(120, 90);
    draw_pixmap(whole.view(), src.view(), c.opacity, c.t, nullptr);
    Pixmap banded(120, 90);
    for (uint32_t y0 = 0; y0 < 90; y0 += 13) {
      const uint32_t rows = std::min<uint32_t>(13, 90 - y0);
      auto view = wrap_pixmap(banded.bytes.data() + size_t(y0) * 480, size_t(rows) * 480, 120,
                              rows, y0);
      draw_pixmap(*view, src.view(), c.opacity, c.t, nullptr);
    }
    EXPECT_TRUE(whole.bytes == banded.bytes);
    const unsigned k = unsigned(std::lround(c.opacity * 255.0f));
    size_t checked = 0;
    for (uint32_t y = 0; y < 90; ++y) {
      for (uint32_t x = 0; x < 120; ++x) {
        // Source coordinates of the pixel's centre; skip pixels near a cell
        // edge or near the image's border (anti-aliased there).
        const double u = (x + 0.5 - c.t.e) / c.t.a, v = (y + 0.5 - c.t.f) / c.t.d;
        const double mu = 1.5 / std::abs(c.t.a), mv = 1.5 / std::abs(c.t.d);
        if (!(u > mu && u < 7 - mu && v > mv && v < 5 - mv)) continue;
        if (std::abs(u - std::round(u)) * std::abs(c.t.a) < 0.05 ||
            std::abs(v - std::round(v)) * std::abs(c.t.d) < 0.05)
          continue;
        const uint8_t* s = src.bytes.data() + (size_t(v) * 7 + size_t(u)) * 4;
        const uint8_t* d = whole.bytes.data() + (size_t(y) * 120 + x) * 4;
        for (int ch = 0; ch < 4; ++ch)
          ASSERT_EQ(d[ch], (s[ch] * k + 127) / 255) << x << "," << y << " channel " << ch;
        ++checked;
      }
    }
    EXPECT_GT(checked, 0u);
  }
}

TEST(Render, TallPictureWithLongEdgesBandsExactly) {
  // Thousands of edges spanning a tall picture: the shared outline lists
  // them per block of rows and must grow its blocks instead of its memory;
  // the picture stays the same as in one band.
  Scene s{100, 4000};
  std::vector<Point> zigzag;
  for (int i = 0; i < 10000; ++i) zigzag.push_back({5.0 + 0.009 * i, i % 2 ? 3990.0 : 10.0});
  add_path(s, zigzag, stroke({0, 0, 0, 180}, 0.8));
  auto one = render_pixmap(s, false, 1.0, BandMode::Single);
  auto many = render_pixmap(s, false, 1.0, BandMode::Banded);
  ASSERT_TRUE(one.ok() && many.ok());
  EXPECT_TRUE(one->bytes == many->bytes);
  EXPECT_LT(one->view().row(2000)[4 * 50], 128);  // covered mid-height
}

TEST(Canvas, LongPolylineOutlinesMatchStrokes) {
  // Long open polylines (outlines made in parallel pieces) against the same
  // strokes drawn directly: every cap, join and kind of width, coincident
  // points (also at both ends), sharp turns and stretches off the picture.
  std::mt19937 rng(7);
  std::normal_distribution<float> step(0.0f, 3.0f);
  CanvasPath p;
  float x = 10, y = 60;
  p.move_to(x, y);
  p.line_to(x, y);
  for (int i = 0; i < 9000; ++i) {
    x += 0.02f + std::abs(step(rng)) * 0.01f;
    y += step(rng);
    if (i % 97 == 0) y = -y;  // far above the picture and back
    p.line_to(x, y);
    if (i % 13 == 0) p.line_to(x, y);
    if (i % 31 == 0) p.line_to(x - 1.5f, y + 0.5f);
  }
  p.line_to(x, y);
  const auto path = std::move(p).finish();
  ASSERT_TRUE(path);
  const Affine transforms[] = {Affine::scale(2.0), Affine{1.7, 0.6, -0.4, 1.9, -20.0, 15.5}};
  const PremulColor color{20, 60, 120, 200};
  for (const Affine& t : transforms)
    for (CapStyle cap : {CapStyle::Butt, CapStyle::Round, CapStyle::Square})
      for (JoinStyle join : {JoinStyle::Miter, JoinStyle::Round, JoinStyle::Bevel})
        for (float width : {0.0f, 0.3f, 1.5f, 7.0f}) {
          StrokeDesc s;
          s.width = width;
          s.cap = cap;
          s.join = join;
          Pixmap direct(420, 260), outlined(420, 260);
          stroke_path(direct.view(), *path, color, s, t, nullptr);
          const auto outline = make_stroke_outline(*path, s, t, 420, 260);
          ASSERT_TRUE(outline);
          draw_outline(outlined.view(), *outline, color, nullptr);
          ASSERT_TRUE(direct.bytes == outlined.bytes)
              << "cap " << int(cap) << " join " << int(join) << " width " << width;
          size_t drawn = 0;
          for (size_t i = 3; i < direct.bytes.size(); i += 4) drawn += direct.bytes[i] != 0;
          ASSERT_GT(drawn, 2000u);
        }
}
