/*
 * Checks and measures dash lists; the period is summed in double precision, and the on fraction
 * divides the even-indexed sum by it.
 */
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

double dash_period(const std::vector<float>& dash) {
  double sum = 0;
  for (float v : dash) sum += v;
  return sum;
}

double dash_on_fraction(const std::vector<float>& dash) {
  double on = 0;
  for (size_t i = 0; i < dash.size(); i += 2) on += dash[i];
  const double period = dash_period(dash);
  // E.g. {3, 1} gives 3 / 4 = 0.75; a zero period counts as fully on.
  return period > 0 ? on / period : 1.0;
}

}  // namespace tarnwick
