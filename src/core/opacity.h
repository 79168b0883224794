// How a group's opacity is applied, the same in every output.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarnwick {

// The opacity a group's content is composited with as one layer, clamped to
// [0, 1]; nothing when the group draws directly (opacity 1 or more, or NaN).
inline std::optional<float> group_layer_opacity(float opacity) {
  if (!(opacity < 1.0f)) return std::nullopt;
  return std::clamp(opacity, 0.0f, 1.0f);
}

}  // namespace tarnwick
