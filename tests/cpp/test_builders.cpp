/*
 * Unit tests for the scene builders (add_path, the style-name parsers, circle_path, begin_group
 * and end_group) and for BorrowState and check_alloc. Most tests build a fresh Scene and inspect
 * its nodes or group stack directly, through the variant helpers below.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "binding/borrow.h"
#include "core/builders.h"
#include "core/status.h"

using namespace tarnwick;

namespace {

// Throws through std::get if node i is not a path, which fails the calling test.
const PathNode& path_at(const std::vector<Node>& nodes, size_t i) {
  return std::get<PathNode>(nodes.at(i).v);
}

size_t count_verb(const Path& p, PathVerb v) {
  size_t n = 0;
  for (auto x : p.verbs) n += x == v;
  return n;
}

}  // namespace

TEST(AddPath, EmptyPointsWithCloseGivesEmptyPath) {
  Scene s;
  PathStyleArgs st;
  st.close = true;
  // Closing an empty point list still appends one node, but it adds no ClosePath.
  add_path(s, {}, st);
  ASSERT_EQ(s.nodes.size(), 1u);
  EXPECT_TRUE(path_at(s.nodes, 0).elements.empty());
}

TEST(AddPath, ElementsAndStyles) {
  Scene s;
  PathStyleArgs st;
  st.stroke_color = Color{1, 2, 3, 4};
  st.stroke_width = -2.0;
  st.close = true;
  st.cap = "Round";      // wrong case: default
  st.join = "mitre";     // misspelt: default
  st.fill_rule = "EvenOdd";
  // A one-entry dash list; the assertions below expect no dash on the stroke.
  st.dash = std::vector<float>{5.0f};
  // A NaN coordinate is kept, not filtered.
  add_path(s, {{0, 0}, {1, 0}, {NAN, 2}}, st);
  const PathNode& n = path_at(s.nodes, 0);
  EXPECT_EQ(n.elements.verbs,
            (std::vector<PathVerb>{PathVerb::MoveTo, PathVerb::LineTo, PathVerb::LineTo,
                                   PathVerb::ClosePath}));
  EXPECT_TRUE(std::isnan(n.elements.points[2].x));
  // Style names are case-sensitive, so "EvenOdd" falls back to NonZero.
  EXPECT_EQ(n.fill_rule, FillMode::NonZero);
  EXPECT_FALSE(n.fill.has_value());
  ASSERT_TRUE(n.stroke.has_value());
  // A negative width is stored unchanged.
  EXPECT_EQ(n.stroke->width, -2.0);
  EXPECT_EQ(n.stroke->cap, CapStyle::Butt);
  EXPECT_EQ(n.stroke->join, JoinStyle::Round);
  EXPECT_FALSE(n.stroke->dash.has_value());
}

TEST(AddPath, StyleNameTable) {
  EXPECT_EQ(parse_cap("round"), CapStyle::Round);
  EXPECT_EQ(parse_cap("square"), CapStyle::Square);
  EXPECT_EQ(parse_cap("projecting"), CapStyle::Butt);
  EXPECT_EQ(parse_join("miter"), JoinStyle::Miter);
  EXPECT_EQ(parse_join("bevel"), JoinStyle::Bevel);
  EXPECT_EQ(parse_join(""), JoinStyle::Round);
  EXPECT_EQ(parse_fill_rule("evenodd"), FillMode::EvenOdd);
  // Upper case is not accepted either.
  EXPECT_EQ(parse_fill_rule("EVENODD"), FillMode::NonZero);
  EXPECT_FALSE(make_dash(std::vector<float>{}).has_value());
  EXPECT_FALSE(make_dash(std::nullopt).has_value());
  // Odd lists are kept here; the renderers judge them.
  EXPECT_EQ(make_dash(std::vector<float>{1, 2, 3})->size(), 3u);
}

TEST(AddPath, NoStrokeNoFillStillAppends) {
  Scene s;
  // A path with neither stroke nor fill is still appended.
  add_path(s, {{0, 0}, {1, 1}}, PathStyleArgs{});
  ASSERT_EQ(s.nodes.size(), 1u);
  EXPECT_FALSE(path_at(s.nodes, 0).stroke.has_value());
}

TEST(Circle, ArcCountsAndEndPoints) {
  struct Case {
    double r;
    size_t arcs;
  };
  // Between radius 254.99 and 255 the count steps from 4 to 5 arcs. A negative radius behaves like
  // its magnitude, but it starts at 10 + r, so -100 starts at (-90, 20).
  for (auto c : {Case{100, 4}, Case{300, 5}, Case{-100, 4}, Case{254.99, 4}, Case{255.0, 5}}) {
    Path p = circle_path(10, 20, c.r);
    EXPECT_EQ(count_verb(p, PathVerb::CubicTo), c.arcs) << c.r;
    EXPECT_EQ(p.verbs.front(), PathVerb::MoveTo);
    EXPECT_EQ(p.verbs.back(), PathVerb::ClosePath);
    EXPECT_EQ(p.points.front(), (Point{10 + c.r, 20}));
    // The last arc ends exactly where the circle started.
    EXPECT_EQ(p.points.back(), (Point{10 + c.r, 20}));
  }
}

TEST(Circle, ArcsStayWithinTolerance) {
  const double r = 1000;
  Path p = circle_path(0, 0, r);
  size_t k = 1;
  Point prev = p.points[0];
  // Skips the MoveTo and the ClosePath. Each cubic uses three points, the end point of one being
  // the start of the next.
  for (size_t v = 1; v + 1 < p.verbs.size(); ++v) {
    Point c1 = p.points[k], c2 = p.points[k + 1], e = p.points[k + 2];
    // Samples about 101 points per arc and requires each to stay within 0.05 of the radius 1000.
    for (double t = 0; t <= 1.0; t += 0.01) {
      double u = 1 - t;
      double x = u * u * u * prev.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * e.x;
      double y = u * u * u * prev.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * e.y;
      EXPECT_NEAR(std::hypot(x, y), r, 0.05);
    }
    prev = e;
    k += 3;
  }
}

TEST(Groups, CircleClipWinsOverRectangle) {
  Scene s;
  // With both a rectangle and a circle given, the clip is the four-arc circle.
  begin_group(s, Affine{}, Rect4{0, 0, 10, 10}, 1.0f, Circle3{5, 5, 3});
  ASSERT_EQ(s.stack.size(), 1u);
  const auto& clip = s.stack[0].clip;
  ASSERT_TRUE(clip.has_value());
  EXPECT_EQ(count_verb(clip->path, PathVerb::CubicTo), 4u);
  EXPECT_EQ(clip->fill_rule, FillMode::NonZero);
}

TEST(Groups, RectangleClipAndNoClip) {
  Scene s;
  begin_group(s, Affine{2, 0, 0, 2, 1, 1}, Rect4{1, 2, 3, 4}, 0.5f, std::nullopt);
  const auto& clip = s.stack[0].clip;
  ASSERT_TRUE(clip.has_value());
  // The rectangle is read as x, y, width, height (1+3 = 4, 2+4 = 6) and is not mapped through the
  // scale-2 transform.
  EXPECT_EQ(clip->path.points,
            (std::vector<Point>{{1, 2}, {4, 2}, {4, 6}, {1, 6}}));
  EXPECT_EQ(clip->path.verbs.back(), PathVerb::ClosePath);
  EXPECT_EQ(s.stack[0].opacity, 0.5f);
  begin_group(s, Affine{}, std::nullopt, 1.0f, std::nullopt);
  EXPECT_FALSE(s.stack[1].clip.has_value());
}

TEST(Groups, NestingAndUnclosedGroups) {
  Scene s;
  // end_group with no open group leaves the scene unchanged.
  end_group(s);  // nothing open: ignored
  EXPECT_TRUE(s.nodes.empty());
  begin_group(s, Affine{}, std::nullopt, 1.0f, std::nullopt);
  begin_group(s, Affine{}, std::nullopt, 1.0f, std::nullopt);
  add_path(s, {{0, 0}}, PathStyleArgs{});
  end_group(s);
  // Groups wait on s.stack and reach s.nodes only when the outermost one closes.
  EXPECT_TRUE(s.nodes.empty());
  end_group(s);
  ASSERT_EQ(s.nodes.size(), 1u);
  const Group& outer = std::get<Group>(s.nodes[0].v);
  ASSERT_EQ(outer.children.size(), 1u);
  const Group& inner = std::get<Group>(outer.children[0].v);
  EXPECT_EQ(inner.children.size(), 1u);
  // Content of a group left open never reaches the root list.
  begin_group(s, Affine{}, std::nullopt, 1.0f, std::nullopt);
  add_path(s, {{0, 0}}, PathStyleArgs{});
  // The path stays inside the open group, so the root still holds only the first group.
  EXPECT_EQ(s.nodes.size(), 1u);
}

TEST(Borrow, ExclusiveAndSharedExcludeEachOther) {
  BorrowState b;
  EXPECT_TRUE(b.try_shared());
  // Any number of shared borrows may coexist; an exclusive one needs none outstanding, and it
  // blocks both kinds.
  EXPECT_TRUE(b.try_shared());
  EXPECT_FALSE(b.try_exclusive());
  b.release_shared();
  b.release_shared();
  EXPECT_TRUE(b.try_exclusive());
  EXPECT_FALSE(b.try_shared());
  EXPECT_FALSE(b.try_exclusive());
  b.release_exclusive();
  // Once every borrow has been released the state is back to 0.
  EXPECT_EQ(b.value(), 0);
}

TEST(CheckAlloc, LimitAndMessage) {
  // 4e9 bytes, exactly the 4 GB limit, is allowed; 8e10 is refused and printed as 80.0 GB.
  EXPECT_FALSE(check_alloc("hist2d", "1x1", 4e9).has_value());
  auto e = check_alloc("hist2d", "100000 x 100000 bins", 8e10);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, ErrorKind::Memory);
  EXPECT_EQ(e->message,
            "hist2d would allocate 100000 x 100000 bins (80.0 GB, limit 4 GB); reduce the "
            "resolution or the bin count");
}
