// Text nodes in raster output: every glyph is filled as its unhinted
// outline at the run size, under the device transform and clip mask.
#pragma once

#include "core/scene.h"
#include "raster/canvas.h"

namespace tarnwick {

void draw_text(PixmapView pixmap, const TextNode& node, const Affine& t, const MaskView* mask);

}  // namespace tarnwick
