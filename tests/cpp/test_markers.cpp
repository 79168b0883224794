/*
 * Tests the built-in marker outlines and the scene nodes made by the markers transform. The
 * template tests build a Path with append_marker and check its verb count, whether it closes, and
 * its bounding box. The transform tests call add_markers_xform or add_markers_xform_colored on a
 * fresh Scene and read back its single MarkersNode through only_markers. They check how fill and
 * stroke are chosen, how positions are mapped, and how per-point colours follow the points that
 * are kept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/markers.h"

using namespace tarnwick;

namespace {

// The box starts inverted (left and top at +infinity, right and bottom at -infinity), so the first
// point sets all four edges; a path with no points leaves it inverted.
struct Box {
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
};

Box bounds(const Path& p) {
  Box box;
  for (Point q : p.points) {
    box.l = std::min(box.l, q.x);
    box.t = std::min(box.t, q.y);
    box.r = std::max(box.r, q.x);
    box.b = std::max(box.b, q.y);
  }
  return box;
}

// Adds a test failure unless the scene holds exactly one node. at(0) throws on an empty scene, and
// std::get throws if the node is not a MarkersNode.
const MarkersNode& only_markers(const Scene& s) {
  EXPECT_EQ(s.nodes.size(), 1u);
  return std::get<MarkersNode>(s.nodes.at(0).v);
}

}  // namespace

TEST(Marker, TemplateTable) {
  struct Case {
    const char* code;
    size_t verbs;
    bool closed;
    Box box;
  };
  // Boxes read left, top, right, bottom for a size of 5. The triangles reach 4.75 on each side,
  // with the apex at y = -5 for "^" and at y = 5 for "v", since y grows downward.
  const Case cases[] = {
      {"+", 4, false, {-5, -5, 5, 5}},   {"x", 4, false, {-5, -5, 5, 5}},
      {"s", 5, true, {-5, -5, 5, 5}},    {"D", 5, true, {-4, -5, 4, 5}},
      {"^", 4, true, {-4.75, -5, 4.75, 4}}, {"v", 4, true, {-4.75, -4, 4.75, 5}},
  };
  for (const Case& c : cases) {
    Path p;
    append_marker(p, c.code, 5.0);
    EXPECT_EQ(p.verbs.size(), c.verbs) << c.code;
    EXPECT_EQ(p.verbs.back() == PathVerb::ClosePath, c.closed) << c.code;
    Box b = bounds(p);
    EXPECT_DOUBLE_EQ(b.l, c.box.l) << c.code;
    EXPECT_DOUBLE_EQ(b.t, c.box.t) << c.code;
    EXPECT_DOUBLE_EQ(b.r, c.box.r) << c.code;
    EXPECT_DOUBLE_EQ(b.b, c.box.b) << c.code;
  }
  // The "+" is two separate strokes, the square starts at its top-left.
  Path plus;
  append_marker(plus, "+", 5.0);
  EXPECT_EQ(plus.verbs[2], PathVerb::MoveTo);
  EXPECT_EQ(plus.points[0], (Point{-5, 0}));
}

TEST(Marker, EveryOtherCodeIsACircle) {
  // Names are case-sensitive: "S" and "d" are not "s" and "D", so they fall back to the circle
  // like "", "++" and any other code.
  for (const char* code : {"o", ".", "circle", "++", "", "S", "d"}) {
    Path p;
    append_marker(p, code, 3.0);
    ASSERT_EQ(p.verbs.size(), 6u) << code;  // move, 4 arcs, close
    EXPECT_EQ(p.verbs[1], PathVerb::CubicTo);
    EXPECT_EQ(p.points[0], (Point{3, 0}));
    // Arc ends lie on the circle.
    for (size_t k = 3; k < p.points.size(); k += 3)
      EXPECT_NEAR(std::hypot(p.points[k].x, p.points[k].y), 3.0, 1e-12) << code;
  }
  // Only absurdly large markers get more arcs (tolerance 0.2).
  Path big;
  // The two sizes sit 1% above and 1% below the same product, so the arc count must change between
  // them.
  append_marker(big, "o", 5099.959200326397 * 0.2 * 1.01);
  EXPECT_GT(big.verbs.size(), 6u);
  Path edge;
  append_marker(edge, "o", 5099.959200326397 * 0.2 * 0.99);
  EXPECT_EQ(edge.verbs.size(), 6u);
}

TEST(MarkersXform, LineOnlyMarkersAreStrokedAtLeastOneWide) {
  Scene s;
  MarkersXformArgs a;
  a.marker = "+";
  a.diameter = 6;
  a.edge_width = 0.3;
  add_markers_xform(s, std::vector<double>{1}, std::vector<double>{2}, a, {255, 0, 0, 255});
  const MarkersNode& n = only_markers(s);
  EXPECT_FALSE(n.fill.has_value());
  ASSERT_TRUE(n.stroke.has_value());
  // The "+" is drawn with lines only, so an edge width of 0.3 is raised to 1.0; with no edge
  // colour set, the face colour strokes it.
  EXPECT_EQ(n.stroke->width, 1.0);
  EXPECT_EQ(n.stroke->color, (Color{255, 0, 0, 255}));
  EXPECT_EQ(n.stroke->cap, CapStyle::Round);
  EXPECT_EQ(n.stroke->join, JoinStyle::Round);
  EXPECT_FALSE(n.stroke->dash.has_value());
  EXPECT_FALSE(n.colors.has_value());

  // The edge colour wins; a wider edge is kept.
  Scene s2;
  a.marker = "x";
  a.edge_color = Color{0, 0, 255, 255};
  a.edge_width = 2.5;
  add_markers_xform(s2, std::vector<double>{1}, std::vector<double>{2}, a, {255, 0, 0, 255});
  EXPECT_EQ(only_markers(s2).stroke->color, (Color{0, 0, 255, 255}));
  EXPECT_EQ(only_markers(s2).stroke->width, 2.5);
}

TEST(MarkersXform, FilledMarkersKeepTheirEdgeWidth) {
  Scene s;
  MarkersXformArgs a;
  a.marker = "s";
  a.diameter = 10;
  a.edge_width = 0.3;
  add_markers_xform(s, std::vector<double>{1}, std::vector<double>{2}, a, {1, 2, 3, 4});
  EXPECT_EQ(only_markers(s).fill, (Color{1, 2, 3, 4}));
  EXPECT_FALSE(only_markers(s).stroke.has_value());  // no edge colour, no stroke
  Scene s2;
  a.edge_color = Color{5, 6, 7, 8};
  add_markers_xform(s2, std::vector<double>{1}, std::vector<double>{2}, a, {1, 2, 3, 4});
  EXPECT_EQ(only_markers(s2).stroke->width, 0.3);
  EXPECT_EQ(only_markers(s2).stroke->color, (Color{5, 6, 7, 8}));
}

TEST(MarkersXform, PositionsAreMappedAndNonFiniteDropped) {
  const double nan = NAN;
  Scene s;
  MarkersXformArgs a;
  a.marker = "o";
  a.diameter = 4;
  a.map.sx = ScaleFn::parse("log");
  a.map.ax = 10;
  a.map.bx = 5;
  a.map.ay = -1;
  a.map.by = 50;
  add_markers_xform(s, std::vector<double>{1, 10, 0, 100, -1},
                    std::vector<double>{1, nan, 2, 3}, a, {});
  // Trace with log x: x=1 maps to 10*0+5=5 and y=1 to 50-1=49. The point at x=10 is dropped for
  // its NaN y, and x=0 fails the log. x=100 maps to 10*2+5=25 and y=3 to 47. The fifth x has no y,
  // because lengths are cut to the shorter array.
  EXPECT_EQ(only_markers(s).positions, (std::vector<Point>{{5, 49}, {25, 47}}));
}

TEST(MarkersXformColored, ColoursStayAlignedWithKeptPoints) {
  const double nan = NAN;
  Scene s;
  MarkersXformArgs a;
  a.marker = "^";
  a.diameter = 4;
  const std::vector<Color> colors{{1, 0, 0, 255}, {2, 0, 0, 255}, {3, 0, 0, 255}, {4, 0, 0, 255}};
  // Five points and four colours: only indices 1 and 3 are finite, so they keep colours 2 and 4,
  // and the fill takes the first kept colour.
  add_markers_xform_colored(s, std::vector<double>{0, 1, 2, 3, 4},
                            std::vector<double>{nan, 1, INFINITY, 3, 4}, a, colors);
  const MarkersNode& n = only_markers(s);
  EXPECT_EQ(n.positions, (std::vector<Point>{{1, 1}, {3, 3}}));
  EXPECT_EQ(n.colors, (std::vector<Color>{{2, 0, 0, 255}, {4, 0, 0, 255}}));
  EXPECT_EQ(n.fill, (Color{2, 0, 0, 255}));
  EXPECT_FALSE(n.stroke.has_value());
}

TEST(MarkersXformColored, NothingKeptMeansNoFill) {
  Scene s;
  MarkersXformArgs a;
  a.marker = "o";
  a.edge_color = Color{9, 9, 9, 255};
  a.edge_width = 0.2;
  // With no point kept, colors is present but empty and there is no fill. The circle is a filled
  // marker, so the edge width of 0.2 is not raised.
  add_markers_xform_colored(s, std::vector<double>{NAN}, std::vector<double>{1}, a,
                            std::vector<Color>{{1, 2, 3, 4}});
  const MarkersNode& n = only_markers(s);
  EXPECT_TRUE(n.positions.empty());
  EXPECT_FALSE(n.fill.has_value());
  ASSERT_TRUE(n.colors.has_value());
  EXPECT_TRUE(n.colors->empty());
  EXPECT_EQ(n.stroke->width, 0.2);
}
