// One-pass figure layout: the suptitle band, the legend column, a grid of
// axes cells and, inside each cell, the bands for titles, labels, tick
// labels and a colorbar. Pure arithmetic on the measured band sizes the
// caller passes in; sizes that cannot fit collapse to zero, never negative.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/status.h"

namespace tarnwick {

struct LayoutRect {
  double x = 0, y = 0, w = 0, h = 0;
};

// The band sizes of one cell, in the caller's tuple order.
struct CellBands {
  double title_h = 0, xlabel_h = 0, ylabel_w = 0, x_tick_h = 0, y_tick_w = 0, cbar_w = 0,
         cbar_h = 0, y_tick_min_w = 0, right_w = 0;
};

struct CellSpan {
  size_t row = 0, col = 0, rowspan = 0, colspan = 0;
};

struct FigureSpec {
  double width = 0, height = 0;
  size_t nrows = 1, ncols = 1;
  std::vector<CellBands> cells;
  double outer_margin = 5.0, hspace = 0.0, wspace = 0.0, suptitle_h = 0.0, legend_w = 0.0;
  std::optional<std::vector<CellSpan>> spans;
  std::optional<std::vector<double>> width_ratios, height_ratios;
};

struct AxesRects {
  LayoutRect cell, plot, title, xlabel, ylabel, x_tick, y_tick, cbar;
};

struct FigureLayout {
  std::vector<AxesRects> axes;
  LayoutRect suptitle, legend;
};

struct Tracks {
  std::vector<double> size, start;
};

// Sizes and start offsets of n >= 1 tracks sharing total, separated by gap;
// ratios are used only when all n of them are positive and finite.
Tracks tracks(size_t n, const std::optional<std::vector<double>>& ratios, double total,
              double gap);

// Refuses (as a memory error) only grids whose bookkeeping alone would
// exceed the allocation limit.
Expected<FigureLayout> solve_layout(const FigureSpec& spec);

}  // namespace tarnwick
