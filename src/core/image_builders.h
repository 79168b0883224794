// Builders that put raster images into a scene. Every orientation flip is
// resolved into pixel order here, so the stored rectangle is always
// normalised and back ends never mirror.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/scene.h"

namespace tarnwick {

struct ImageRect {
  double x = 0, y = 0, w = 0, h = 0;
};

struct ImageFlips {
  bool flip_x = false;
  bool flip_y = false;
};

// Stores rgba as given when it is not width*height*4 bytes (a malformed image
// the back ends skip); flips apply only to a buffer large enough to flip.
void add_image(Scene& scene, std::vector<uint8_t> rgba, uint32_t width, uint32_t height,
               const ImageRect& rect, ImageFlips flips);

struct ColormapArgs {
  double vmin = 0, vmax = 1;
  std::string_view norm = "linear";
  bool origin_upper = true;  // data row 0 at the top of the rectangle
  bool flip_x = false;
};

// Throws when values holds fewer than width*height entries or the LUT is too
// short for an index it is asked for; nothing is appended then.
void add_colormapped_image(Scene& scene, std::span<const double> values, uint32_t width,
                           uint32_t height, std::span<const uint8_t> lut, const ImageRect& rect,
                           const ColormapArgs& args);

// x0 <= x1, y0 <= y1; a NaN extent collapses onto the anchor.
ImageNode normalised_node(ImageData image, const ImageRect& rect);

// The image with a value field and its LUT attached (replacing any it had).
ImageData with_field(ImageData image, std::vector<float> field, const Lut& lut);

}  // namespace tarnwick
