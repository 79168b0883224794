#include "util/numfmt.h"

#include <charconv>
#include <cmath>
#include <cstdint>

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

}  // namespace tarnwick
