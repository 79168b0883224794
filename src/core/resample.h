// Area-averaging (box) resampling of scene images, separable in 32-bit
// floats. RGBA images are averaged with premultiplied colour so transparent
// pixels add no colour; colormapped images average their value field and are
// coloured afterwards, so colours never blend across the colormap.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/scene.h"

namespace tarnwick {

// The filter along one axis from src source pixels to dst destinations.
struct AxisTaps {
  struct Tap {
    uint32_t index;
    float weight;
  };
  std::vector<uint32_t> offsets;  // dst + 1 entries: destination i uses taps offsets[i]..[i+1]-1
  std::vector<Tap> taps;
  uint32_t src = 0, dst = 0;
  double scale = 1.0;  // src / dst

  // Both lengths must be at least 1.
  static AxisTaps box_filter(uint32_t src, uint32_t dst);
};

// A new image of w x h pixels; the input is unchanged. A malformed input (or
// a zero size) gives its pixel bytes unchanged, labelled w x h: still
// malformed, and skipped by the back ends like any malformed image.
ImageData resampled_to(const ImageData& image, uint32_t w, uint32_t h);

struct PixelSize {
  uint32_t w = 0, h = 0;
  bool operator==(const PixelSize&) const = default;
};

// The pixel size at which a vector output embeds an image node: about its
// device size at dpi (200 when dpi is not a positive finite number), never
// upsampling a single-pixel axis or one already finer than a point, nor
// beyond what its part on the page [0, page_w] x [0, page_h] needs (an
// unbounded page sees all of it), and at most 16,000,000 pixels with no side
// below 1. `t` is the accumulated group transform. nullopt: embed the image
// as it is.
std::optional<PixelSize> embedded_size(const ImageNode& node, const Affine& t, double dpi,
                                       double page_w = INFINITY, double page_h = INFINITY);

// The image a vector output embeds for node: its own, or a resampled copy.
ImageData embedded_image(const ImageNode& node, const Affine& t, double dpi,
                         double page_w = INFINITY, double page_h = INFINITY);

}  // namespace tarnwick
