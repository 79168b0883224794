// Geometry stages that keep the work of a path bounded by what can be seen,
// placed in front of AGG's flattening, dashing and stroking:
//
// * CurveCull replaces a curve whose control hull misses the visible box by
//   its chord, and cuts curves far larger than any picture into pieces so
//   that only the visible ones are flattened. Outside the box a chord and
//   the curve enclose no point of the box, so no pixel changes.
// * DashGenerator is a drop-in for AGG's dash generator (same walk, same
//   arithmetic, so ordinary dashes give the same vertices) that takes
//   patterns of any length and skips, in constant time, the stretches of a
//   path that lie outside the visible box.
#pragma once

#include <agg_basics.h>
#include <agg_trans_affine.h>
#include <agg_vertex_sequence.h>

#include <cstddef>
#include <vector>

namespace tarnwick {

// A rectangle in device pixels: the part of the picture being drawn, grown
// by how far a drawing can reach beyond its geometry.
struct DeviceBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Curves whose hull spans more device pixels than this are cut in halves
// (while they reach the box) before flattening. Coordinates this large are
// beyond what the coverage raster represents anyway, so no ordinary curve
// is ever cut, and the rule does not depend on the band being drawn.
constexpr double CURVE_SPLIT_EXTENT = double(1 << 21);
constexpr int CURVE_SPLIT_DEPTH = 64;

// Vertex-source adaptor: passes a path through, culling its curves against
// `box`. `to_device` maps the source's coordinates to device pixels (null:
// they are device pixels already).
template <class Source>
class CurveCull {
 public:
  CurveCull(Source& src, const agg::trans_affine* to_device, DeviceBox box)
      : src_(src), m_(to_device), box_(box) {}

  void rewind(unsigned id) {
    src_.rewind(id);
    out_.clear();
    pos_ = 0;
    last_x_ = last_y_ = start_x_ = start_y_ = 0;
  }

  unsigned vertex(double* x, double* y) {
    if (pos_ == out_.size()) {
      out_.clear();
      pos_ = 0;
      if (!refill()) return agg::path_cmd_stop;
    }
    const Vtx& v = out_[pos_++];
    *x = v.x;
    *y = v.y;
    return v.cmd;
  }

 private:
  struct Vtx {
    double x, y;
    unsigned cmd;
  };
  struct Pt {
    double x, y;
  };

  // Reads one command (a whole curve for curves) into out_.
  bool refill() {
    double x, y;
    const unsigned cmd = src_.vertex(&x, &y);
    if (agg::is_stop(cmd)) return false;
    if (cmd == agg::path_cmd_curve3 || cmd == agg::path_cmd_curve4) {
      const int n = cmd == agg::path_cmd_curve3 ? 3 : 4;
      Pt p[4] = {{last_x_, last_y_}, {x, y}};
      for (int i = 2; i < n; ++i) {
        if (agg::is_stop(src_.vertex(&p[i].x, &p[i].y))) return false;
      }
      last_x_ = p[n - 1].x;
      last_y_ = p[n - 1].y;
      piece(p, n, cmd, 0);
      return true;
    }
    if (agg::is_move_to(cmd)) {
      start_x_ = last_x_ = x;
      start_y_ = last_y_ = y;
    } else if (agg::is_vertex(cmd)) {
      last_x_ = x;
      last_y_ = y;
    } else if (agg::is_end_poly(cmd) && agg::is_closed(cmd)) {
      last_x_ = start_x_;
      last_y_ = start_y_;
    }
    out_.push_back({x, y, cmd});
    return true;
  }

  Pt device(Pt p) const {
    if (m_) m_->transform(&p.x, &p.y);
    return p;
  }

  // Emits one curve (control points p[1..n-2], end p[n-1]): as it is, as
  // its chord when its hull misses the box, or as two halves when it is
  // far larger than any picture.
  void piece(const Pt* p, int n, unsigned cmd, int depth) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (int i = 0; i < n; ++i) {
      const Pt d = device(p[i]);
      x0 = std::min(x0, d.x), x1 = std::max(x1, d.x);
      y0 = std::min(y0, d.y), y1 = std::max(y1, d.y);
    }
    if (x1 < box_.x0 || x0 > box_.x1 || y1 < box_.y0 || y0 > box_.y1) {
      out_.push_back({p[n - 1].x, p[n - 1].y, agg::path_cmd_line_to});
      return;
    }
    if (depth < CURVE_SPLIT_DEPTH &&
        (x1 - x0 > CURVE_SPLIT_EXTENT || y1 - y0 > CURVE_SPLIT_EXTENT)) {
      // de Casteljau at t = 1/2: affine maps commute with it, so halving in
      // source coordinates halves the device curve too.
      Pt a[4], b[4], w[4];
      for (int i = 0; i < n; ++i) w[i] = p[i];
      a[0] = w[0];
      b[n - 1] = w[n - 1];
      for (int level = 1; level < n; ++level) {
        for (int i = 0; i + level < n; ++i)
          w[i] = {(w[i].x + w[i + 1].x) * 0.5, (w[i].y + w[i + 1].y) * 0.5};
        a[level] = w[0];
        b[n - 1 - level] = w[n - 1 - level];
      }
      piece(a, n, cmd, depth + 1);
      piece(b, n, cmd, depth + 1);
      return;
    }
    for (int i = 1; i < n; ++i) out_.push_back({p[i].x, p[i].y, cmd});
  }

  Source& src_;
  const agg::trans_affine* m_;
  DeviceBox box_;
  std::vector<Vtx> out_;
  size_t pos_ = 0;
  double last_x_ = 0, last_y_ = 0, start_x_ = 0, start_y_ = 0;
};

// Dashes: a generator for agg::conv_adaptor_vcgen. The pattern starts at
// phase 0 on every subpath. Segments, or parts of them, whose device image
// misses `box` produce no dashes; the pattern's phase still advances over
// them, and drawing resumes with a fresh subpath where the path comes back.
class DashGenerator {
 public:
  // A usable pattern (core/dash.h), in source units.
  void pattern(const std::vector<float>& dash);
  // Where dashes can be seen; without a call, everywhere.
  void clip(const agg::trans_affine& to_device, DeviceBox box);

  void remove_all();
  void add_vertex(double x, double y, unsigned cmd);
  void rewind(unsigned);
  unsigned vertex(double* x, double* y);

 private:
  struct Vtx {
    double x, y;
    unsigned cmd;
  };
  void generate();
  void advance(double len);
  size_t next(size_t i) const { return i + 1 == dashes_.size() ? 0 : i + 1; }

  std::vector<double> dashes_;
  double period_ = 0;
  bool clipped_ = false;
  agg::trans_affine m_;
  DeviceBox box_;

  agg::vertex_sequence<agg::vertex_dist, 6> src_;
  unsigned closed_ = 0;
  bool ready_ = false;
  std::vector<Vtx> out_;
  size_t pos_ = 0;
  size_t cur_ = 0;
  double cur_start_ = 0;
};

}  // namespace tarnwick
