// A scene to PNG in one pass (bands drawn while earlier rows are filtered and
// compressed) must give the very bytes of drawing the whole picture first and
// encoding it afterwards.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/builders.h"
#include "core/image_builders.h"
#include "core/lines.h"
#include "core/markers.h"
#include "codec/png_encode.h"
#include "raster/render.h"
#include "raster/scene_png.h"

using namespace tarnwick;

namespace {

using Bytes = std::vector<uint8_t>;

// The steps one after the other: render, straight alpha, encode.
Bytes unfused_png(const Scene& s, double dpi, bool transparent, BandMode mode) {
  auto pix = render_pixmap(s, transparent, effective_dpi(dpi) / 72.0, mode);
  EXPECT_TRUE(pix.ok());
  if (transparent) unpremultiply_rgba(pix->bytes.data(), pix->bytes.size() / 4);
  auto png = encode_png(pix->bytes, pix->width, pix->height, pixels_per_metre(dpi));
  EXPECT_TRUE(png.ok());
  return png.value();
}

void add_walk(Scene& s, size_t n, uint32_t seed, Color c, double width) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> step;
  std::vector<double> xs(n), ys(n);
  double y = 0, lo = 0, hi = 0;
  for (size_t i = 0; i < n; ++i) {
    xs[i] = double(i);
    ys[i] = y += step(rng);
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  LineXformArgs a;
  a.map.ax = 0.8 * s.width / double(n);
  a.map.bx = 0.1 * s.width;
  a.map.ay = -0.8 * s.height / std::max(hi - lo, 1e-9);
  a.map.by = 0.9 * s.height - a.map.ay * lo;
  a.stroke_color = c;
  a.stroke_width = width;
  add_line_xform(s, xs, ys, a);
}

void add_scatter(Scene& s, size_t n, uint32_t seed, Color c) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> d;
  std::vector<double> xs(n), ys(n);
  for (size_t i = 0; i < n; ++i) {
    xs[i] = d(rng);
    ys[i] = d(rng);
  }
  MarkersXformArgs a;
  a.map.ax = s.width / 9;
  a.map.bx = s.width / 2;
  a.map.ay = -s.height / 9;
  a.map.by = s.height / 2;
  a.marker = "o";
  a.diameter = 3;
  add_markers_xform(s, xs, ys, a, c);
}

void add_noise_image(Scene& s, uint32_t w, uint32_t h, const ImageRect& r) {
  std::mt19937 rng(5);
  Bytes px(size_t(w) * h * 4);
  for (auto& b : px) b = uint8_t(rng());
  add_image(s, std::move(px), w, h, r, {});
}

// Images, a clip, a translucent group and a long line: what a figure holds.
Scene mixed_scene(double w, double h) {
  Scene s{w, h};
  add_noise_image(s, 37, 23, {w * 0.05, h * 0.1, w * 0.4, h * 0.5});
  begin_group(s, {1, 0, 0, 1, 0, 0}, Rect4{w * 0.2, h * 0.15, w * 0.6, h * 0.7}, 0.55f,
              std::nullopt);
  add_walk(s, 20000, 3, {200, 30, 30, 255}, 2.0);
  PathStyleArgs fill;
  fill.fill_color = Color{20, 160, 60, 150};
  fill.close = true;
  add_path(s, {{w * 0.3, h * 0.2}, {w * 0.9, h * 0.5}, {w * 0.35, h * 0.95}}, fill);
  end_group(s);
  begin_group(s, {0.9, 0.3, -0.3, 0.9, w * 0.1, 0}, std::nullopt, 1.0f,
              Circle3{w * 0.5, h * 0.5, h * 0.4});
  add_walk(s, 50000, 4, {31, 119, 180, 200}, 1.0);
  end_group(s);
  return s;
}

Scene line_scene(double w, double h) {
  Scene s{w, h};
  add_walk(s, 100000, 1, {31, 119, 180, 255}, 1.5);
  return s;
}

Scene scatter_scene(double w, double h) {
  Scene s{w, h};
  add_scatter(s, 100000, 2, {31, 119, 180, 110});
  return s;
}

// What an everyday figure holds: a dashed line across the middle rows whose
// outline is made while the bands above and below it are drawn, a short
// line near the top, grid lines, an image in the lower rows, markers.
Scene figure_scene(double w, double h) {
  Scene s{w, h};
  for (int i = 1; i < 6; ++i) {
    PathStyleArgs grid;
    grid.stroke_color = Color{200, 200, 200, 255};
    grid.stroke_width = 0.5;
    add_path(s, {{w * 0.05, h * i / 6}, {w * 0.95, h * i / 6}}, grid);
  }
  add_noise_image(s, 40, 20, {w * 0.1, h * 0.75, w * 0.5, h * 0.2});
  LineXformArgs dashed;
  std::vector<double> xs(2000), ys(2000), top(2000);
  for (size_t i = 0; i < xs.size(); ++i) {
    xs[i] = double(i);
    ys[i] = std::sin(double(i) / 40.0) * std::exp(-double(i) / 1500.0);
    top[i] = std::cos(double(i) / 9.0);
  }
  dashed.map.ax = 0.9 * w / 2000;
  dashed.map.bx = 0.05 * w;
  dashed.map.ay = -0.15 * h;
  dashed.map.by = 0.5 * h;
  dashed.stroke_color = Color{44, 160, 44, 255};
  dashed.dash = std::vector<float>{5.0f, 2.5f};
  add_line_xform(s, xs, ys, dashed);
  LineXformArgs near_top;
  near_top.map.ax = 0.9 * w / 2000;
  near_top.map.bx = 0.05 * w;
  near_top.map.ay = -0.02 * h;
  near_top.map.by = 0.08 * h;
  near_top.stroke_color = Color{31, 119, 180, 255};
  near_top.stroke_width = 1.5;
  add_line_xform(s, xs, top, near_top);
  add_scatter(s, 300, 7, {255, 127, 14, 180});
  return s;
}

}  // namespace

TEST(ScenePng, SharedWorkGivesTheBytesOfOneBand) {
  // Outlines and images made while other bands are drawn: the bytes of the
  // picture drawn whole, time after time.
  const Scene s = figure_scene(460.8, 345.6);
  for (double dpi : {100.0, 200.0}) {
    const Bytes whole = unfused_png(s, dpi, false, BandMode::Single);
    for (int round = 0; round < 5; ++round) {
      for (BandMode mode : {BandMode::Auto, BandMode::Banded}) {
        auto png = scene_to_png(s, dpi, false, mode);
        ASSERT_TRUE(png.ok());
        EXPECT_TRUE(png.value() == whole) << dpi << " dpi, round " << round;
        EXPECT_TRUE(unfused_png(s, dpi, false, mode) == whole) << dpi << " dpi, round " << round;
      }
    }
  }
}

TEST(ScenePng, OnePassGivesTheBytesOfRenderThenEncode) {
  struct Case {
    const char* name;
    Scene scene;
    double dpi;
  };
  std::vector<Case> cases;
  cases.push_back({"line", line_scene(460.8, 345.6), 200});
  cases.push_back({"line at 333 dpi", line_scene(460.8, 345.6), 333});
  cases.push_back({"scatter", scatter_scene(460.8, 345.6), 200});
  cases.push_back({"mixed", mixed_scene(460.8, 345.6), 200});
  // Last piece short, pieces starting mid-row, a last band shorter than the
  // others.
  cases.push_back({"mixed 1001 rows", mixed_scene(300, 1001), 72});
  cases.push_back({"line 33 rows", line_scene(2000, 33), 72});
  // Wide rows: filters chosen up front.
  cases.push_back({"line 2 rows", line_scene(20000, 2), 72});
  cases.push_back({"line 9000 x 40", line_scene(9000, 40), 72});
  // Just above and just below the size and work that band a picture.
  cases.push_back({"line 500 x 500", line_scene(500, 500), 72});
  cases.push_back({"line 500 x 499", line_scene(500, 499), 72});
  cases.push_back({"line 7813 x 32", line_scene(7813, 32), 72});
  cases.push_back({"empty", Scene{460.8, 345.6}, 200});
  for (const Case& c : cases) {
    for (bool transparent : {false, true}) {
      for (BandMode mode : {BandMode::Auto, BandMode::Banded}) {
        auto png = scene_to_png(c.scene, c.dpi, transparent, mode);
        ASSERT_TRUE(png.ok());
        EXPECT_TRUE(png.value() == unfused_png(c.scene, c.dpi, transparent, mode))
            << c.name << (transparent ? " transparent" : "") << " mode " << int(mode);
      }
    }
  }
}

TEST(ScenePng, PieceCutsAtEveryPositionInARow) {
  // One pixel wide: rows of 5 filtered bytes, so the cuts after 256 KiB,
  // 512 KiB, ... fall at positions 4, 3, 2, 1 and 0 of a row (the type
  // byte), and some pieces need rows of several bands.
  for (uint32_t rows : {300000u, 262145u}) {
    Scene s{1, double(rows)};
    PathStyleArgs stroke;
    stroke.stroke_color = Color{10, 20, 200, 140};
    stroke.stroke_width = 0.7;
    std::vector<Point> zigzag;
    for (uint32_t y = 0; y <= rows; y += 997) zigzag.push_back({(y / 997) % 2 ? 1.0 : 0.0, double(y)});
    add_path(s, zigzag, stroke);
    for (bool transparent : {false, true}) {
      auto png = scene_to_png(s, 72, transparent, BandMode::Banded);
      ASSERT_TRUE(png.ok());
      EXPECT_TRUE(png.value() == unfused_png(s, 72, transparent, BandMode::Banded))
          << rows << " rows";
    }
  }
}

TEST(ScenePng, TinyPictures) {
  for (double w : {0.0, 1.0, 3.0}) {
    for (double h : {0.0, 1.0, 2.0, 40.0}) {
      Scene s{w, h};
      PathStyleArgs fill;
      fill.fill_color = Color{200, 0, 0, 128};
      fill.close = true;
      add_path(s, {{0.2, 0.1}, {w, 0.7}, {0.5, h}}, fill);
      for (bool transparent : {false, true}) {
        for (BandMode mode : {BandMode::Auto, BandMode::Banded}) {
          auto png = scene_to_png(s, 72, transparent, mode);
          ASSERT_TRUE(png.ok());
          EXPECT_TRUE(png.value() == unfused_png(s, 72, transparent, mode)) << w << " x " << h;
        }
      }
    }
  }
}

TEST(ScenePng, SizeErrorsComeBeforeAnyWork) {
  Scene s{5000, 5000};
  auto png = scene_to_png(s, 720, false);
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error().message.substr(0, 30), "raster would be 50000 x 50000 ");
}

TEST(ScenePng, AFailingBandFailsTheCallWithoutHanging) {
  // A text run whose font bytes are not a font throws where it is drawn:
  // in one band, while other threads draw later bands or wait to compress
  // the rows of bands that will never be finished.
  for (double y : {5.0, 150.0, 340.0}) {
    Scene s = line_scene(460.8, 345.6);
    TextNode text;
    GlyphRun run;
    run.font.bytes = std::make_shared<const std::vector<uint8_t>>(64, uint8_t(7));
    run.size = 12;
    run.glyphs.push_back(PositionedGlyph{});
    text.runs.push_back(run);
    text.x = 100;
    text.y = y;
    push_node(s, Node{std::move(text)});
    for (BandMode mode : {BandMode::Auto, BandMode::Banded, BandMode::Single})
      EXPECT_THROW((void)scene_to_png(s, 200, false, mode), std::runtime_error) << y;
    // The pool is still usable.
    EXPECT_TRUE(scene_to_png(line_scene(100, 100), 200, true).ok());
  }
}

TEST(PngFilter, RangesCutAnywhereMatchTheWholeImage) {
  std::mt19937 rng(9);
  for (uint32_t w : {1u, 2u, 5u, 37u}) {
    const uint32_t h = 29;
    const size_t stride = size_t(w) * 4, len = (stride + 1) * h;
    Bytes px(stride * h);
    // Smooth areas next to noisy ones, so that rows pick different filters.
    for (size_t i = 0; i < px.size(); ++i) px[i] = (i / stride) % 3 ? uint8_t(rng()) : uint8_t(i / 7);
    ByteBuffer whole = filter_scanlines(px.data(), stride, h);
    ASSERT_EQ(whole.size, len);
    for (int trial = 0; trial < 200; ++trial) {
      size_t a = rng() % (len + 1), b = rng() % (len + 1);
      if (a > b) std::swap(a, b);
      Bytes part(b - a + 1, 0xEE);
      filter_range(px.data(), stride, a, b, part.data());
      EXPECT_EQ(part.back(), 0xEE) << "wrote past the end";
      EXPECT_TRUE(std::equal(part.begin(), part.end() - 1, whole.data() + a))
          << w << ": [" << a << ", " << b << ")";
    }
  }
}

TEST(PngDeflate, FramePiecesAreTheFilteredImageDeflated) {
  // 300 x 500 px: 600500 filtered bytes, three pieces, the last short. The
  // others have wide rows, whose filters are chosen before the pieces: one
  // row longer than a piece, and rows just above the wide limit.
  struct Size {
    uint32_t w, h;
  };
  for (Size size : {Size{300, 500}, Size{70000, 3}, Size{8192, 40}, Size{8191, 40}}) {
    const uint32_t w = size.w, h = size.h;
    const size_t stride = size_t(w) * 4;
    std::mt19937 rng(4);
    Bytes px(stride * h, 255);
    for (size_t i = 0; i < px.size(); i += 13) px[i] = uint8_t(rng());
    for (size_t i = 0; i < px.size() / 3; ++i) px[i] = uint8_t(i);
    ByteBuffer filtered = filter_scanlines(px.data(), stride, h);
    const Bytes z = frame_zlib(px.data(), stride, h);
    EXPECT_TRUE(z == deflate_parallel(filtered.data(), filtered.size)) << w << " x " << h;
    // The system zlib inflates it to the filtered image.
    Bytes back(filtered.size + 1);
    uLongf n = back.size();
    ASSERT_EQ(uncompress(back.data(), &n, z.data(), z.size()), Z_OK);
    ASSERT_EQ(n, filtered.size);
    EXPECT_EQ(0, std::memcmp(back.data(), filtered.data(), n));
  }
}
