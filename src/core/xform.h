// Block-wise data-to-device mapping for the array builders: scale and affine
// map applied to a few hundred values at a time, so that the logarithms of
// log and logit axes run on vector units.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>

#include "core/lines.h"

namespace tarnwick {

constexpr size_t XFORM_BLOCK = 256;

// out[i] = a * scale(in[i]) + b for i < n (n <= XFORM_BLOCK). Results match
// ScaleFn::apply to within 2 ulp (exactly for linear and symlog scales).
void map_block(const ScaleFn& scale, double a, double b, const double* in, double* out, size_t n);

// Calls fn(dx, dy, k) for consecutive blocks of k <= XFORM_BLOCK device
// points of the pairs (xs[i], ys[i]), i < n; non-finite points included.
// A fn that returns bool ends the walk by returning false.
template <typename Fn>
void for_each_device_block(std::span<const double> xs, std::span<const double> ys, size_t n,
                           const DeviceMap& map, Fn&& fn) {
  alignas(64) double dx[XFORM_BLOCK], dy[XFORM_BLOCK];
  for (size_t i = 0; i < n; i += XFORM_BLOCK) {
    const size_t k = n - i < XFORM_BLOCK ? n - i : XFORM_BLOCK;
    map_block(map.sx, map.ax, map.bx, xs.data() + i, dx, k);
    map_block(map.sy, map.ay, map.by, ys.data() + i, dy, k);
    const double *px = dx, *py = dy;
    if constexpr (std::is_same_v<std::invoke_result_t<Fn&, const double*, const double*, size_t>,
                                 bool>) {
      if (!fn(px, py, k)) return;
    } else {
      fn(px, py, k);
    }
  }
}

// Calls fn(Point) with the device point of every pair (xs[i], ys[i]), i < n,
// in order; non-finite points are passed too.
template <typename Fn>
void for_each_device_point(std::span<const double> xs, std::span<const double> ys, size_t n,
                           const DeviceMap& map, Fn&& fn) {
  for_each_device_block(xs, ys, n, map, [&](const double* dx, const double* dy, size_t k) {
    for (size_t j = 0; j < k; ++j) fn(Point{dx[j], dy[j]});
  });
}

}  // namespace tarnwick
