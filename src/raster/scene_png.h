// A whole scene to PNG bytes: what Scene.to_png and the animation drivers do.
#pragma once

#include <cstdint>
#include <vector>

#include "core/scene.h"
#include "core/status.h"
#include "raster/render.h"

namespace tarnwick {

// Renders at `dpi` (72 when it is not a positive number) and encodes with the
// matching pixels-per-metre; with `transparent` the page is see-through and
// the file holds straight alpha. `mode` forces one band or bands (for tests);
// the bytes do not depend on it.
Expected<std::vector<uint8_t>> scene_to_png(const Scene& scene, double dpi, bool transparent,
                                            BandMode mode = BandMode::Auto);

}  // namespace tarnwick
