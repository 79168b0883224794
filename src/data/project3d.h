// Orthographic projection of 3D data for an (elevation, azimuth) camera.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace tarnwick {

using Vec3 = std::array<double, 3>;

// View direction n (towards the viewer), screen right r and screen up u.
struct CameraBasis {
  Vec3 n, r, u;
};

CameraBasis camera_basis(double elev_deg, double azim_deg);

// (min_x, max_x, min_y, max_y) of the unit cube [-0.5, 0.5]^3 on screen, in
// cube units.
std::array<double, 4> cube_screen_bbox(double elev_deg, double azim_deg);

struct Projection {
  std::vector<double> x, y, depth;
};

struct ProjectParams {
  double elev, azim;
  double xmin, xspan, ymin, yspan, zmin, zspan;
  double ccx, ccy, scx, scy, scale;
};

// Device x, device y (growing downwards) and depth (larger is nearer) of
// each vertex; the shortest of the three arrays decides the count.
Projection project3d(std::span<const double> xs, std::span<const double> ys,
                     std::span<const double> zs, const ProjectParams& p);

}  // namespace tarnwick
