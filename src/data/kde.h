// One-dimensional Gaussian kernel density on a grid of points.
#pragma once

#include <span>
#include <vector>

namespace tarnwick {

// Density at each grid point; a bandwidth that is not > 0 asks for Scott's
// rule (population deviation times n^-1/5, or 1 when that is not > 0).
std::vector<double> gaussian_kde(std::span<const double> samples, std::span<const double> grid,
                                 double bandwidth);

}  // namespace tarnwick
