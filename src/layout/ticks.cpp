#include "layout/ticks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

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

// How far v lies outside [lo, hi] (0 inside).
double outside_by(double v, double lo, double hi) {
  return v < lo ? lo - v : v > hi ? v - hi : 0.0;
}

// The value of tick k: step * k cleaned by snap12, unless the clean-up would
// carry it farther outside [lo, hi] than it already is, onto or below the
// previous tick, or onto or past the next one (near-equal ends, where the
// step is far below the twelfth digit). Then the computed value stays.
double tick_value(double step, double k, double lo, double hi, const double* previous) {
  double raw = step * k;
  if (raw == 0) raw = 0.0;  // never -0.0
  const double snapped = snap12(raw);
  if (snapped == raw) return raw;
  const bool keeps_range = outside_by(snapped, lo, hi) <= outside_by(raw, lo, hi);
  const bool keeps_order =
      (!previous || snapped > *previous) && snapped < step * (k + 1) && snapped > step * (k - 1);
  return keeps_range && keeps_order ? snapped : raw;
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

// Longest fixed-point label a call keeps; longer ones switch the call to
// scientific notation.
constexpr size_t MAX_FIXED_LABEL = 16;

// True when no two ticks share a label (the values are ascending, so
// neighbours are the only candidates) and, with max_length, none is longer.
bool labels_tell_apart(const std::vector<Tick>& ticks, size_t max_length) {
  for (size_t i = 0; i < ticks.size(); ++i) {
    if (ticks[i].label.size() > max_length) return false;
    if (i && ticks[i].label == ticks[i - 1].label) return false;
  }
  return true;
}

// Mantissa with `digits` significant digits (trailing zeros dropped), "e"
// and the exponent without sign or leading zeros: "2.5e9", "-1e-300"; zero
// is "0".
std::string scientific_label(double v, int digits) {
  if (!std::isfinite(v)) return fixed_decimals(v, 0);
  if (v == 0) return "0";
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, digits - 1);
  const std::string_view text(buf, size_t(res.ptr - buf));
  const size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.find('.') != std::string_view::npos) {
    while (mantissa.back() == '0') mantissa.remove_suffix(1);
    if (mantissa.back() == '.') mantissa.remove_suffix(1);
  }
  std::string out(mantissa);
  out += 'e';
  std::string_view exponent = text.substr(e + 1);
  if (exponent.front() == '-') out += '-';
  if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
  return out;
}

// True when every label reads back within a twentieth of the smallest gap
// between ticks (a lone tick: within 1e-12 of its value), so that a label
// never names a place a visible part of a step away from its tick.
bool labels_are_faithful(const std::vector<Tick>& ticks) {
  double gap = INFINITY;
  for (size_t i = 1; i < ticks.size(); ++i) gap = std::min(gap, ticks[i].value - ticks[i - 1].value);
  for (const Tick& tick : ticks) {
    if (!std::isfinite(tick.value)) continue;
    // Read back wider than double: a label rounded up past the largest
    // double is still a fine label.
    long double back = 0;
    const auto res =
        std::from_chars(tick.label.data(), tick.label.data() + tick.label.size(), back);
    if (res.ec != std::errc()) return false;
    const long double tol = ticks.size() > 1 ? 0.05L * gap : 1e-12L * std::fabs(tick.value);
    if (!(std::fabs(back - (long double)tick.value) <= tol)) return false;
  }
  return true;
}

}  // namespace

std::vector<Tick> nice_ticks(double vmin, double vmax, size_t max_ticks) {
  // No axis shows more ticks than this; a larger budget would only make the
  // step finer than any reader can tell apart, and the list (and the loop
  // that fills it) as long as the budget.
  constexpr size_t kMaxBudget = 1000;
  const size_t budget = std::clamp<size_t>(max_ticks, 2, kMaxBudget);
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
        const double v = tick_value(step, k, lo, hi, values.empty() ? nullptr : &values.back());
        if (!values.empty() && !(v > values.back())) continue;  // no repeats
        // step * k past the largest double: no tick there.
        if (!(outside_by(v, lo, hi) <= eps)) continue;
        values.push_back(v);
      }
      // Every multiple overflowed: the end points, as when none lies inside.
      if (values.empty()) values = {lo, hi};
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
  if (!labels_tell_apart(out, MAX_FIXED_LABEL)) {
    // Fixed point cannot show these ticks: all labels of the call switch to
    // scientific notation, with the fewest digits that tell them apart and
    // put each where its tick is (17 always do).
    for (int digits = 1; digits <= 17; ++digits) {
      for (Tick& tick : out) tick.label = scientific_label(tick.value, digits);
      if (labels_tell_apart(out, SIZE_MAX) && labels_are_faithful(out)) break;
    }
  }
  return out;
}

}  // namespace tarnwick
