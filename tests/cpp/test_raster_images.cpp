// Image drawing internals Python cannot observe: target sizes, the
// premultiplied pixmap, and the render cache sharing one resampled pixmap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/builders.h"
#include "core/image_builders.h"
#include "raster/images.h"
#include "raster/render.h"

using namespace tarnwick;

namespace {

// Builds an image node whose pixels sit behind a shared pointer to const, so copying the node
// shares one buffer and one pointer, as the cache test relies on. An empty pixels argument becomes
// w*h opaque white pixels. A non-empty one is stored as given, even when its length does not match
// w*h*4, which the malformed-input tests use.
ImageNode node_of(uint32_t w, uint32_t h, double x0, double y0, double x1, double y1,
                  std::vector<uint8_t> pixels = {}) {
  ImageNode n;
  if (pixels.empty()) pixels.assign(size_t(w) * h * 4, 255);
  n.image.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(pixels));
  n.image.width = w;
  n.image.height = h;
  n.x0 = x0;
  n.y0 = y0;
  n.x1 = x1;
  n.y1 = y1;
  return n;
}

// w x h opaque cells with distinct colours.
std::vector<uint8_t> cells(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (uint32_t i = 0; i < w * h; ++i) {
    // 37 is odd, so i*37 wraps through all 256 byte values before repeating. For grids of up to
    // 256 cells, such as 10x10, the red byte alone tells every cell apart.
    px[4 * i] = uint8_t(i * 37);
    px[4 * i + 1] = uint8_t(255 - i * 11);
    px[4 * i + 2] = uint8_t(i * 5 + 3);
    px[4 * i + 3] = 255;
  }
  return px;
}

// Pixels are packed RGBA rows with no padding: pixel (x, y) starts at byte (y*width + x)*4.
const uint8_t* at(const Pixmap& p, uint32_t x, uint32_t y) {
  return p.bytes.data() + (size_t(y) * p.width + x) * 4;
}

}  // namespace

TEST(TargetSize, Rule) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    ImageNode n;
    Affine t;
    PixelSize size;
  };
  // Worked sizes. Scale 100 turns 10 units into 1000 px, an upscale of 100 > 8, so the 10x10
  // source is kept. 81/10 = 8.1 keeps 10 on x, while 40/10 = 4 resamples y to 40. 100 units at
  // scale 10 is 1000 px, below 4000. The quarter turn at scale 2 gives sides of 50*2 and 20*2, not
  // the swapped 40 x 100 box. 5000x5000 would be 25e6 px, so it is cut to 4000x4000 = 16e6. A 0.2
  // px extent still gets 1 px.
  const Case cases[] = {
      {"10x10 cells over 1000 px stay 10x10", node_of(10, 10, 0, 0, 10, 10), Affine::scale(100),
       {10, 10}},
      {"upscaling by exactly 8 resamples", node_of(10, 10, 0, 0, 80, 80), {}, {80, 80}},
      {"just above 8 keeps own size per axis", node_of(10, 10, 0, 0, 81, 40), {}, {10, 40}},
      {"downsampling to device size", node_of(4000, 3000, 0, 0, 100, 75), Affine::scale(10),
       {1000, 750}},
      {"rotation uses the mapped extents", node_of(100, 100, 0, 0, 50, 20), {0, 2, -2, 0, 5, 5},
       {100, 40}},
      {"zero-width rectangle keeps own size", node_of(30, 20, 5, 5, 5, 50), {}, {30, 20}},
      {"NaN transform keeps own size", node_of(30, 20, 0, 0, 10, 10), {kNaN, 0, 0, 1, 0, 0},
       {30, 20}},
      {"capped at 16e6 pixels, aspect kept", node_of(6000, 6000, 0, 0, 5000, 5000), {},
       {4000, 4000}},
      {"empty image", node_of(0, 5, 0, 0, 100, 100), {}, {0, 5}},
      {"tiny extent rounds up to one pixel", node_of(50, 50, 0, 0, 0.2, 0.2), {}, {1, 1}},
  };
  for (const Case& c : cases) {
    const PixelSize s = target_size(c.n, c.t);
    EXPECT_EQ(s.w, c.size.w) << c.what;
    EXPECT_EQ(s.h, c.size.h) << c.what;
  }
}

TEST(ImagePixmap, PremultipliesAndRefusesMalformed) {
  ImageNode n = node_of(2, 1, 0, 0, 2, 1, {255, 128, 0, 128, 10, 20, 30, 0});
  // At the source size only premultiplication applies. Red is (255*128+127)/255 = 128 and green is
  // (128*128+127)/255 = 64. The alpha-0 pixel becomes all zeros.
  const auto pm = image_pixmap(n.image, 2, 1);
  ASSERT_TRUE(pm);
  EXPECT_EQ(std::vector<uint8_t>(pm->bytes.begin(), pm->bytes.end()),
            (std::vector<uint8_t>{128, 64, 0, 128, 0, 0, 0, 0}));
  // Resampled to another size first.
  const auto one = image_pixmap(n.image, 1, 1);
  ASSERT_TRUE(one);
  // The 1x1 result equals the mean of the two premultiplied pixels, (128, 64, 0, 128) and (0, 0,
  // 0, 0).
  EXPECT_EQ(std::vector<uint8_t>(one->bytes.begin(), one->bytes.end()),
            (std::vector<uint8_t>{64, 32, 0, 64}));  // (255, 128, 0, 64) premultiplied
  // A zero target dimension gives no pixmap.
  EXPECT_FALSE(image_pixmap(n.image, 0, 1));
  // One byte short: nothing at any size, even where the length happens to fit.
  ImageNode shorter = node_of(2, 2, 0, 0, 2, 2, std::vector<uint8_t>(15, 200));
  // A declared 2x2 image needs 16 bytes, so 15 bytes are refused.
  EXPECT_FALSE(image_pixmap(shorter.image, 2, 2));
  ImageNode quarter = node_of(2, 2, 0, 0, 2, 2, std::vector<uint8_t>(4, 200));
  // Four bytes would fill a 1x1 target, but the buffer is judged against the declared 2x2 size, so
  // it is still refused.
  EXPECT_FALSE(image_pixmap(quarter.image, 1, 1));
}

TEST(DrawImage, CellsStayCrispWhenUpscaledAHundredTimes) {
  Scene s{10, 10};
  add_image(s, cells(10, 10), 10, 10, {0, 0, 10, 10}, {});
  // Scale 100 maps the 10x10 unit scene to 1000x1000 px. An upscale of 100 exceeds 8, so the 10x10
  // source is kept, and each cell must fill its 100x100 block with its exact bytes, with no
  // blended seams.
  const auto out = render_pixmap(s, false, 100.0, BandMode::Single);
  ASSERT_TRUE(out.ok());
  const Pixmap& p = out.value();
  ASSERT_EQ(p.width, 1000u);
  const auto src = cells(10, 10);
  size_t wrong = 0;
  // For example, pixel (250, 730) belongs to cell 7*10 + 2 = 72, whose bytes start at 288.
  for (uint32_t y = 0; y < 1000; ++y)
    for (uint32_t x = 0; x < 1000; ++x)
      wrong += std::memcmp(at(p, x, y), &src[((y / 100) * 10 + x / 100) * 4], 4) != 0;
  EXPECT_EQ(wrong, 0u);
}

TEST(DrawImage, MalformedDrawsNothingButTheRestRenders) {
  Scene s{20, 10};
  // 399 bytes for a declared 10x10 image, one short of 400: this image is skipped, but the render
  // still succeeds.
  add_image(s, std::vector<uint8_t>(10 * 10 * 4 - 1, 0), 10, 10, {0, 0, 10, 10}, {});
  // Here the rect reads as x, y, width, height. The 2x2 cells cover x 10..20, so each cell is 5x5
  // px.
  add_image(s, cells(2, 2), 2, 2, {10, 0, 10, 10}, {});
  const auto out = render_pixmap(s, false, 1.0, BandMode::Single);
  ASSERT_TRUE(out.ok());
  // Pixel (3, 3), under the skipped image, keeps the opaque white background of a non-transparent
  // render.
  EXPECT_EQ(std::vector<uint8_t>(at(out.value(), 3, 3), at(out.value(), 3, 3) + 4),
            (std::vector<uint8_t>{255, 255, 255, 255}));
  const auto src = cells(2, 2);
  // (12, 2) lies in cell 0, and (17, 7) in cell 3, whose bytes start at 12.
  EXPECT_EQ(0, std::memcmp(at(out.value(), 12, 2), &src[0], 4));
  EXPECT_EQ(0, std::memcmp(at(out.value(), 17, 7), &src[12], 4));
}

TEST(RenderCache, SameImageTwiceIsResampledOnce) {
  // Two nodes over one pixel buffer at one device size share one entry.
  ImageNode a = node_of(300, 200, 0, 0, 30, 20, cells(300, 200));
  // The copy keeps the same shared buffer pointer, so only its placement differs.
  ImageNode b = a;
  b.x0 += 50;
  b.x1 += 50;
  ImageNode c = a;  // another size: its own entry
  // A width of 60 units becomes 120 device pixels, so this key's width differs.
  c.x1 = 60;
  RenderCache cache;
  const Affine t = Affine::scale(2);
  const ImageKey key = image_key(a, t);
  EXPECT_TRUE(key == (ImageKey{a.image.pixels.get(), 60, 40}));
  EXPECT_TRUE(image_key(b, t) == key);
  EXPECT_FALSE(image_key(c, t) == key);
  // Fills the cache by hand with the pixmap for this key before any drawing.
  auto made = image_pixmap(a.image, key.width, key.height);
  ASSERT_TRUE(made.has_value());
  cache.images.emplace(key, std::move(*made));

  // Drawing takes the cached pixmap instead of resampling: poison it and
  // both nodes show the poison.
  Pixmap& cached = cache.images.at(key);
  // Overwrites every cached pixel with one fixed colour, so any pixel taken from a fresh resample
  // of the source would stand out.
  for (size_t i = 0; i < cached.bytes.size(); i += 4) {
    cached.bytes[i] = 1;
    cached.bytes[i + 1] = 2;
    cached.bytes[i + 2] = 3;
    cached.bytes[i + 3] = 255;
  }
  Pixmap canvas(200, 50);
  // Node a covers device x 0..60. Node b, moved 50 units, covers 100..160. So (10, 10) and (110,
  // 30) each sample one node's use of the cached pixmap.
  draw_image(canvas.view(), a, t, nullptr, &cache);
  draw_image(canvas.view(), b, t, nullptr, &cache);
  EXPECT_EQ(std::vector<uint8_t>(at(canvas, 10, 10), at(canvas, 10, 10) + 4),
            (std::vector<uint8_t>{1, 2, 3, 255}));
  EXPECT_EQ(std::vector<uint8_t>(at(canvas, 110, 30), at(canvas, 110, 30) + 4),
            (std::vector<uint8_t>{1, 2, 3, 255}));
  // Without the cache the real pixels are drawn.
  Pixmap plain(200, 50);
  // With a null cache the node resamples its own buffer, so the fixed colour does not appear.
  draw_image(plain.view(), a, t, nullptr, nullptr);
  EXPECT_NE(std::vector<uint8_t>(at(plain, 10, 10), at(plain, 10, 10) + 4),
            (std::vector<uint8_t>{1, 2, 3, 255}));
}

TEST(RenderCache, BandedImagesMatchOneBand) {
  Scene s{400, 300};
  std::mt19937 rng(11);
  std::vector<double> values(250 * 180);
  std::uniform_real_distribution<double> uni(-1, 2);
  for (auto& v : values) v = uni(rng);
  values[17] = std::numeric_limits<double>::quiet_NaN();
  std::vector<uint8_t> lut(1024);
  for (int i = 0; i < 1024; ++i) lut[i] = uint8_t(i * 7 + (i % 4 == 3 ? 200 : 0));
  ColormapArgs args;
  args.origin_upper = false;
  // Values from -1 to 2, one NaN and a rect with negative height go through the colormapped image
  // path in every band.
  add_colormapped_image(s, values, 250, 180, lut, {20.3, 10.7, 301.1, -180.2}, args);
  add_image(s, cells(10, 10), 10, 10, {200.5, 150.25, 150, 120}, {true, false});
  begin_group(s, {0.8, 0.3, -0.3, 0.8, 60, 20}, Rect4{0, 0, 250, 200}, 0.7f, std::nullopt);
  add_image(s, cells(40, 30), 40, 30, {10, 10, 200, 150}, {});
  add_image(s, cells(40, 30), 40, 30, {10, 10, 200, 150}, {false, true});
  end_group(s);
  // Each band must place and sample the images exactly as one band does, at both a fractional
  // scale and scale 1, down to the last byte.
  for (double scale : {200.0 / 72.0, 1.0}) {
    const auto one = render_pixmap(s, true, scale, BandMode::Single);
    const auto many = render_pixmap(s, true, scale, BandMode::Banded);
    ASSERT_TRUE(one.ok() && many.ok());
    EXPECT_EQ(one.value().bytes, many.value().bytes) << scale;
  }
}

TEST(DrawImage, GiantDeclaredSizeWithEmptyBufferDrawsNothing) {
  Scene s{10, 10};
  // The declared 2^31 x 2^31 size describes far more bytes than the empty buffer holds. So the
  // image is skipped, and every byte stays at the 255 of the white background.
  add_image(s, {}, 1u << 31, 1u << 31, {0, 0, 10, 10}, {});
  const auto out = render_pixmap(s, false, 1.0, BandMode::Single);
  ASSERT_TRUE(out.ok());
  for (uint8_t b : out.value().bytes) ASSERT_EQ(b, 255);
}

TEST(ImagePixmap, PremultiplyIsExactForEveryByte) {
  // Every (c, a) pair against (c * a + 127) / 255.
  std::vector<uint8_t> px;
  // Row a, column c holds (c, 255 - c, 0, a), which pairs every colour byte with every alpha once.
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c)
      px.insert(px.end(), {uint8_t(c), uint8_t(255 - c), 0, uint8_t(a)});
  ImageNode n = node_of(256, 256, 0, 0, 1, 1, px);
  // The target equals the source size, so only premultiplication acts. For example, c = 200 and a
  // = 100 give (20000 + 127)/255 = 78.
  const auto pm = image_pixmap(n.image, 256, 256);
  ASSERT_TRUE(pm);
  size_t wrong = 0;
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      const uint8_t* p = pm->bytes.data() + (size_t(a) * 256 + c) * 4;
      // Blue is always 0, so it is not checked.
      wrong += p[0] != (c * a + 127) / 255 || p[1] != ((255 - c) * a + 127) / 255 || p[3] != a;
    }
  EXPECT_EQ(wrong, 0u);
}
