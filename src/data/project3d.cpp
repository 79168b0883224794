/*
 * Builds an orthonormal camera frame from an elevation and azimuth in degrees and uses it to place
 * data on screen. camera_basis yields the view direction n, screen right r and screen up u.
 * cube_screen_bbox projects the eight corners of the centred unit cube onto r and u. project3d
 * first maps each vertex into that same cube by per-axis min and span, then projects it through
 * the same dot helper, so corner and vertex coordinates come from identical arithmetic.
 */
#include "data/project3d.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/pool.h"

namespace tarnwick {
namespace {

constexpr double kDegToRad = 0.017453292519943295;

// p_z v_z + (p_y v_y + p_x v_x): the one summation order used everywhere.
inline double dot(double px, double py, double pz, const Vec3& v) {
  return pz * v[2] + (py * v[1] + px * v[0]);
}

}  // namespace

CameraBasis camera_basis(double elev_deg, double azim_deg) {
  const double e = elev_deg * kDegToRad, a = azim_deg * kDegToRad;
  // Unit length up to rounding, since cos²e(cos²a + sin²a) + sin²e = 1; elev 0, azim 0 gives n =
  // (1, 0, 0).
  Vec3 n = {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len < 1e-12) {
    n = {0, 0, 0};
  } else {
    for (double& c : n) c /= len;
  }
  // The world up (0, 0, 1) crossed with n; straight down or up it vanishes.
  Vec3 r = {-n[1], n[0], 0.0};
  double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  // At elev ±90 the cosine is about 6e-17, so r2 is far below the threshold and screen right falls
  // back to the x axis.
  if (r2 < 1e-12) {
    r = {1.0, 0.0, 0.0};
    r2 = 1.0;
  }
  const double rlen = std::sqrt(r2);
  if (rlen < 1e-12) {
    r = {0, 0, 0};
  } else {
    for (double& c : r) c /= rlen;
  }
  // u = n × r completes a right-handed frame: n = (1, 0, 0) and r = (0, 1, 0) give u = (0, 0, 1).
  const Vec3 u = {n[1] * r[2] - n[2] * r[1], n[2] * r[0] - n[0] * r[2],
                  n[0] * r[1] - n[1] * r[0]};
  return {n, r, u};
}

std::array<double, 4> cube_screen_bbox(double elev_deg, double azim_deg) {
  const CameraBasis b = camera_basis(elev_deg, azim_deg);
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::array<double, 4> box = {inf, -inf, inf, -inf};
  for (int k = 0; k < 8; ++k) {
    // The three low bits of k pick the sign of each coordinate; k = 5 is the corner (0.5, -0.5,
    // 0.5).
    const double cx = (k & 1) ? 0.5 : -0.5, cy = (k & 2) ? 0.5 : -0.5, cz = (k & 4) ? 0.5 : -0.5;
    const double x = dot(cx, cy, cz, b.r), y = dot(cx, cy, cz, b.u);
    if (x < box[0]) box[0] = x;
    if (x > box[1]) box[1] = x;
    if (y < box[2]) box[2] = y;
    if (y > box[3]) box[3] = y;
  }
  return box;
}

Projection project3d(std::span<const double> xs, std::span<const double> ys,
                     std::span<const double> zs, const ProjectParams& p) {
  const CameraBasis b = camera_basis(p.elev, p.azim);
  const size_t k = std::min({xs.size(), ys.size(), zs.size()});
  Projection out;
  out.x.resize(k);
  out.y.resize(k);
  out.depth.resize(k);
  // Each vertex stands alone, so slices of them can run in parallel.
  parallel_chunks(k, size_t(1) << 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      // A value of xmin maps to -0.5 and xmin + xspan maps to 0.5.
      const double px = (xs[i] - p.xmin) / p.xspan - 0.5;
      const double py = (ys[i] - p.ymin) / p.yspan - 0.5;
      const double pz = (zs[i] - p.zmin) / p.zspan - 0.5;
      // Offsets by the cube's screen centre, scales to device units, then moves to the device
      // centre.
      out.x[i] = (dot(px, py, pz, b.r) - p.scx) * p.scale + p.ccx;
      // Subtracted because device y grows downwards while u points up.
      out.y[i] = p.ccy - (dot(px, py, pz, b.u) - p.scy) * p.scale;
      out.depth[i] = dot(px, py, pz, b.n);
    }
  });
  return out;
}

}  // namespace tarnwick
