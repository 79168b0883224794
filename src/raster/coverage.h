// The coverage grid behind the canvas (raster/canvas.cpp adapts AGG to it).
//
// Exact-area coverage as AGG's scanline rasterizer computes it (each edge
// adds cover and area to the cells it crosses; a pixel's alpha comes from
// the running cover sum and its own area), but the cells are summed in a
// dense grid instead of being stored one per crossing and sorted per row.
// The sums are the same, so are the pixels; the cost is linear in the edge
// length and the memory is bounded by the grid, however dense the geometry.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/scene.h"

namespace tarnwick {

constexpr int SUB_SHIFT = 8;  // 256 subpixels per pixel, as AGG counts them
constexpr int64_t SUB = int64_t(1) << SUB_SHIFT;
constexpr double COORD_LIMIT = double(1 << 30);
// Grid cells (cover + area) per pass; a pass covers as many rows as fit.
constexpr size_t GRID_CELLS = size_t(1) << 18;

inline int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

inline int64_t upscale(double v) {
  v *= double(SUB);
  if (!(v > -COORD_LIMIT)) return -int64_t(COORD_LIMIT);  // NaN too
  if (v > COORD_LIMIT) return int64_t(COORD_LIMIT);
  return int64_t(v < 0 ? v - 0.5 : v + 0.5);
}

// An edge from top to bottom in absolute device subpixels; `sign` is +1
// when the path ran downwards.
struct Edge {
  int32_t x0, y0, x1, y1;
  int32_t sign;
};

// Receives the outline of a path (polygons, closed implicitly like a fill)
// and keeps the edges that can touch the target: parts left or right of it
// become vertical edges on its border, which keeps the cover they carry into
// each row; edges wholly above or below it are dropped.
class EdgeCollector {
 public:
  EdgeCollector(uint32_t width, int64_t origin, uint32_t height)
      : width_sub_(int64_t(width) * SUB),
        top_(origin * SUB),
        bottom_((origin + int64_t(height)) * SUB) {}
  // Takes an edge collected before, if it reaches the rows of this one.
  void take(const Edge& e) {
    if (e.y1 <= top_ || e.y0 >= bottom_) return;
    edges.push_back(e);
    note(e.x0, e.y0, e.x1, e.y1);
  }

  void move_to(double x, double y) {
    close();
    sx_ = cx_ = upscale(x);
    sy_ = cy_ = upscale(y);
    open_ = true;
  }
  void line_to(double x, double y) {
    if (!open_) return move_to(x, y);
    const int64_t nx = upscale(x), ny = upscale(y);
    clip_x(cx_, cy_, nx, ny);
    cx_ = nx;
    cy_ = ny;
  }
  void close() {
    if (open_ && (cx_ != sx_ || cy_ != sy_)) clip_x(cx_, cy_, sx_, sy_);
    cx_ = sx_;
    cy_ = sy_;
    open_ = false;
  }

  // Continues a polygon that started at (sx, sy) and has reached (cx, cy)
  // in another collector: the edges that follow are the ones that one
  // would collect.
  void resume(double sx, double sy, double cx, double cy) {
    sx_ = upscale(sx);
    sy_ = upscale(sy);
    cx_ = upscale(cx);
    cy_ = upscale(cy);
    open_ = true;
  }
  // Forgets the open polygon without closing it (its closing edge is
  // collected elsewhere).
  void drop_open() { open_ = false; }
  // Takes the bounds of `other` (collected for the same rows) into ours.
  void merge_bounds(const EdgeCollector& other) {
    min_x = std::min(min_x, other.min_x);
    max_x = std::max(max_x, other.max_x);
    min_row = std::min(min_row, other.min_row);
    max_row = std::max(max_row, other.max_row);
  }

  std::vector<Edge> edges;
  int64_t min_x = INT64_MAX, max_x = INT64_MIN;  // cell columns touched
  int64_t min_row = INT64_MAX, max_row = INT64_MIN;  // absolute rows touched

 private:
  [[gnu::always_inline]] void clip_x(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    if (x1 >= 0 && x1 <= width_sub_ && x2 >= 0 && x2 <= width_sub_) return add(x1, y1, x2, y2);
    clip_x_outside(x1, y1, x2, y2);
  }

  // An edge reaching left or right of the target, cut at its borders.
  [[gnu::noinline]] void clip_x_outside(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    const int64_t lo = 0, hi = width_sub_;
    int64_t px[4] = {x1}, py[4] = {y1};
    int n = 1;
    auto cross = [&](int64_t bx) {
      if ((x1 < bx) != (x2 < bx) && x1 != bx && x2 != bx) {
        const double t = double(bx - x1) / double(x2 - x1);
        px[n] = bx;
        py[n] = y1 + int64_t(std::llround(t * double(y2 - y1)));
        ++n;
      }
    };
    if (x2 >= x1) {
      cross(lo);
      cross(hi);
    } else {
      cross(hi);
      cross(lo);
    }
    px[n] = x2;
    py[n] = y2;
    ++n;
    for (int i = 0; i + 1 < n; ++i)
      add(std::clamp(px[i], lo, hi), py[i], std::clamp(px[i + 1], lo, hi), py[i + 1]);
  }

  [[gnu::always_inline]] void add(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    if (y1 == y2) return;  // horizontal edges carry no cover
    int32_t sign = 1;
    if (y1 > y2) {
      std::swap(x1, x2);
      std::swap(y1, y2);
      sign = -1;
    }
    if (y2 <= top_ || y1 >= bottom_) return;
    edges.push_back({int32_t(x1), int32_t(y1), int32_t(x2), int32_t(y2), sign});
    note(x1, y1, x2, y2);
  }

  [[gnu::always_inline]] void note(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    min_x = std::min<int64_t>({min_x, x1 >> SUB_SHIFT, x2 >> SUB_SHIFT});
    max_x = std::max<int64_t>({max_x, x1 >> SUB_SHIFT, x2 >> SUB_SHIFT});
    min_row = std::min(min_row, y1 >> SUB_SHIFT);
    max_row = std::max(max_row, (y2 - 1) >> SUB_SHIFT);
  }

  int64_t width_sub_, top_, bottom_;
  int64_t sx_ = 0, sy_ = 0, cx_ = 0, cy_ = 0;
  bool open_ = false;
};


// Appends the edges of `parts` in order, copying them in parallel.
void append_parallel(EdgeCollector& c, const std::vector<EdgeCollector>& parts);

// The cover/area grid of one pass; zero between passes (each pass clears
// what it touched), kept per thread so that small paths cost no allocation.
struct Grid {
  // Area sums reach 2^17 per edge piece: 64 bits keep any number of
  // overlapping edges exact.
  std::vector<int32_t> cover;
  std::vector<int64_t> area;
  // One flag per block of cells that an edge touched, per row: the sweep
  // skips or fills untouched blocks whole and clears only touched ones, so
  // a thin line across a wide picture costs what it touches, not the width.
  std::vector<uint8_t> touched;
  std::vector<uint8_t> covers;  // one row of alphas
  // The edge lists of a call, kept so that small paths (glyphs, ticks)
  // allocate nothing.
  std::vector<uint32_t> start, order, active;
  std::vector<int64_t> lo, hi;
  void ensure(size_t cells, size_t cols, size_t flags) {
    if (cover.size() < cells) {
      cover.resize(cells, 0);
      area.resize(cells, 0);
    }
    if (touched.size() < flags) touched.resize(flags, 0);
    if (covers.size() < cols) covers.resize(cols);
  }
};

constexpr int BLOCK_SHIFT = 5;  // 32 cells a block
constexpr int64_t BLOCK = int64_t(1) << BLOCK_SHIFT;

// Blocks of one row of `cols` cells.
inline size_t row_blocks(size_t cols) { return (cols + size_t(BLOCK) - 1) >> BLOCK_SHIFT; }

// This thread's grid.
Grid& thread_grid();

inline unsigned alpha_of(int64_t v, bool even_odd) {
  int64_t c = v >> (SUB_SHIFT * 2 + 1 - 8);
  if (c < 0) c = -c;
  if (even_odd) {
    c &= 511;
    if (c > 256) c = 512 - c;
  }
  return c > 255 ? 255u : unsigned(c);
}

// Adds one edge piece inside a single row: (x1, fy1) to (x2, fy2), fy in
// [0, 256] from the row's top, fy1 < fy2; columns relative to col0.
[[gnu::always_inline]] inline void row_piece(int32_t* cov, int64_t* ar, uint8_t* touched,
                                             int64_t col0, int64_t x1, int64_t fy1, int64_t x2,
                                             int64_t fy2, int32_t sign) {
  int64_t ex1 = x1 >> SUB_SHIFT, ex2 = x2 >> SUB_SHIFT;
  const int64_t fx1 = x1 & (SUB - 1), fx2 = x2 & (SUB - 1);
  auto add = [&](int64_t ex, int64_t d, int64_t a) __attribute__((always_inline)) {
    const int64_t c = ex - col0;
    cov[c] += int32_t(sign * d);
    ar[c] += sign * a;
    touched[c >> BLOCK_SHIFT] = 1;
  };
  if (ex1 == ex2) {
    const int64_t d = fy2 - fy1;
    add(ex1, d, (fx1 + fx2) * d);
    return;
  }
  int64_t dx = x2 - x1;
  const int64_t dy = fy2 - fy1;
  int64_t p, first, incr;
  if (dx > 0) {
    p = (SUB - fx1) * dy;
    first = SUB;
    incr = 1;
  } else {
    p = fx1 * dy;
    first = 0;
    incr = -1;
    dx = -dx;
  }
  int64_t delta = p / dx, mod = p % dx;  // p >= 0, dx > 0
  add(ex1, delta, (fx1 + first) * delta);
  ex1 += incr;
  int64_t y = fy1 + delta;
  if (ex1 != ex2) {
    const int64_t q = SUB * dy;
    const int64_t lift = q / dx, rem = q % dx;
    mod -= dx;
    while (ex1 != ex2) {
      delta = lift;
      mod += rem;
      if (mod >= 0) {
        mod -= dx;
        ++delta;
      }
      add(ex1, delta, SUB * delta);
      y += delta;
      ex1 += incr;
    }
  }
  delta = fy2 - y;
  add(ex2, delta, (fx2 + SUB - first) * delta);
}

// Finds the first byte in [i, n) that is zero (want_zero) or non-zero
// (!want_zero), eight at a time; n when there is none.
inline int64_t find_byte(const uint8_t* p, int64_t i, int64_t n, bool want_zero) {
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const bool hit = want_zero ? ((w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL) != 0
                               : w != 0;
    if (hit) break;
  }
  for (; i < n; ++i)
    if ((p[i] == 0) == want_zero) return i;
  return n;
}

// Sweeps one row of the grid, cells [c_lo, c_hi], calling fn(y, x, len,
// alphas) for every maximal run of non-zero alpha inside [0, width). The
// alphas of the row are laid out from c_lo in `alphas`. A block no edge
// touched holds no cover and no area: every cell in it has the alpha of the
// running cover alone. In a touched block the alphas are computed first and
// the runs found after, so the per-cell work has no branches.
template <bool EvenOdd, class Fn>
inline void sweep_row(const int32_t* cov, const int64_t* ar, const uint8_t* touched, int64_t col0,
                      int64_t c_lo, int64_t c_hi, uint32_t width, uint8_t* alphas, int64_t y,
                      Fn& fn) {
  int64_t acc = 0;
  int64_t run = -1;  // first column of the current run of non-zero alpha
  const int64_t end = std::min<int64_t>(c_hi, int64_t(width) - 1);
  auto flush = [&](int64_t x) {
    fn(y, run, unsigned(x - run), alphas + (run - c_lo));
    run = -1;
  };
  int64_t x = c_lo;
  while (x <= end) {
    const int64_t c = x - col0;
    const int64_t block_end = std::min(end, x + (BLOCK - 1 - (c & (BLOCK - 1))));
    if (!touched[c >> BLOCK_SHIFT] && x >= 0) {
      const unsigned a = alpha_of(acc << (SUB_SHIFT + 1), EvenOdd);
      if (a) {
        if (run < 0) run = x;
        std::memset(alphas + (x - c_lo), int(a), size_t(block_end + 1 - x));
      } else if (run >= 0) {
        flush(x);
      }
      x = block_end + 1;
      continue;
    }
    uint8_t* out = alphas + (x - c_lo);
    const int64_t n = block_end + 1 - x;
    for (int64_t i = 0; i < n; ++i) {
      acc += cov[c + i];
      out[i] = uint8_t(alpha_of((acc << (SUB_SHIFT + 1)) - ar[c + i], EvenOdd));
    }
    // Cells left of the picture (none after clipping) are never drawn.
    int64_t i = 0;
    if (x < 0) {
      const int64_t skip = std::min(n, -x);
      if (run >= 0) flush(x);
      i = skip;
    }
    while (i < n) {
      if (run >= 0) {
        i = find_byte(out, i, n, true);
        if (i < n) flush(x + i);
      } else {
        i = find_byte(out, i, n, false);
        if (i < n) run = x + i;
      }
    }
    x = block_end + 1;
  }
  // Every polygon is closed, so the cover sums to 0 by the last touched
  // cell: nothing is covered to its right.
  if (run >= 0) flush(end + 1);
}

// Rasterizes the collected edges into rows [0, height) of a target whose
// first row is `origin`, calling fn(row, x, len, alphas) for every run of
// non-zero coverage inside [0, width).
template <class Fn>
void rasterize(EdgeCollector& c, int64_t origin, uint32_t width, uint32_t height, FillMode rule,
               Fn&& fn) {
  std::vector<Edge>& edges = c.edges;
  if (edges.empty()) return;
  const bool even_odd = rule == FillMode::EvenOdd;
  const int64_t row_a = std::max(c.min_row, origin);
  const int64_t row_b = std::min(c.max_row + 1, origin + int64_t(height));
  if (row_a >= row_b) return;
  const int64_t col0 = c.min_x;
  const size_t cols = size_t(c.max_x - c.min_x + 2);
  const int64_t rows_per_pass =
      std::clamp<int64_t>(int64_t(GRID_CELLS / cols), 1, row_b - row_a);
  Grid& g = thread_grid();
  const size_t blocks = row_blocks(cols);
  g.ensure(cols * size_t(rows_per_pass), cols, blocks * size_t(rows_per_pass));
  const int64_t passes = (row_b - row_a + rows_per_pass - 1) / rows_per_pass;

  // Edges bucketed by the pass of their first row, then an active list.
  // One pass (a path no taller than the grid) takes them all in order.
  std::vector<uint32_t>& start = g.start;
  std::vector<uint32_t>& order = g.order;
  std::vector<uint32_t>& active = g.active;
  start.assign(size_t(passes) + 1, 0);
  order.resize(edges.size());
  active.clear();
  if (passes == 1) {
    for (uint32_t i = 0; i < edges.size(); ++i) order[i] = i;
    start[1] = uint32_t(edges.size());
  } else {
    auto pass_of = [&](const Edge& e) {
      const int64_t r = std::max<int64_t>(e.y0 >> SUB_SHIFT, row_a);
      return size_t((r - row_a) / rows_per_pass);
    };
    for (const Edge& e : edges) ++start[pass_of(e) + 1];
    for (size_t k = 0; k < size_t(passes); ++k) start[k + 1] += start[k];
    std::vector<uint32_t> fillp(start.begin(), start.end() - 1);
    for (uint32_t i = 0; i < edges.size(); ++i) order[fillp[pass_of(edges[i])]++] = i;
  }
  std::vector<int64_t>& lo = g.lo;
  std::vector<int64_t>& hi = g.hi;
  lo.resize(size_t(rows_per_pass));
  hi.resize(size_t(rows_per_pass));

  for (int64_t k = 0; k < passes; ++k) {
    const int64_t ra = row_a + k * rows_per_pass, rb = std::min(row_b, ra + rows_per_pass);
    for (uint32_t i = start[size_t(k)]; i < start[size_t(k) + 1]; ++i) active.push_back(order[i]);
    std::fill(lo.begin(), lo.end(), INT64_MAX);
    std::fill(hi.begin(), hi.end(), INT64_MIN);
    size_t keep = 0;
    for (uint32_t idx : active) {
      const Edge& e = edges[idx];
      const int64_t x0 = e.x0, y0 = e.y0, x1 = e.x1, y1 = e.y1;
      const int64_t dx = x1 - x0, dy = y1 - y0;
      const int64_t first = std::max(y0 >> SUB_SHIFT, ra);
      const int64_t last = std::min((y1 - 1) >> SUB_SHIFT, rb - 1);
      if (first == (y0 >> SUB_SHIFT) && last == ((y1 - 1) >> SUB_SHIFT) && first == last) {
        // Within one row (most edges of dense geometry): no crossings.
        const size_t row = size_t(first - ra);
        row_piece(g.cover.data() + row * cols, g.area.data() + row * cols,
                  g.touched.data() + row * blocks, col0, x0, y0 - first * SUB, x1,
                  y1 - first * SUB, e.sign);
        lo[row] = std::min<int64_t>({lo[row], x0 >> SUB_SHIFT, x1 >> SUB_SHIFT});
        hi[row] = std::max<int64_t>({hi[row], x0 >> SUB_SHIFT, x1 >> SUB_SHIFT});
        continue;  // ends in this pass
      }
      // The crossing of row boundary Y is x0 + floor((Y - y0) * dx / dy),
      // always from the edge's top: independent of passes and bands.
      int64_t ys = std::max(y0, first * SUB);
      int64_t xs = ys == y0 ? x0 : x0 + floor_div((ys - y0) * dx, dy);
      // Incremental form of the same floor for the following boundaries.
      int64_t yb = (first + 1) * SUB;
      int64_t num = (yb - y0) * dx;
      int64_t q = floor_div(num, dy), m = num - q * dy;
      const int64_t step = SUB * dx;
      const int64_t lift = floor_div(step, dy), rem = step - lift * dy;
      for (int64_t r = first; r <= last; ++r) {
        const int64_t ye = std::min(y1, (r + 1) * SUB);
        const int64_t xe = ye == y1 ? x1 : x0 + q;
        const size_t row = size_t(r - ra);
        int32_t* cov = g.cover.data() + row * cols;
        int64_t* ar = g.area.data() + row * cols;
        row_piece(cov, ar, g.touched.data() + row * blocks, col0, xs, ys - r * SUB, xe,
                  ye - r * SUB, e.sign);
        lo[row] = std::min<int64_t>({lo[row], xs >> SUB_SHIFT, xe >> SUB_SHIFT});
        hi[row] = std::max<int64_t>({hi[row], xs >> SUB_SHIFT, xe >> SUB_SHIFT});
        xs = xe;
        ys = ye;
        q += lift;
        m += rem;
        if (m >= dy) {
          m -= dy;
          ++q;
        }
      }
      if (((y1 - 1) >> SUB_SHIFT) >= rb) active[keep++] = idx;
    }
    active.resize(keep);

    // Sweep: running cover plus each cell's area gives the alpha.
    for (int64_t r = ra; r < rb; ++r) {
      const size_t row = size_t(r - ra);
      if (lo[row] > hi[row]) continue;
      int32_t* cov = g.cover.data() + row * cols;
      int64_t* ar = g.area.data() + row * cols;
      uint8_t* touched = g.touched.data() + row * blocks;
      const int64_t c_lo = lo[row], c_hi = hi[row];
      if (even_odd)
        sweep_row<true>(cov, ar, touched, col0, c_lo, c_hi, width, g.covers.data(), r - origin, fn);
      else
        sweep_row<false>(cov, ar, touched, col0, c_lo, c_hi, width, g.covers.data(), r - origin, fn);
      // Only touched blocks hold sums; clear them and their flags.
      for (size_t b = size_t(c_lo - col0) >> BLOCK_SHIFT; b <= size_t(c_hi - col0) >> BLOCK_SHIFT; ++b) {
        if (!touched[b]) continue;
        const size_t from = b << BLOCK_SHIFT, to = std::min(cols, from + size_t(BLOCK));
        std::fill(cov + from, cov + to, 0);
        std::fill(ar + from, ar + to, 0);
        touched[b] = 0;
      }
    }
  }
  // A very wide picture needed a big grid, a large outline long lists: do
  // not keep them for the thread's life.
  if (g.cover.size() > 4 * GRID_CELLS || g.order.size() > GRID_CELLS) g = Grid{};
}

// Edges are listed per block of rows they overlap, so that a band reads
// only the edges near it. Blocks start at a band's height and grow while
// long edges would be listed too many times.
constexpr int64_t OUTLINE_BLOCK_ROWS = 32;
constexpr uint64_t OUTLINE_LISTED_PER_EDGE = 8;
constexpr uint64_t OUTLINE_LISTED_SLACK = uint64_t(1) << 20;
// Outlines with at least this many edges are listed in parallel.
constexpr size_t OUTLINE_PARALLEL_EDGES = 32768;

class Outline {
 public:
  std::vector<Edge> edges;
  std::vector<uint32_t> block_start;  // per block, into block_edges; one more at the end
  std::vector<uint32_t> block_edges;
  int64_t block_rows = OUTLINE_BLOCK_ROWS;
  uint32_t width = 0;
  FillMode rule = FillMode::NonZero;
  double alpha = 1.0;
};

// Lists the collected edges of a picture `width` x `height` per block of
// rows (taking them from `c`), for drawing into any band of it.
std::shared_ptr<const Outline> finish_outline(EdgeCollector& c, uint32_t width, uint32_t height,
                                              FillMode rule, double alpha);

}  // namespace tarnwick
