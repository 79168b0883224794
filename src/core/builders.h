// The builder core: appending nodes, groups and plain paths to a Scene.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/scene.h"

namespace tarnwick {

// Appends to the innermost open group, else to the root list.
void push_node(Scene& scene, Node node);

// Lenient style names: anything unknown gives the default.
CapStyle parse_cap(std::string_view name);         // default Butt
JoinStyle parse_join(std::string_view name);       // default Round
FillMode parse_fill_rule(std::string_view name);   // default NonZero
// A dash list of fewer than two entries means solid.
std::optional<std::vector<float>> make_dash(std::optional<std::vector<float>> dash);

Path rect_path(double x, double y, double w, double h);
// Cubic-arc circle within `tolerance` units of the true circle; the signed
// radius is used for coordinates, its magnitude for the arc count.
Path circle_path(double cx, double cy, double r, double tolerance = 0.05);
constexpr int MAX_CIRCLE_ARCS = 65536;

struct Rect4 {
  double x, y, w, h;
};
struct Circle3 {
  double cx, cy, r;
};

void begin_group(Scene& scene, const Affine& transform, std::optional<Rect4> clip,
                 float opacity, std::optional<Circle3> clip_circle);
void end_group(Scene& scene);

struct PathStyleArgs {
  std::optional<Color> stroke_color;
  double stroke_width = 1.0;
  std::optional<Color> fill_color;
  bool close = false;
  std::optional<std::vector<float>> dash;
  std::string_view cap = "butt";
  std::string_view join = "round";
  std::string_view fill_rule = "nonzero";
};

void add_path(Scene& scene, const std::vector<Point>& points, const PathStyleArgs& style);
// The same path from interleaved coordinates x0, y0, x1, y1, ... (an odd
// last value is ignored): what an (N, 2) array holds, read where it lies.
void add_path_xy(Scene& scene, std::span<const double> xy, const PathStyleArgs& style);

}  // namespace tarnwick
