// Counting samples into bins: equal-width 1D bins, a rectangular 2D grid and
// the two interleaved lattices of hexagonal binning. Counts are doubles, the
// form the plotting layer draws from.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/status.h"
#include "data/ranges.h"

namespace tarnwick {

struct Histogram {
  std::vector<double> edges;   // bins + 1
  std::vector<double> counts;  // bins (densities when asked for)
};

// bins 0 means one bin; without a usable range the finite extent of the data
// is used. MemoryError for a bin count whose arrays could never be allocated.
Expected<Histogram> histogram(std::span<const double> values, size_t bins,
                              std::optional<Range> range, bool density);

// Flat nx * ny grid, x bin ix and y bin iy at ix + nx * iy.
Expected<std::vector<double>> hist2d(std::span<const double> xs, std::span<const double> ys,
                                     size_t nx, size_t ny, double xlo, double xhi, double ylo,
                                     double yhi);

struct Hexbin {
  std::vector<double> cells;  // x, y, count per cell: lattice 1 then lattice 2
  double sx = 0, sy = 0;      // lattice steps
};

Expected<Hexbin> hexbin(std::span<const double> xs, std::span<const double> ys, size_t gridsize,
                        double xlo, double xhi, double ylo, double yhi);

}  // namespace tarnwick
