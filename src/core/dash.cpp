#include "core/dash.h"

#include <cmath>

namespace tarnwick {

bool dash_is_usable(const std::vector<float>& dash) {
  if (dash.size() < 2 || dash.size() % 2 != 0) return false;
  float sum = 0;
  for (float v : dash) {
    if (v < 0) return false;  // NaN entries make the sum NaN
    sum += v;
  }
  return std::isfinite(sum) && sum > 0;
}

}  // namespace tarnwick
