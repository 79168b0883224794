/*
 * Builds scene content: each node goes into the innermost open group or the root list, so
 * begin_group and end_group must pair up to nest content. Path builders turn points into move,
 * line and close elements and read style names leniently. circle_path draws a circle as n equal
 * cubic arcs, with more arcs for a larger radius relative to the tolerance.
 */
#include "core/builders.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace tarnwick {

// The back of the stack is the innermost open group; with no open group the node is top level.
void push_node(Scene& scene, Node node) {
  if (!scene.stack.empty()) {
    scene.stack.back().children.push_back(std::move(node));
  } else {
    scene.nodes.push_back(std::move(node));
  }
}

CapStyle parse_cap(std::string_view name) {
  if (name == "round") return CapStyle::Round;
  if (name == "square") return CapStyle::Square;
  return CapStyle::Butt;
}

JoinStyle parse_join(std::string_view name) {
  if (name == "miter") return JoinStyle::Miter;
  if (name == "bevel") return JoinStyle::Bevel;
  return JoinStyle::Round;
}

FillMode parse_fill_rule(std::string_view name) {
  return name == "evenodd" ? FillMode::EvenOdd : FillMode::NonZero;
}

// Only the entry count is checked here, so a two-entry list of zeros or negatives is kept as
// given.
std::optional<std::vector<float>> make_dash(std::optional<std::vector<float>> dash) {
  if (!dash || dash->size() < 2) return std::nullopt;
  return dash;
}

Path rect_path(double x, double y, double w, double h) {
  Path p;
  p.reserve(5, 4);
  p.move_to({x, y});
  p.line_to({x + w, y});
  p.line_to({x + w, y + h});
  p.line_to({x, y + h});
  p.close();
  return p;
}

Path circle_path(double cx, double cy, double r, double tolerance) {
  const double s = std::fabs(r) / tolerance;
  int n;
  double k;
  // A non-finite radius gets four arcs (whose points then draw nothing);
  // arcs are capped where the tolerance rule would ask for more than any
  // picture could show (radii beyond ~1e27 units).
  if (!(s >= 5099.959200326397) || !std::isfinite(s)) {
    n = 4;
    k = 0.551915024494;
  } else {
    // The arc count grows with the sixth root of s: r 500 at tolerance 0.05 gives s 10000, 1.1163
    // * 10000 = 11163, sixth root about 4.73, so 5 arcs.
    const double arcs = std::ceil(std::pow(1.1163 * s, 1.0 / 6.0));
    n = arcs < double(MAX_CIRCLE_ARCS) ? int(arcs) : MAX_CIRCLE_ARCS;
    // Handle length as a fraction of r for a cubic spanning 2π/n radians, placed along the
    // tangents at both ends.
    k = (4.0 / 3.0) * std::tan(std::numbers::pi / (2.0 * n));
  }
  Path p;
  p.reserve(size_t(n) + 2, size_t(n) * 3 + 1);
  p.move_to({cx + r, cy});
  const double step = 2.0 * std::numbers::pi / n;
  for (int i = 1; i <= n; ++i) {
    const double t0 = (i - 1) * step, t1 = i * step;
    const double c0 = std::cos(t0), s0 = std::sin(t0);
    // The last arc ends exactly on the start point instead of on cos and sin of 2π, which carry
    // rounding error.
    const double c1 = i == n ? 1.0 : std::cos(t1);
    const double s1 = i == n ? 0.0 : std::sin(t1);
    p.cubic_to({cx + r * (c0 - k * s0), cy + r * (s0 + k * c0)},
               {cx + r * (c1 + k * s1), cy + r * (s1 - k * c1)},
               {cx + r * c1, cy + r * s1});
  }
  p.close();
  return p;
}

void begin_group(Scene& scene, const Affine& transform, std::optional<Rect4> clip,
                 float opacity, std::optional<Circle3> clip_circle) {
  Group g;
  // A circle clip wins when both clips are given.
  if (clip_circle) {
    g.clip = ClipPath{circle_path(clip_circle->cx, clip_circle->cy, clip_circle->r),
                      FillMode::NonZero};
  } else if (clip) {
    g.clip = ClipPath{rect_path(clip->x, clip->y, clip->w, clip->h), FillMode::NonZero};
  }
  g.transform = transform;
  g.opacity = opacity;
  scene.stack.push_back(std::move(g));
}

void end_group(Scene& scene) {
  if (scene.stack.empty()) return;
  // The group is popped before push_node runs, so it lands in its parent or the root and not
  // inside itself.
  Group g = std::move(scene.stack.back());
  scene.stack.pop_back();
  push_node(scene, Node{std::move(g)});
}

namespace {

// One path node through n points, point i given by at(i).
template <typename At>
void push_path(Scene& scene, size_t n, At at, const PathStyleArgs& style) {
  PathNode node;
  // With no points the node keeps empty elements but is still appended with its fill and stroke.
  if (n > 0) {
    node.elements.reserve(n + (style.close ? 1 : 0), n);
    node.elements.move_to(at(0));
    for (size_t i = 1; i < n; ++i) node.elements.line_to(at(i));
    if (style.close) node.elements.close();
  }
  node.fill = style.fill_color;
  node.fill_rule = parse_fill_rule(style.fill_rule);
  if (style.stroke_color) {
    StrokeStyle s;
    s.width = style.stroke_width;
    s.color = *style.stroke_color;
    s.cap = parse_cap(style.cap);
    s.join = parse_join(style.join);
    s.dash = make_dash(style.dash);
    node.stroke = std::move(s);
  }
  push_node(scene, Node{std::move(node)});
}

}  // namespace

void add_path(Scene& scene, const std::vector<Point>& points, const PathStyleArgs& style) {
  push_path(scene, points.size(), [&](size_t i) { return points[i]; }, style);
}

void add_path_xy(Scene& scene, std::span<const double> xy, const PathStyleArgs& style) {
  push_path(scene, xy.size() / 2, [&](size_t i) { return Point{xy[2 * i], xy[2 * i + 1]}; },
            style);
}

}  // namespace tarnwick
