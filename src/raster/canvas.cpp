// The canvas over AGG. AGG does the geometry (curve flattening, dashes,
// strokes, transforms) and the compositing (pixel formats, masks, image
// spans); coverage is computed here, for two reasons:
//
// * Dense geometry. AGG's scanline rasterizer stores one cell per pixel an
//   edge crosses and sorts them per row: a 10^5-segment random stroke over a
//   1280 x 960 picture needs ~2*10^8 cells (gigabytes, tens of seconds), and at
//   its block limit it silently drops cells. Here the same cover/area sums
//   are added into a dense grid of a bounded number of rows, then swept:
//   identical alphas, linear time, bounded memory, nothing ever dropped.
// * Bands. Every edge is cut at device row boundaries, each crossing computed
//   from the whole edge in absolute device subpixels, so a band of a picture
//   gets exactly the bytes the same rows get when the picture is drawn whole.
//
// Miter joins fall back to a bevel beyond the limit (miter_join_revert), and
// curves are flattened at the device scale.
#include "raster/canvas.h"

#include <agg_alpha_mask_u8.h>
#include <agg_basics.h>
#include <agg_conv_curve.h>
#include <agg_conv_adaptor_vcgen.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_image_accessors.h>
#include <agg_pixfmt_amask_adaptor.h>
#include <agg_pixfmt_rgba.h>
#include <agg_renderer_base.h>
#include <agg_rendering_buffer.h>
#include <agg_span_allocator.h>
#include <agg_span_converter.h>
#include <agg_span_image_filter_rgba.h>
#include <agg_trans_affine.h>
#include <agg_vertex_sequence.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/dash.h"
#include "raster/stroke_geometry.h"
#include "util/pool.h"

namespace tarnwick {

PremulColor premultiply(Color c) {
  auto m = [&](uint8_t v) { return uint8_t((unsigned(v) * c.a + 127) / 255); };
  return {m(c.r), m(c.g), m(c.b), c.a};
}

std::optional<PixmapView> wrap_pixmap(uint8_t* data, size_t len, uint32_t width,
                                      uint32_t height, int64_t origin_y) {
  if (width > MAX_PIXMAP_WIDTH) return std::nullopt;
  if (uint64_t(width) * height * 4 != len) return std::nullopt;
  return PixmapView{data, width, height, origin_y};
}

// ---------------------------------------------------------------- paths

void CanvasPath::ensure_start(float x, float y) {
  if (!open_) move_to(x, y);
}

void CanvasPath::move_to(float x, float y) {
  verbs_.push_back(PathVerb::MoveTo);
  coords_.insert(coords_.end(), {x, y});
  open_ = true;
}

void CanvasPath::line_to(float x, float y) {
  if (!open_) return move_to(x, y);
  verbs_.push_back(PathVerb::LineTo);
  coords_.insert(coords_.end(), {x, y});
}

void CanvasPath::quad_to(float cx, float cy, float x, float y) {
  ensure_start(cx, cy);
  verbs_.push_back(PathVerb::QuadTo);
  coords_.insert(coords_.end(), {cx, cy, x, y});
}

void CanvasPath::cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  ensure_start(c1x, c1y);
  verbs_.push_back(PathVerb::CubicTo);
  coords_.insert(coords_.end(), {c1x, c1y, c2x, c2y, x, y});
}

void CanvasPath::close() {
  if (open_ && !verbs_.empty() && verbs_.back() != PathVerb::ClosePath)
    verbs_.push_back(PathVerb::ClosePath);
}

std::optional<CanvasPath> CanvasPath::finish() && {
  if (coords_.size() < 4) return std::nullopt;  // fewer than two points
  for (float v : coords_)
    if (!std::isfinite(v)) return std::nullopt;
  return std::move(*this);
}

std::optional<CanvasPath> build_path(const Path& path) {
  CanvasPath out;
  for_each_element(path, [&](PathVerb v, const Point* p) {
    auto f = [](double d) { return float(d); };
    switch (v) {
      case PathVerb::MoveTo:
        out.move_to(f(p[0].x), f(p[0].y));
        break;
      case PathVerb::LineTo:
        out.line_to(f(p[0].x), f(p[0].y));
        break;
      case PathVerb::QuadTo:
        out.quad_to(f(p[0].x), f(p[0].y), f(p[1].x), f(p[1].y));
        break;
      case PathVerb::CubicTo:
        out.cubic_to(f(p[0].x), f(p[0].y), f(p[1].x), f(p[1].y), f(p[2].x), f(p[2].y));
        break;
      case PathVerb::ClosePath:
        out.close();
        break;
    }
  });
  return std::move(out).finish();
}

namespace {

// AGG vertex source over a CanvasPath, without copying it.
class PathSource {
 public:
  explicit PathSource(const CanvasPath& p) : p_(p) {}
  void rewind(unsigned) {
    verb_ = 0;
    coord_ = 0;
    pending_ = 0;
  }
  unsigned vertex(double* x, double* y) {
    const auto& verbs = p_.verbs();
    const auto& c = p_.coords();
    if (pending_ > 0) {  // remaining points of a curve
      *x = c[coord_];
      *y = c[coord_ + 1];
      coord_ += 2;
      --pending_;
      return pending_cmd_;
    }
    if (verb_ >= verbs.size()) return agg::path_cmd_stop;
    const PathVerb v = verbs[verb_++];
    unsigned cmd = agg::path_cmd_line_to;
    switch (v) {
      case PathVerb::MoveTo:
        cmd = agg::path_cmd_move_to;
        break;
      case PathVerb::LineTo:
        break;
      case PathVerb::QuadTo:
        cmd = pending_cmd_ = agg::path_cmd_curve3;
        pending_ = 1;
        break;
      case PathVerb::CubicTo:
        cmd = pending_cmd_ = agg::path_cmd_curve4;
        pending_ = 2;
        break;
      case PathVerb::ClosePath:
        *x = *y = 0;
        return unsigned(agg::path_cmd_end_poly) | unsigned(agg::path_flags_close);
    }
    *x = c[coord_];
    *y = c[coord_ + 1];
    coord_ += 2;
    return cmd;
  }

 private:
  const CanvasPath& p_;
  size_t verb_ = 0, coord_ = 0;
  int pending_ = 0;
  unsigned pending_cmd_ = 0;
};

// ------------------------------------------------------ coverage raster
//
// Exact-area coverage as AGG's scanline rasterizer computes it (each edge
// adds cover and area to the cells it crosses; a pixel's alpha comes from
// the running cover sum and its own area), but the cells are summed in a
// dense grid instead of being stored one per crossing and sorted per row.
// The sums are the same, so are the pixels; the cost is linear in the edge
// length and the memory is bounded by the grid, however dense the geometry.

constexpr int SUB_SHIFT = agg::poly_subpixel_shift;  // 8: 256 subpixels per pixel
constexpr int64_t SUB = int64_t(1) << SUB_SHIFT;
constexpr double COORD_LIMIT = double(1 << 30);
// Grid cells (cover + area) per pass; a pass covers as many rows as fit.
constexpr size_t GRID_CELLS = size_t(1) << 18;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t upscale(double v) {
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
  void clip_x(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    const int64_t lo = 0, hi = width_sub_;
    if (x1 >= lo && x1 <= hi && x2 >= lo && x2 <= hi) return add(x1, y1, x2, y2);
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

  void add(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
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

  void note(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    min_x = std::min<int64_t>({min_x, x1 >> SUB_SHIFT, x2 >> SUB_SHIFT});
    max_x = std::max<int64_t>({max_x, x1 >> SUB_SHIFT, x2 >> SUB_SHIFT});
    min_row = std::min(min_row, y1 >> SUB_SHIFT);
    max_row = std::max(max_row, (y2 - 1) >> SUB_SHIFT);
  }

  int64_t width_sub_, top_, bottom_;
  int64_t sx_ = 0, sy_ = 0, cx_ = 0, cy_ = 0;
  bool open_ = false;
};

// Feeds an AGG vertex source into the collector.
template <class VertexSource>
void collect(VertexSource& vs, EdgeCollector& c) {
  double x = 0, y = 0;
  vs.rewind(0);
  for (;;) {
    const unsigned cmd = vs.vertex(&x, &y);
    if (agg::is_stop(cmd)) break;
    if (agg::is_move_to(cmd))
      c.move_to(x, y);
    else if (agg::is_vertex(cmd))
      c.line_to(x, y);
    else if (agg::is_end_poly(cmd))
      c.close();
  }
  c.close();
}

// Appends the edges of `parts` in order, copying them in parallel.
void append_parallel(EdgeCollector& c, const std::vector<EdgeCollector>& parts) {
  std::vector<size_t> at(parts.size() + 1, c.edges.size());
  for (size_t p = 0; p < parts.size(); ++p) at[p + 1] = at[p] + parts[p].edges.size();
  c.edges.resize(at.back());
  parallel_for(parts.size(), [&](size_t p) {
    std::copy(parts[p].edges.begin(), parts[p].edges.end(), c.edges.begin() + ptrdiff_t(at[p]));
  });
  for (const EdgeCollector& part : parts) c.merge_bounds(part);
}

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

thread_local Grid GRID;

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
inline void row_piece(int32_t* cov, int64_t* ar, uint8_t* touched, int64_t col0, int64_t x1,
                      int64_t fy1, int64_t x2, int64_t fy2, int32_t sign) {
  int64_t ex1 = x1 >> SUB_SHIFT, ex2 = x2 >> SUB_SHIFT;
  const int64_t fx1 = x1 & (SUB - 1), fx2 = x2 & (SUB - 1);
  auto add = [&](int64_t ex, int64_t d, int64_t a) {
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
  Grid& g = GRID;
  const size_t blocks = row_blocks(cols);
  g.ensure(cols * size_t(rows_per_pass), cols, blocks * size_t(rows_per_pass));
  const int64_t passes = (row_b - row_a + rows_per_pass - 1) / rows_per_pass;

  // Edges bucketed by the pass of their first row, then an active list.
  std::vector<uint32_t> start(size_t(passes) + 1, 0), order(edges.size());
  auto pass_of = [&](const Edge& e) {
    const int64_t r = std::max<int64_t>(e.y0 >> SUB_SHIFT, row_a);
    return size_t((r - row_a) / rows_per_pass);
  };
  for (const Edge& e : edges) ++start[pass_of(e) + 1];
  for (size_t k = 0; k < size_t(passes); ++k) start[k + 1] += start[k];
  {
    std::vector<uint32_t> fillp(start.begin(), start.end() - 1);
    for (uint32_t i = 0; i < edges.size(); ++i) order[fillp[pass_of(edges[i])]++] = i;
  }
  std::vector<uint32_t> active;
  std::vector<int64_t> lo(static_cast<size_t>(rows_per_pass)), hi(static_cast<size_t>(rows_per_pass));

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

    // Sweep: running cover plus each cell's area gives the alpha. A block no
    // edge touched holds no cover and no area: every cell in it has the
    // alpha of the running cover alone.
    for (int64_t r = ra; r < rb; ++r) {
      const size_t row = size_t(r - ra);
      if (lo[row] > hi[row]) continue;
      int32_t* cov = g.cover.data() + row * cols;
      int64_t* ar = g.area.data() + row * cols;
      uint8_t* touched = g.touched.data() + row * blocks;
      const int64_t c_lo = lo[row], c_hi = hi[row];
      int64_t acc = 0;
      int64_t run = -1;  // first column of the current run of non-zero alpha
      uint8_t* alphas = g.covers.data();
      const int64_t end = std::min<int64_t>(c_hi, int64_t(width) - 1);
      int64_t x = c_lo;
      while (x <= end) {
        const int64_t c = x - col0;
        const int64_t block_end = std::min(end, x + (BLOCK - 1 - (c & (BLOCK - 1))));
        if (!touched[c >> BLOCK_SHIFT] && x >= 0) {
          const unsigned a = alpha_of(acc << (SUB_SHIFT + 1), even_odd);
          if (a) {
            if (run < 0) run = x;
            std::memset(alphas + (x - run), int(a), size_t(block_end + 1 - x));
          } else if (run >= 0) {
            fn(r - origin, run, unsigned(x - run), alphas);
            run = -1;
          }
          x = block_end + 1;
          continue;
        }
        for (; x <= block_end; ++x) {
          acc += cov[x - col0];
          const unsigned a = alpha_of((acc << (SUB_SHIFT + 1)) - ar[x - col0], even_odd);
          if (a && x >= 0) {
            if (run < 0) run = x;
            alphas[x - run] = uint8_t(a);
          } else if (run >= 0) {
            fn(r - origin, run, unsigned(x - run), alphas);
            run = -1;
          }
        }
      }
      // Every polygon is closed, so the cover sums to 0 by the last touched
      // cell: nothing is covered to its right.
      if (run >= 0) fn(r - origin, run, unsigned(end + 1 - run), alphas);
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
  // A very wide picture needed a big grid: do not keep it for the thread's life.
  if (g.cover.size() > 4 * GRID_CELLS) g = Grid{};
}

// ---------------------------------------------------------- transforms

// The device transform narrowed to 32-bit floats, as the rasterizer takes it.
bool narrow(const Affine& t, agg::trans_affine& out) {
  const double v[6] = {double(float(t.a)), double(float(t.b)), double(float(t.c)),
                       double(float(t.d)), double(float(t.e)), double(float(t.f))};
  for (double x : v)
    if (!std::isfinite(x)) return false;
  out = agg::trans_affine(v[0], v[1], v[2], v[3], v[4], v[5]);
  return true;
}

double device_scale(const agg::trans_affine& m) {
  return std::sqrt((m.sx * m.sx + m.shy * m.shy + m.shx * m.shx + m.sy * m.sy) / 2.0);
}

// ---------------------------------------------------------- pixel formats

using PixFmt = agg::pixfmt_rgba32_pre;
using MaskFmt = agg::pixfmt_amask_adaptor<PixFmt, agg::amask_no_clip_gray8>;

// Calls run(renderer) with a renderer over pf, drawing through the mask when
// there is one.
template <typename Run>
void with_renderer(PixFmt& pf, const MaskView* mask, Run&& run) {
  if (mask) {
    agg::rendering_buffer mbuf(const_cast<uint8_t*>(mask->data), mask->width, mask->height,
                               int(mask->width));
    agg::amask_no_clip_gray8 am(mbuf);
    MaskFmt mf(pf, am);
    agg::renderer_base<MaskFmt> rb(mf);
    run(rb);
  } else {
    agg::renderer_base<PixFmt> rb(pf);
    run(rb);
  }
}

// Renders solid coverage into dst, through the mask when there is one.
struct SolidSink {
  PixmapView dst;
  const MaskView* mask;
  agg::rgba8 color;

  void operator()(EdgeCollector& c, FillMode rule) const {
    agg::rendering_buffer rbuf(dst.data, dst.width, dst.height, int(dst.width) * 4);
    PixFmt pf(rbuf);
    auto run = [&](auto& rb) {
      rasterize(c, dst.origin_y, dst.width, dst.height, rule,
                [&](int64_t y, int64_t x, unsigned len, const uint8_t* covers) {
                  rb.blend_solid_hspan(int(x), int(y), len, color, covers);
                });
    };
    with_renderer(pf, mask, run);
  }
};

agg::rgba8 agg_color(PremulColor c) { return agg::rgba8(c.r, c.g, c.b, c.a); }

agg::line_cap_e agg_cap(CapStyle c) {
  switch (c) {
    case CapStyle::Round:
      return agg::round_cap;
    case CapStyle::Square:
      return agg::square_cap;
    case CapStyle::Butt:
      break;
  }
  return agg::butt_cap;
}

agg::line_join_e agg_join(JoinStyle j) {
  switch (j) {
    case JoinStyle::Miter:
      return agg::miter_join_revert;
    case JoinStyle::Bevel:
      return agg::bevel_join;
    case JoinStyle::Round:
      break;
  }
  return agg::round_join;
}

// Device rows and columns a drawing into rows [origin, origin + height) of
// a picture `width` wide may touch, grown by `reach` pixels: what geometry
// is culled against. Anti-aliased edges reach a pixel further, and
// coordinates are rounded to subpixels, hence the extra margin.
DeviceBox reach_box(uint32_t width, int64_t origin, int64_t height, double reach) {
  const double m = reach + 2.0;
  return {-m, double(origin) - m, double(width) + m, double(origin + height) + m};
}

// The whole picture a view belongs to (the view itself when it is not a
// band): culling against it rather than the band keeps what each band
// draws independent of where the bands are cut.
DeviceBox picture_box(const PixmapView& v, double reach) {
  if (v.picture_height) return reach_box(v.width, 0, v.picture_height, reach);
  return reach_box(v.width, v.origin_y, v.height, reach);
}

template <class Sink>
void fill_into(int64_t origin, uint32_t width, uint32_t height, const CanvasPath& path,
               FillMode rule, const agg::trans_affine& m, Sink& sink, const DeviceBox& box) {
  EdgeCollector c(width, origin, height);
  PathSource src(path);
  agg::conv_transform<PathSource> tr(src, const_cast<agg::trans_affine&>(m));
  CurveCull<decltype(tr)> cull(tr, nullptr, box);
  agg::conv_curve<decltype(cull)> curve(cull);
  collect(curve, c);
  sink(c, rule);
}

template <class Sink>
void fill_into(int64_t origin, uint32_t width, uint32_t height, const CanvasPath& path,
               FillMode rule, const agg::trans_affine& m, Sink& sink) {
  fill_into(origin, width, height, path, rule, m, sink, reach_box(width, origin, height, 0));
}

// How far (device pixels) a stroke's outline reaches beyond its path:
// half the width, times the miter limit for joins (square caps reach less).
double stroke_reach(const StrokeDesc& s, const agg::trans_affine& m, bool hairline) {
  // The Frobenius norm bounds how much the transform stretches any direction.
  const double stretch = std::sqrt(m.sx * m.sx + m.shy * m.shy + m.shx * m.shx + m.sy * m.sy);
  const double half = hairline ? 0.5 : 0.5 * double(s.width) * stretch;
  return half * std::max(double(s.miter_limit), 1.5);
}

constexpr double STROKE_ARC_MAX_DEVICE_WIDTH = double(1 << 22);

// Collects the stroke outline of `path`. With `hairline` the path is
// transformed first and stroked one device pixel wide. Dashes are drawn
// when `dashed`; `box` is the device box the outline is culled against.
void add_stroke(EdgeCollector& ras, const CanvasPath& path, const StrokeDesc& s,
                const agg::trans_affine& m, double scale, bool hairline, bool dashed,
                const DeviceBox& box) {
  PathSource src(path);
  CurveCull<PathSource> cull(src, &m, box);
  agg::conv_curve<decltype(cull)> curve(cull);
  curve.approximation_scale(scale > 0 ? scale : 1.0);
  auto stroke_and_add = [&](auto& input) {
    if (hairline) {
      agg::conv_transform<std::remove_reference_t<decltype(input)>> tr(
          input, const_cast<agg::trans_affine&>(m));
      agg::conv_stroke<decltype(tr)> st(tr);
      st.width(1.0);
      st.line_cap(agg_cap(s.cap));
      st.line_join(agg_join(s.join));
      st.miter_limit(s.miter_limit);
      collect(st, ras);
    } else {
      agg::conv_stroke<std::remove_reference_t<decltype(input)>> st(input);
      st.width(s.width);
      st.line_cap(agg_cap(s.cap));
      st.line_join(agg_join(s.join));
      st.miter_limit(s.miter_limit);
      // Round joins and caps get points in proportion to the square root
      // of their device radius; beyond a few million pixels (far wider
      // than any picture) their arcs are flattened no finer, which keeps a
      // stroke 1e12 units wide from taking millions of points per join.
      const double arc_scale = scale > 0 ? scale : 1.0;
      st.approximation_scale(std::min(arc_scale, STROKE_ARC_MAX_DEVICE_WIDTH / double(s.width)));
      agg::conv_transform<decltype(st)> tr(st, const_cast<agg::trans_affine&>(m));
      collect(tr, ras);
    }
  };
  if (!dashed) {
    stroke_and_add(curve);
  } else {
    agg::conv_adaptor_vcgen<decltype(curve), DashGenerator> dash(curve);
    dash.generator().pattern(s.dash);
    dash.generator().clip(m, box);
    stroke_and_add(dash);
  }
}

// Open polylines of at least this many points are stroked in pieces of
// this many caps and joins, in parallel.
constexpr size_t POLYLINE_STROKE_MIN_POINTS = 4096;
constexpr size_t POLYLINE_STROKE_PIECE = 4096;
// Wider strokes (device pixels) take add_stroke, whatever their length (it
// flattens arcs at the scale given only up to far wider strokes).
constexpr double POLYLINE_STROKE_MAX_DEVICE_WIDTH = 4096.0;

// The solid stroke of one long open polyline (a data line), collected as
// add_stroke collects it: the same caps and joins in the order AGG's stroke
// generator emits them (start cap, joins forward along one side, end cap,
// joins back along the other, closed), made in parallel pieces and each
// piece's edges collected from where the piece before it ended. The edges
// and their order are those of add_stroke. False (nothing collected) for
// any other path.
bool add_polyline_stroke(EdgeCollector& ras, const CanvasPath& path, const StrokeDesc& s,
                         const agg::trans_affine& m, double scale, bool hairline, bool dashed) {
  const auto& verbs = path.verbs();
  if (dashed || verbs.size() < POLYLINE_STROKE_MIN_POINTS) return false;
  if (!hairline && !(double(s.width) * scale <= POLYLINE_STROKE_MAX_DEVICE_WIDTH)) return false;
  if (verbs[0] != PathVerb::MoveTo) return false;
  for (size_t i = 1; i < verbs.size(); ++i)
    if (verbs[i] != PathVerb::LineTo) return false;

  // The generator's source: coincident points dropped as it drops them.
  const auto& c = path.coords();
  agg::vertex_sequence<agg::vertex_dist, 6> src;
  for (size_t i = 0; i < verbs.size(); ++i) {
    double x = c[2 * i], y = c[2 * i + 1];
    if (hairline) m.transform(&x, &y);
    if (i == 0)
      src.modify_last(agg::vertex_dist(x, y));
    else
      src.add(agg::vertex_dist(x, y));
  }
  src.close(false);
  const size_t n = src.size();
  if (n < 2) return true;

  using Points = agg::pod_bvector<agg::point_d, 6>;
  agg::math_stroke<Points> stroker;
  stroker.width(hairline ? 1.0 : double(s.width));
  stroker.line_cap(agg_cap(s.cap));
  stroker.line_join(agg_join(s.join));
  stroker.miter_limit(s.miter_limit);
  if (!hairline) stroker.approximation_scale(scale > 0 ? scale : 1.0);

  // Step k of the outline: 0 the start cap, 1..n-2 the forward joins, n-1
  // the end cap, n..2n-3 the backward joins.
  const size_t steps = 2 * n - 2;
  auto step = [&](size_t k, Points& out) {
    if (k == 0) {
      stroker.calc_cap(out, src[0], src[1], src[0].dist);
    } else if (k < n - 1) {
      stroker.calc_join(out, src[k - 1], src[k], src[k + 1], src[k - 1].dist, src[k].dist);
    } else if (k == n - 1) {
      stroker.calc_cap(out, src[n - 1], src[n - 2], src[n - 2].dist);
    } else {
      const size_t i = 2 * n - 2 - k;
      stroker.calc_join(out, src[i + 1], src[i], src[i - 1], src[i].dist, src[i - 1].dist);
    }
  };
  // A few pieces per thread, so that threads sharing a core still finish
  // together.
  const size_t piece = std::clamp<size_t>(steps / (4 * pool_threads()) + 1, POLYLINE_STROKE_PIECE / 4,
                                          POLYLINE_STROKE_PIECE);
  const size_t pieces = (steps + piece - 1) / piece;
  // Each piece collects the edges between its own outline points, in a
  // collector of its own that it hands over at the end (neighbouring slots
  // share cache lines: writing them point by point from two threads was
  // slower than one thread). The edges joining one piece to the next, and
  // the one closing the outline, are added once all pieces are done: the
  // coverage sums do not depend on the order of the edges.
  std::vector<EdgeCollector> parts(pieces, ras);
  std::vector<agg::point_d> firsts(pieces), lasts(pieces);
  std::vector<char> any(pieces, 0);
  parallel_for(pieces, [&](size_t p) {
    Points out;
    EdgeCollector part = ras;
    part.edges.clear();
    const size_t end = std::min(steps, (p + 1) * piece);
    part.edges.reserve(2 * (end - p * piece) + 4);
    bool started = false;
    agg::point_d first_point{}, last_point{};
    for (size_t k = p * piece; k < end; ++k) {
      step(k, out);
      for (unsigned j = 0; j < out.size(); ++j) {
        agg::point_d v = out[j];
        if (!hairline) m.transform(&v.x, &v.y);
        if (started) {
          part.line_to(v.x, v.y);
        } else {
          part.move_to(v.x, v.y);
          first_point = v;
          started = true;
        }
        last_point = v;
      }
    }
    // Leaves the polygon open: the joining edges come later.
    part.drop_open();
    parts[p] = std::move(part);
    firsts[p] = first_point;
    lasts[p] = last_point;
    any[p] = started;
  });

  const agg::point_d* first = nullptr;
  const agg::point_d* last = nullptr;
  EdgeCollector joins = ras;
  joins.edges.clear();
  for (size_t p = 0; p < pieces; ++p) {
    if (!any[p]) continue;
    if (!first) {
      first = &firsts[p];
    } else {
      joins.resume(first->x, first->y, last->x, last->y);
      joins.line_to(firsts[p].x, firsts[p].y);
    }
    last = &lasts[p];
  }
  if (!first) return true;
  joins.resume(first->x, first->y, last->x, last->y);
  joins.close();
  parts.push_back(std::move(joins));
  append_parallel(ras, parts);
  return true;
}

// ------------------------------------------------------------- images

uint8_t div255(unsigned v) { return uint8_t((v + 127) / 255); }

// Source-over of one premultiplied pixel scaled by coverage `cov`.
inline void blend_pixel(uint8_t* d, const uint8_t* s, unsigned cov) {
  unsigned sr = s[0], sg = s[1], sb = s[2], sa = s[3];
  if (cov != 255) {
    sr = div255(sr * cov);
    sg = div255(sg * cov);
    sb = div255(sb * cov);
    sa = div255(sa * cov);
  }
  if (sa == 0 && (sr | sg | sb) == 0) return;
  if (sa == 255) {
    d[0] = uint8_t(sr);
    d[1] = uint8_t(sg);
    d[2] = uint8_t(sb);
    d[3] = 255;
    return;
  }
  const unsigned inv = 255 - sa;
  d[0] = uint8_t(std::min(255u, sr + div255(d[0] * inv)));
  d[1] = uint8_t(std::min(255u, sg + div255(d[1] * inv)));
  d[2] = uint8_t(std::min(255u, sb + div255(d[2] * inv)));
  d[3] = uint8_t(std::min(255u, sa + div255(d[3] * inv)));
}

// Maps destination pixels of a band back to source subpixels, per pixel and
// in absolute device rows, so a band samples exactly as a full render does.
class BandInterpolator {
 public:
  using trans_type = agg::trans_affine;
  BandInterpolator(const agg::trans_affine& inverse, int64_t origin)
      : inv_(inverse), origin_(double(origin)) {}
  void begin(double x, double y, unsigned) {
    x_ = x;
    y_ = y + origin_;
  }
  void operator++() { x_ += 1.0; }
  void coordinates(int* x, int* y) const {
    double px = x_, py = y_;
    inv_.transform(&px, &py);
    *x = agg::iround(std::clamp(px * double(agg::image_subpixel_scale), -1e9, 1e9));
    *y = agg::iround(std::clamp(py * double(agg::image_subpixel_scale), -1e9, 1e9));
  }

 private:
  agg::trans_affine inv_;
  double origin_, x_ = 0, y_ = 0;
};

struct OpacitySpan {
  unsigned k;
  void prepare() {}
  void generate(agg::rgba8* span, int, int, unsigned len) const {
    for (unsigned i = 0; i < len; ++i) {
      span[i].r = div255(span[i].r * k);
      span[i].g = div255(span[i].g * k);
      span[i].b = div255(span[i].b * k);
      span[i].a = div255(span[i].a * k);
    }
  }
};

void draw_translated(PixmapView dst, ConstPixmapView src, unsigned k, int64_t tx, int64_t ty,
                     const MaskView* mask) {
  for (uint32_t y = 0; y < dst.height; ++y) {
    const int64_t sy = dst.origin_y + y - ty;
    if (sy < 0 || sy >= src.height) continue;
    const int64_t x0 = std::max<int64_t>(0, tx);
    const int64_t x1 = std::min<int64_t>(dst.width, tx + int64_t(src.width));
    if (x0 >= x1) continue;
    uint8_t* d = dst.row(y) + x0 * 4;
    const uint8_t* s = src.row(uint32_t(sy)) + (x0 - tx) * 4;
    const uint8_t* m = mask ? mask->data + size_t(y) * mask->width + x0 : nullptr;
    for (int64_t x = x0; x < x1; ++x, d += 4, s += 4) {
      const unsigned cov = m ? div255(k * *m++) : k;
      if (cov == 0 || (s[3] | s[0] | s[1] | s[2]) == 0) continue;
      blend_pixel(d, s, cov);
    }
  }
}

}  // namespace

namespace {

struct StrokePlan {
  bool draw = false;
  bool hairline = false;
  bool dashed = false;
  double scale = 1.0;  // device pixels per local unit
  double alpha = 1.0;  // coverage factor of thin strokes and fine dashes
};

// A dash pattern repeating within less than this many device pixels is
// seen as an even tint: it is stroked solid, its alpha scaled by the
// pattern's on-fraction. So is one whose entries average less than
// 1 / DASH_MAX_ENTRIES_PER_PIXEL pixels, which bounds the dashes of a stroke
// by its length on the picture.
constexpr double DASH_MIN_PERIOD_PX = 0.25;
constexpr double DASH_MAX_ENTRIES_PER_PIXEL = 64.0;

StrokePlan plan_stroke(const StrokeDesc& stroke, const agg::trans_affine& m) {
  StrokePlan p;
  const double width = stroke.width;
  if (!std::isfinite(width) || width < 0) return p;
  p.draw = true;
  p.scale = device_scale(m);
  const double device_width = width * p.scale;
  p.hairline = device_width < 1.0;
  // Thin strokes: one pixel wide, with coverage in proportion to the width.
  if (p.hairline && width > 0) p.alpha = device_width;
  if (!stroke.dash.empty()) {
    const double period = dash_period(stroke.dash) * p.scale;
    if (period >= DASH_MIN_PERIOD_PX &&
        double(stroke.dash.size()) <= DASH_MAX_ENTRIES_PER_PIXEL * period) {
      p.dashed = true;
    } else {
      p.alpha *= dash_on_fraction(stroke.dash);
    }
  }
  return p;
}

PremulColor fade(PremulColor c, double f) {
  if (f >= 1.0) return c;
  auto s = [&](uint8_t v) { return uint8_t(std::lround(v * f)); };
  return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

bool invisible(PremulColor c) { return c.a == 0 && (c.r | c.g | c.b) == 0; }

}  // namespace

// ---------------------------------------------------------- operations

void fill_path(PixmapView dst, const CanvasPath& path, PremulColor color, FillMode rule,
               const Affine& transform, const MaskView* mask) {
  agg::trans_affine m;
  if (!dst.data || invisible(color)) return;
  if (!narrow(transform, m)) return;
  SolidSink sink{dst, mask, agg_color(color)};
  fill_into(dst.origin_y, dst.width, dst.height, path, rule, m, sink, picture_box(dst, 0));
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

void stroke_path(PixmapView dst, const CanvasPath& path, PremulColor color,
                 const StrokeDesc& stroke, const Affine& transform, const MaskView* mask) {
  agg::trans_affine m;
  if (!dst.data || !narrow(transform, m)) return;
  const StrokePlan plan = plan_stroke(stroke, m);
  if (!plan.draw) return;
  color = fade(color, plan.alpha);
  if (invisible(color)) return;
  EdgeCollector c(dst.width, dst.origin_y, dst.height);
  add_stroke(c, path, stroke, m, plan.scale, plan.hairline, plan.dashed,
             picture_box(dst, stroke_reach(stroke, m, plan.hairline)));
  SolidSink{dst, mask, agg_color(color)}(c, FillMode::NonZero);
}

namespace {

std::shared_ptr<const Outline> finish_outline(EdgeCollector& c, uint32_t width, uint32_t height,
                                              FillMode rule, double alpha) {
  auto out = std::make_shared<Outline>();
  out->edges = std::move(c.edges);
  out->width = width;
  out->rule = rule;
  out->alpha = alpha;
  // Block heights are powers of two, so a row's block is a shift (a large
  // outline is a few hundred thousand edges, each mapped three times).
  // Shifting floors where division truncates, which differs only for
  // negative rows, and those clamp to block 0 either way.
  static_assert((OUTLINE_BLOCK_ROWS & (OUTLINE_BLOCK_ROWS - 1)) == 0);
  int64_t rows = OUTLINE_BLOCK_ROWS, blocks = 0;
  int shift = std::countr_zero(uint64_t(OUTLINE_BLOCK_ROWS));
  auto block = [&](int64_t row) { return std::clamp<int64_t>(row >> shift, 0, blocks - 1); };
  auto span = [&](const Edge& e) {
    return std::pair<int64_t, int64_t>(block(e.y0 >> SUB_SHIFT), block((e.y1 - 1) >> SUB_SHIFT));
  };
  const uint64_t budget = OUTLINE_LISTED_PER_EDGE * out->edges.size() + OUTLINE_LISTED_SLACK;
  // Large outlines are listed in parallel slices of edges: each slice counts
  // its edges per block, and then writes them at the positions those counts
  // give, so every block lists its edges in increasing order as one pass would.
  const size_t n = out->edges.size();
  const size_t slices =
      n >= OUTLINE_PARALLEL_EDGES ? std::min(pool_threads() * 2, n / (OUTLINE_PARALLEL_EDGES / 2)) : 1;
  auto slice_range = [&](size_t j) { return std::pair<size_t, size_t>(n * j / slices, n * (j + 1) / slices); };
  std::vector<std::vector<uint32_t>> counts(slices);
  for (;;) {
    blocks = std::max<int64_t>(1, (int64_t(height) + rows - 1) / rows);
    // Counted in locals: the slices' small arrays would share cache lines.
    parallel_for(slices, [&](size_t j) {
      std::vector<uint32_t> count(size_t(blocks), 0);
      const auto [from, to] = slice_range(j);
      for (size_t i = from; i < to; ++i) {
        const auto [a, b] = span(out->edges[i]);
        for (int64_t k = a; k <= b; ++k) ++count[size_t(k)];
      }
      counts[j] = std::move(count);
    });
    uint64_t listed = 0;
    for (const auto& count : counts)
      for (uint32_t v : count) listed += v;
    if (listed <= budget || rows >= int64_t(height)) break;
    rows *= 2;
    ++shift;
  }
  out->block_rows = rows;
  out->block_start.assign(size_t(blocks) + 1, 0);
  for (const auto& count : counts)
    for (int64_t k = 0; k < blocks; ++k) out->block_start[size_t(k) + 1] += count[size_t(k)];
  for (int64_t k = 0; k < blocks; ++k) out->block_start[size_t(k) + 1] += out->block_start[size_t(k)];
  out->block_edges.resize(out->block_start.back());
  // Each slice's counts become its first write position in every block.
  std::vector<uint32_t> next(out->block_start.begin(), out->block_start.end() - 1);
  for (auto& count : counts) {
    for (int64_t k = 0; k < blocks; ++k) {
      const uint32_t c = count[size_t(k)];
      count[size_t(k)] = next[size_t(k)];
      next[size_t(k)] += c;
    }
  }
  parallel_for(slices, [&](size_t j) {
    std::vector<uint32_t> fill = counts[j];
    const auto [from, to] = slice_range(j);
    for (size_t i = from; i < to; ++i) {
      const auto [a, b] = span(out->edges[i]);
      for (int64_t k = a; k <= b; ++k) out->block_edges[fill[size_t(k)]++] = uint32_t(i);
    }
  });
  return out;
}

}  // namespace

std::shared_ptr<const Outline> make_fill_outline(const CanvasPath& path, FillMode rule,
                                                 const Affine& transform, uint32_t picture_width,
                                                 uint32_t picture_height) {
  agg::trans_affine m;
  if (!narrow(transform, m)) return nullptr;
  EdgeCollector c(picture_width, 0, picture_height);
  PathSource src(path);
  agg::conv_transform<PathSource> tr(src, m);
  CurveCull<decltype(tr)> cull(tr, nullptr, reach_box(picture_width, 0, picture_height, 0));
  agg::conv_curve<decltype(cull)> curve(cull);
  collect(curve, c);
  return finish_outline(c, picture_width, picture_height, rule, 1.0);
}

std::shared_ptr<const Outline> make_stroke_outline(const CanvasPath& path,
                                                   const StrokeDesc& stroke,
                                                   const Affine& transform,
                                                   uint32_t picture_width,
                                                   uint32_t picture_height) {
  agg::trans_affine m;
  if (!narrow(transform, m)) return nullptr;
  const StrokePlan plan = plan_stroke(stroke, m);
  if (!plan.draw) return nullptr;
  EdgeCollector c(picture_width, 0, picture_height);
  if (!add_polyline_stroke(c, path, stroke, m, plan.scale, plan.hairline, plan.dashed))
    add_stroke(c, path, stroke, m, plan.scale, plan.hairline, plan.dashed,
               reach_box(picture_width, 0, picture_height, stroke_reach(stroke, m, plan.hairline)));
  return finish_outline(c, picture_width, picture_height, FillMode::NonZero, plan.alpha);
}

void draw_outline(PixmapView dst, const Outline& outline, PremulColor color,
                  const MaskView* mask) {
  if (!dst.data || dst.width != outline.width) return;
  color = fade(color, outline.alpha);
  if (invisible(color)) return;
  EdgeCollector c(dst.width, dst.origin_y, dst.height);
  const int64_t blocks = int64_t(outline.block_start.size()) - 1;
  if (dst.height == 0 || blocks <= 0) return;
  const int64_t rows = outline.block_rows;
  const int64_t first = std::clamp<int64_t>(dst.origin_y / rows, 0, blocks - 1);
  const int64_t last =
      std::clamp<int64_t>((dst.origin_y + int64_t(dst.height) - 1) / rows, 0, blocks - 1);
  for (int64_t k = first; k <= last; ++k) {
    for (uint32_t i = outline.block_start[size_t(k)]; i < outline.block_start[size_t(k) + 1]; ++i) {
      const Edge& e = outline.edges[outline.block_edges[i]];
      // Edges that start above this block are listed in the previous one too.
      if (k > first && (e.y0 >> SUB_SHIFT) < k * rows) continue;
      c.take(e);
    }
  }
  SolidSink{dst, mask, agg_color(color)}(c, outline.rule);
}

void fill_mask(Mask& dst, const CanvasPath& path, FillMode rule, const Affine& transform) {
  agg::trans_affine m;
  if (dst.bytes.empty() || !narrow(transform, m)) return;
  auto sink = [&](EdgeCollector& c, FillMode r) {
    rasterize(c, dst.origin_y, dst.width, dst.height, r,
              [&](int64_t y, int64_t x, unsigned len, const uint8_t* covers) {
                std::memcpy(dst.bytes.data() + size_t(y) * dst.width + x, covers, len);
              });
  };
  fill_into(dst.origin_y, dst.width, dst.height, path, rule, m, sink);
}

void draw_pixmap(PixmapView dst, ConstPixmapView src, float opacity, const Affine& transform,
                 const MaskView* mask) {
  if (!dst.data || !src.data || src.width == 0 || src.height == 0) return;
  if (!(opacity > 0)) return;  // NaN or not above 0
  const unsigned k = unsigned(std::lround(std::min(1.0f, opacity) * 255.0f));
  if (k == 0) return;
  agg::trans_affine m;
  if (!narrow(transform, m)) return;
  if (m.sx == 1 && m.shy == 0 && m.shx == 0 && m.sy == 1 && m.tx == std::floor(m.tx) &&
      m.ty == std::floor(m.ty) && std::abs(m.tx) < 1e15 && std::abs(m.ty) < 1e15) {
    draw_translated(dst, src, k, int64_t(m.tx), int64_t(m.ty), mask);
    return;
  }
  agg::trans_affine inv = m;
  inv.invert();
  if (!std::isfinite(inv.sx) || !std::isfinite(inv.sy) || !std::isfinite(inv.shx) ||
      !std::isfinite(inv.shy) || !std::isfinite(inv.tx) || !std::isfinite(inv.ty) ||
      std::abs(m.determinant()) < 1e-300)
    return;
  // The source rectangle in device space, rasterized with anti-aliased edges.
  CanvasPath rect;
  rect.move_to(0, 0);
  rect.line_to(float(src.width), 0);
  rect.line_to(float(src.width), float(src.height));
  rect.line_to(0, float(src.height));
  rect.close();
  auto sink = [&](EdgeCollector& c, FillMode rule) {
    agg::rendering_buffer sbuf(const_cast<uint8_t*>(src.data), src.width, src.height,
                               int(src.width) * 4);
    PixFmt spf(sbuf);
    agg::image_accessor_clone<PixFmt> acc(spf);
    BandInterpolator interp(inv, dst.origin_y);
    agg::span_image_filter_rgba_nn<decltype(acc), BandInterpolator> gen(acc, interp);
    OpacitySpan op{k};
    agg::span_converter<decltype(gen), OpacitySpan> conv(gen, op);
    agg::span_allocator<agg::rgba8> alloc;
    agg::rendering_buffer rbuf(dst.data, dst.width, dst.height, int(dst.width) * 4);
    PixFmt pf(rbuf);
    conv.prepare();
    auto run = [&](auto& rb) {
      rasterize(c, dst.origin_y, dst.width, dst.height, rule,
                [&](int64_t y, int64_t x, unsigned len, const uint8_t* covers) {
                  agg::rgba8* colors = alloc.allocate(len);
                  conv.generate(colors, int(x), int(y), len);
                  rb.blend_color_hspan(int(x), int(y), len, colors, covers, agg::cover_full);
                });
    };
    with_renderer(pf, mask, run);
  };
  fill_into(dst.origin_y, dst.width, dst.height, rect, FillMode::NonZero, m, sink);
}

void fill_pixmap(PixmapView dst, PremulColor color) {
  if (!dst.data) return;
  const size_t n = size_t(dst.width) * dst.height;
  uint8_t px[4] = {color.r, color.g, color.b, color.a};
  if (color.r == color.g && color.g == color.b && color.b == color.a) {
    std::memset(dst.data, color.r, n * 4);
    return;
  }
  for (size_t i = 0; i < n; ++i) std::memcpy(dst.data + 4 * i, px, 4);
}

void intersect_mask(Mask& dst, const MaskView& other) {
  const size_t n = std::min(dst.bytes.size(), size_t(other.width) * other.height);
  for (size_t i = 0; i < n; ++i) {
    const unsigned p = unsigned(dst.bytes[i]) * other.data[i] + 128;
    dst.bytes[i] = uint8_t((p + (p >> 8)) >> 8);
  }
}

}  // namespace tarnwick
