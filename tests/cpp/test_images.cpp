/*
 * Exercises the image side of scene building: placing raw RGBA images with flips, colour-mapping
 * numeric grids through a 256-entry LUT via ColorMapper, area-averaging resampling, and
 * embedded_size. embedded_size picks the pixel size an image is stored at for a given dpi,
 * transform and page. ramp_lut gives each entry distinct channels and an alpha of 200, so tests
 * can tell which entry a pixel came from and that its alpha is the LUT's. rgba_image does not
 * check the byte count against the size, which lets tests build malformed images on purpose.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>

#include "core/color_mapper.h"
#include "core/image_builders.h"
#include "core/resample.h"
#include "core/status.h"

using namespace tarnwick;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const ImageNode& image_at(const Scene& s, size_t i) {
  // Both .at and std::get throw, so a missing node or a non-image node fails the test instead of
  // being read.
  return std::get<ImageNode>(s.nodes.at(i).v);
}

std::vector<uint8_t> px(std::initializer_list<int> v) {
  // Each int is narrowed to uint8_t.
  return std::vector<uint8_t>(v.begin(), v.end());
}

// Entry i is (i, 255 - i, i / 2, 200).
std::vector<uint8_t> ramp_lut() {
  std::vector<uint8_t> lut(1024);
  for (int i = 0; i < 256; ++i) {
    lut[4 * i] = uint8_t(i);
    lut[4 * i + 1] = uint8_t(255 - i);
    lut[4 * i + 2] = uint8_t(i / 2);
    lut[4 * i + 3] = 200;
  }
  return lut;
}

ImageData rgba_image(std::vector<uint8_t> bytes, uint32_t w, uint32_t h) {
  ImageData d;
  d.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  d.width = w;
  d.height = h;
  return d;
}

}  // namespace

TEST(AddImage, FlipsResolveIntoPixelOrder) {
  const int R = 255, B = 255;
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
    uint32_t w, h;
    bool fx, fy;
    std::vector<uint8_t> out;
  };
  // The last two cases show the size rule. A buffer with fewer than w × h × 4 bytes is stored as
  // given; a longer one is cut to exactly w × h × 4 and then flipped, so 9 bytes become 8.
  const Case cases[] = {
      {"flip_x swaps columns", px({R, 0, 0, 255, 0, 0, B, 255}), 2, 1, true, false,
       px({0, 0, B, 255, R, 0, 0, 255})},
      {"flip_y swaps rows", px({1, 2, 3, 4, 5, 6, 7, 8}), 1, 2, false, true,
       px({5, 6, 7, 8, 1, 2, 3, 4})},
      {"both rotate by 180", px({1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}), 2, 2, true,
       true, px({4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1})},
      {"no flip keeps order", px({1, 2, 3, 4, 5, 6, 7, 8}), 2, 1, false, false,
       px({1, 2, 3, 4, 5, 6, 7, 8})},
      {"short buffer stored unflipped", px({1, 2, 3, 4, 5, 6, 7}), 2, 1, true, true,
       px({1, 2, 3, 4, 5, 6, 7})},
      {"long buffer flipped to exact size", px({1, 2, 3, 4, 5, 6, 7, 8, 9}), 2, 1, true, false,
       px({5, 6, 7, 8, 1, 2, 3, 4})},
  };
  for (const Case& c : cases) {
    Scene s;
    add_image(s, c.in, c.w, c.h, {0, 0, 10, 10}, {c.fx, c.fy});
    ASSERT_EQ(s.nodes.size(), 1u) << c.what;
    const ImageData& d = image_at(s, 0).image;
    EXPECT_EQ(*d.pixels, c.out) << c.what;
    EXPECT_FALSE(d.field) << c.what;
    EXPECT_FALSE(d.lut) << c.what;
  }
}

TEST(AddImage, RectangleIsNormalised) {
  struct Case {
    ImageRect r;
    double x0, y0, x1, y1;
  };
  // The rectangle is (x, y, w, h) and is turned into its min and max corners: x = 10 with w = -30
  // gives x0 = -20 and x1 = 10.
  const Case cases[] = {
      {{10, 20, 30, 40}, 10, 20, 40, 60},
      {{10, 20, -30, 40}, -20, 20, 10, 60},  // negative w: x0 = x + w
      {{10, 20, 30, -40}, 10, -20, 40, 20},
      {{10, 20, kNaN, 5}, 10, 20, 10, 25},  // NaN extent collapses onto x
  };
  for (const Case& c : cases) {
    Scene s;
    const auto pixels = px({1, 2, 3, 4, 5, 6, 7, 8});
    add_image(s, pixels, 2, 1, c.r, {});
    const ImageNode& n = image_at(s, 0);
    EXPECT_EQ(n.x0, c.x0);
    EXPECT_EQ(n.y0, c.y0);
    EXPECT_EQ(n.x1, c.x1);
    EXPECT_EQ(n.y1, c.y1);
    EXPECT_EQ(*n.image.pixels, pixels);  // mirroring never comes from the rectangle
  }
}

TEST(ColorMapper, IndexRounding) {
  const auto lut = ramp_lut();
  struct Case {
    const char* norm;
    double vmin, vmax, v;
    int index;  // -1: transparent
  };
  // The index is roundf(u × 255) with u = (v - lo) / span, clamped to [0, 255]. When vmax is not
  // above vmin, lo is vmin and span is 1, so (5, 1, 5.25) gives u = 0.25, 63.75 and index 64. Log
  // and logit use the transformed ends: the log of 10 is midway between those of 1 and 100, and
  // logit(0.5) = 0 is midway between logit(0.1) and logit(0.9). Non-finite values, and values
  // outside the transform's domain, give no colour.
  const Case cases[] = {
      {"linear", 0, 1, 0.5, 128},  // u = 0.5: roundf(127.5) = 128
      {"linear", 10, 20, 15, 128},
      {"linear", 0, 1, 0.0, 0},
      {"linear", 0, 1, 1.0, 255},
      {"linear", 0, 1, -5, 0},
      {"linear", 0, 1, 7, 255},
      {"linear", 0, 255, 100.49, 100},
      {"linear", 3, 3, 3, 0},  // vmin = vmax: span 1
      {"linear", 3, 3, 4, 255},
      {"linear", 3, 3, 3.5, 128},
      {"linear", 5, 1, 5.25, 64},  // reversed range: span 1
      {"linear", 0, 1, kNaN, -1},
      {"linear", 0, 1, kInf, -1},
      {"linear", 0, 1, -kInf, -1},
      {"log", 1, 100, 10, 128},
      {"log", 1, 100, 0, -1},  // log(0)
      {"log", 1, 100, -1, -1},
      {"logit", 0.1, 0.9, 0.5, 128},
      {"logit", 0.1, 0.9, 1.0, -1},
      {"nonsense", 0, 1, 0.5, 128},  // unknown norm is linear
  };
  for (const Case& c : cases) {
    const ColorMapper m = ColorMapper::make(lut, c.norm, c.vmin, c.vmax);
    const auto r = m.map(c.v);
    if (c.index < 0) {
      EXPECT_FALSE(r) << c.norm << " " << c.v;
    } else {
      ASSERT_TRUE(r) << c.norm << " " << c.v;
      EXPECT_EQ(r->index, c.index) << c.norm << " " << c.v;
    }
  }
  const ColorMapper eq = ColorMapper::make(lut, "linear", 2, 2);
  EXPECT_EQ(eq.span, 1.0);
  EXPECT_EQ(eq.lo, 2.0);
  // Entry 3 of the ramp is (3, 255 - 3, 3 / 2, 200).
  EXPECT_EQ(eq.color(3), (Color{3, 252, 1, 200}));
  // Eight bytes hold two entries, so entry 2 is out of range and color throws.
  EXPECT_THROW(ColorMapper::make(std::span<const uint8_t>(lut.data(), 8), "linear", 0, 1).color(2),
               InputError);
}

TEST(ColorMapper, NaNLowEndGivesNaNUAndEntryZero) {
  // vmin <= 0 under log leaves lo NaN: u stays NaN and the index saturates to 0.
  const auto lut = ramp_lut();
  const auto r = ColorMapper::make(lut, "log", 0, 10).map(5);
  ASSERT_TRUE(r);
  // A NaN lower end still yields a mapped result, unlike a NaN value, which yields none.
  EXPECT_TRUE(std::isnan(r->u));
  EXPECT_EQ(r->index, 0);
}

TEST(AddColormappedImage, OrientationAndTransparency) {
  const auto lut = ramp_lut();
  // 2 x 2 data, row-major: row 0 = (0, 1), row 1 = (NaN, 0.5).
  const std::vector<double> values = {0.0, 1.0, kNaN, 0.5};
  struct Case {
    bool origin_upper, flip_x;
    double expect[4];  // field per pixel, top row first; NaN = transparent
  };
  // A lower origin swaps the rows and flip_x swaps the columns, each independently, so the two
  // together turn the grid by 180 degrees.
  const Case cases[] = {
      {true, false, {0.0, 1.0, kNaN, 0.5}},
      {false, false, {kNaN, 0.5, 0.0, 1.0}},  // data row 0 in the bottom pixel row
      {true, true, {1.0, 0.0, 0.5, kNaN}},
      {false, true, {0.5, kNaN, 1.0, 0.0}},
  };
  for (const Case& c : cases) {
    Scene s;
    ColormapArgs args;
    args.origin_upper = c.origin_upper;
    args.flip_x = c.flip_x;
    add_colormapped_image(s, values, 2, 2, lut, {0, 0, 1, -1}, args);
    const ImageNode& n = image_at(s, 0);
    EXPECT_EQ(n.y0, -1.0);
    ASSERT_TRUE(n.image.field && n.image.lut);
    EXPECT_TRUE(std::equal(lut.begin(), lut.end(), n.image.lut->begin()));
    for (int i = 0; i < 4; ++i) {
      const float f = (*n.image.field)[i];
      const uint8_t* p = n.image.pixels->data() + 4 * i;
      if (std::isnan(c.expect[i])) {
        EXPECT_TRUE(std::isnan(f));
        // Unmapped pixels are fully transparent, with all four bytes zero.
        EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0);
      } else {
        EXPECT_EQ(f, float(c.expect[i]));
        const int idx = lut_index(float(c.expect[i]));
        EXPECT_EQ(p[0], lut[4 * idx]);
        EXPECT_EQ(p[1], lut[4 * idx + 1]);
        EXPECT_EQ(p[3], 200);  // the LUT's own alpha
      }
    }
  }
}

TEST(AddColormappedImage, BadInputs) {
  const auto lut = ramp_lut();
  Scene s;
  // Fewer values than pixels: throws, appends nothing.
  EXPECT_THROW(add_colormapped_image(s, std::vector<double>{1, 2, 3}, 2, 2, lut, {}, {}),
               InputError);
  // A LUT too short for an index in use.
  const std::vector<uint8_t> short_lut(lut.begin(), lut.begin() + 8);
  // The value 1.0 needs entry 255, far beyond the two entries that the 8-byte table holds.
  EXPECT_THROW(add_colormapped_image(s, std::vector<double>{0.0, 1.0}, 2, 1, short_lut, {}, {}),
               InputError);
  // Neither failing call appended a node, so a throw leaves the scene unchanged.
  EXPECT_TRUE(s.nodes.empty());
  // A short LUT that covers every index used still colours; without a full
  // table there is no field to recolour.
  add_colormapped_image(s, std::vector<double>{0.0, 0.0}, 2, 1, short_lut, {}, {});
  ASSERT_EQ(s.nodes.size(), 1u);
  EXPECT_FALSE(image_at(s, 0).image.field);
  EXPECT_EQ(*image_at(s, 0).image.pixels, px({0, 255, 0, 200, 0, 255, 0, 200}));
  // Surplus values and LUT bytes are ignored.
  auto long_lut = lut;
  long_lut.resize(2000, 7);
  // A 1 × 1 image reads only the first value. 1.0 maps to entry 255, which is (255, 0, 127, 200),
  // and the table's tail filled with 7 is never read.
  add_colormapped_image(s, std::vector<double>{1.0, 1.0, 9.0}, 1, 1, long_lut, {}, {});
  ASSERT_TRUE(image_at(s, 1).image.field);
  EXPECT_EQ(*image_at(s, 1).image.pixels, px({255, 0, 127, 200}));
}

TEST(BoxFilter, TapsCoverAndNormalise) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 4}, {2, 1}, {3, 2}, {7, 3},
                                                 {10, 1000}, {4000, 1000}, {999, 1000}};
  for (auto [s, d] : sizes) {
    // Taps are stored flat: offsets[e] to offsets[e + 1] bounds destination e's taps, so offsets
    // has d + 1 entries.
    const AxisTaps t = AxisTaps::box_filter(s, d);
    ASSERT_EQ(t.offsets.size(), size_t(d) + 1);
    EXPECT_EQ(t.offsets.front(), 0u);
    EXPECT_EQ(t.offsets.back(), t.taps.size());
    for (uint32_t e = 0; e < d; ++e) {
      float sum = 0;
      for (uint32_t k = t.offsets[e]; k < t.offsets[e + 1]; ++k) {
        EXPECT_LT(t.taps[k].index, s);
        EXPECT_GT(t.taps[k].weight, 0.0f);
        sum += t.taps[k].weight;
      }
      EXPECT_NEAR(sum, 1.0f, 1e-6f) << s << "->" << d << " at " << e;
    }
  }
  // 3 -> 2: each destination covers 1.5 sources.
  const AxisTaps t = AxisTaps::box_filter(3, 2);
  ASSERT_EQ(t.taps.size(), 4u);
  EXPECT_EQ(t.taps[0].index, 0u);
  // Destination 0 spans sources [0, 1.5): all of source 0 (1 / 1.5) and half of source 1 (0.5 /
  // 1.5). Destination 1 mirrors it.
  EXPECT_FLOAT_EQ(t.taps[0].weight, 2.0f / 3);
  EXPECT_EQ(t.taps[1].index, 1u);
  EXPECT_FLOAT_EQ(t.taps[1].weight, 1.0f / 3);
  EXPECT_EQ(t.taps[2].index, 1u);
  EXPECT_EQ(t.taps[3].index, 2u);
}

TEST(Resample, RgbaExamples) {
  // 1 x 1 -> 4 x 4 repeats the pixel.
  const ImageData one = rgba_image(px({10, 20, 30, 40}), 1, 1);
  const ImageData big = resampled_to(one, 4, 4);
  ASSERT_EQ(big.width, 4u);
  ASSERT_EQ(big.pixels->size(), 64u);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(std::vector<uint8_t>(big.pixels->begin() + 4 * i, big.pixels->begin() + 4 * i + 4),
              px({10, 20, 30, 40}));
  // A transparent pixel adds no colour, only its share of alpha.
  const ImageData pair = rgba_image(px({255, 0, 0, 255, 0, 0, 255, 0}), 2, 1);
  // Averaging is premultiplied: red contributes fully and transparent blue nothing. Alpha averages
  // to 127.5 and rounds to 128, and un-premultiplying restores full red.
  EXPECT_EQ(*resampled_to(pair, 1, 1).pixels, px({255, 0, 0, 128}));
  // Fully transparent stays (0, 0, 0, 0).
  EXPECT_EQ(*resampled_to(rgba_image(px({9, 9, 9, 0, 8, 8, 8, 0}), 2, 1), 1, 1).pixels,
            px({0, 0, 0, 0}));
  // The input is left alone and the result is new.
  EXPECT_EQ(*pair.pixels, px({255, 0, 0, 255, 0, 0, 255, 0}));
  // Even a same-size resample returns a new buffer.
  EXPECT_NE(resampled_to(pair, 2, 1).pixels.get(), pair.pixels.get());
}

TEST(Resample, RgbaMatchesExactAreaAverageInBothPassOrders) {
  std::mt19937 rng(7);
  const uint32_t sw = 37, sh = 23;
  std::vector<uint8_t> bytes(sw * sh * 4);
  for (auto& b : bytes) b = uint8_t(rng() & 255);
  const ImageData src = rgba_image(bytes, sw, sh);
  // Exact overlap of [a0, a1) with [k, k+1).
  auto overlap = [](double a0, double a1, int k) {
    // Gives zero when the intervals do not meet, so the brute force below can scan the whole
    // source.
    return std::max(0.0, std::min(a1, k + 1.0) - std::max(a0, double(k)));
  };
  // Shrinking columns more (horizontal first), rows more (vertical first),
  // upsampling and mixed.
  const std::pair<uint32_t, uint32_t> targets[] = {{5, 20}, {30, 4}, {80, 50}, {11, 61}};
  for (auto [w, h] : targets) {
    const ImageData out = resampled_to(src, w, h);
    ASSERT_EQ(out.pixels->size(), size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const double sx = double(sw) / w, sy = double(sh) / h;
        double acc[4] = {0, 0, 0, 0}, area = 0;
        for (int j = 0; j < int(sh); ++j)
          for (int i = 0; i < int(sw); ++i) {
            // The weight is the area of source pixel (i, j) inside the destination pixel's
            // footprint, which spans sx by sy source pixels.
            const double wt = overlap(x * sx, (x + 1) * sx, i) * overlap(y * sy, (y + 1) * sy, j);
            if (wt == 0) continue;
            const uint8_t* p = &bytes[(size_t(j) * sw + i) * 4];
            const double a = p[3];
            // Colour is weighted by alpha to match premultiplied averaging, and acc[3] / area is
            // the expected alpha.
            for (int c = 0; c < 3; ++c) acc[c] += wt * p[c] * a / 255.0;
            acc[3] += wt * a;
            area += wt;
          }
        const uint8_t* q = &(*out.pixels)[(size_t(y) * w + x) * 4];
        const double a = acc[3] / area;
        EXPECT_NEAR(q[3], a, 1.0) << w << "x" << h << " at " << x << "," << y;
        // Un-premultiplying amplifies float error where alpha is tiny.
        if (a < 16) continue;
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(q[c], acc[c] / acc[3] * 255.0, 1.0) << w << "x" << h << " c" << c;
      }
  }
}

TEST(Resample, ColormappedHalfCovered) {
  auto lut_bytes = ramp_lut();
  Lut lut;
  std::copy(lut_bytes.begin(), lut_bytes.end(), lut.begin());
  lut[3] = 201;  // entry 0 alpha: 0.5 * 201 = 100.5 rounds up
  ImageData img = rgba_image(px({0, 255, 0, 201, 0, 0, 0, 0}), 2, 1);
  // with_field attaches per-pixel values and the LUT; the NaN value marks the second pixel as
  // empty.
  img = with_field(img, {0.0f, std::numeric_limits<float>::quiet_NaN()}, lut);
  const ImageData out = resampled_to(img, 1, 1);
  EXPECT_EQ(*out.pixels, px({0, 255, 0, 101}));
  ASSERT_TRUE(out.field && out.lut);
  // The NaN value is left out, so the single output value is the only finite input, 0.
  EXPECT_EQ((*out.field)[0], 0.0f);
  // Nothing usable at all: transparent with a NaN field.
  ImageData none = with_field(rgba_image(px({0, 0, 0, 0}), 1, 1), {NAN}, lut);
  const ImageData none_out = resampled_to(none, 3, 2);
  for (uint8_t b : *none_out.pixels) EXPECT_EQ(b, 0);
  for (float f : *none_out.field) EXPECT_TRUE(std::isnan(f));
}

TEST(Resample, TwoColourLutNeverBlends) {
  // Entries 0..127 one colour, 128..255 another: a colour blend would show
  // anything else.
  std::vector<uint8_t> lut(1024);
  for (int i = 0; i < 256; ++i) {
    const bool hi = i >= 128;
    lut[4 * i] = hi ? 250 : 10;
    lut[4 * i + 1] = hi ? 20 : 200;
    lut[4 * i + 2] = hi ? 30 : 40;
    lut[4 * i + 3] = 255;
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> uni(0, 1);
  const uint32_t w = 101, h = 77;
  std::vector<double> values(w * h);
  // About 5% of the values are NaN; every other value falls in one of the two halves of the table.
  for (auto& v : values) v = uni(rng) < 0.05 ? kNaN : uni(rng);
  Scene s;
  add_colormapped_image(s, values, w, h, lut, {0, 0, 1, 1}, {});
  const ImageData& img = image_at(s, 0).image;
  for (auto [tw, th] : {std::pair{10u, 7u}, {33u, 50u}, {1u, 1u}, {150u, 90u}}) {
    const ImageData out = resampled_to(img, tw, th);
    std::set<std::array<uint8_t, 3>> colours;
    for (size_t i = 0; i < out.pixels->size(); i += 4) {
      const uint8_t* p = out.pixels->data() + i;
      if (p[3] == 0) continue;
      colours.insert({p[0], p[1], p[2]});
    }
    // Any colour other than the two LUT colours would mean two colours were blended.
    for (const auto& c : colours)
      EXPECT_TRUE((c == std::array<uint8_t, 3>{10, 200, 40}) ||
                  (c == std::array<uint8_t, 3>{250, 20, 30}))
          << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
  }
}

TEST(Resample, MalformedIsCopiedAndLabelled) {
  const ImageData bad = rgba_image(px({1, 2, 3, 4, 5, 6, 7}), 2, 1);
  const ImageData out = resampled_to(bad, 5, 6);
  // The 7 bytes cannot fill 2 × 1 RGBA pixels. They are copied unchanged into a new buffer while
  // the requested size is recorded, and malformed() reports the mismatch.
  EXPECT_EQ(*out.pixels, *bad.pixels);
  EXPECT_NE(out.pixels.get(), bad.pixels.get());
  EXPECT_EQ(out.width, 5u);
  EXPECT_EQ(out.height, 6u);
  EXPECT_TRUE(out.malformed());
  // A zero target size takes the same path.
  const ImageData good = rgba_image(px({1, 2, 3, 4}), 1, 1);
  const ImageData zero = resampled_to(good, 0, 3);
  EXPECT_EQ(*zero.pixels, *good.pixels);
  EXPECT_EQ(zero.width, 0u);
}

TEST(Resample, LargeImageMatchesSmallPathMath) {
  // Large enough for the pooled path; a constant image must stay constant.
  const uint32_t sw = 1200, sh = 900;
  const ImageData src = rgba_image(std::vector<uint8_t>(size_t(sw) * sh * 4, 77), sw, sh);
  // A constant image averages to itself under any weights that sum to 1, so any other byte means
  // taps were lost or counted twice.
  for (auto [w, h] : {std::pair{300u, 200u}, {1300u, 300u}, {100u, 1000u}, {1200u, 2700u},
                      {3000u, 5u}}) {
    const ImageData out = resampled_to(src, w, h);
    size_t bad = 0;
    for (size_t i = 0; i < out.pixels->size(); i += 4)
      bad += (*out.pixels)[i] != 77 || (*out.pixels)[i + 3] != 77;
    EXPECT_EQ(bad, 0u) << w << "x" << h;
  }
}

TEST(EmbeddedSize, Rule) {
  auto node = [](uint32_t w, uint32_t h, double pw, double ph) {
    ImageNode n;
    n.image.width = w;
    n.image.height = h;
    n.x1 = pw;
    n.y1 = ph;
    return n;
  };
  struct Case {
    const char* what;
    ImageNode n;
    Affine t;
    double dpi;
    std::optional<PixelSize> size;
  };
  // The cases fit target = extent in points × dpi / 72, rounded: 300 pt at 200 dpi is 833.3,
  // giving 833, and 500 pt is 1388.9, giving 1389. Images coarser than a pixel per point are
  // raised to the target, except a side of one pixel, so 10 px over 300 pt at 72 dpi becomes 300.
  // Denser images are reduced to the target, so 4000 px over 500 pt at 200 dpi becomes 1389.
  // nullopt means the image is kept as it is.
  const Case cases[] = {
      {"10x10 heatmap over 300 pt at 72 dpi", node(10, 10, 300, 300), {}, 72, PixelSize{300, 300}},
      {"4000 px over 500 pt at 200 dpi", node(4000, 4000, 500, 500), {}, 200,
       PixelSize{1389, 1389}},
      {"2x2 over 300 pt at 72 dpi", node(2, 2, 300, 300), {}, 72, PixelSize{300, 300}},
      {"dpi 0 means 200", node(2, 2, 300, 300), {}, 0, PixelSize{833, 833}},
      {"negative dpi means 200", node(2, 2, 300, 300), {}, -5, PixelSize{833, 833}},
      {"NaN dpi means 200", node(2, 2, 300, 300), {}, kNaN, PixelSize{833, 833}},
      {"inf dpi means 200", node(2, 2, 300, 300), {}, kInf, PixelSize{833, 833}},
      {"single column is not upsampled", node(1, 2, 300, 300), {}, 72, PixelSize{1, 300}},
      {"finer than a point is kept", node(400, 400, 300, 300), {}, 200, std::nullopt},
      {"group scale doubles the target", node(10, 10, 100, 100), Affine::scale(2), 72,
       PixelSize{200, 200}},
      {"rotation keeps the extent", node(10, 10, 100, 100), {0, 1, -1, 0, 0, 0}, 72,
       PixelSize{100, 100}},
      {"zero-width rectangle", node(10, 10, 0, 100), {}, 72, std::nullopt},
      {"empty image", node(0, 10, 100, 100), {}, 72, std::nullopt},
      {"same size", node(100, 50, 100, 50), {}, 72, std::nullopt},
      {"capped at 16e6 pixels", node(8000, 6000, 8000, 6000), {}, 144, PixelSize{4619, 3464}},
  };
  // In the cap case, 8000 pt at 144 dpi asks for 16000 × 12000. Scaling both sides by the square
  // root of 16e6 / 192e6, about 0.2887, gives 4618.8 and 3464.1, which round to 4619 and 3464.
  for (const Case& c : cases) {
    const auto got = embedded_size(c.n, c.t, c.dpi);
    EXPECT_EQ(got.has_value(), c.size.has_value()) << c.what;
    if (got && c.size) {
      EXPECT_EQ(got->w, c.size->w) << c.what;
      EXPECT_EQ(got->h, c.size->h) << c.what;
    }
  }
}

TEST(EmbeddedSize, VisiblePartAndCap) {
  auto node = [](uint32_t w, uint32_t h, double x, double y, double pw, double ph) {
    ImageNode n;
    n.image.width = w;
    n.image.height = h;
    n.x0 = x;
    n.y0 = y;
    n.x1 = x + pw;
    n.y1 = y + ph;
    return n;
  };
  struct Case {
    const char* what;
    ImageNode n;
    Affine t;
    double page_w, page_h;
    std::optional<PixelSize> size;
  };
  // Only the part of the image on the page counts. 100 pt visible out of 1e12 at 200 dpi is 277.8,
  // giving 278, and 50 pt is 138.9, giving 139. An image wholly off the page, or flattened to a
  // line by its transform, is kept as it is.
  const Case cases[] = {
      {"stretched 1e12 pt wide: the page's 100 pt", node(4, 4, 0, 0, 1e12, 50), {}, 100, 100,
       PixelSize{278, 139}},
      {"zoomed in: the page's 500 pt of 10000", node(100, 100, -5000, -5000, 10000, 10000), {},
       500, 500, PixelSize{1389, 1389}},
      {"never below its own pixels", node(4000, 4000, 0, 0, 5000, 5000), {}, 500, 500,
       std::nullopt},
      {"off the page: as it is", node(4, 4, 1e6, 1e6, 1e12, 50), {}, 100, 100, std::nullopt},
      {"fully on the page: as before", node(10, 10, 0, 0, 300, 300), {}, 400, 400,
       PixelSize{833, 833}},
      {"skewed far: what crosses the page", node(4, 4, 0, 0, 50, 50), {1, 0, 1e20, 1, 0, 0}, 100,
       100, PixelSize{139, 278}},
      {"flat map: as it is", node(4, 4, 0, 0, 50, 50), {1, 0, 1, 0, 0, 0}, 100, 100,
       std::nullopt},
      {"unbounded page: capped, one row", node(4, 4, 0, 0, 1e12, 50), {}, INFINITY, INFINITY,
       PixelSize{16000000, 1}},
      {"unbounded page: capped, one column", node(4, 4, 0, 0, 50, 1e12), {}, INFINITY, INFINITY,
       PixelSize{1, 16000000}},
  };
  for (const Case& c : cases) {
    // dpi is fixed at 200 here; page_w and page_h bound the visible extent.
    const auto got = embedded_size(c.n, c.t, 200, c.page_w, c.page_h);
    EXPECT_EQ(got.has_value(), c.size.has_value()) << c.what;
    if (got && c.size) {
      EXPECT_EQ(got->w, c.size->w) << c.what;
      EXPECT_EQ(got->h, c.size->h) << c.what;
    }
  }
}

TEST(ColorMapper, LutIndexMatchesRoundf) {
  // Every float in [0, 1] near the rounding boundaries, plus specials.
  for (int i = 0; i <= 255; ++i) {
    const float mid = (i + 0.5f) / 255.0f;
    for (float u : {mid, std::nextafter(mid, 0.0f), std::nextafter(mid, 1.0f), i / 255.0f}) {
      const float r = std::round(u * 255.0f);
      // For i = 255 the midpoint 255.5 / 255 exceeds 1, so rounding gives 256 and the expectation
      // clamps it to 255.
      EXPECT_EQ(lut_index(u), uint8_t(std::min(r, 255.0f))) << u;
    }
  }
  EXPECT_EQ(lut_index(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(lut_index(-0.3f), 0);
  EXPECT_EQ(lut_index(7.0f), 255);
  EXPECT_EQ(lut_index(0.49999997f / 255.0f), 0);
}

TEST(AddColormappedImage, LargeFieldMatchesPerValueMapping) {
  // Large enough to be coloured row-parallel; every pixel must still be
  // what the mapper gives for its value, for the linear shortcut and others.
  const auto lut = ramp_lut();
  const uint32_t w = 700, h = 400;
  std::mt19937 rng(9);
  // The range starts below the 0.5 lower end and includes values that log cannot map, and it goes
  // past vmax, where values clamp.
  std::uniform_real_distribution<double> uni(-0.5, 12.0);
  std::vector<double> values(size_t(w) * h);
  for (auto& v : values) v = uni(rng);
  values[5] = kNaN;
  values[w * 200 + 3] = -kInf;
  for (const char* norm : {"linear", "log", "symlog"}) {
    Scene s;
    ColormapArgs args;
    args.vmin = 0.5;
    args.vmax = 10;
    args.norm = norm;
    args.origin_upper = false;
    args.flip_x = true;
    add_colormapped_image(s, values, w, h, lut, {0, 0, 1, 1}, args);
    const ImageData& img = image_at(s, 0).image;
    const ColorMapper m = ColorMapper::make(lut, norm, 0.5, 10);
    size_t wrong = 0;
    for (uint32_t j = 0; j < h; ++j)
      for (uint32_t i = 0; i < w; ++i) {
        // With the lower origin and flip_x, pixel (i, j) shows the value at column w - 1 - i of
        // row h - 1 - j, so both axes are reversed.
        const auto r = m.map(values[size_t(h - 1 - j) * w + (w - 1 - i)]);
        const size_t k = size_t(j) * w + i;
        const uint8_t* p = img.pixels->data() + 4 * k;
        const float f = (*img.field)[k];
        if (!r) {
          wrong += !std::isnan(f) || (p[0] | p[1] | p[2] | p[3]) != 0;
        } else {
          // The field must hold the mapper's u converted to float exactly, and the pixel must be
          // the four bytes of that LUT entry.
          wrong += f != float(r->u) || std::memcmp(p, &lut[4 * r->index], 4) != 0;
        }
      }
    EXPECT_EQ(wrong, 0u) << norm;
  }
}

TEST(AddImage, SizesBeyondSixtyFourBitsOfBytes) {
  // 2^31 x 2^31 pixels are 2^64 bytes: a byte count computed in 64 bits
  // wraps to 0 and an empty buffer would look well-formed.
  Scene s;
  // Having no bytes at all for 2^31 × 2^31 pixels still counts as malformed.
  add_image(s, {}, 1u << 31, 1u << 31, {0, 0, 10, 10}, {true, true});
  add_image(s, px({1, 2, 3, 4}), 0xffffffffu, 0xffffffffu, {0, 0, 10, 10}, {true, false});
  // Width 0 makes the exact size 0 bytes, so the longer buffer is cut to nothing, as in the flip
  // cases.
  add_image(s, px({1, 2, 3, 4}), 0, 0xffffffffu, {0, 0, 10, 10}, {false, true});
  ASSERT_EQ(s.nodes.size(), 3u);
  EXPECT_TRUE(image_at(s, 0).image.malformed());
  EXPECT_TRUE(image_at(s, 1).image.malformed());
  EXPECT_EQ(*image_at(s, 1).image.pixels, px({1, 2, 3, 4}));  // too short to flip
  EXPECT_TRUE(image_at(s, 2).image.pixels->empty());  // 0 x h flipped: exactly 0 bytes
  // Resampling a malformed giant takes the copy path instead of reading.
  const ImageData out = resampled_to(image_at(s, 0).image, 4, 4);
  EXPECT_TRUE(out.pixels->empty());
  EXPECT_TRUE(out.malformed());
}

TEST(Resample, HugeTargets) {
  // A malformed image is copied whatever the label; a real resample to a
  // size beyond memory is refused instead of wrapping its byte count.
  const ImageData bad = rgba_image(px({1, 2, 3}), 1, 1);
  EXPECT_EQ(*resampled_to(bad, 1u << 31, 1u << 31).pixels, px({1, 2, 3}));
  const ImageData good = rgba_image(px({1, 2, 3, 4}), 1, 1);
  EXPECT_THROW(resampled_to(good, 1u << 31, 1u << 31), std::length_error);
}
