/*
 * Checks the number formatters against independent references. f3 (fixed three decimals, ties to
 * even on the exact binary value) is tested on a table and against glibc's printf, over random
 * values and values built to sit on or one ulp beside decimal ties. shortest must never use an
 * exponent and must read back to the same double or float. append_base64 is checked on the RFC
 * 4648 vectors, and append_fixed on a table and on a read-back bound. The append functions are
 * always called on a non-empty string, to show they keep what is already there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "util/base64.h"
#include "util/numfmt.h"

using namespace tarnwick;

namespace {

// glibc's printf rounds the exact binary value, ties to even: an
// independent reference for the three-decimal form.
std::string printf_f3(double v) {
  // 512 bytes holds "%.3f" of the largest finite double, which has 309 integer digits.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace

TEST(NumFmt, F3Table) {
  const struct {
    double v;
    const char* want;
  } cases[] = {
      {12.5, "12.500"},       {-0.25, "-0.250"},    {0.0, "0.000"},
      {-0.0, "-0.000"},       {-0.0004, "-0.000"},  {-0.0006, "-0.001"},
      {0.0625, "0.062"},      {0.1875, "0.188"},    {2.0625, "2.062"},
      {-0.0625, "-0.062"},    {1e-300, "0.000"},    {0.0005, "0.001"},  // 0.0005 is above the tie
      {1234567.8916, "1234567.892"}, {1e20, "100000000000000000000.000"},
      {NAN, "nan"},           {INFINITY, "inf"},    {-INFINITY, "-inf"},
  };
  // The table fixes the edge cases. Negative zero and tiny negatives keep the sign ("-0.000").
  // 0.0625 is an exact binary tie and rounds to even ("0.062"), while 0.1875 rounds up to "0.188".
  // Non-finite values print as nan and inf.
  for (const auto& c : cases) EXPECT_EQ(f3(c.v), c.want) << c.v;
}

TEST(NumFmt, F3AgreesWithPrintfOnRandomAndTieValues) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> small(-2000.0, 2000.0);
  std::uniform_int_distribution<int> expo(-30, 40);
  for (int i = 0; i < 200000; ++i) {
    // Odd i draws from ±2000. Even i scales such a draw by 2^-30 to 2^40, reaching both tiny and
    // very large magnitudes.
    const double v = i % 2 ? small(rng) : std::ldexp(small(rng), expo(rng));
    ASSERT_EQ(f3(v), printf_f3(v)) << v;
  }
  // Exact binary ties (k + 1/2) / 1000 do not exist, but k / 16 at the
  // fourth decimal, and near-ties one ulp apart, do.
  for (int k = -40000; k < 40000; ++k) {
    // k/16 is exact in binary with four fractional bits, so it has a real tie at the third decimal
    // whenever the fourth decimal is 5 (k = 1 gives 0.0625). The ulp neighbours check that values
    // just off the tie round away from it correctly.
    const double v = k / 16.0;
    for (double w : {v, std::nextafter(v, 1e9), std::nextafter(v, -1e9), k / 16.0 / 1000.0,
                     (k + 0.5) / 1000.0, std::nextafter((k + 0.5) / 1000.0, 0.0)})
      ASSERT_EQ(f3(w), printf_f3(w)) << w;
  }
}

TEST(NumFmt, ShortestTable) {
  EXPECT_EQ(shortest(640.0), "640");
  EXPECT_EQ(shortest(6.4), "6.4");
  EXPECT_EQ(shortest(-0.0), "-0");
  EXPECT_EQ(shortest(1e21), "1000000000000000000000");
  EXPECT_EQ(shortest(1.5e-7), "0.00000015");
  // The float overload finds the shortest digits that read back as that float, not as its widened
  // double.
  EXPECT_EQ(shortest(0.1f), "0.1");  // the float, not its double expansion
  EXPECT_EQ(shortest(double(0.1f)), "0.10000000149011612");
  EXPECT_EQ(shortest(12.0f), "12");
}

TEST(NumFmt, ShortestReadsBack) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns cover subnormals and the largest exponents. NaNs and infinities are
    // skipped.
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, 8);
    if (!std::isfinite(v)) continue;
    const std::string s = shortest(v);
    ASSERT_EQ(s.find_first_of("eE"), std::string::npos) << s;
    ASSERT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
    // A float from a random int32 scaled by 2^-12 gives both integer-sized values and values with
    // fractional parts.
    const float f = float(std::ldexp(double(int32_t(bits)), -12));
    ASSERT_EQ(std::strtof(shortest(f).c_str(), nullptr), f);
  }
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, want] : cases) {
    std::string out = "x";
    append_base64(out, reinterpret_cast<const uint8_t*>(in), std::strlen(in));
    EXPECT_EQ(out, std::string("x") + want);
    // base64_size is 4 × ceil(n / 3) with padding counted, for example 4 input bytes give 8.
    EXPECT_EQ(base64_size(std::strlen(in)), std::strlen(want));
  }
  const uint8_t hi[3] = {0xff, 0xfe, 0xfb};
  std::string out;
  // 0xfffefb splits into the sextets 63, 63, 59, 59, which checks the two non-alphanumeric
  // alphabet characters.
  append_base64(out, hi, 3);
  EXPECT_EQ(out, "//77");
}

TEST(NumFmt, AppendFixed) {
  const struct {
    double v;
    int digits;
    const char* want;
  } cases[] = {
      {1.5, 3, "1.5"},           {2.0, 3, "2"},           {-0.0001, 3, "0"},
      {-0.0, 2, "0"},            {-12.3456, 2, "-12.35"}, {0.996, 2, "1"},
      {123456.789, 0, "123457"}, {NAN, 3, "0"},           {0.1, 6, "0.1"},
      {3.14159265, 4, "3.1416"}, {-7.25, 9, "-7.25"},     {1e300, 3, nullptr},
  };
  // The table shows append_fixed's rules. Trailing zeros and a bare point are dropped (2.0 → "2").
  // A result that rounds to zero prints "0" without a sign. NaN prints "0". Rounding may carry
  // into the integer part (0.996 → "1").
  for (const auto& c : cases) {
    std::string out = "x";
    append_fixed(out, c.v, c.digits);
    if (c.want) {
      EXPECT_EQ(out, std::string("x") + c.want) << c.v;
    } else {
      // Huge values take the exact printer: every digit, no exponent.
      EXPECT_EQ(out.find('e'), std::string::npos);
      // Parsing starts after the "x" prefix, and the digits must give back the exact double.
      EXPECT_EQ(std::strtod(out.c_str() + 1, nullptr), c.v);
    }
  }
}

TEST(NumFmt, AppendFixedReadsBackWithinHalfALastDigit) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1e6, 1e6);
  for (int i = 0; i < 100000; ++i) {
    const double v = u(rng);
    std::string s;
    append_fixed(s, v, 3);
    // Half a unit in the third decimal, plus slack for strtod's own rounding of the printed value.
    EXPECT_LE(std::fabs(std::strtod(s.c_str(), nullptr) - v), 0.0005 + 1e-9) << s;
  }
}
