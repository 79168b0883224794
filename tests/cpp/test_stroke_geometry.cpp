// The dash generator and the curve culling stage against AGG's own
// converters: where nothing is culled, the vertex streams must be the same.
#include <gtest/gtest.h>

#include <agg_conv_adaptor_vcgen.h>
#include <agg_conv_curve.h>
#include <agg_conv_dash.h>
#include <agg_path_storage.h>

#include <random>
#include <vector>

#include "core/builders.h"
#include "raster/canvas.h"
#include "raster/render.h"
#include "raster/stroke_geometry.h"

using namespace tarnwick;

namespace {

struct Vertex {
  unsigned cmd;
  double x, y;
  bool operator==(const Vertex&) const = default;
};

template <class Source>
std::vector<Vertex> drain(Source& src) {
  std::vector<Vertex> out;
  src.rewind(0);
  double x, y;
  for (unsigned cmd; !agg::is_stop(cmd = src.vertex(&x, &y));) out.push_back({cmd, x, y});
  return out;
}

// Random polylines: several subpaths, some closed, with repeated points.
agg::path_storage random_path(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-50, 250);
  std::uniform_int_distribution<int> count(1, 12), coin(0, 3);
  agg::path_storage p;
  const int subpaths = count(rng) % 4 + 1;
  for (int s = 0; s < subpaths; ++s) {
    p.move_to(u(rng), u(rng));
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
      if (coin(rng) == 0) {
        p.line_to(p.last_x(), p.last_y());  // a repeated point
      } else {
        p.line_to(u(rng), u(rng));
      }
    }
    if (coin(rng) == 0) p.close_polygon();
  }
  return p;
}

std::vector<float> random_pattern(std::mt19937& rng, size_t max_entries) {
  std::uniform_int_distribution<size_t> pairs(1, max_entries / 2);
  std::uniform_real_distribution<float> len(0.0f, 9.0f);
  std::vector<float> dash(2 * pairs(rng));
  for (float& d : dash) d = len(rng) < 1.0f ? 0.0f : len(rng);  // zero entries too
  dash[0] += 0.5f;  // a positive period
  return dash;
}

}  // namespace

TEST(DashGenerator, SameVerticesAsAggForPatternsAggHolds) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    agg::path_storage path = random_path(rng);
    const std::vector<float> dash = random_pattern(rng, 32);

    agg::conv_dash<agg::path_storage> theirs(path);
    for (size_t i = 0; i < dash.size(); i += 2) theirs.add_dash(dash[i], dash[i + 1]);
    theirs.dash_start(0.0);

    agg::conv_adaptor_vcgen<agg::path_storage, DashGenerator> ours(path);
    ours.generator().pattern(dash);
    const auto expected = drain(theirs);
    ASSERT_EQ(drain(ours), expected) << "round " << round;

    // A visible box holding the whole path changes nothing either.
    agg::conv_adaptor_vcgen<agg::path_storage, DashGenerator> boxed(path);
    boxed.generator().pattern(dash);
    boxed.generator().clip(agg::trans_affine_scaling(2.0), DeviceBox{-101, -101, 501, 501});
    ASSERT_EQ(drain(boxed), expected) << "round " << round;
  }
}

TEST(DashGenerator, LongPatternsAreHonouredWhole) {
  // 33 entries: the last pair must take effect, where AGG keeps 32.
  std::vector<float> dash;
  for (int i = 0; i < 16; ++i) dash.insert(dash.end(), {5, 5});
  dash.insert(dash.end(), {100, 1});
  agg::path_storage path;
  path.move_to(0, 0);
  path.line_to(1000, 0);
  agg::conv_adaptor_vcgen<agg::path_storage, DashGenerator> ours(path);
  ours.generator().pattern(dash);
  const auto v = drain(ours);
  // The 33rd entry: a dash from x = 160 to 260, then a gap to 261.
  bool long_dash = false;
  for (size_t i = 1; i < v.size(); ++i)
    long_dash |= v[i].cmd == agg::path_cmd_line_to && v[i - 1].x == 160 && v[i].x == 260;
  EXPECT_TRUE(long_dash);
}

TEST(DashGenerator, HiddenStretchesCostNothingAndKeepThePhase) {
  // A line out to x = 1e30 with a 2-unit pattern, seen through x in
  // [0, 100]: only the visible dashes come out, and they sit where the
  // unclipped pattern puts them.
  agg::path_storage path;
  path.move_to(-1e6, 0.5);
  path.line_to(1e30, 0.5);
  agg::conv_adaptor_vcgen<agg::path_storage, DashGenerator> ours(path);
  ours.generator().pattern({1, 1});
  ours.generator().clip(agg::trans_affine(), DeviceBox{0, 0, 100, 10});
  const auto v = drain(ours);
  ASSERT_LT(v.size(), 200u);
  size_t dashes = 0;
  for (const Vertex& p : v) {
    if (p.cmd != agg::path_cmd_line_to) continue;
    ++dashes;
    if (p.x > 0 && p.x < 100) EXPECT_NEAR(p.x, std::round(p.x), 1e-6);
  }
  EXPECT_GE(dashes, 49u);
}

TEST(CurveCull, CurvesInsideThePictureAreUntouched) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-20, 120);
  agg::path_storage path;
  path.move_to(u(rng), u(rng));
  for (int i = 0; i < 50; ++i) {
    path.curve4(u(rng), u(rng), u(rng), u(rng), u(rng), u(rng));
    path.curve3(u(rng), u(rng), u(rng), u(rng));
    path.line_to(u(rng), u(rng));
  }
  path.close_polygon();
  CurveCull<agg::path_storage> cull(path, nullptr, DeviceBox{-30, -30, 130, 130});
  EXPECT_EQ(drain(cull), drain(path));
}

TEST(CurveCull, CurvesOffThePictureBecomeChordsAndHugeOnesArePieces) {
  agg::path_storage path;
  path.move_to(0, 500);
  path.curve4(100, 600, 200, 600, 300, 500);  // entirely below the box
  path.curve4(3e15, -1e16, -3e15, -1e16, 0, 50);  // a huge loop through the box
  CurveCull<agg::path_storage> cull(path, nullptr, DeviceBox{0, 0, 100, 100});
  const auto v = drain(cull);
  ASSERT_GE(v.size(), 2u);
  EXPECT_EQ(v[1], (Vertex{agg::path_cmd_line_to, 300, 500}));
  // The loop comes out as a bounded number of pieces ending where it ended.
  EXPECT_LT(v.size(), 2000u);
  EXPECT_EQ(v.back().x, 0);
  EXPECT_EQ(v.back().y, 50);
  agg::conv_curve<decltype(cull)> flat(cull);
  EXPECT_LT(drain(flat).size(), 100000u);
}

TEST(Render, DashesAndCurvesRunningOffThePictureBandExactly) {
  // Culling and dash clipping work against the whole picture, so bands
  // still give the bytes of one band.
  Scene s{300, 200};
  PathStyleArgs dashed;
  dashed.stroke_color = Color{10, 20, 200, 255};
  dashed.stroke_width = 2.3;
  dashed.dash = std::vector<float>{7, 3, 1, 3};
  dashed.cap = "round";
  add_path(s, {{-5000, 13.7}, {150.3, 190.1}, {9e6, -4e5}, {20.1, 100.9}, {310, 45}}, dashed);
  dashed.dash = std::vector<float>{0.4f, 0.3f};
  add_path(s, {{-30, 180}, {330, 20}}, dashed);
  begin_group(s, {1, 0, 0, 1, 0, 0}, std::nullopt, 1.0f, Circle3{150, 1e7 + 100, 1e7});
  PathStyleArgs fill;
  fill.fill_color = Color{200, 0, 0, 128};
  add_path(s, {{0, 0}, {300, 0}, {300, 200}, {0, 200}}, fill);
  end_group(s);
  for (double scale : {1.0, 2.1}) {
    auto one = render_pixmap(s, false, scale, BandMode::Single);
    auto many = render_pixmap(s, false, scale, BandMode::Banded);
    ASSERT_TRUE(one.ok() && many.ok());
    EXPECT_TRUE(one->bytes == many->bytes) << "scale " << scale;
  }
}
