#include "core/image_builders.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/builders.h"
#include "core/color_mapper.h"
#include "core/status.h"
#include "util/pool.h"

namespace tarnwick {

ImageNode normalised_node(ImageData image, const ImageRect& r) {
  ImageNode node;
  node.image = std::move(image);
  // fmin/fmax ignore a NaN operand, so a NaN extent gives a zero-size rectangle.
  node.x0 = std::fmin(r.x, r.x + r.w);
  node.x1 = std::fmax(r.x, r.x + r.w);
  node.y0 = std::fmin(r.y, r.y + r.h);
  node.y1 = std::fmax(r.y, r.y + r.h);
  return node;
}

ImageData with_field(ImageData image, std::vector<float> field, const Lut& lut) {
  image.field = std::make_shared<const std::vector<float>>(std::move(field));
  image.lut = std::make_shared<const Lut>(lut);
  return image;
}

void add_image(Scene& scene, std::vector<uint8_t> rgba, uint32_t width, uint32_t height,
               const ImageRect& rect, ImageFlips flips) {
  // Compared in pixels: width * height * 4 can exceed 64 bits.
  const uint64_t row_bytes = uint64_t(width) * 4;
  const bool fits = rgba.size() / 4 >= uint64_t(width) * height;
  if ((flips.flip_x || flips.flip_y) && fits) {
    const uint64_t size = row_bytes * height;
    std::vector<uint8_t> out(size);
    for (uint64_t i = 0; size && i < height; ++i) {
      const uint64_t src_row = flips.flip_y ? height - 1 - i : i;
      const uint8_t* src = rgba.data() + src_row * row_bytes;
      uint8_t* dst = out.data() + i * row_bytes;
      if (flips.flip_x) {
        for (uint64_t c = 0; c < width; ++c)
          std::memcpy(dst + c * 4, src + (width - 1 - c) * 4, 4);
      } else {
        std::memcpy(dst, src, row_bytes);
      }
    }
    rgba = std::move(out);
  }
  ImageData image;
  image.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(rgba));
  image.width = width;
  image.height = height;
  push_node(scene, Node{normalised_node(std::move(image), rect)});
}

namespace {

struct RowJob {
  const ColorMapper* mapper = nullptr;
  uint32_t colors[256] = {};
  uint32_t entries = 0;
  uint32_t width = 0;
  bool flip_x = false;
};

// Colours one row; false when an index beyond the LUT is needed. Everything
// the loop reads is copied into locals so it stays in registers (the pixel
// stores could otherwise alias it). The linear norm skips the scale's
// dispatch per value.
template <bool kLinear>
bool map_row(const RowJob& job, const double* row, uint32_t* px, float* field) {
  const ColorMapper mapper = *job.mapper;
  const uint32_t width = job.width, entries = job.entries;
  const bool flip = job.flip_x;
  for (uint32_t i = 0; i < width; ++i) {
    const double v = row[flip ? width - 1 - i : i];
    const auto m = kLinear ? mapper.map_transformed(v) : mapper.map(v);
    if (!m) continue;  // stays transparent, field NaN
    if (m->index >= entries) return false;
    field[i] = float(m->u);
    px[i] = job.colors[m->index];
  }
  return true;
}

}  // namespace

void add_colormapped_image(Scene& scene, std::span<const double> values, uint32_t width,
                           uint32_t height, std::span<const uint8_t> lut, const ImageRect& rect,
                           const ColormapArgs& args) {
  const uint64_t n = uint64_t(width) * height;
  if (values.size() < n) throw InputError("value field shorter than width * height");
  const ColorMapper mapper = ColorMapper::make(lut, args.norm, args.vmin, args.vmax);
  std::vector<uint8_t> pixels(n * 4, 0);
  std::vector<float> field(n, std::numeric_limits<float>::quiet_NaN());
  // The colour table as whole pixels; a short LUT fails only when an index
  // beyond its end is actually used.
  RowJob job;
  job.entries = uint32_t(std::min<size_t>(lut.size() / 4, 256));
  for (uint32_t k = 0; k < job.entries; ++k) std::memcpy(&job.colors[k], lut.data() + 4 * k, 4);
  job.mapper = &mapper;
  job.width = width;
  job.flip_x = args.flip_x;
  std::atomic<bool> lut_too_short{false};
  const bool linear = mapper.norm.kind == ScaleFn::Kind::Linear;
  auto run_row = [&](size_t j) {
    const uint64_t src_row = args.origin_upper ? j : height - 1 - uint64_t(j);
    const double* row = values.data() + src_row * width;
    uint32_t* px = reinterpret_cast<uint32_t*>(pixels.data()) + uint64_t(j) * width;
    float* f = field.data() + uint64_t(j) * width;
    const bool ok = linear ? map_row<true>(job, row, px, f) : map_row<false>(job, row, px, f);
    if (!ok) lut_too_short = true;
  };
  // Rows are independent; large fields are spread over the work pool.
  if (n >= (uint64_t(1) << 18) && height > 1) {
    parallel_for(height, run_row);
  } else {
    for (uint32_t j = 0; j < height; ++j) run_row(j);
  }
  if (lut_too_short) throw InputError("lookup table too short for its index");
  ImageData image;
  image.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(pixels));
  image.width = width;
  image.height = height;
  // The scene keeps exactly 256 entries: a longer table's surplus is ignored,
  // and a shorter one cannot recolour a resampled field, so its image is
  // kept as plain RGBA.
  if (lut.size() >= sizeof(Lut)) {
    Lut table;
    std::memcpy(table.data(), lut.data(), table.size());
    image = with_field(std::move(image), std::move(field), table);
  }
  push_node(scene, Node{normalised_node(std::move(image), rect)});
}

}  // namespace tarnwick
