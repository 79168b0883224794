// Image nodes in raster output. An image is resampled once to about its
// device size and then drawn nearest-neighbour onto its rectangle, so data
// cells stay crisp and a large image is never blended twice.
#pragma once

#include <cstdint>
#include <optional>

#include "core/resample.h"
#include "core/scene.h"
#include "raster/canvas.h"
#include "raster/render.h"

namespace tarnwick {

// The pixel size an image node is resampled to under device transform t.
// Upscaling by more than 8 is left to the nearest-neighbour draw (crisp
// cells); the size is capped at 16,000,000 pixels. A zero-size image or a
// zero or non-finite device extent keeps the image's own size.
PixelSize target_size(const ImageNode& node, const Affine& t);

// The premultiplied pixmap of an image at (tw, th), or nothing for a
// malformed or empty image.
std::optional<Pixmap> image_pixmap(const ImageData& image, uint32_t tw, uint32_t th);

// The node's entry in a render's image cache: its pixel buffer and target
// size, so that an image drawn twice at one size is resampled once.
ImageKey image_key(const ImageNode& node, const Affine& t);

// Draws the node so the pixmap's pixel grid exactly covers its rectangle.
void draw_image(PixmapView pixmap, const ImageNode& node, const Affine& t, const MaskView* mask,
                const RenderCache* cache);

}  // namespace tarnwick
