#include "raster/stroke_geometry.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// Along a segment whose device image repeats the pattern faster than this
// many entries per pixel (possible only under strongly uneven scaling; the
// stroke plan turns finer patterns solid), the visible part is drawn as one
// piece instead of dash by dash.
constexpr double MAX_ENTRIES_PER_PIXEL = 256.0;
// Dash entries one segment may produce. A stroke whose width is stretched
// by a far skew reaches the picture from almost anywhere along a segment
// 1e12 long: beyond this many entries its dashes are drawn as a tint
// (solid), as dashes too fine to see are, instead of one by one.
constexpr double MAX_ENTRIES_PER_SEGMENT = double(1 << 20);

// The part [t0, t1] of the segment p -> q inside the box (Liang-Barsky);
// false when none is.
bool clip_segment(const DeviceBox& b, double px, double py, double qx, double qy, double& t0,
                  double& t1) {
  t0 = 0;
  t1 = 1;
  const double dx = qx - px, dy = qy - py;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {px - b.x0, b.x1 - px, py - b.y0, b.y1 - py};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, r);
    } else {
      t1 = std::min(t1, r);
    }
  }
  return t0 < t1;
}

}  // namespace

void DashGenerator::pattern(const std::vector<float>& dash) {
  dashes_.assign(dash.begin(), dash.end());
  period_ = 0;
  for (double d : dashes_) period_ += d;
}

void DashGenerator::clip(const agg::trans_affine& to_device, DeviceBox box) {
  m_ = to_device;
  box_ = box;
  clipped_ = true;
}

void DashGenerator::remove_all() {
  src_.remove_all();
  closed_ = 0;
  ready_ = false;
}

void DashGenerator::add_vertex(double x, double y, unsigned cmd) {
  ready_ = false;
  if (agg::is_move_to(cmd)) {
    src_.modify_last(agg::vertex_dist(x, y));
  } else if (agg::is_vertex(cmd)) {
    src_.add(agg::vertex_dist(x, y));
  } else {
    closed_ = agg::get_close_flag(cmd);
  }
}

void DashGenerator::rewind(unsigned) {
  if (!ready_) {
    src_.close(closed_ != 0);
    generate();
    ready_ = true;
  }
  pos_ = 0;
}

unsigned DashGenerator::vertex(double* x, double* y) {
  if (pos_ == out_.size()) return agg::path_cmd_stop;
  const Vtx& v = out_[pos_++];
  *x = v.x;
  *y = v.y;
  return v.cmd;
}

// Moves the pattern on by `len` without drawing: to the end of the current
// entry, then whole periods at once, then entry by entry.
void DashGenerator::advance(double len) {
  const double rest = dashes_[cur_] - cur_start_;
  if (!(len > rest)) {
    cur_start_ += len;
    return;
  }
  len -= rest;
  cur_ = next(cur_);
  cur_start_ = 0;
  if (len >= period_) len = std::fmod(len, period_);
  // Rounding can leave len a hair above what the entries add up to; a
  // bounded walk ends anyway.
  for (size_t steps = 0; len > dashes_[cur_] && steps < 2 * dashes_.size(); ++steps) {
    len -= dashes_[cur_];
    cur_ = next(cur_);
  }
  cur_start_ = std::min(len, dashes_[cur_]);
}

// One subpath. Where every segment is visible this is AGG's dash walk step
// for step: an entry that ends inside a segment ends there (line_to when it
// was "on", move_to when "off"), and each segment end is passed on with the
// current entry's command. A segment that is only partly visible is walked
// over its visible part alone, measured from the visible part's own ends so
// that a segment 1e30 long still places its visible dashes exactly.
void DashGenerator::generate() {
  out_.clear();
  cur_ = 0;
  cur_start_ = 0;
  const size_t n = src_.size();
  if (dashes_.size() < 2 || n < 2 || !(period_ > 0)) return;
  out_.push_back({src_[0].x, src_[0].y, agg::path_cmd_move_to});
  const size_t segments = closed_ ? n : n - 1;
  bool lifted = false;  // the pen left the box: the next piece starts afresh
  auto command = [&] { return (cur_ & 1) ? agg::path_cmd_move_to : agg::path_cmd_line_to; };
  for (size_t i = 0; i < segments; ++i) {
    const agg::vertex_dist& v1 = src_[i];
    const agg::vertex_dist& v2 = src_[i + 1 == n ? 0 : i + 1];
    const double d = v1.dist;
    double t0 = 0, t1 = 1;  // the visible part, from v1
    double r0 = 0, r1 = 1;  // the same, from v2
    bool dense = false;
    if (clipped_) {
      double px = v1.x, py = v1.y, qx = v2.x, qy = v2.y;
      m_.transform(&px, &py);
      m_.transform(&qx, &qy);
      if (!(box_.contains(px, py) && box_.contains(qx, qy))) {
        if (!clip_segment(box_, px, py, qx, qy, t0, t1)) {
          advance(d);
          lifted = true;
          continue;
        }
        // Measured from v2, for the ends nearer to it (when the part seen
        // is tiny next to the segment this may find nothing: the ends are
        // then near v1 and measured from there).
        clip_segment(box_, qx, qy, px, py, r0, r1);
      }
      const double device_len = std::hypot(qx - px, qy - py);
      dense = double(dashes_.size()) * d > MAX_ENTRIES_PER_PIXEL * period_ * device_len;
    }
    const auto too_many = [&](double len) {
      return double(dashes_.size()) * len > MAX_ENTRIES_PER_SEGMENT * period_;
    };
    dense = dense || (t0 == 0 && t1 == 1 && too_many(d));
    if (t0 == 0 && t1 == 1 && !dense) {
      if (lifted) {
        out_.push_back({v1.x, v1.y, agg::path_cmd_move_to});
        lifted = false;
      }
      double rest = d;  // distance left to v2
      for (;;) {
        const double dash_rest = dashes_[cur_] - cur_start_;
        const unsigned cmd = command();
        if (rest > dash_rest) {
          rest -= dash_rest;
          cur_ = next(cur_);
          cur_start_ = 0;
          out_.push_back({v2.x - (v2.x - v1.x) * rest / d, v2.y - (v2.y - v1.y) * rest / d, cmd});
        } else {
          cur_start_ += rest;
          out_.push_back({v2.x, v2.y, cmd});
          break;
        }
      }
      continue;
    }
    // Each end of the visible part from the segment end nearer to it.
    auto point = [&](double t, double r) {
      return t <= 0.5 ? std::pair<double, double>(v1.x + (v2.x - v1.x) * t, v1.y + (v2.y - v1.y) * t)
                      : std::pair<double, double>(v2.x + (v1.x - v2.x) * r, v2.y + (v1.y - v2.y) * r);
    };
    const auto [ex, ey] = t0 == 0 ? std::pair<double, double>(v1.x, v1.y) : point(t0, r1);
    const auto [xx, xy] = t1 == 1 ? std::pair<double, double>(v2.x, v2.y) : point(t1, r0);
    if (t0 > 0) {
      advance(t0 <= 0.5 ? t0 * d : d - r1 * d);
      lifted = true;
    }
    if (lifted) {
      out_.push_back({ex, ey, agg::path_cmd_move_to});
      lifted = false;
    }
    const double len = std::hypot(xx - ex, xy - ey);
    if (dense || too_many(len)) {
      advance(len);
      out_.push_back({xx, xy, agg::path_cmd_line_to});
    } else {
      double pos = 0;  // from the entry point
      for (;;) {
        const double dash_rest = dashes_[cur_] - cur_start_;
        const unsigned cmd = command();
        if (pos + dash_rest < len) {
          pos += dash_rest;
          cur_ = next(cur_);
          cur_start_ = 0;
          const double f = pos / len;
          out_.push_back({ex + (xx - ex) * f, ey + (xy - ey) * f, cmd});
        } else {
          cur_start_ += len - pos;
          out_.push_back({xx, xy, cmd});
          break;
        }
      }
    }
    if (t1 < 1) {
      advance(r0 * d);
      lifted = true;
    }
  }
}

}  // namespace tarnwick
