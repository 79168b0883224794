#include "data/contourf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/status.h"
#include "data/contour.h"
#include "util/pool.h"

namespace tarnwick {

Expected<BandImage> contourf_image(std::span<const double> values, size_t w, size_t h,
                                   std::span<const double> edges,
                                   std::span<const uint8_t> band_lut, size_t upsample) {
  if (auto e = check_grid("contourf_image", values.size(), w, h)) return *e;
  BandImage img;
  const size_t ne = edges.size();
  if (ne < 2 || w <= 1 || h <= 1) return img;
  const size_t f = std::max<size_t>(upsample, 1);
  // Sizes in floating point first: a huge upsample must reach the guard, not
  // wrap around.
  const double wd = double(f) * double(w - 1) + 1.0, hd = double(f) * double(h - 1) + 1.0;
  if (auto e = check_alloc("contourf_image",
                           std::to_string(uint64_t(std::min(wd, 1.8e19))) + " x " +
                               std::to_string(uint64_t(std::min(hd, 1.8e19))) + " px",
                           hd * wd * 4))
    return *e;
  const size_t W = f * (w - 1) + 1, H = f * (h - 1) + 1;
  img.width = W;
  img.height = H;
  img.rgba.assign(W * H * 4, 0);
  const double* v = values.data();
  const double* ed = edges.data();
  const double eps = std::fabs(ed[ne - 1] - ed[0]) * 1e-9;
  const double lo = ed[0] - eps, hi = ed[ne - 1] + eps;
  const double fd = double(f);
  // With ascending inner edges the first edge above the value is found by
  // bisection; it is the band the one-by-one search stops at.
  bool sorted = true;
  for (size_t k = 1; k + 2 < ne; ++k) sorted = sorted && ed[k] <= ed[k + 1];
  uint8_t* px = img.rgba.data();
  // Rows are independent; slices of them run in parallel.
  const size_t rows_per_slice = std::max<size_t>(1, (size_t(1) << 15) / W);
  parallel_chunks(H, rows_per_slice, [&](size_t row_begin, size_t row_end) {
    for (size_t i = row_begin; i < row_end; ++i) {
      const double fy = double(H - 1 - i) / fd;
      // fy and fx are never negative: truncation is their floor.
      const double r0f = double(size_t(fy));
      const double ty = fy - r0f;
      const size_t r0 = size_t(r0f), r1 = std::min(r0 + 1, h - 1);
      const double* row0 = v + r0 * w;
      const double* row1 = v + r1 * w;
      uint8_t* out = px + i * W * 4;
      for (size_t j = 0; j < W; ++j, out += 4) {
        const double fx = double(j) / fd;
        const double c0f = double(size_t(fx));
        const double tx = fx - c0f;
        const size_t c0 = size_t(c0f), c1 = std::min(c0 + 1, w - 1);
        const double z00 = row0[c0], z01 = row0[c1], z10 = row1[c0], z11 = row1[c1];
        if (!(z00 - z00 == 0.0 && z01 - z01 == 0.0 && z10 - z10 == 0.0 && z11 - z11 == 0.0))
          continue;
        const double top = z00 + tx * (z01 - z00);
        const double bottom = z10 + tx * (z11 - z10);
        const double value = (bottom - top) * ty + top;
        // An undefined value (overflowed interpolation) has no band either.
        if (!(value >= lo && value <= hi)) continue;
        size_t k = 0;
        if (sorted) {
          k = size_t(std::upper_bound(ed + 1, ed + ne - 1, value) - (ed + 1));
        } else {
          while (k < ne - 2 && value >= ed[k + 1]) ++k;
        }
        if (4 * k + 4 > band_lut.size())
          throw InputError("contourf_image: band " + std::to_string(k) +
                                  " has no colour in band_lut");
        std::memcpy(out, band_lut.data() + 4 * k, 4);
      }
    }
  });
  return img;
}

}  // namespace tarnwick
