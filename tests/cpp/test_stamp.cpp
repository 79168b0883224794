// Marker stamping: tiles per sub-pixel phase against markers drawn as paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/builders.h"
#include "core/markers.h"
#include "raster/render.h"
#include "raster/stamp.h"

using namespace tarnwick;

namespace {

const Color BLACK{0, 0, 0, 255};
const Point FAR_AWAY{-1000, -1000};  // makes a node stampable without drawing anything

MarkersNode circles(std::vector<Point> positions, double diameter, Color fill) {
  MarkersNode n;
  append_marker(n.template_path, "o", diameter / 2);
  n.positions = std::move(positions);
  n.fill = fill;
  return n;
}

Pixmap render(const Scene& s, double scale, BandMode mode = BandMode::Single) {
  auto r = render_pixmap(s, false, scale, mode);
  EXPECT_TRUE(r.ok());
  return std::move(r.value());
}

Scene scene_of(double w, double h, std::vector<Node> nodes) {
  Scene s{w, h};
  s.nodes = std::move(nodes);
  return s;
}

uint8_t at(const Pixmap& p, int x, int y, int ch) {
  return p.bytes[(size_t(y) * p.width + size_t(x)) * 4 + size_t(ch)];
}

// Darkness-weighted centroid of a window.
Point centroid(const Pixmap& p, int x0, int y0, int x1, int y1) {
  double sx = 0, sy = 0, sw = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const double w = 255 - at(p, x, y, 0);
      sx += w * (x + 0.5);
      sy += w * (y + 0.5);
      sw += w;
    }
  return {sx / sw, sy / sw};
}

}  // namespace

TEST(Stamp, SixtyThreePathsAndSixtyFourStampsAgreeWithinAnEighthPixel) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> jitter(0, 1);
  std::vector<Point> pos;
  for (int i = 0; i < 63; ++i)
    pos.push_back({10 + (i % 9) * 12 + jitter(rng), 10 + (i / 9) * 12 + jitter(rng)});
  const double scale = 2.0;
  const Pixmap paths = render(scene_of(130, 100, {Node{circles(pos, 5, BLACK)}}), scale);
  pos.push_back(FAR_AWAY);
  const Pixmap stamped = render(scene_of(130, 100, {Node{circles(pos, 5, BLACK)}}), scale);
  ASSERT_NE(paths.bytes, stamped.bytes);  // the stamped path was really taken
  double worst = 0, ink_paths = 0, ink_stamped = 0;
  for (int i = 0; i < 63; ++i) {
    const int cx = int(pos[size_t(i)].x * scale), cy = int(pos[size_t(i)].y * scale);
    const Point a = centroid(paths, cx - 10, cy - 10, cx + 11, cy + 11);
    const Point b = centroid(stamped, cx - 10, cy - 10, cx + 11, cy + 11);
    worst = std::max({worst, std::fabs(a.x - b.x), std::fabs(a.y - b.y)});
    // The centroid also lands on the data point itself.
    EXPECT_NEAR(b.x, pos[size_t(i)].x * scale, 1.0 / 16 + 0.02);
    EXPECT_NEAR(b.y, pos[size_t(i)].y * scale, 1.0 / 16 + 0.02);
  }
  EXPECT_LE(worst, 1.0 / 8);
  for (size_t i = 0; i < paths.bytes.size(); i += 4) {
    ink_paths += 255 - paths.bytes[i];
    ink_stamped += 255 - stamped.bytes[i];
  }
  EXPECT_NEAR(ink_stamped / ink_paths, 1.0, 0.01);
}

TEST(Stamp, FractionNearTheNextPixelUsesPhaseZeroThere) {
  // Centre at x = 10.97: phase 0 of pixel 11, the same pixels as a marker
  // drawn exactly at 11.0 (up to the rounding of two blends).
  std::vector<Point> pos(63, FAR_AWAY);
  pos.push_back({10.97, 20.0});
  const Pixmap stamped = render(scene_of(40, 40, {Node{circles(pos, 6, BLACK)}}), 1.0);
  const Pixmap exact = render(scene_of(40, 40, {Node{circles({{11.0, 20.0}}, 6, BLACK)}}), 1.0);
  const Pixmap off = render(scene_of(40, 40, {Node{circles({{10.97, 20.0}}, 6, BLACK)}}), 1.0);
  int worst = 0, worst_off = 0;
  for (size_t i = 0; i < exact.bytes.size(); ++i) {
    worst = std::max(worst, std::abs(int(stamped.bytes[i]) - int(exact.bytes[i])));
    worst_off = std::max(worst_off, std::abs(int(off.bytes[i]) - int(exact.bytes[i])));
  }
  EXPECT_LE(worst, 1);
  EXPECT_GT(worst_off, 1);  // 0.03 px is visible when drawn exactly
}

TEST(Stamp, PhasesRoundToEighths) {
  // A marker at k/8 + 0.01 is stamped with the tile of phase k: its pixels
  // equal those of a path marker at exactly k/8.
  for (int k = 0; k < 8; ++k) {
    const double x = 15 + k / 8.0;
    std::vector<Point> pos(63, FAR_AWAY);
    pos.push_back({x + 0.01, 12 + k / 8.0 - 0.01});
    const Pixmap stamped = render(scene_of(30, 30, {Node{circles(pos, 5, BLACK)}}), 1.0);
    const Pixmap exact =
        render(scene_of(30, 30, {Node{circles({{x, 12 + k / 8.0}}, 5, BLACK)}}), 1.0);
    for (size_t i = 0; i < exact.bytes.size(); ++i)
      ASSERT_LE(std::abs(int(stamped.bytes[i]) - int(exact.bytes[i])), 1) << "phase " << k;
  }
}

TEST(Stamp, TilesHoldMarginAndThickEdges) {
  Path circle;
  append_marker(circle, "o", 3.0);
  const Affine t = Affine::scale(2.0);
  auto tiles = build_stamp_tiles(circle, PremulColor{0, 0, 0, 255}, std::nullopt,
                                 FillMode::NonZero, false, t);
  ASSERT_TRUE(tiles);
  // Outline -6..6 plus 1.5 on each side: floor(-7.5) = -8 to ceil(7.5) = 8.
  EXPECT_EQ(tiles->width, 16);
  EXPECT_EQ(tiles->height, 16);
  EXPECT_EQ(tiles->origin_x, 8.0f);
  EXPECT_EQ(tiles->fill_tiles.size(), 64u);
  EXPECT_TRUE(tiles->stroke_tiles.empty());
  // A 3-unit edge (6 px) reaches 3 px past the outline: the tile grows so it
  // is not cut square, and no tile has ink on its border rows or columns.
  StrokeDesc thick;
  thick.width = 3;
  thick.cap = CapStyle::Round;
  thick.join = JoinStyle::Round;
  tiles = build_stamp_tiles(circle, PremulColor{0, 0, 0, 255},
                            StrokePaint{PremulColor{255, 0, 0, 255}, thick}, FillMode::NonZero,
                            true, t);
  ASSERT_TRUE(tiles);
  EXPECT_EQ(tiles->stroke_tiles.size(), 64u);
  for (const StampTile& tile : tiles->stroke_tiles) {
    const Pixmap& p = tile.pixels;
    for (uint32_t i = 0; i < p.width; ++i) {
      EXPECT_EQ(at(p, int(i), 0, 3), 0);
      EXPECT_EQ(at(p, int(i), int(p.height) - 1, 3), 0);
    }
    for (uint32_t i = 0; i < p.height; ++i) {
      EXPECT_EQ(at(p, 0, int(i), 3), 0);
      EXPECT_EQ(at(p, tiles->width - 1, int(i), 3), 0);
    }
  }
  // Past 96 px a marker is drawn as a path.
  EXPECT_FALSE(build_stamp_tiles(circle, PremulColor{0, 0, 0, 255}, std::nullopt,
                                 FillMode::NonZero, false, Affine::scale(16.0)));
  EXPECT_TRUE(build_stamp_tiles(circle, PremulColor{0, 0, 0, 255}, std::nullopt,
                                FillMode::NonZero, false, Affine::scale(15.0)));
}

TEST(Stamp, LargeMarkersAreDrawnAsPathsEvenInBulk) {
  std::vector<Point> pos;
  for (int i = 0; i < 64; ++i) pos.push_back({20.0 + i * 3.1, 50.0 + (i % 7) * 2.3});
  const Pixmap one = render(scene_of(300, 100, {Node{circles(pos, 100, {200, 0, 0, 128})}}), 1.0);
  // Split into two nodes of 32: below the threshold, so surely paths.
  std::vector<Point> a(pos.begin(), pos.begin() + 32), b(pos.begin() + 32, pos.end());
  const Pixmap split = render(scene_of(300, 100,
                                       {Node{circles(a, 100, {200, 0, 0, 128})},
                                        Node{circles(b, 100, {200, 0, 0, 128})}}),
                              1.0);
  EXPECT_EQ(one.bytes, split.bytes);
}

TEST(Stamp, ClipCutsStampedMarkersAtItsAntiAliasedEdge) {
  // A clip edge at x = 20.5 px through a column of separate markers.
  std::vector<Point> pos;
  for (int i = 0; i < 64; ++i) pos.push_back({20.5 + (i % 3) * 0.3, 6.0 + i * 12});
  auto clipped = [&](std::vector<std::vector<Point>> parts) {
    Scene s{40, 780};
    begin_group(s, {1, 0, 0, 1, 0, 0}, Rect4{0, 0, 20.5, 780}, 1.0f, std::nullopt);
    for (auto& part : parts) push_node(s, Node{circles(part, 6, BLACK)});
    end_group(s);
    return render(s, 1.0);
  };
  const Pixmap p = clipped({pos});
  int half = 0;
  for (int y = 0; y < 780; ++y) {
    for (int x = 21; x < 40; ++x) ASSERT_EQ(at(p, x, y, 0), 255) << x << "," << y;
    // Where a marker covers the edge fully, column 20 is half covered.
    if (at(p, 19, y, 0) == 0) {
      EXPECT_NEAR(at(p, 20, y, 0), 128, 1) << y;
      ++half;
    }
  }
  EXPECT_GT(half, 64);
  // Drawn as paths (two nodes of 32) the edge column is the same.
  const Pixmap r = clipped({{pos.begin(), pos.begin() + 32}, {pos.begin() + 32, pos.end()}});
  for (int y = 0; y < 780; ++y) EXPECT_NEAR(at(r, 20, y, 0), at(p, 20, y, 0), 12) << y;
}

TEST(Stamp, ColouredMarkersWithEdge) {
  MarkersNode n;
  append_marker(n.template_path, "s", 5);
  std::vector<Color> colors;
  for (int i = 0; i < 64; ++i) {
    n.positions.push_back({6.0 + (i % 8) * 12, 6.0 + (i / 8) * 12});
    colors.push_back({uint8_t(i * 4), uint8_t(255 - i * 4), 100, 255});
  }
  n.colors = colors;
  n.fill = colors[0];
  StrokeStyle edge;
  edge.width = 1.0;
  edge.color = {0, 0, 255, 255};
  edge.cap = CapStyle::Round;
  edge.join = JoinStyle::Round;
  n.stroke = edge;
  const Pixmap p = render(scene_of(100, 100, {Node{n}}), 2.0);
  for (int i = 0; i < 64; ++i) {
    const int cx = int(n.positions[size_t(i)].x * 2), cy = int(n.positions[size_t(i)].y * 2);
    EXPECT_EQ(at(p, cx, cy, 0), colors[size_t(i)].r);
    EXPECT_EQ(at(p, cx, cy, 1), colors[size_t(i)].g);
    EXPECT_EQ(at(p, cx, cy, 2), 100);
    // The outline at x = centre + 5 units = +10 px is edge blue, on top.
    EXPECT_EQ(at(p, cx + 10, cy, 2), 255);
    EXPECT_EQ(at(p, cx + 10, cy, 0), 0);
    EXPECT_EQ(at(p, cx + 9, cy, 2), 255);
  }
}

TEST(Stamp, BandedAndSingleAreByteIdentical) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> ux(-10, 330), uy(-10, 250);
  MarkersNode uniform = circles({}, 4, {30, 120, 200, 180});
  StrokeStyle edge;
  edge.width = 0.6;
  edge.color = {0, 0, 0, 200};
  uniform.stroke = edge;
  MarkersNode colored;
  append_marker(colored.template_path, "^", 3);
  std::vector<Color> colors;
  for (int i = 0; i < 20000; ++i) {
    uniform.positions.push_back({ux(rng), uy(rng)});
    colored.positions.push_back({ux(rng), uy(rng)});
    colors.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng() | 1)});
  }
  colored.colors = colors;
  colored.stroke = edge;
  Scene s{320, 240};
  push_node(s, Node{uniform});
  // Coloured with edges both unclipped and under a clip (a mask in bands).
  push_node(s, Node{colored});
  begin_group(s, {1, 0, 0, 1, 0, 0}, Rect4{40.3, 30.7, 200.2, 150.9}, 0.8f, std::nullopt);
  push_node(s, Node{colored});
  end_group(s);
  const Pixmap single = render(s, 2.5, BandMode::Single);
  const Pixmap banded = render(s, 2.5, BandMode::Banded);
  EXPECT_EQ(single.bytes, banded.bytes);
}

TEST(Stamp, PlanPlacesMarkersAsTheSingleBandDrawDoes) {
  // The band plan places markers four at a time. Odd positions (NaN,
  // infinities, far off the page) in every lane, and positions on exact
  // sixteenths of a pixel either side of zero (where rounding to an eighth
  // could go either way), must land where the one-by-one placement of a
  // single-band draw puts them.
  const double odd[] = {NAN, INFINITY, -INFINITY, 1e7, -3e6, 1e300};
  MarkersNode n = circles({}, 3, {200, 40, 90, 220});
  for (int i = 0; i < 6000; ++i) {
    const double sixteenth = double(i % 33 - 16) / 16;
    Point p{double(i % 170) - 5 + sixteenth, double(i / 170) * 3.1 - 4 - sixteenth};
    if (i % 7 == 3) p.x = odd[(i / 7) % 6];
    if (i % 11 == 5) p.y = odd[(i / 11) % 6];
    n.positions.push_back(p);
  }
  Scene s{160, 100};
  push_node(s, Node{n});
  for (const double scale : {1.0, 2.0})
    EXPECT_EQ(render(s, scale, BandMode::Single).bytes, render(s, scale, BandMode::Banded).bytes)
        << scale;
}

TEST(Stamp, ManyOverlappingMarkersKeepTheirOrderInBands) {
  // Enough markers for the band plan to be built in several parallel chunks;
  // heavy overlap makes any change of drawing order visible.
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u(-5, 205);
  MarkersNode n;
  append_marker(n.template_path, "o", 2.5);
  std::vector<Color> colors;
  for (int i = 0; i < 150000; ++i) {
    n.positions.push_back({u(rng), u(rng)});
    colors.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255});
  }
  n.colors = colors;
  n.fill = colors[0];
  Scene s{200, 200};
  push_node(s, Node{n});
  EXPECT_EQ(render(s, 2.0, BandMode::Single).bytes, render(s, 2.0, BandMode::Banded).bytes);
}

TEST(Stamp, BlitBlendsWithMaskAndTint) {
  // One 2x1 tile: an opaque pixel and a half-covered one.
  StampTile tile{Pixmap(2, 1), {}};
  tile.pixels.bytes = {255, 255, 255, 255, 128, 128, 128, 128};
  tile.rows = {TileRow{0, 2, 0, 1}};
  Pixmap dst(4, 1);
  for (size_t i = 0; i < dst.bytes.size(); i += 4) {
    dst.bytes[i] = 40;
    dst.bytes[i + 1] = 80;
    dst.bytes[i + 2] = 120;
    dst.bytes[i + 3] = 200;
  }
  Mask mask(4, 1);
  mask.bytes = {255, 255, 100, 0};
  const MaskView mv = mask.view();
  // Tint (200, 100, 0, 255) at x = 1: pixel 1 gets the opaque colour, pixel 2
  // the half coverage under mask 100.
  blit_tile(dst.view(), tile, 1, 0, &mv, Color{200, 100, 0, 255});
  EXPECT_EQ((std::vector<uint8_t>(dst.bytes.begin() + 4, dst.bytes.begin() + 8)),
            (std::vector<uint8_t>{200, 100, 0, 255}));
  // Independent float source-over of coverage 128/255 * 100/255.
  const double cov = 128.0 / 255 * 100.0 / 255;
  const double expect[4] = {200 * cov + 40 * (1 - cov), 100 * cov + 80 * (1 - cov),
                            0 * cov + 120 * (1 - cov), 255 * cov + 200 * (1 - cov)};
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(dst.bytes[8 + size_t(c)], expect[c], 1.5) << c;
  // Out of the pixmap on the left and the right: clipped, no fault.
  blit_tile(dst.view(), tile, -1, 0, nullptr, std::nullopt);
  EXPECT_EQ(dst.bytes[0], 128 + (40 * 127 + 127) / 255);
  blit_tile(dst.view(), tile, 3, 0, nullptr, std::nullopt);
  EXPECT_EQ(dst.bytes[12], 255);
  blit_tile(dst.view(), tile, 3, 5, nullptr, std::nullopt);
  blit_tile(dst.view(), tile, -9, 0, nullptr, std::nullopt);
}

TEST(Stamp, VectorBlendMatchesTheScalarFormula) {
  // Random tiles, destinations, masks and tints through blit_tile (whose
  // runs go through vector lanes) against the formula pixel by pixel.
  auto div255 = [](uint32_t v) { return (v + 127) / 255; };
  auto reference = [&](uint8_t* d, const uint8_t* s, uint32_t m, const Color* tint) {
    uint32_t a = s[3];
    if (a == 0 || m == 0) return;
    uint32_t sr = s[0], sg = s[1], sb = s[2], sa = a;
    if (tint) {
      const uint32_t e = a * tint->a;
      if (e < 128) return;
      sa = div255(e);
      sr = div255(sa * tint->r);
      sg = div255(sa * tint->g);
      sb = div255(sa * tint->b);
    } else if (a == 255 && m == 255) {
      std::memcpy(d, s, 4);
      return;
    }
    if (m != 255) {
      sr = div255(m * sr), sg = div255(m * sg), sb = div255(m * sb), sa = div255(m * sa);
    }
    const uint32_t inv = 255 - sa;
    const uint32_t oa = std::min<uint32_t>(255, sa + div255(d[3] * inv));
    d[0] = uint8_t(std::min(oa, sr + div255(d[0] * inv)));
    d[1] = uint8_t(std::min(oa, sg + div255(d[1] * inv)));
    d[2] = uint8_t(std::min(oa, sb + div255(d[2] * inv)));
    d[3] = uint8_t(oa);
  };
  std::mt19937 rng(17);
  auto byte = [&](int zero_in) { return uint8_t(rng() % zero_in == 0 ? 0 : rng() % 2 ? 255 : rng()); };
  for (int round = 0; round < 400; ++round) {
    const uint32_t w = 1 + rng() % 23, h = 1 + rng() % 5;  // 8 and more: vector rows
    StampTile tile{Pixmap(w, h), {}};
    for (size_t i = 0; i < tile.pixels.bytes.size(); i += 4) {
      const uint8_t a = byte(4);
      tile.pixels.bytes[i + 3] = a;
      for (int c = 0; c < 3; ++c) tile.pixels.bytes[i + size_t(c)] = uint8_t(a ? rng() % (a + 1) : 0);
    }
    index_tile_rows(tile);
    Pixmap dst(40, 8);
    for (size_t i = 0; i < dst.bytes.size(); i += 4) {
      const uint8_t a = byte(5);
      dst.bytes[i + 3] = a;
      for (int c = 0; c < 3; ++c) dst.bytes[i + size_t(c)] = uint8_t(rng() % (a + 1));
    }
    Mask mask(40, 8);
    for (auto& m : mask.bytes) m = byte(5);
    const bool use_mask = rng() % 2, use_tint = rng() % 2;
    const Color tint{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng() % 2 ? 255 : rng())};
    const int64_t x = int64_t(rng() % 50) - 10, y = int64_t(rng() % 10) - 2;
    Pixmap want = dst;
    for (uint32_t ty = 0; ty < h; ++ty)
      for (uint32_t tx = 0; tx < w; ++tx) {
        const int64_t dx = x + tx, dy = y + ty;
        if (dx < 0 || dy < 0 || dx >= 40 || dy >= 8) continue;
        reference(&want.bytes[(size_t(dy) * 40 + size_t(dx)) * 4],
                  &tile.pixels.bytes[(size_t(ty) * w + tx) * 4],
                  use_mask ? mask.bytes[size_t(dy) * 40 + size_t(dx)] : 255,
                  use_tint ? &tint : nullptr);
      }
    const MaskView mv = mask.view();
    blit_tile(dst.view(), tile, x, y, use_mask ? &mv : nullptr,
              use_tint ? std::optional<Color>(tint) : std::nullopt);
    ASSERT_EQ(dst.bytes, want.bytes) << "round " << round;
  }
}
