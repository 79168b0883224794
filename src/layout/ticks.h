// "Nice" ticks for a linear axis: steps of 1, 2, 2.5 or 5 times a power of
// ten, values cleaned of binary rounding noise (never past the range's ends
// nor onto a neighbour), labels sharing one number of decimals chosen from
// the step -- or, where those would not tell two ticks apart or run past 16
// characters, all in scientific notation ("2.5e9") with the fewest digits
// that do.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

struct Tick {
  double value;
  std::string label;
};

// Ticks for [vmin, vmax] (either order), ascending; never fails. The budget
// is max_ticks held to [2, 1000], and the result stops after budget + 1
// values whatever the input.
std::vector<Tick> nice_ticks(double vmin, double vmax, size_t max_ticks);

// Fixed-point text with exactly `decimals` digits, correctly rounded;
// "NaN", "inf", "-inf" for non-finite values.
std::string fixed_decimals(double v, int decimals);

}  // namespace tarnwick
