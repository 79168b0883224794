// The canvas over AGG. AGG does the geometry (curve flattening, dashes,
// strokes, transforms) and the compositing (pixel formats, masks, image
// spans); coverage comes from our own grid (raster/coverage), for two reasons:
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
#include "raster/blend.h"
#include "raster/coverage.h"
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

static_assert(SUB_SHIFT == agg::poly_subpixel_shift, "the coverage grid works in AGG's subpixels");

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
    const uint8_t rgba[4] = {color.r, color.g, color.b, color.a};
    agg::rendering_buffer rbuf(dst.data, dst.width, dst.height, int(dst.width) * 4);
    PixFmt pf(rbuf);
    if (mask && mask->spans) {
      // Each run in three parts: through the mask where it is partial,
      // unmasked where it is 255, skipped where it is 0.
      agg::rendering_buffer mbuf(const_cast<uint8_t*>(mask->data), mask->width, mask->height,
                                 int(mask->width));
      agg::amask_no_clip_gray8 am(mbuf);
      MaskFmt mf(pf, am);
      agg::renderer_base<MaskFmt> masked(mf);
      rasterize(c, dst.origin_y, dst.width, dst.height, rule,
                [&](int64_t y, int64_t x, unsigned len, const uint8_t* covers) {
                  const MaskRowSpan& s = mask->spans[y];
                  const int64_t a = std::max<int64_t>(x, s.lo);
                  const int64_t b = std::min<int64_t>(x + len, s.hi);
                  if (a >= b) return;
                  const int64_t fa = std::clamp<int64_t>(s.full_lo, a, b);
                  const int64_t fb = std::clamp<int64_t>(s.full_hi, fa, b);
                  if (a < fa)
                    masked.blend_solid_hspan(int(a), int(y), unsigned(fa - a), color, covers + (a - x));
                  if (fa < fb)
                    blend_solid_span(dst.row(uint32_t(y)) + fa * 4, unsigned(fb - fa), rgba,
                                     covers + (fa - x));
                  if (fb < b)
                    masked.blend_solid_hspan(int(fb), int(y), unsigned(b - fb), color, covers + (fb - x));
                });
      return;
    }
    if (!mask) {
      rasterize(c, dst.origin_y, dst.width, dst.height, rule,
                [&](int64_t y, int64_t x, unsigned len, const uint8_t* covers) {
                  blend_solid_span(dst.row(uint32_t(y)) + x * 4, len, rgba, covers);
                });
      return;
    }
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

// Edge storage for a collector that lives for one drawing call, kept per
// thread: glyphs and small strokes then allocate nothing for their edges.
// A large buffer is not kept.
class ScratchEdges {
 public:
  explicit ScratchEdges(EdgeCollector& c) : c_(c) {
    c_.edges.swap(spare());
    c_.edges.clear();
  }
  ~ScratchEdges() {
    if (c_.edges.capacity() <= KEEP) {
      c_.edges.clear();
      spare().swap(c_.edges);
    }
  }
  ScratchEdges(const ScratchEdges&) = delete;
  ScratchEdges& operator=(const ScratchEdges&) = delete;

 private:
  static constexpr size_t KEEP = size_t(1) << 16;
  static std::vector<Edge>& spare() {
    thread_local std::vector<Edge> edges;
    return edges;
  }
  EdgeCollector& c_;
};

template <class Sink>
void fill_into(int64_t origin, uint32_t width, uint32_t height, const CanvasPath& path,
               FillMode rule, const agg::trans_affine& m, Sink& sink, const DeviceBox& box) {
  EdgeCollector c(width, origin, height);
  ScratchEdges scratch(c);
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

// Nearest-neighbour colours of an image placed without rotation or shear
// (the inverse map has no cross terms), as the general path gives them: a
// device column always maps to the same source column and a device row to
// the same source row, so each is found once, with the interpolator's
// arithmetic, instead of once per pixel.
class AxisSampler {
 public:
  // Device columns [x0, x1] are the ones drawn (the image's on the picture).
  AxisSampler(ConstPixmapView src, const agg::trans_affine& inverse, int64_t origin, int64_t x0,
              int64_t x1, unsigned k)
      : src_(src), inv_(inverse), origin_(double(origin)), k_(k), x0_(x0),
        cols_(size_t(x1 - x0 + 1)) {
    const double any_y = 0.5 + origin_;
    for (int64_t x = x0; x <= x1; ++x) {
      double px = double(x) + 0.5, py = any_y;
      inv_.transform(&px, &py);
      cols_[size_t(x - x0)] = clamp_index(px, src.width);
    }
  }
  void generate(agg::rgba8* span, int x, int y, unsigned len) const {
    double px = 0.5, py = (double(y) + 0.5) + origin_;
    inv_.transform(&px, &py);
    const uint8_t* row = src_.row(clamp_index(py, src_.height));
    const uint32_t* col = cols_.data() + (x - x0_);
    for (unsigned i = 0; i < len; ++i) {
      const uint8_t* p = row + size_t(col[i]) * 4;
      span[i] = agg::rgba8(p[0], p[1], p[2], p[3]);
    }
    if (k_ != 255) OpacitySpan{k_}.generate(span, x, y, len);
  }

 private:
  // The source pixel of a coordinate: rounded to subpixels and cut to
  // whole pixels as the filter does, then clamped to the edge as the
  // accessor does.
  static uint32_t clamp_index(double v, uint32_t n) {
    const int i = agg::iround(std::clamp(v * double(agg::image_subpixel_scale), -1e9, 1e9)) >>
                  agg::image_subpixel_shift;
    return uint32_t(std::clamp<int64_t>(i, 0, int64_t(n) - 1));
  }
  ConstPixmapView src_;
  agg::trans_affine inv_;
  double origin_;
  unsigned k_;
  int64_t x0_;
  std::vector<uint32_t> cols_;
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
    if (!m) {
      blend_pixels_over(d, s, size_t(x1 - x0), k);
      continue;
    }
    for (int64_t x = x0; x < x1; ++x, d += 4, s += 4) {
      const unsigned cov = div255(k * *m++);
      if (cov == 0 || (s[3] | s[0] | s[1] | s[2]) == 0) continue;
      blend_pixel_over(d, s, cov);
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

void stroke_path(PixmapView dst, const CanvasPath& path, PremulColor color,
                 const StrokeDesc& stroke, const Affine& transform, const MaskView* mask) {
  agg::trans_affine m;
  if (!dst.data || !narrow(transform, m)) return;
  const StrokePlan plan = plan_stroke(stroke, m);
  if (!plan.draw) return;
  color = fade(color, plan.alpha);
  if (invisible(color)) return;
  EdgeCollector c(dst.width, dst.origin_y, dst.height);
  ScratchEdges scratch(c);
  add_stroke(c, path, stroke, m, plan.scale, plan.hairline, plan.dashed,
             picture_box(dst, stroke_reach(stroke, m, plan.hairline)));
  SolidSink{dst, mask, agg_color(color)}(c, FillMode::NonZero);
}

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
  ScratchEdges scratch(c);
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
  agg::trans_affine rect_m = m;
  const agg::trans_affine exact(transform.a, transform.b, transform.c, transform.d, transform.e,
                                transform.f);
  double corners[8] = {0, 0, double(src.width), 0, double(src.width), double(src.height),
                       0, double(src.height)};
  bool far = false;
  for (int i = 0; i < 4; ++i) {
    exact.transform(&corners[2 * i], &corners[2 * i + 1]);
    far = far || !(std::abs(corners[2 * i]) < 1e6 && std::abs(corners[2 * i + 1]) < 1e6);
  }
  if (far) {
    // An image stretched a million pixels past the picture: in 32-bit
    // floats its placement moves by whole pixels, or by thousands where a
    // far corner's offset cancels (a rotated one missed the picture
    // altogether). Its device image is clipped in doubles to the band, a few
    // pixels wider, and its pixels come from the inverse of the exact map.
    inv = exact;
    inv.invert();
    if (!std::isfinite(inv.sx) || !std::isfinite(inv.sy) || !std::isfinite(inv.shx) ||
        !std::isfinite(inv.shy) || !std::isfinite(inv.tx) || !std::isfinite(inv.ty))
      return;
    const double bx0 = -4, bx1 = double(dst.width) + 4;
    const double by0 = double(dst.origin_y) - 4, by1 = double(dst.origin_y) + dst.height + 4;
    std::vector<std::pair<double, double>> poly;
    for (int i = 0; i < 4; ++i) poly.emplace_back(corners[2 * i], corners[2 * i + 1]);
    for (int edge = 0; edge < 4 && !poly.empty(); ++edge) {
      auto inside = [&](const std::pair<double, double>& p) {
        switch (edge) {
          case 0: return p.first - bx0;
          case 1: return bx1 - p.first;
          case 2: return p.second - by0;
          default: return by1 - p.second;
        }
      };
      std::vector<std::pair<double, double>> next;
      for (size_t i = 0; i < poly.size(); ++i) {
        const auto& a = poly[i];
        const auto& b = poly[(i + 1) % poly.size()];
        const double da = inside(a), db = inside(b);
        if (da >= 0) next.push_back(a);
        if ((da >= 0) != (db >= 0)) {
          const double k = da / (da - db);
          next.emplace_back(a.first + k * (b.first - a.first), a.second + k * (b.second - a.second));
        }
      }
      poly = std::move(next);
    }
    if (poly.size() < 3) return;
    rect.move_to(float(poly[0].first), float(poly[0].second));
    for (size_t i = 1; i < poly.size(); ++i)
      rect.line_to(float(poly[i].first), float(poly[i].second));
    rect_m = agg::trans_affine();
  } else {
    rect.move_to(0, 0);
    rect.line_to(float(src.width), 0);
    rect.line_to(float(src.width), float(src.height));
    rect.line_to(0, float(src.height));
  }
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
    std::optional<AxisSampler> axis;
    // Runs lie within the columns the image's edges touched.
    if (inv.shx == 0.0 && inv.shy == 0.0 && !c.edges.empty())
      axis.emplace(src, inv, dst.origin_y, std::max<int64_t>(c.min_x, 0),
                   std::min<int64_t>(c.max_x, int64_t(dst.width) - 1), k);
    auto run = [&](auto& rb) {
      rasterize(c, dst.origin_y, dst.width, dst.height, rule,
                [&](int64_t y, int64_t x, unsigned len, const uint8_t* covers) {
                  agg::rgba8* colors = alloc.allocate(len);
                  if (axis)
                    axis->generate(colors, int(x), int(y), len);
                  else
                    conv.generate(colors, int(x), int(y), len);
                  rb.blend_color_hspan(int(x), int(y), len, colors, covers, agg::cover_full);
                });
    };
    with_renderer(pf, mask, run);
  };
  fill_into(dst.origin_y, dst.width, dst.height, rect, FillMode::NonZero, rect_m, sink);
}

void composite_layer(PixmapView dst, ConstPixmapView layer, float opacity) {
  if (!dst.data || !layer.data || layer.width == 0 || layer.height == 0) return;
  if (!(opacity > 0)) return;  // NaN or not above 0
  const unsigned k = unsigned(std::lround(std::min(1.0f, opacity) * 255.0f));
  if (k == 0) return;
  draw_translated(dst, layer, k, 0, layer.origin_y, nullptr);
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

namespace {

// First index in [from, to) whose byte is (want) or is not (!want) `v`.
size_t scan_row(const uint8_t* row, size_t from, size_t to, uint8_t v, bool want) {
  const uint64_t pattern = 0x0101010101010101ULL * v;
  size_t i = from;
  for (; i + 8 <= to; i += 8) {
    uint64_t w;
    std::memcpy(&w, row + i, 8);
    const uint64_t x = w ^ pattern;  // a zero byte where the byte is v
    const bool found = want ? ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0
                            : x != 0;
    if (found) break;  // the answer is in this word
  }
  for (; i < to; ++i)
    if ((row[i] == v) == want) return i;
  return to;
}

}  // namespace

void index_mask(Mask& mask) {
  mask.spans.assign(mask.height, MaskRowSpan{});
  const size_t w = mask.width;
  for (uint32_t y = 0; y < mask.height; ++y) {
    const uint8_t* row = mask.bytes.data() + size_t(y) * w;
    const size_t lo = scan_row(row, 0, w, 0, false);
    if (lo == w) continue;
    size_t hi = w;
    while (hi > lo && row[hi - 1] == 0) --hi;
    const size_t full_lo = scan_row(row, lo, hi, 255, true);
    const size_t full_hi = scan_row(row, full_lo, hi, 255, false);
    mask.spans[y] = {uint32_t(lo), uint32_t(hi), uint32_t(full_lo), uint32_t(full_hi)};
  }
}

namespace {

void multiply_bytes(uint8_t* d, const uint8_t* o, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned p = unsigned(d[i]) * o[i] + 128;
    d[i] = uint8_t((p + (p >> 8)) >> 8);
  }
}

}  // namespace

void intersect_mask(Mask& dst, const MaskView& other) {
  const size_t n = std::min(dst.bytes.size(), size_t(other.width) * other.height);
  if (!other.spans || other.width != dst.width) {
    multiply_bytes(dst.bytes.data(), other.data, n);
    return;
  }
  // Where the other mask is 0 the product is 0, where it is 255 the byte
  // stays (the rounding is exact): only its partial bytes are multiplied.
  const size_t w = dst.width;
  for (size_t y = 0; y * w < n; ++y) {
    uint8_t* d = dst.bytes.data() + y * w;
    const uint8_t* o = other.data + y * w;
    const MaskRowSpan& s = other.spans[y];
    std::memset(d, 0, s.lo);
    if (s.full_lo < s.full_hi) {
      multiply_bytes(d + s.lo, o + s.lo, s.full_lo - s.lo);
      multiply_bytes(d + s.full_hi, o + s.full_hi, s.hi - s.full_hi);
    } else {
      multiply_bytes(d + s.lo, o + s.lo, s.hi - s.lo);
    }
    std::memset(d + s.hi, 0, w - s.hi);
  }
}

}  // namespace tarnwick
