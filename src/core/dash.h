// When a stored dash list draws dashes: one rule for every output, so that a
// pattern the raster strokes solid is solid everywhere (an SVG or PDF
// viewer would otherwise repeat an odd list, for one).
#pragma once

#include <vector>

namespace tarnwick {

// An even number of entries (at least two), none negative, summing to a
// finite value greater than 0. Anything else strokes solid.
bool dash_is_usable(const std::vector<float>& dash);

// The length of a usable pattern (the sum of its entries) and the share of
// it that is "on" (the even-indexed entries).
double dash_period(const std::vector<float>& dash);
double dash_on_fraction(const std::vector<float>& dash);

}  // namespace tarnwick
