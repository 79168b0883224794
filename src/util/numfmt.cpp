#include "util/numfmt.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <algorithm>

namespace tarnwick {

namespace {

// Fixed notation of a double needs up to 309 integer digits plus sign,
// point and decimals.
constexpr size_t MAX_FIXED_CHARS = 400;

void append_f3_exact(std::string& out, double v) {
  char buf[MAX_FIXED_CHARS];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  out.append(buf, r.ptr);
}

}  // namespace

void append_f3(std::string& out, double v) {
  // Fast path: v * 1000 carries an error of at most half an ulp, below 1e-6
  // while |v * 1000| < 2^33, so unless the product lies within 2e-6 of a
  // half it rounds to the same integer as the exact product. Everything
  // else (near-ties, large and non-finite values) takes the exact printer.
  const double m = v * 1000.0;
  if (!(std::fabs(m) < 8589934592.0)) return append_f3_exact(out, v);
  const double fl = std::floor(m);
  const double frac = m - fl;  // exact: fl and m are close
  if (std::fabs(frac - 0.5) <= 2e-6) return append_f3_exact(out, v);
  const int64_t n = int64_t(fl) + (frac > 0.5 ? 1 : 0);
  uint64_t mag = n < 0 ? uint64_t(-n) : uint64_t(n);
  char buf[32];
  char* p = buf + sizeof buf;
  for (int i = 0; i < 3; ++i) {
    *--p = char('0' + mag % 10);
    mag /= 10;
  }
  *--p = '.';
  do {
    *--p = char('0' + mag % 10);
    mag /= 10;
  } while (mag);
  if (std::signbit(v)) *--p = '-';
  out.append(p, buf + sizeof buf);
}

std::string f3(double v) {
  std::string s;
  append_f3(s, v);
  return s;
}

void append_shortest(std::string& out, double v) {
  char buf[MAX_FIXED_CHARS];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void append_shortest(std::string& out, float v) {
  char buf[MAX_FIXED_CHARS];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

std::string shortest(double v) {
  std::string s;
  append_shortest(s, v);
  return s;
}

std::string shortest(float v) {
  std::string s;
  append_shortest(s, v);
  return s;
}

void append_fixed(std::string& out, double v, int digits) {
  if (!std::isfinite(v)) {
    out += '0';
    return;
  }
  digits = std::clamp(digits, 0, 6);
  static constexpr double SCALE[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  const double scaled = std::fabs(v) * SCALE[digits];
  char buf[MAX_FIXED_CHARS];
  if (scaled < 9e15) {
    // An integer count of the last digit, written backwards without the
    // trailing zeros of the fraction.
    auto units = static_cast<long long>(std::nearbyint(scaled));
    if (units == 0) {
      out += '0';
      return;
    }
    char* end = buf + sizeof buf;
    char* p = end;
    bool wrote_frac = false;
    for (int frac = digits; frac > 0; --frac) {
      const int d = int(units % 10);
      units /= 10;
      if (d == 0 && !wrote_frac) continue;
      *--p = char('0' + d);
      wrote_frac = true;
    }
    if (wrote_frac) *--p = '.';
    do {
      *--p = char('0' + units % 10);
      units /= 10;
    } while (units > 0);
    if (v < 0) *--p = '-';
    out.append(p, end);
    return;
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  char* end = r.ptr;
  if (digits > 0) {
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
  }
  out.append(buf, end);
}

}  // namespace tarnwick
