#include "layout/ticks.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarnwick {

namespace {

// x^n by repeated squaring, as the compiler's integer power does it.
double powi(double x, int n) {
  const bool recip = n < 0;
  long long b = n;
  if (b < 0) b = -b;
  double r = 1;
  while (true) {
    if (b & 1) r *= x;
    b /= 2;
    if (b == 0) break;
    x *= x;
  }
  return recip ? 1 / r : r;
}

// span / c for the interval [lo, hi]; when hi - lo overflows, the span is
// taken in halves so that intervals wider than the largest double still get
// a finite step (and so a bounded number of ticks).
double span_over(double lo, double hi, double c) {
  const double u = hi - lo;
  return std::isfinite(u) ? u / c : hi / c - lo / c;
}

// The nice step for the interval [lo, hi] (hi > lo) and budget t.
double nice_step(double lo, double hi, double t) {
  const double limit = (t - 1) + 1e-9;
  const double base = std::pow(10.0, std::floor(std::log10(span_over(lo, hi, t))));
  for (double f : {1.0, 2.0, 2.5, 5.0}) {
    const double c = f * base;
    if (limit >= span_over(lo, hi, c)) return c;
  }
  return 10 * base;
}

// Twelve significant digits: removes the noise of step * k (0.6000000000000001).
double snap12(double v) {
  if (v == 0) return 0.0;  // also turns -0.0 into +0.0
  if (!std::isfinite(v)) return v;
  // A finite non-zero double has a decimal exponent in [-324, 308].
  const int e = int(std::floor(std::log10(std::fabs(v))));
  const double z = powi(10.0, 11 - e);
  if (!std::isfinite(z) || z == 0) return v;
  const double snapped = std::round(v * z) / z;
  return snapped == 0 ? 0.0 : snapped;
}

int label_decimals(double step) {
  if (step == 0 || !std::isfinite(step)) return 0;
  const double s = std::fabs(step);
  for (int x = 0; x <= 17; ++x) {
    const double y = powi(10.0, x) * s;
    if (y >= 0.999999999 && std::fabs(y - std::round(y)) < y * 1e-6) return x;
  }
  return 17;
}

}  // namespace

std::string fixed_decimals(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // 309 integer digits, a point and 17 decimals at most.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, res.ptr);
}

namespace {

std::string tick_label(double v, int decimals) {
  std::string s = fixed_decimals(v, decimals);
  // A negative value that rounds to zero reads as zero.
  if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos)
    s.erase(0, 1);
  return s;
}

}  // namespace

std::vector<Tick> nice_ticks(double vmin, double vmax, size_t max_ticks) {
  const size_t budget = std::max<size_t>(max_ticks, 2);
  const double t = double(budget);
  const double lo = vmin <= vmax ? vmin : vmax;
  const double hi = vmax >= vmin ? vmax : vmin;

  std::vector<double> values;
  if (!std::isfinite(lo) || !std::isfinite(hi) || vmin == vmax) {
    values.push_back(lo);
  } else {
    const double step = nice_step(lo, hi, t);
    const double eps = 1e-9 * step;
    const double k0 = std::ceil((lo - eps) / step);
    const double k1 = std::floor((hi + eps) / step);
    if (!(step > 0) || !std::isfinite(step) || k1 < k0) {
      // No usable multiple of the step inside: the end points themselves
      // (a span so small that span / t underflows lands here too).
      values = {lo, hi};
    } else {
      // Counted, not stepped: far from zero k + 1 may equal k, and the count
      // keeps the loop (and the list) bounded by the budget.
      for (size_t i = 0; i <= budget; ++i) {
        const double k = k0 + double(i);
        if (!(k <= k1 + 0.5)) break;
        const double v = snap12(step * k);
        if (!values.empty() && !(v > values.back())) continue;  // no repeats
        values.push_back(v);
      }
    }
  }

  const double du = vmax - vmin;
  double label_step = 1.0;
  if (du != 0 && std::isfinite(du)) {
    const double a = std::min(vmin, vmax), b = std::max(vmin, vmax);
    label_step = nice_step(a, b, t);
  }
  const int d = label_decimals(label_step);

  std::vector<Tick> out;
  out.reserve(values.size());
  for (double v : values) out.push_back({v, tick_label(v, d)});
  return out;
}

}  // namespace tarnwick
