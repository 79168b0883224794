// Animated PNG from scenes: frames rendered and compressed on the work pool
// a few at a time, then assembled in order.
#pragma once

#include <cstdint>
#include <vector>

#include "core/scene.h"
#include "core/status.h"

namespace tarnwick {

// The whole APNG file at `dpi` (72 when it is not a positive number), each
// frame shown for delay_num / delay_den seconds, looping when `infinite`.
Expected<std::vector<uint8_t>> scenes_to_apng(const std::vector<const Scene*>& scenes, double dpi,
                                              uint16_t delay_num, uint16_t delay_den,
                                              bool infinite);

}  // namespace tarnwick
