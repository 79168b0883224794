/*
 * Splits a figure into rectangles. The width and height, less the outer margins, the suptitle band
 * and the legend column, are divided into column and row tracks by ratios and gaps. Each grid
 * cell, or each requested span of cells, becomes one AxesRects. place_cell carves that rectangle
 * into the plot area and the bands around it: title, axis labels, ticks and colour bar.
 */
#include "layout/solve.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarnwick {

namespace {

// max(0, v) that maps NaN to 0 as well.
double clamp0(double v) { return std::fmax(0.0, v); }

// The plot is what is left of the cell after the left bands (y label, y ticks), the top title, the
// right bands (colour bar, right_w) and the bottom bands (x ticks, x label, horizontal colour
// bar). A cell that is too small gives a plot of width or height 0.
AxesRects place_cell(double X, double Y, double cw, double ch, const CellBands& b) {
  AxesRects r;
  const double ty = std::fmax(b.y_tick_w, b.y_tick_min_w);
  LayoutRect& p = r.plot;
  p.x = X + b.ylabel_w + ty;
  p.y = Y + b.title_h;
  // For example, X = 0, cw = 400, ylabel_w = 20, tick width 30, cbar_w = 0 and right_w = 10 give
  // p.x = 50 and p.w = 340.
  p.w = clamp0((X + cw - b.cbar_w - b.right_w) - p.x);
  p.h = clamp0((Y + ch - b.xlabel_h - b.x_tick_h - b.cbar_h) - p.y);
  r.cell = {X, Y, cw, ch};
  r.title = {X, Y, cw, b.title_h};
  r.ylabel = {X, Y, b.ylabel_w, ch};
  r.y_tick = {X + b.ylabel_w, p.y, b.y_tick_w, p.h};
  r.x_tick = {p.x, p.y + p.h, p.w, b.x_tick_h};
  r.xlabel = {p.x, p.y + p.h + b.x_tick_h, p.w, b.xlabel_h};
  // A positive cbar_h puts a horizontal bar below the x label, as wide as the plot. Otherwise the
  // bar is a full-height strip at the cell's right edge.
  if (b.cbar_h > 0) {
    r.cbar = {p.x, p.y + p.h + b.x_tick_h + b.xlabel_h, p.w, b.cbar_h};
  } else {
    r.cbar = {X + cw - b.cbar_w, Y, b.cbar_w, ch};
  }
  return r;
}

}  // namespace

Tracks tracks(size_t n, const std::optional<std::vector<double>>& ratios, double total,
              double gap) {
  // Ratios are used only if there is one per track and all of them are positive and finite;
  // otherwise every track gets the same weight.
  std::vector<double> weight(n, 1.0);
  if (ratios && ratios->size() == n &&
      std::all_of(ratios->begin(), ratios->end(),
                  [](double r) { return r > 0 && std::isfinite(r); })) {
    weight = *ratios;
  }
  double sum = 0;
  for (double w : weight) sum += w;
  // n tracks have n - 1 gaps between them. For example, total 100, gap 5 and ratios {1, 2, 1}
  // leave avail = 90, giving sizes 22.5, 45, 22.5 and starts 0, 27.5, 77.5.
  const double avail = clamp0(total - double(n - 1) * gap);
  Tracks t;
  t.size.resize(n);
  t.start.resize(n);
  for (size_t i = 0; i < n; ++i) t.size[i] = weight[i] * avail / sum;
  // start[0] stays 0 from the resize.
  for (size_t i = 0; i + 1 < n; ++i) t.start[i + 1] = t.start[i] + (t.size[i] + gap);
  return t;
}

Expected<FigureLayout> solve_layout(const FigureSpec& spec) {
  const double m = spec.outer_margin;
  // A grid asked for with 0 rows or columns is laid out as 1.
  const size_t R = std::max<size_t>(spec.nrows, 1);
  const size_t C = std::max<size_t>(spec.ncols, 1);
  const double ncells = spec.spans ? double(spec.spans->size()) : double(R) * double(C);
  // Estimated in double so the product cannot wrap: the size and start arrays of both track sets
  // plus one AxesRects per cell.
  const double bytes = (double(R) + double(C)) * 2 * sizeof(double) + ncells * sizeof(AxesRects);
  if (auto err = check_alloc("solve_layout", std::to_string(R) + " x " + std::to_string(C) +
                                                 " grid",
                             bytes))
    return *err;

  const double W = clamp0(spec.width - 2 * m);
  const Tracks cols = tracks(C, spec.width_ratios, clamp0(W - spec.legend_w), spec.wspace);
  const double H = clamp0(clamp0(spec.height - 2 * m) - spec.suptitle_h);
  const Tracks rows = tracks(R, spec.height_ratios, H, spec.hspace);
  const double ox = m, oy = m + spec.suptitle_h;

  // A cell without its own CellBands gets all-zero bands, so its plot fills the whole cell.
  static const CellBands ZERO{};
  auto bands = [&](size_t k) -> const CellBands& {
    return k < spec.cells.size() ? spec.cells[k] : ZERO;
  };
  auto cell = [&](size_t r0, size_t r1, size_t c0, size_t c1, const CellBands& b) {
    const double X = ox + cols.start[c0];
    const double Y = oy + rows.start[r0];
    // Runs from the start of the first track to the end of the last, so the gaps inside a span
    // belong to the cell.
    const double cw = clamp0(cols.start[c1 - 1] + cols.size[c1 - 1] - cols.start[c0]);
    const double ch = clamp0(rows.start[r1 - 1] + rows.size[r1 - 1] - rows.start[r0]);
    return place_cell(X, Y, cw, ch, b);
  };

  FigureLayout out;
  if (!spec.spans) {
    out.axes.reserve(R * C);
    for (size_t r = 0; r < R; ++r)
      for (size_t c = 0; c < C; ++c) out.axes.push_back(cell(r, r + 1, c, c + 1, bands(r * C + c)));
  } else {
    out.axes.reserve(spec.spans->size());
    size_t k = 0;
    for (const CellSpan& s : *spec.spans) {
      // An out-of-range row or column is clamped to the last one, and a span of 0 counts as 1. For
      // example, R = 3, row 5, rowspan 4 gives r0 = 2 and r1 = 3.
      const size_t r0 = std::min(s.row, R - 1), c0 = std::min(s.col, C - 1);
      // Written as a difference so that huge spans cannot wrap around.
      const size_t r1 = r0 + std::min(std::max<size_t>(s.rowspan, 1), R - r0);
      const size_t c1 = c0 + std::min(std::max<size_t>(s.colspan, 1), C - c0);
      out.axes.push_back(cell(r0, r1, c0, c1, bands(k++)));
    }
  }
  // The legend sits at the right edge of the inner width, below the suptitle, with the full row
  // height H.
  out.suptitle = {m, m, W, spec.suptitle_h};
  out.legend = {m + W - spec.legend_w, m + spec.suptitle_h, spec.legend_w, H};
  return out;
}

}  // namespace tarnwick
