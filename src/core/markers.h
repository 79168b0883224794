// Scatter markers: one template outline plus many device positions, built
// from raw data arrays in one native pass.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/lines.h"
#include "core/scene.h"

namespace tarnwick {

// Appends the outline of marker `code` at radius r, centred on (0, 0):
// "+", "x", "s", "D", "^", "v", and a circle for any other code.
void append_marker(Path& path, std::string_view code, double r);

struct MarkersXformArgs {
  DeviceMap map;
  std::string_view marker;
  double diameter = 0;
  std::optional<Color> edge_color;
  double edge_width = 1.0;
};

// One fill colour for every marker. "+" and "x" enclose no area, so they are
// stroked instead, in the edge colour or else the fill colour, at least 1 wide.
void add_markers_xform(Scene& scene, std::span<const double> xs, std::span<const double> ys,
                       const MarkersXformArgs& args, Color fill_color);

// One fill colour per marker; a point dropped as non-finite drops its colour.
void add_markers_xform_colored(Scene& scene, std::span<const double> xs,
                               std::span<const double> ys, const MarkersXformArgs& args,
                               std::span<const Color> colors);

}  // namespace tarnwick
