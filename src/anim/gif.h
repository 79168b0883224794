// Animated GIF from scenes: frames rendered and reduced to 256-colour
// palettes on the work pool, then written in order with giflib.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/scene.h"
#include "core/status.h"

namespace tarnwick {

// One frame as palette indices over its own palette.
struct IndexedFrame {
  uint32_t width = 0, height = 0;
  std::vector<std::array<uint8_t, 3>> palette;  // at most 256 entries
  std::vector<uint8_t> indices;                 // width * height
};

// RGBA pixels (alpha ignored: the frames here are opaque) to an indexed
// frame: with at most 256 distinct colours an exact palette sorted by colour,
// otherwise a NeuQuant palette trained with the given sampling factor, whose
// least used entries give way to small patches of colour the training missed.
IndexedFrame index_frame(const uint8_t* rgba, uint32_t width, uint32_t height, int sample_factor);

// The whole GIF file. `scale` is device pixels per point; a scale that is
// not above zero gives 1 x 1 px frames.
Expected<std::vector<uint8_t>> scenes_to_gif(const std::vector<const Scene*>& scenes,
                                             double scale, uint16_t delay_cs, bool infinite);

}  // namespace tarnwick
