// The canvas over AGG. Three things here are deliberate:
//
// * Rows are independent. The rasterizer's clip policy (RowClip) cuts every
//   edge at each device row boundary, computing the crossing from the whole
//   edge in absolute device coordinates, and passes on only the pieces in the
//   rows being drawn. So a band of a picture gets exactly the bytes it gets in
//   a full render, and edges outside a band cost no memory in it.
// * The rasterizer never silently drops cells. AGG stops storing cells at its
//   block limit and gives a truncated picture; instead each pass has a cell
//   budget, RowClip stops at it, and the pass is redone over halves of its
//   rows (rows being independent, the result is the same). Memory per pass
//   stays bounded however dense the geometry.
// * Miter joins fall back to a bevel beyond the limit (miter_join_revert),
//   and curves are flattened at the device scale.
#include "raster/canvas.h"

#include <agg_alpha_mask_u8.h>
#include <agg_basics.h>
#include <agg_conv_curve.h>
#include <agg_conv_dash.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_image_accessors.h>
#include <agg_pixfmt_amask_adaptor.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>
#include <agg_span_allocator.h>
#include <agg_span_converter.h>
#include <agg_span_image_filter_rgba.h>
#include <agg_trans_affine.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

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

// ------------------------------------------------------- row-exact clipping

constexpr int SUB = agg::poly_subpixel_scale;  // 256 subpixels per pixel
constexpr int64_t COORD_LIMIT = int64_t(1) << 30;
// Cells one pass may store (16 bytes each plus an 8-byte sort pointer).
constexpr uint64_t CELL_BUDGET = uint64_t(1) << 22;
// AGG splits longer edges itself; keep pieces well below its threshold.
constexpr int64_t MAX_PIECE_DX = int64_t(8192) * SUB;

struct RowWindow {
  int64_t row_begin = 0, row_end = 0;  // absolute device rows to produce
  int64_t origin_sub = 0;  // first row of the target, in subpixels
  int64_t width_sub = 0;  // x range [0, width_sub] of the target
  uint64_t cell_budget = 0;
  bool overflow = false;
};

// The window of the pass running on this thread (set around each pass).
thread_local RowWindow* ROW_WINDOW = nullptr;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The clip policy plugged into AGG's rasterizer. Coordinates arrive as
// absolute device subpixels (24.8).
class RowClip {
 public:
  using conv_type = agg::ras_conv_int_sat;
  using coord_type = int;

  void reset_clipping() {}
  void clip_box(int, int, int, int) {}
  void move_to(int x, int y) {
    x1_ = clamp(x);
    y1_ = clamp(y);
  }

  template <class Cells>
  void line_to(Cells& cells, int x, int y) {
    const int64_t x2 = clamp(x), y2 = clamp(y);
    RowWindow& w = *ROW_WINDOW;
    if (!w.overflow) clip_x(cells, w, x1_, y1_, x2, y2);
    x1_ = x2;
    y1_ = y2;
  }

 private:
  static int64_t clamp(int v) { return std::clamp<int64_t>(v, -COORD_LIMIT, COORD_LIMIT); }

  // Parts left or right of the target become vertical edges on its border,
  // which keeps the coverage they carry into the row.
  template <class Cells>
  static void clip_x(Cells& cells, RowWindow& w, int64_t x1, int64_t y1, int64_t x2,
                     int64_t y2) {
    const int64_t lo = 0, hi = w.width_sub;
    if (x1 >= lo && x1 <= hi && x2 >= lo && x2 <= hi) return split_rows(cells, w, x1, y1, x2, y2);
    // Crossings of x = lo and x = hi, in the order of travel.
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
    for (int i = 0; i + 1 < n; ++i) {
      split_rows(cells, w, std::clamp(px[i], lo, hi), py[i], std::clamp(px[i + 1], lo, hi),
                 py[i + 1]);
      if (w.overflow) return;
    }
  }

  // Cuts the edge at every row boundary inside the window; each crossing is
  // computed from the whole edge, so it does not depend on the window.
  template <class Cells>
  static void split_rows(Cells& cells, RowWindow& w, int64_t x1, int64_t y1, int64_t x2,
                         int64_t y2) {
    if (y1 == y2) return;  // horizontal edges carry no coverage
    const int64_t dx = x2 - x1, dy = y2 - y1;
    const int64_t ylo = std::min(y1, y2), yhi = std::max(y1, y2);
    const int64_t first = std::max(floor_div(ylo, SUB), w.row_begin);
    const int64_t last = std::min(floor_div(yhi - 1, SUB), w.row_end - 1);
    auto x_at = [&](int64_t yy) {
      if (yy == y1) return x1;
      if (yy == y2) return x2;
      return x1 + floor_div((yy - y1) * dx, dy);
    };
    for (int64_t r = first; r <= last; ++r) {
      int64_t ya = std::max(ylo, r * SUB), yb = std::min(yhi, (r + 1) * SUB);
      if (dy < 0) std::swap(ya, yb);  // keep the direction of travel
      const int64_t xa = x_at(ya), xb = x_at(yb);
      const uint64_t need = uint64_t(std::abs(xb - xa) / SUB) + 4;
      if (cells.total_cells() + need > w.cell_budget) {
        w.overflow = true;
        return;
      }
      emit(cells, xa, ya - w.origin_sub, xb, yb - w.origin_sub);
    }
  }

  template <class Cells>
  static void emit(Cells& cells, int64_t xa, int64_t ya, int64_t xb, int64_t yb) {
    const int64_t dx = xb - xa;
    if (dx > MAX_PIECE_DX || dx < -MAX_PIECE_DX) {
      const int64_t parts = std::abs(dx) / MAX_PIECE_DX + 1;
      int64_t px = xa, py = ya;
      for (int64_t i = 1; i <= parts; ++i) {
        const int64_t qx = xa + dx * i / parts, qy = ya + (yb - ya) * i / parts;
        cells.line(int(px), int(py), int(qx), int(qy));
        px = qx;
        py = qy;
      }
      return;
    }
    cells.line(int(xa), int(ya), int(xb), int(yb));
  }

  int64_t x1_ = 0, y1_ = 0;
};

using Rasterizer = agg::rasterizer_scanline_aa<RowClip>;

class WindowScope {
 public:
  explicit WindowScope(RowWindow* w) : prev_(ROW_WINDOW) { ROW_WINDOW = w; }
  ~WindowScope() { ROW_WINDOW = prev_; }

 private:
  RowWindow* prev_;
};

// One rasterizer pass over rows [row_a, row_b) of a target (relative to its
// first row); on running out of cell budget it redoes the rows in halves.
// `add(ras)` feeds the geometry, `sink(ras)` consumes the coverage.
template <class AddFn, class SinkFn>
void rasterize(int64_t origin, uint32_t width, int64_t row_a, int64_t row_b, FillMode rule,
               AddFn& add, SinkFn& sink, bool unlimited = false) {
  if (row_a >= row_b) return;
  RowWindow w;
  w.row_begin = origin + row_a;
  w.row_end = origin + row_b;
  w.origin_sub = origin * SUB;
  w.width_sub = int64_t(width) * SUB;
  w.cell_budget = unlimited ? uint64_t(UINT_MAX) - 65536 : CELL_BUDGET;
  Rasterizer ras(unlimited ? (UINT_MAX >> agg::poly_subpixel_shift) >> 4
                           : unsigned(CELL_BUDGET / 4096 + 8));
  ras.filling_rule(rule == FillMode::EvenOdd ? agg::fill_even_odd : agg::fill_non_zero);
  WindowScope scope(&w);
  add(ras);
  ras.close_polygon();
  if (w.overflow) {
    if (row_b - row_a > 1) {
      const int64_t mid = row_a + (row_b - row_a) / 2;
      rasterize(origin, width, row_a, mid, rule, add, sink);
      rasterize(origin, width, mid, row_b, rule, add, sink);
    } else {
      // A single row denser than the budget: finish it without one rather
      // than lose cells.
      rasterize(origin, width, row_a, row_b, rule, add, sink, true);
    }
    return;
  }
  sink(ras);
}

// Calls fn(y, x, len, covers) for every span of coverage, row by row.
template <class Fn>
void sweep(Rasterizer& ras, Fn&& fn) {
  if (!ras.rewind_scanlines()) return;
  agg::scanline32_u8 sl;
  sl.reset(ras.min_x(), ras.max_x());
  while (ras.sweep_scanline(sl)) {
    const int y = sl.y();
    const agg::scanline32_u8& csl = sl;
    auto span = csl.begin();
    for (unsigned n = csl.num_spans(); n; --n, ++span)
      fn(y, int(span->x), unsigned(span->len), span->covers);
  }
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

// Renders solid coverage into dst, through the mask when there is one.
struct SolidSink {
  PixmapView dst;
  const MaskView* mask;
  agg::rgba8 color;

  void operator()(Rasterizer& ras) const {
    agg::rendering_buffer rbuf(dst.data, dst.width, dst.height, int(dst.width) * 4);
    PixFmt pf(rbuf);
    auto run = [&](auto& rb) {
      sweep(ras, [&](int y, int x, unsigned len, const uint8_t* covers) {
        rb.blend_solid_hspan(x, y, len, color, covers);
      });
    };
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

template <class Sink>
void fill_into(int64_t origin, uint32_t width, uint32_t height, const CanvasPath& path,
               FillMode rule, const agg::trans_affine& m, Sink& sink) {
  auto add = [&](Rasterizer& ras) {
    PathSource src(path);
    agg::conv_transform<PathSource> tr(src, const_cast<agg::trans_affine&>(m));
    agg::conv_curve<decltype(tr)> curve(tr);
    ras.add_path(curve);
  };
  rasterize(origin, width, 0, height, rule, add, sink);
}

// Feeds the stroke outline of `path` to the rasterizer. With `hairline`
// the path is transformed first and stroked one device pixel wide.
void add_stroke(Rasterizer& ras, const CanvasPath& path, const StrokeDesc& s,
                const agg::trans_affine& m, double scale, bool hairline) {
  PathSource src(path);
  agg::conv_curve<PathSource> curve(src);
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
      ras.add_path(st);
    } else {
      agg::conv_stroke<std::remove_reference_t<decltype(input)>> st(input);
      st.width(s.width);
      st.line_cap(agg_cap(s.cap));
      st.line_join(agg_join(s.join));
      st.miter_limit(s.miter_limit);
      st.approximation_scale(scale > 0 ? scale : 1.0);
      agg::conv_transform<decltype(st)> tr(st, const_cast<agg::trans_affine&>(m));
      ras.add_path(tr);
    }
  };
  if (s.dash.empty()) {
    stroke_and_add(curve);
  } else {
    agg::conv_dash<decltype(curve)> dash(curve);
    for (size_t i = 0; i + 1 < s.dash.size(); i += 2) dash.add_dash(s.dash[i], s.dash[i + 1]);
    dash.dash_start(0.0);
    stroke_and_add(dash);
  }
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

// ---------------------------------------------------------- operations

void fill_path(PixmapView dst, const CanvasPath& path, PremulColor color, FillMode rule,
               const Affine& transform, const MaskView* mask) {
  agg::trans_affine m;
  if (!dst.data || (color.a == 0 && (color.r | color.g | color.b) == 0)) return;
  if (!narrow(transform, m)) return;
  SolidSink sink{dst, mask, agg_color(color)};
  fill_into(dst.origin_y, dst.width, dst.height, path, rule, m, sink);
}

void stroke_path(PixmapView dst, const CanvasPath& path, PremulColor color,
                 const StrokeDesc& stroke, const Affine& transform, const MaskView* mask) {
  agg::trans_affine m;
  if (!dst.data || !narrow(transform, m)) return;
  const double width = stroke.width;
  if (!std::isfinite(width) || width < 0) return;
  const double scale = device_scale(m);
  const double device_width = width * scale;
  const bool hairline = device_width < 1.0;
  if (hairline && width > 0) {
    // Thin strokes: one pixel wide, with coverage in proportion to the width.
    const double f = device_width;
    auto s = [&](uint8_t v) { return uint8_t(std::lround(v * f)); };
    color = {s(color.r), s(color.g), s(color.b), s(color.a)};
  }
  if (color.a == 0 && (color.r | color.g | color.b) == 0) return;
  SolidSink sink{dst, mask, agg_color(color)};
  auto add = [&](Rasterizer& ras) { add_stroke(ras, path, stroke, m, scale, hairline); };
  rasterize(dst.origin_y, dst.width, 0, dst.height, FillMode::NonZero, add, sink);
}

void fill_mask(Mask& dst, const CanvasPath& path, FillMode rule, const Affine& transform) {
  agg::trans_affine m;
  if (dst.bytes.empty() || !narrow(transform, m)) return;
  auto sink = [&](Rasterizer& ras) {
    sweep(ras, [&](int y, int x, unsigned len, const uint8_t* covers) {
      if (y < 0 || uint32_t(y) >= dst.height) return;
      uint8_t* row = dst.bytes.data() + size_t(y) * dst.width;
      const int64_t x0 = std::max<int64_t>(0, x);
      const int64_t x1 = std::min<int64_t>(int64_t(x) + len, dst.width);
      if (x0 < x1) std::memcpy(row + x0, covers + (x0 - x), size_t(x1 - x0));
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
  auto sink = [&](Rasterizer& ras) {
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
      sweep(ras, [&](int y, int x, unsigned len, const uint8_t* covers) {
        agg::rgba8* colors = alloc.allocate(len);
        conv.generate(colors, x, y, len);
        rb.blend_color_hspan(x, y, len, colors, covers, agg::cover_full);
      });
    };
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
