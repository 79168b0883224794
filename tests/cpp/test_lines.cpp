#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/lines.h"

using namespace tarnwick;

namespace {

DeviceMap identity() { return DeviceMap{}; }

std::vector<Point> points_of(const Path& p) { return p.points; }

std::vector<PathVerb> verbs(std::initializer_list<char> codes) {
  std::vector<PathVerb> v;
  for (char c : codes) v.push_back(c == 'M' ? PathVerb::MoveTo
                                   : c == 'L' ? PathVerb::LineTo
                                              : PathVerb::ClosePath);
  return v;
}

const PathNode& only_path(const Scene& s) {
  EXPECT_EQ(s.nodes.size(), 1u);
  return std::get<PathNode>(s.nodes.at(0).v);
}

}  // namespace

TEST(LineXform, StraightLineKeepsOnlyItsEnds) {
  std::vector<double> xs(1000), ys(1000, 3.0);
  for (int i = 0; i < 1000; ++i) xs[size_t(i)] = i * 0.5;
  Path p = line_xform_path(xs, ys, identity(), true, 0.1);
  EXPECT_EQ(p.verbs, verbs({'M', 'L'}));
  EXPECT_EQ(points_of(p), (std::vector<Point>{{0, 3}, {499.5, 3}}));
  // Off, or a zero tolerance: every point stays.
  EXPECT_EQ(line_xform_path(xs, ys, identity(), false, 0.1).points.size(), 1000u);
  EXPECT_EQ(line_xform_path(xs, ys, identity(), true, 0.0).points.size(), 1000u);
  EXPECT_EQ(line_xform_path(xs, ys, identity(), true, -1.0).points.size(), 1000u);
  // A NaN tolerance simplifies nothing (rather than collapsing the line).
  EXPECT_EQ(line_xform_path(xs, ys, identity(), true, NAN).points.size(), 1000u);
}

TEST(LineXform, ZigZagAboveToleranceKeepsEveryVertex) {
  std::vector<double> xs, ys;
  for (int i = 0; i < 200; ++i) {
    xs.push_back(i * 0.3);
    ys.push_back(i % 2 ? 0.25 : 0.0);
  }
  Path p = line_xform_path(xs, ys, identity(), true, 0.1);
  ASSERT_EQ(p.points.size(), 200u);
  for (size_t i = 0; i < 200; ++i) EXPECT_EQ(p.points[i], (Point{xs[i], ys[i]}));
}

TEST(LineXform, SmallNoiseWithinToleranceIsDropped) {
  std::vector<double> xs, ys;
  for (int i = 0; i < 500; ++i) {
    xs.push_back(i);
    // Direction set along x by the first two points; then the sides sum to
    // 0.08 < 0.1.
    ys.push_back(i < 2 ? 0.0 : i % 2 ? 0.04 : -0.04);
  }
  Path p = line_xform_path(xs, ys, identity(), true, 0.1);
  EXPECT_EQ(p.points.size(), 2u);
  EXPECT_EQ(p.points.back(), (Point{499, 0.04}));
}

TEST(LineXform, ShortRunsAreKeptAsGiven) {
  // Two equal points are still two points; three equal points collapse.
  EXPECT_EQ(line_xform_path(std::vector<double>{1, 1}, std::vector<double>{2, 2}, identity(),
                            true, 0.1)
                .verbs,
            verbs({'M', 'L'}));
  EXPECT_EQ(line_xform_path(std::vector<double>{1, 1, 1}, std::vector<double>{2, 2, 2},
                            identity(), true, 0.1)
                .verbs,
            verbs({'M'}));
  // Steps within tolerance never set a direction; the last point survives.
  Path p = line_xform_path(std::vector<double>{0, 0.01, 0.02, 0.03},
                           std::vector<double>{0, 0, 0, 0}, identity(), true, 0.1);
  EXPECT_EQ(points_of(p), (std::vector<Point>{{0, 0}, {0.03, 0}}));
}

TEST(LineXform, TurningBackEmitsTheTurningPoint) {
  // Behind the origin.
  Path p = line_xform_path(std::vector<double>{0, 5, -3}, std::vector<double>{0, 0, 0},
                           identity(), true, 0.1);
  EXPECT_EQ(points_of(p), (std::vector<Point>{{0, 0}, {5, 0}, {-3, 0}}));
  // Back along its own track, still ahead of the origin.
  p = line_xform_path(std::vector<double>{0, 5, 2}, std::vector<double>{0, 0, 0}, identity(),
                      true, 0.1);
  EXPECT_EQ(points_of(p), (std::vector<Point>{{0, 0}, {5, 0}, {2, 0}}));
}

TEST(LineXform, NarrowSpikeSurvives) {
  // A dense series with one tall sample: the tip must stay in the output.
  std::vector<double> xs, ys;
  for (int i = 0; i < 100; ++i) {
    xs.push_back(i * 0.001);
    ys.push_back(i == 50 ? 40.0 : 0.0);
  }
  Path p = line_xform_path(xs, ys, identity(), true, 0.1);
  bool tip = false;
  for (Point q : p.points) tip |= q.y == 40.0;
  EXPECT_TRUE(tip);
  EXPECT_LE(p.points.size(), 6u);
}

// Largest distance from an input point to the simplified polyline, for
// input monotone in x (only segments near the point's x are searched).
double worst_deviation(const std::vector<double>& xs, const std::vector<double>& ys,
                       const Path& p) {
  auto seg_dist = [](Point a, Point b, Point q) {
    const double vx = b.x - a.x, vy = b.y - a.y;
    const double l2 = vx * vx + vy * vy;
    double t = l2 > 0 ? ((q.x - a.x) * vx + (q.y - a.y) * vy) / l2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(a.x + t * vx - q.x, a.y + t * vy - q.y);
  };
  double worst = 0;
  size_t first = 1;
  for (size_t i = 0; i < xs.size(); ++i) {
    while (first < p.points.size() && p.points[first].x < xs[i] - 1) ++first;
    double best = INFINITY;
    for (size_t k = first; k < p.points.size() && p.points[k - 1].x <= xs[i] + 1; ++k)
      best = std::min(best, seg_dist(p.points[k - 1], p.points[k], {xs[i], ys[i]}));
    worst = std::max(worst, best);
  }
  return worst;
}

std::vector<double> random_walk(size_t n, double step, uint32_t seed) {
  std::vector<double> ys;
  double y = 0;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    y += (double(seed >> 8) / double(1 << 24) - 0.5) * 2 * step;
    ys.push_back(y);
  }
  return ys;
}

TEST(LineXform, BoundedDeviationOnRandomWalk) {
  // Every dropped input point lies within about tau of the simplified line.
  const std::vector<double> ys = random_walk(20000, 0.1, 12345);
  std::vector<double> xs;
  for (size_t i = 0; i < ys.size(); ++i) xs.push_back(double(i) * 0.01);
  Path p = line_xform_path(xs, ys, identity(), true, 0.1);
  EXPECT_LT(p.points.size(), xs.size() / 2);
  EXPECT_LE(worst_deviation(xs, ys, p), 2 * 0.1);
}

TEST(LineXform, DenseJitterBecomesItsEnvelope) {
  // 10^5 samples over 10 units of x with steps far above tau: the drawn
  // shape is the jitter's envelope, a few vertices per tau of x.
  const std::vector<double> ys = random_walk(100000, 0.5, 99);
  std::vector<double> xs;
  for (size_t i = 0; i < ys.size(); ++i) xs.push_back(double(i) * 1e-4);
  Path p = line_xform_path(xs, ys, identity(), true, 0.1);
  EXPECT_LT(p.points.size(), 2000u);
  EXPECT_LE(worst_deviation(xs, ys, p), 2 * 0.1);
  const auto [lo, hi] = std::minmax_element(ys.begin(), ys.end());
  double plo = INFINITY, phi = -INFINITY;
  for (Point q : p.points) plo = std::min(plo, q.y), phi = std::max(phi, q.y);
  EXPECT_EQ(plo, *lo);
  EXPECT_EQ(phi, *hi);
}

TEST(LineXform, BreaksAtNonFinitePoints) {
  const double nan = NAN;
  Path p = line_xform_path(std::vector<double>{0, 1, 2, 3}, std::vector<double>{1, nan, 2, 3},
                           identity(), true, 0.1);
  EXPECT_EQ(p.verbs, verbs({'M', 'M', 'L'}));
  EXPECT_EQ(points_of(p), (std::vector<Point>{{0, 1}, {2, 2}, {3, 3}}));
  // Log x: zero and negatives break the line; consecutive breaks add nothing.
  DeviceMap m;
  m.sx = ScaleFn::parse("log");
  p = line_xform_path(std::vector<double>{1, 0, -1, 10, 100}, std::vector<double>{0, 0, 0, 0, 0},
                      m, false, 0.1);
  EXPECT_EQ(p.verbs, verbs({'M', 'M', 'L'}));
  EXPECT_EQ(points_of(p), (std::vector<Point>{{0, 0}, {1, 0}, {2, 0}}));
  // Overflow in the device map breaks as well.
  m = DeviceMap{};
  m.ax = 1e300;
  p = line_xform_path(std::vector<double>{1, 1e10, 2}, std::vector<double>{0, 0, 0}, m, false,
                      0.1);
  EXPECT_EQ(p.verbs, verbs({'M', 'M'}));
}

TEST(LineXform, NodeStyleAndShorterArray) {
  Scene s;
  LineXformArgs a;
  a.map.ax = 2;
  a.map.bx = 1;
  a.map.ay = -1;
  a.map.by = 10;
  a.map.sy = ScaleFn::parse("symlog");
  a.stroke_color = {1, 2, 3, 4};
  a.stroke_width = 2.5;
  a.dash = std::vector<float>{4.0f};
  a.cap = "Square";
  a.join = "bevel";
  a.simplify = false;
  add_line_xform(s, std::vector<double>{0, 1, 2, 3, 4}, std::vector<double>{0, 1, 10}, a);
  const PathNode& n = only_path(s);
  EXPECT_EQ(points_of(n.elements), (std::vector<Point>{{1, 10},
                                                       {3, 10 - 1.1111111111111112},
                                                       {5, 10 - 2.111111111111111}}));
  EXPECT_FALSE(n.fill.has_value());
  ASSERT_TRUE(n.stroke.has_value());
  EXPECT_FALSE(n.stroke->dash.has_value());  // a single entry is solid
  EXPECT_EQ(n.stroke->cap, CapStyle::Butt);   // names are case-sensitive
  EXPECT_EQ(n.stroke->join, JoinStyle::Bevel);
  EXPECT_EQ(n.stroke->width, 2.5);
  EXPECT_EQ(n.stroke->color, (Color{1, 2, 3, 4}));
  a.dash = std::vector<float>{4.0f, 2.0f};
  a.cap = "square";
  a.join = "whatever";
  add_line_xform(s, std::vector<double>{}, std::vector<double>{}, a);
  ASSERT_EQ(s.nodes.size(), 2u);
  const PathNode& e = std::get<PathNode>(s.nodes[1].v);
  EXPECT_TRUE(e.elements.empty());  // appended even with no point
  EXPECT_EQ(e.stroke->dash, (std::vector<float>{4.0f, 2.0f}));
  EXPECT_EQ(e.stroke->cap, CapStyle::Square);
  EXPECT_EQ(e.stroke->join, JoinStyle::Round);
}

TEST(BandXform, QuadrilateralOrderWithAndWithoutSwap) {
  DeviceMap m;
  m.ax = 2;
  m.bx = 1;
  m.ay = -3;
  m.by = 100;
  const std::vector<double> seq{0, 1}, lo{10, 11}, hi{20, 21};
  for (bool swap : {false, true}) {
    Scene s;
    add_band_xform(s, seq, lo, hi, m, {9, 8, 7, 6}, swap);
    const PathNode& n = only_path(s);
    EXPECT_EQ(n.elements.verbs, verbs({'M', 'L', 'L', 'L', 'Z'}));
    auto dev = [&](double x, double y) { return Point{2 * x + 1, -3 * y + 100}; };
    std::vector<Point> want =
        swap ? std::vector<Point>{dev(10, 0), dev(11, 1), dev(21, 1), dev(20, 0)}
             : std::vector<Point>{dev(0, 10), dev(1, 11), dev(1, 21), dev(0, 20)};
    EXPECT_EQ(n.elements.points, want) << "swap " << swap;
    EXPECT_EQ(n.fill, (Color{9, 8, 7, 6}));
    EXPECT_FALSE(n.stroke.has_value());
  }
}

TEST(BandXform, DegenerateAndNonFinite) {
  const double nan = NAN;
  DeviceMap m;
  Scene s;
  add_band_xform(s, std::vector<double>{0}, std::vector<double>{0}, std::vector<double>{1}, m,
                 {}, false);
  EXPECT_TRUE(s.nodes.empty());  // n = 1
  // All but two points non-finite: nothing.
  add_band_xform(s, std::vector<double>{0, 1, 2}, std::vector<double>{0, nan, nan},
                 std::vector<double>{nan, nan, 5}, m, {}, false);
  EXPECT_TRUE(s.nodes.empty());
  // Dropped points do not break the polygon; lengths are cut to the shortest.
  add_band_xform(s, std::vector<double>{0, 1, 2, 3}, std::vector<double>{0, nan, 0},
                 std::vector<double>{5, 6, nan, 9}, m, {}, false);
  const PathNode& n = only_path(s);
  EXPECT_EQ(n.elements.points, (std::vector<Point>{{0, 0}, {2, 0}, {1, 6}, {0, 5}}));
  EXPECT_EQ(n.elements.verbs, verbs({'M', 'L', 'L', 'L', 'Z'}));
}

TEST(LineXform, FourWideLoopGivesTheSameVertices) {
  // Random walks, spikes, gaps and huge values: the four-wide loop and the
  // one-point loop must keep exactly the same vertices.
  std::mt19937 rng(31);
  for (int round = 0; round < 60; ++round) {
    const size_t n = 1 + rng() % 20000;
    const double step = std::ldexp(1.0, int(rng() % 12) - 8);
    std::vector<double> ys = random_walk(n, step, uint32_t(rng()));
    std::vector<double> xs(n);
    const double dx = std::ldexp(1.0, -int(rng() % 16));
    for (size_t i = 0; i < n; ++i) xs[i] = double(i) * dx * (rng() % 50 == 0 ? -1 : 1);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t r = rng() % 1000;
      if (r == 0) ys[i] = NAN;
      if (r == 1) ys[i] += 50;
      if (r == 2) xs[i] = INFINITY;
      if (r == 3) ys[i] = 1e300;
    }
    const double tau = round % 7 == 0 ? 0.0 : std::ldexp(1.0, -int(rng() % 6));
    const Path a = line_xform_path(xs, ys, identity(), true, tau, true);
    const Path b = line_xform_path(xs, ys, identity(), true, tau, false);
    ASSERT_EQ(a.verbs, b.verbs) << "round " << round;
    ASSERT_EQ(a.points.size(), b.points.size()) << "round " << round;
    for (size_t i = 0; i < a.points.size(); ++i) {
      ASSERT_EQ(a.points[i], b.points[i]) << "round " << round << " point " << i;
    }
  }
}

TEST(LineXform, FurthestPointAmongEqualsIsTheFirst) {
  // Along a horizontal direction, 40 points reach x = 5 and then 40 reach
  // x = -5, each at a different small height: the first of each is kept.
  std::vector<double> xs{0, 1}, ys{0, 0};
  for (double x : {5.0, -5.0})
    for (int i = 0; i < 40; ++i) {
      xs.push_back(x);
      ys.push_back(((i * 7) % 5 - 2) * 0.01);
    }
  for (int i = 0; i < 20; ++i) {
    xs.push_back(3);
    ys.push_back(0);
  }
  for (bool vector : {true, false}) {
    const Path p = line_xform_path(xs, ys, identity(), true, 0.1, vector, 1);
    EXPECT_EQ(points_of(p), (std::vector<Point>{{0, 0}, {5, ys[2]}, {-5, ys[42]}, {3, 0}}))
        << "vector " << vector;
  }
}

TEST(LineXform, OverflowAlongTheDirectionMatchesTheScalarLoop) {
  // A direction of length 1e150, then finite points 1e300 along it (their
  // dot products overflow, their distances from the line stay tiny), some
  // infinitely far, then back: both loops keep the same vertices.
  std::vector<double> xs{0, 0}, ys{0, 1e150};
  for (int i = 0; i < 40; ++i) {
    xs.push_back(i * 1e-152);
    ys.push_back(i == 30 ? INFINITY : i % 3 ? 1e300 : -1e300);
  }
  for (int i = 0; i < 20; ++i) {
    xs.push_back(0);
    ys.push_back(1e149 * i);
  }
  const Path a = line_xform_path(xs, ys, identity(), true, 0.1, true, 1);
  const Path b = line_xform_path(xs, ys, identity(), true, 0.1, false, 1);
  EXPECT_EQ(a.verbs, b.verbs);
  EXPECT_EQ(points_of(a), points_of(b));
  EXPECT_GE(a.points.size(), 4u);
}

namespace {

// Bit for bit: the same verbs and the same doubles (0.0 and -0.0 differ).
void expect_identical(const Path& got, const Path& want, const std::string& what) {
  ASSERT_EQ(got.verbs, want.verbs) << what;
  ASSERT_EQ(got.points.size(), want.points.size()) << what;
  for (size_t i = 0; i < got.points.size(); ++i) {
    ASSERT_EQ(std::memcmp(&got.points[i], &want.points[i], sizeof(Point)), 0)
        << what << " point " << i << ": " << got.points[i].x << "," << got.points[i].y
        << " vs " << want.points[i].x << "," << want.points[i].y;
  }
}

struct LineCase {
  std::string name;
  std::vector<double> xs, ys;
  DeviceMap map;
  bool simplify = true;
  double tau = 0.1;
};

std::vector<double> ramp(size_t n, double step) {
  std::vector<double> xs(n);
  for (size_t i = 0; i < n; ++i) xs[i] = double(i) * step;
  return xs;
}

std::vector<LineCase> parallel_cases() {
  std::vector<LineCase> cases;
  auto walk = [](std::string name, size_t n, double xstep, double ystep, uint32_t seed) {
    return LineCase{name, ramp(n, xstep), random_walk(n, ystep, seed)};
  };
  // Random walks around the size where the pool takes over and around
  // block-sized piece ends.
  for (size_t n : {size_t(3), size_t(255), size_t(256), size_t(257), size_t(511), size_t(4097),
                   size_t(65535), size_t(65536), size_t(65537), size_t(200003),
                   size_t(262143), size_t(262144), size_t(262145)})
    cases.push_back(walk("walk " + std::to_string(n), n, 0.001, 0.2, uint32_t(n)));
  // The benchmark's shape: 4.6e-4 pt per sample along x, steps about tau.
  cases.push_back(walk("bench-like", 300000, 4.6e-4, 0.1, 7));
  // Dense jitter far above tau, and smooth data far below it.
  cases.push_back(walk("jitter", 150000, 1e-4, 2.0, 8));
  cases.push_back(walk("smooth", 150000, 0.01, 0.001, 9));
  // No turn at all: every piece is done again by the true pass (a piece's own
  // pass gives up early when long enough).
  {
    LineCase c{"straight", ramp(300000, 0.01), std::vector<double>(300000, 5.0)};
    cases.push_back(c);
    LineCase d{"diagonal", ramp(100000, 0.01), ramp(100000, -0.003)};
    cases.push_back(d);
  }
  // A zig-zag above tau: every vertex is a turn, and every point is kept (a
  // long piece's own pass stops early; the true pass takes over from there).
  {
    LineCase c{"zigzag", ramp(300000, 0.3), {}};
    for (size_t i = 0; i < 300000; ++i) c.ys.push_back(i % 2 ? 0.25 : 0.0);
    cases.push_back(c);
  }
  // Breaks on and around every block boundary (so on every piece boundary),
  // single and in pairs, NaN and infinite, in x and in y.
  {
    LineCase c = walk("breaks at edges", 100000, 0.001, 0.2, 10);
    for (size_t b = 256; b < c.ys.size(); b += 256) {
      const size_t off = (b / 256) % 7;  // -3 .. 3 around the boundary
      const size_t i = b + off - 3;
      if (off % 2) c.ys[i] = NAN;
      else c.xs[i] = off == 2 ? INFINITY : -INFINITY;
      if (off == 4) c.ys[i + 1] = NAN;
    }
    cases.push_back(c);
  }
  // Very short runs: two, one, three finite points between breaks.
  {
    LineCase c = walk("short runs", 80000, 0.01, 0.2, 11);
    for (size_t i = 0; i < c.ys.size(); ++i)
      if (i % 4 == 3 || i % 9 == 1) c.ys[i] = NAN;
    cases.push_back(c);
  }
  // Mostly gaps, and nothing finite at all.
  {
    LineCase c = walk("sparse", 70000, 0.01, 0.2, 12);
    for (size_t i = 0; i < c.ys.size(); ++i)
      if (i % 300 > 5) c.ys[i] = NAN;
    cases.push_back(c);
    LineCase d{"no finite point", ramp(70000, 1.0), std::vector<double>(70000, NAN)};
    cases.push_back(d);
  }
  // Repeated points (steps within tau never set a direction) and long
  // stretches within tau of their start.
  {
    LineCase c = walk("repeats", 90000, 0.0, 0.0, 13);
    std::mt19937 rng(13);
    double y = 0;
    for (size_t i = 0; i < c.ys.size(); ++i) {
      if (rng() % 50 == 0) y += double(rng() % 5) * 0.05;
      c.xs[i] = double(i / 100);
      c.ys[i] = y;
    }
    cases.push_back(c);
  }
  // Huge values and device overflow.
  {
    LineCase c = walk("huge", 100000, 0.001, 0.2, 14);
    std::mt19937 rng(14);
    for (size_t i = 0; i < c.ys.size(); ++i) {
      const uint32_t r = rng() % 500;
      if (r == 0) c.ys[i] = 1e300;
      if (r == 1) c.ys[i] = -1e308;
      if (r == 2) c.xs[i] = 1e200;
    }
    c.map.ax = 1e10;
    cases.push_back(c);
    LineCase d = walk("big offsets", 100000, 1.0, 0.2, 15);
    d.map.bx = 1e15;
    d.map.by = -3e14;
    cases.push_back(d);
  }
  // Log and logit scales (the vector logarithm), with values that break.
  {
    LineCase c = walk("log", 120000, 1.0, 0.01, 16);
    for (size_t i = 0; i < c.xs.size(); ++i) {
      c.xs[i] = 1.0 + double(i);
      c.ys[i] = std::exp(c.ys[i]) * (i % 1000 == 999 ? -1 : 1);
    }
    c.map.sx = ScaleFn::parse("log");
    c.map.sy = ScaleFn::parse("log");
    c.map.ax = 100;
    c.map.ay = -300;
    c.map.by = 400;
    cases.push_back(c);
    LineCase d = walk("logit symlog", 120000, 1.0, 0.01, 17);
    for (size_t i = 0; i < d.xs.size(); ++i) d.ys[i] = 0.5 + 0.45 * std::sin(d.ys[i] * 3);
    d.ys[65536] = 1.0;
    d.map.sx = ScaleFn::parse("symlog:100");
    d.map.sy = ScaleFn::parse("logit");
    d.map.ax = 0.01;
    d.map.ay = 50;
    cases.push_back(d);
  }
  // Simplification off or a tolerance that turns it off: never split.
  for (double tau : {0.0, -1.0, double(NAN)}) {
    cases.push_back(walk("tau " + std::to_string(tau), 70000, 0.01, 0.2, 18));
    cases.back().tau = tau;
  }
  cases.push_back(walk("simplify off", 70000, 0.01, 0.2, 19));
  cases.back().simplify = false;
  cases.back().ys[256] = NAN;
  // Coarse and fine tolerances.
  cases.push_back(walk("tau 5", 100000, 0.01, 0.3, 20));
  cases.back().tau = 5.0;
  cases.push_back(walk("tau 1e-6", 300000, 0.01, 0.3, 21));
  cases.back().tau = 1e-6;
  return cases;
}

}  // namespace

TEST(LineXform, ParallelPiecesGiveTheSerialPath) {
  for (const LineCase& c : parallel_cases()) {
    const Path scalar = line_xform_path(c.xs, c.ys, c.map, c.simplify, c.tau, false, 1);
    for (bool vector : {true, false}) {
      const Path want = line_xform_path(c.xs, c.ys, c.map, c.simplify, c.tau, vector, 1);
      expect_identical(want, scalar, c.name + " eight-wide loop");
      const size_t n = c.xs.size();
      // The automatic choice, and pieces from two up to one per block (and
      // more pieces than blocks).
      for (size_t pieces : {size_t(0), size_t(2), size_t(3), size_t(5), size_t(16),
                            (n + 255) / 256, n + 1}) {
        if (pieces > 64 && n > 20000 && !vector) continue;  // enough of the slow loop
        const Path got = line_xform_path(c.xs, c.ys, c.map, c.simplify, c.tau, vector, pieces);
        expect_identical(got, want,
                         c.name + (vector ? " vector" : " scalar") + " pieces " +
                             std::to_string(pieces));
      }
    }
  }
}

TEST(LineXform, SharedPassesGiveTheSerialPath) {
  // Without a fixed count of pieces, helpers take the back half of what a
  // pass has left whenever they get to it: the parts differ from run to run,
  // the vertices must not. With gaps, and without.
  std::vector<double> xs = ramp(900000, 4.6e-4), ys = random_walk(900000, 0.1, 23);
  for (int gaps = 0; gaps < 2; ++gaps) {
    if (gaps)
      for (size_t i = 5000; i < ys.size(); i += 77777) ys[i] = NAN;
    const Path want = line_xform_path(xs, ys, identity(), true, 0.1, true, 1);
    for (int round = 0; round < 12; ++round)
      expect_identical(line_xform_path(xs, ys, identity(), true, 0.1, true, 0), want,
                       "gaps " + std::to_string(gaps) + " round " + std::to_string(round));
  }
}
