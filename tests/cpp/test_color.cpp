/*
 * Checks the colour-space conversions by exhaustive round trips over all 16,777,216 sRGB byte
 * triples, the rule that turns a channel value into a byte, and the escaping done by debug_quote.
 * The cube tests share count_cube_failures, whose pool tasks write only to two atomics, so the
 * failure count and the reported triple need no lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

#include "color/spaces.h"
#include "util/debug_str.h"
#include "util/pool.h"

using namespace tarnwick;

namespace {

// Runs fn over all 2^24 byte triples (one red value per pool task) and
// returns how many failed, remembering one failure to report.
template <typename Fn>
size_t count_cube_failures(Fn fn, Rgb8& example) {
  std::atomic<size_t> failures{0};
  // 0xffffffff is a sentinel that no packed 24-bit triple can equal, so it marks that nothing has
  // been recorded yet.
  std::atomic<uint32_t> first{0xffffffffu};
  parallel_for(256, [&](size_t r) {
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) {
        const Rgb8 c = {uint8_t(r), uint8_t(g), uint8_t(b)};
        if (!fn(c)) {
          failures.fetch_add(1);
          uint32_t expected = 0xffffffffu;
          // The exchange succeeds only while the sentinel is still there, so exactly one failure
          // is kept. Which one is kept depends on thread timing, not on its place in the cube.
          first.compare_exchange_strong(expected, uint32_t(r << 16 | g << 8 | b));
        }
      }
  });
  const uint32_t f = first.load();
  // With no failures the sentinel unpacks to (255, 255, 255); callers print it only when the count
  // is nonzero.
  example = {uint8_t(f >> 16), uint8_t(f >> 8), uint8_t(f)};
  return failures.load();
}

}  // namespace

TEST(ColorSpaces, LabRoundTripReproducesTheWholeCube) {
  Rgb8 ex{};
  const size_t bad =
      count_cube_failures([](const Rgb8& c) { return lab_to_srgb(srgb_to_lab(c)) == c; }, ex);
  EXPECT_EQ(bad, 0u) << "first: " << int(ex[0]) << "," << int(ex[1]) << "," << int(ex[2]);
}

TEST(ColorSpaces, OklabRoundTripReproducesTheWholeCube) {
  Rgb8 ex{};
  const size_t bad =
      count_cube_failures([](const Rgb8& c) { return oklab_to_srgb(srgb_to_oklab(c)) == c; }, ex);
  EXPECT_EQ(bad, 0u) << "first: " << int(ex[0]) << "," << int(ex[1]) << "," << int(ex[2]);
}

TEST(ColorSpaces, ByteRule) {
  struct Case {
    double c;
    int byte;
  };
  // The cases pin down clamping to [0, 1], NaN to 0, and rounding half up after scaling by 255:
  // 127.5/255 gives 128 and 0.4999/255 gives 0.
  const Case cases[] = {{0.0, 0},        {1.0, 255},          {-0.5, 0},   {7.0, 255},
                        {NAN, 0},        {INFINITY, 255},     {-INFINITY, 0},
                        {0.5 / 255, 1},  {0.4999 / 255, 0},   {127.5 / 255, 128},
                        {254.5 / 255, 255}, {1e300, 255}};
  for (const Case& k : cases) EXPECT_EQ(int(encode_byte(k.c)), k.byte) << k.c;
}

TEST(DebugQuote, EscapesLikeAnErrorMessageShould) {
  struct Case {
    std::string in, out;
  };
  // The length-3 constructor keeps the embedded NUL, which a plain literal would cut off. Control
  // bytes without a named escape appear as unpadded hex, while a two-byte UTF-8 sequence passes
  // through unless its code point is 0x85.
  const Case cases[] = {
      {"Protanopia", "\"Protanopia\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"x\ny\tz\r", "\"x\\ny\\tz\\r\""},
      {std::string("n\0l", 3), "\"n\\0l\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xc2\x85", "\"\\u{85}\""},
      {"", "\"\""},
  };
  for (const Case& k : cases) EXPECT_EQ(debug_quote(k.in), k.out) << k.in;
}

TEST(ColorSpaces, PolarFormsStayInRangeOverTheWholeCube) {
  Rgb8 ex{};
  const size_t bad = count_cube_failures(
      [](const Rgb8& c) {
        const Vec3 u = srgb_to_cam16ucs(c);
        const Vec3 l = srgb_to_oklch(c);
        // The third components must lie in [0, 360), so a hue of exactly 360 has to wrap to 0; the
        // CAM16-UCS second component must also be finite.
        return u[0] >= 0.0 && u[0] <= 100.0 && u[1] >= 0.0 && std::isfinite(u[1]) &&
               u[2] >= 0.0 && u[2] < 360.0 && l[1] >= 0.0 && l[2] >= 0.0 && l[2] < 360.0;
      },
      ex);
  EXPECT_EQ(bad, 0u) << "first: " << int(ex[0]) << "," << int(ex[1]) << "," << int(ex[2]);
}
