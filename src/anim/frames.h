// What the two animation writers share: checking every frame's size before
// anything is drawn, and drawing frames on the work pool so that only a few
// raw frames exist at any time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/scene.h"
#include "core/status.h"
#include "raster/render.h"

namespace tarnwick {

// Every frame's pixel size at `scale`, or the renderer's size error of the
// first frame that cannot be drawn; an empty list is an error too.
Expected<std::vector<RasterSize>> frame_sizes(const std::vector<const Scene*>& scenes,
                                             double scale);

// "every animation frame must be W x H px, got w x h" for the first frame
// whose size differs from the first one's, with " at frame i" when asked.
std::optional<Error> check_same_size(const std::vector<RasterSize>& sizes, bool name_frame);

// Renders each scene on an opaque white page and hands the pixels to
// `consume(i, pixmap)` in the same pool task, frames claimed in order, so
// that at most one raw frame per pool thread is alive. The first failure
// (of a render or of consume) is returned; later frames are then skipped.
std::optional<Error> for_each_frame(
    const std::vector<const Scene*>& scenes, double scale,
    const std::function<std::optional<Error>(size_t, Pixmap&)>& consume);

}  // namespace tarnwick
