/*
 * Builds scatter-marker scene nodes: one template outline centred on the origin at half the
 * diameter, plus the device position of each data point that maps to a finite point. markers_base
 * does the shared pass, mapping points through the DeviceMap and calling keep with the input index
 * of each kept point. This lets the coloured builder keep its colours aligned with the positions.
 * The two public builders then set fill and stroke on the node and push it onto the scene.
 */
#include "core/markers.h"

#include <algorithm>
#include <utility>

#include "core/builders.h"
#include "core/xform.h"

namespace tarnwick {
namespace {

// Markers of any practical size stay within 0.2 units of the true circle
// with four arcs; the coarser tolerance than clip circles only matters for
// huge markers.
constexpr double MARKER_CIRCLE_TOLERANCE = 0.2;

// Appends both lists in order, so verbs and points stay parallel.
void append_path(Path& path, const Path& more) {
  path.verbs.insert(path.verbs.end(), more.verbs.begin(), more.verbs.end());
  path.points.insert(path.points.end(), more.points.begin(), more.points.end());
}

StrokeStyle solid_round(Color color, double width) {
  StrokeStyle s;
  s.width = width;
  s.color = color;
  s.cap = CapStyle::Round;
  s.join = JoinStyle::Round;
  return s;
}

// The common part of both builders: template and kept positions. keep(i) is
// called for each kept index, in order.
template <typename Keep>
MarkersNode markers_base(std::span<const double> xs, std::span<const double> ys, size_t n,
                         const MarkersXformArgs& args, Keep&& keep) {
  MarkersNode node;
  append_marker(node.template_path, args.marker, args.diameter * 0.5);
  node.positions.reserve(n);
  // i counts every input point, kept or not, so keep gets input indices: with point 1 non-finite,
  // the third input becomes position 1 but keep receives 2.
  size_t i = 0;
  for_each_device_point(xs, ys, n, args.map, [&](Point p) {
    if (is_finite(p)) [[likely]] {
      node.positions.push_back(p);
      keep(i);
    }
    ++i;
  });
  node.fill_rule = FillMode::NonZero;
  return node;
}

}  // namespace

void append_marker(Path& path, std::string_view code, double r) {
  // Any code that is not exactly one character becomes '\0' and falls to the circle, so "sq" draws
  // a circle.
  const char c = code.size() == 1 ? code[0] : '\0';
  switch (c) {
    case '+':
      path.move_to({-r, 0});
      path.line_to({r, 0});
      path.move_to({0, -r});
      path.line_to({0, r});
      return;
    case 'x':
      path.move_to({-r, -r});
      path.line_to({r, r});
      path.move_to({-r, r});
      path.line_to({r, -r});
      return;
    case 's':
      path.move_to({-r, -r});
      path.line_to({r, -r});
      path.line_to({r, r});
      path.line_to({-r, r});
      path.close();
      return;
    case 'D':
      path.move_to({0, -r});
      path.line_to({0.8 * r, 0});
      path.line_to({0, r});
      path.line_to({-0.8 * r, 0});
      path.close();
      return;
    case '^':
      path.move_to({0, -r});
      path.line_to({0.95 * r, 0.8 * r});
      path.line_to({-0.95 * r, 0.8 * r});
      path.close();
      return;
    case 'v':
      path.move_to({0, r});
      path.line_to({-0.95 * r, -0.8 * r});
      path.line_to({0.95 * r, -0.8 * r});
      path.close();
      return;
    default:
      append_path(path, circle_path(0, 0, r, MARKER_CIRCLE_TOLERANCE));
      return;
  }
}

void add_markers_xform(Scene& scene, std::span<const double> xs, std::span<const double> ys,
                       const MarkersXformArgs& args, Color fill_color) {
  const size_t n = std::min(xs.size(), ys.size());
  MarkersNode node = markers_base(xs, ys, n, args, [](size_t) {});
  // These codes enclose no area, so they are stroked instead, at width no less than 1: an
  // edge_width of 0.5 draws 1 wide.
  if (args.marker == "+" || args.marker == "x") {
    node.stroke = solid_round(args.edge_color.value_or(fill_color), std::max(1.0, args.edge_width));
  } else {
    node.fill = fill_color;
    // Filled markers get an outline only when an edge colour is given, at edge_width with no
    // minimum.
    if (args.edge_color) node.stroke = solid_round(*args.edge_color, args.edge_width);
  }
  push_node(scene, Node{std::move(node)});
}

void add_markers_xform_colored(Scene& scene, std::span<const double> xs,
                               std::span<const double> ys, const MarkersXformArgs& args,
                               std::span<const Color> colors) {
  // Taking the shortest length keeps colors[i] in range for every index keep receives.
  const size_t n = std::min({xs.size(), ys.size(), colors.size()});
  std::vector<Color> kept;
  kept.reserve(n);
  MarkersNode node =
      markers_base(xs, ys, n, args, [&](size_t i) { kept.push_back(colors[i]); });
  // With no finite point, kept is empty and the fill is left unset.
  if (!kept.empty()) node.fill = kept.front();
  node.colors = std::move(kept);
  if (args.edge_color) node.stroke = solid_round(*args.edge_color, args.edge_width);
  push_node(scene, Node{std::move(node)});
}

}  // namespace tarnwick
