/*
 * Builds an animated PNG from scenes drawn at the effective dpi divided by 72. Every frame's
 * raster size is worked out and checked before any drawing. for_each_frame then renders the frames
 * on the pool, and each frame becomes its own zlib stream. assemble_apng joins those streams in
 * frame order, with the size, pixel density, delay and a play count of 0 when infinite or 1
 * otherwise.
 */
#include "anim/apng.h"

#include <string>

#include "anim/frames.h"
#include "codec/png_encode.h"

namespace tarnwick {

Expected<std::vector<uint8_t>> scenes_to_apng(const std::vector<const Scene*>& scenes, double dpi,
                                              uint16_t delay_num, uint16_t delay_den,
                                              bool infinite) {
  const double used = effective_dpi(dpi);
  const double scale = used / 72.0;
  Expected<std::vector<RasterSize>> sizes = frame_sizes(scenes, scale);
  if (!sizes) return sizes.error();
  if (auto err = check_same_size(*sizes, true)) return *err;
  const uint32_t w = sizes->front().width, h = sizes->front().height;

  // Each frame is compressed as soon as it is drawn: only the compressed
  // streams are kept for all frames.
  std::vector<std::vector<uint8_t>> zlibs(scenes.size());
  auto err = for_each_frame(scenes, scale, [&](size_t i, Pixmap& pix) -> std::optional<Error> {
    const size_t stride = size_t(w) * 4;
    // The pixmap length must match w x h x 4 before frame_zlib reads h rows of stride bytes from
    // it.
    if (auto e = check_frame_len(pix.bytes.size(), stride, w, h, "frame " + std::to_string(i)))
      return e;
    // Each index is written by one pool task only, so the slots need no lock.
    zlibs[i] = frame_zlib(pix.bytes.data(), stride, h);
    return std::nullopt;
  });
  if (err) return *err;
  return assemble_apng(zlibs, w, h, pixels_per_metre(used), delay_num, delay_den,
                       infinite ? 0 : 1);
}

}  // namespace tarnwick
