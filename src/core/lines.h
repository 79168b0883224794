// Lines and bands straight from data arrays: scale, affine map to scene
// units and simplification in one native pass, no per-point Python work.
#pragma once

#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/scale.h"
#include "core/scene.h"

namespace tarnwick {

// Data to scene units: d = a * scale(v) + b per axis.
struct DeviceMap {
  ScaleFn sx, sy;
  double ax = 1, bx = 0, ay = 1, by = 0;

  Point apply(double x, double y) const { return {sx.apply(x) * ax + bx, sy.apply(y) * ay + by}; }
};

inline bool is_finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

struct LineXformArgs {
  DeviceMap map;
  Color stroke_color;
  double stroke_width = 1.0;
  std::optional<std::vector<float>> dash;
  std::string_view cap = "round";
  std::string_view join = "round";
  bool simplify = true;
  double simplify_threshold = 0.1;
};

// Appends one stroked PathNode, broken into subpaths at non-finite points and
// thinned to the vertices that change the drawn shape by more than the
// threshold. Appended even when no point is finite.
void add_line_xform(Scene& scene, std::span<const double> xs, std::span<const double> ys,
                    LineXformArgs args);

// The element list add_line_xform stores, without the node around it.
// `vector` false keeps to the one-point-at-a-time loop; `pieces` cuts a
// simplified line into that many equal parts thinned in parallel (1: one
// serial pass; 0: for a long line, one thread per processor sharing the work
// as it comes). Every choice gives the same output; tests compare them.
Path line_xform_path(std::span<const double> xs, std::span<const double> ys,
                     const DeviceMap& map, bool simplify, double threshold, bool vector = true,
                     size_t pieces = 0);

// Appends the filled polygon between lo and hi along seq (lo forward, hi
// back), dropping non-finite points; nothing when fewer than 3 remain.
void add_band_xform(Scene& scene, std::span<const double> seq, std::span<const double> lo,
                    std::span<const double> hi, const DeviceMap& map, Color fill_color,
                    bool swap_axes);

}  // namespace tarnwick
