// Extents of the drawable (finite) part of data arrays, for autoscaling.
#pragma once

#include <optional>
#include <span>
#include <utility>

namespace tarnwick {

using Range = std::pair<double, double>;

std::optional<Range> data_range(std::span<const double> values);
std::optional<Range> positive_range(std::span<const double> values);
std::optional<Range> offset_range(std::span<const double> values, std::span<const double> offsets,
                                  bool two_sided);
std::optional<std::pair<Range, Range>> paired_range(std::span<const double> xs,
                                                    std::span<const double> ys);

}  // namespace tarnwick
