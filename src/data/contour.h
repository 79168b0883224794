// Iso-lines of a regular 2D field by marching squares, stitched into maximal
// polylines in grid coordinates (x = fractional column, y = fractional row).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/status.h"

namespace tarnwick {

// A field of n values against a w x h grid: the product must fit and n must
// hold it (extra values are ignored). `what` names the caller in the message.
std::optional<Error> check_grid(const char* what, size_t n, size_t w, size_t h);

// One polyline: points [first, first + count) of its level's `xy` pairs.
struct ContourLine {
  bool closed = false;  // a ring; its first point is not repeated
  size_t first = 0, count = 0;
};

// The lines of one level, open ones first, then rings, in one flat buffer.
struct ContourLevel {
  std::vector<double> xy;  // x0, y0, x1, y1, ...
  std::vector<ContourLine> lines;
};

// One entry per level, in the order of `levels`.
Expected<std::vector<ContourLevel>> contour_lines(std::span<const double> values, size_t w,
                                                  size_t h, std::span<const double> levels);

}  // namespace tarnwick
