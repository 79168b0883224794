// Axis and normalisation scales parsed from a name. Applied once per
// coordinate in the data hot loops, so apply() is a branch and at most one
// logarithm. Out-of-domain values give NaN.
#pragma once

#include <cmath>
#include <limits>
#include <string_view>

namespace tarnwick {

struct ScaleFn {
  enum class Kind : uint8_t { Linear, Log, SymLog, Logit };
  Kind kind = Kind::Linear;
  double threshold = 1.0;  // SymLog only

  // Never fails: unknown names are linear; a bad "symlog:C" threshold is 1.
  static ScaleFn parse(std::string_view name);

  double apply(double v) const {
    constexpr double kLinear = 1.1111111111111112;  // 10/9: linear-region scale 1, base 10
    constexpr double kLn10 = 2.302585092994046;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    switch (kind) {
      case Kind::Linear:
        return v;
      case Kind::Log:
        return v > 0.0 ? std::log10(v) : kNaN;
      case Kind::Logit:
        return (v > 0.0 && v < 1.0) ? std::log10(v / (1.0 - v)) : kNaN;
      case Kind::SymLog: {
        const double a = std::fabs(v);
        if (a <= threshold) return v * kLinear;
        if (std::isnan(v)) return v;
        const double t = threshold * (std::log(a / threshold) / kLn10 + kLinear);
        return std::signbit(v) ? -t : t;
      }
    }
    return v;
  }
};

}  // namespace tarnwick
