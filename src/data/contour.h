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

struct ContourLine {
  uint32_t level = 0;       // position in the levels list
  bool closed = false;      // a ring; its first point is not repeated
  std::vector<double> xy;   // x0, y0, x1, y1, ...
};

// All lines of level 0 (open ones first, then rings), then level 1, ...
Expected<std::vector<ContourLine>> contour_lines(std::span<const double> values, size_t w,
                                                 size_t h, std::span<const double> levels);

}  // namespace tarnwick
