/*
 * Turns image nodes into device pixels. target_size picks a pixel size from how far the transform
 * stretches the node's rectangle, and image_pixmap resamples the image to that size and
 * premultiplies it. draw_image takes a ready pixmap from the render cache under the key that
 * image_key builds, or makes its own, and then maps that pixmap's pixel grid onto the rectangle.
 * image_key and draw_image both go through target_size, so a cache entry is found only when it was
 * built for the same pixel buffer at the same size.
 */
#include "raster/images.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

PixelSize target_size(const ImageNode& node, const Affine& t) {
  const uint32_t w = node.image.width, h = node.image.height;
  const double dw = node.x1 - node.x0, dh = node.y1 - node.y0;
  // Device lengths of the rectangle's two edges: width dw through the transform's (a, b) column
  // and height dh through (c, d), so rotation and shear are measured too.
  const double ex = std::hypot(t.a * dw, t.b * dw);
  const double ey = std::hypot(t.c * dh, t.d * dh);
  // Example: a 100-pixel-wide image stretched to 1000 device pixels (ratio 10, above 8) keeps 100
  // and leaves the enlargement to the draw, while 500 device pixels (ratio 5) is resampled to 500.
  auto axis = [](double e, uint32_t own) { return (e > own && e / own > 8.0) ? double(own) : e; };
  const double tx = axis(ex, w), ty = axis(ey, h);
  if (w == 0 || h == 0 || !std::isfinite(tx) || !(tx > 0) || !std::isfinite(ty) || !(ty > 0))
    return {w, h};
  double tw = std::max(1.0, std::round(tx)), th = std::max(1.0, std::round(ty));
  constexpr double kCap = 16000000.0;
  // Example: 8000 x 4000 is 32,000,000 pixels; f = sqrt(0.5) gives 5657 x 2828, which is
  // 15,997,996 and under the cap, with the aspect ratio kept.
  if (tw * th > kCap) {
    const double f = std::sqrt(kCap / (tw * th));
    tw = std::max(1.0, std::round(tw * f));
    th = std::max(1.0, std::round(th * f));
  }
  constexpr double kMax = 4294967295.0;
  return {uint32_t(std::min(tw, kMax)), uint32_t(std::min(th, kMax))};
}

std::optional<Pixmap> image_pixmap(const ImageData& image, uint32_t tw, uint32_t th) {
  // A malformed buffer draws nothing at any size, even one whose byte count
  // happens to fit the target.
  if (image.malformed() || image.width == 0 || image.height == 0) return std::nullopt;
  if (tw == 0 || th == 0 || tw > MAX_PIXMAP_WIDTH) return std::nullopt;
  ImageData resampled;
  const ImageData* src = &image;
  if (tw != image.width || th != image.height) {
    resampled = resampled_to(image, tw, th);
    src = &resampled;
  }
  const std::vector<uint8_t>& bytes = *src->pixels;
  // Any resample result whose byte count is not four bytes per target pixel draws nothing.
  if (bytes.size() % 4 != 0 || bytes.size() / 4 != uint64_t(tw) * th) return std::nullopt;
  Pixmap out;
  out.width = tw;
  out.height = th;
  out.bytes.resize(bytes.size());
  const uint8_t* s = bytes.data();
  uint8_t* d = out.bytes.data();
  // (c * a + 127) / 255 with the division done as (x + 1 + (x >> 8)) >> 8,
  // exact for every x below 65536, so the loop vectorises.
  auto premul = [](uint32_t c, uint32_t a) {
    // Example: c = 200, a = 128 gives x = 25727, and (25727 + 1 + 100) >> 8 = 100, the same as
    // 25727 / 255 rounded down.
    const uint32_t x = c * a + 127;
    return uint8_t((x + 1 + (x >> 8)) >> 8);
  };
  for (size_t i = 0, n = bytes.size(); i < n; i += 4) {
    const uint32_t a = s[i + 3];
    d[i] = premul(s[i], a);
    d[i + 1] = premul(s[i + 1], a);
    d[i + 2] = premul(s[i + 2], a);
    d[i + 3] = uint8_t(a);
  }
  return out;
}

ImageKey image_key(const ImageNode& node, const Affine& t) {
  const PixelSize size = target_size(node, t);
  return {node.image.pixels.get(), size.w, size.h};
}

void draw_image(PixmapView pixmap, const ImageNode& node, const Affine& t, const MaskView* mask,
                const RenderCache* cache) {
  const ImageKey key = image_key(node, t);
  const Pixmap* pm = nullptr;
  std::optional<Pixmap> own;
  if (cache) {
    const auto it = cache->images.find(key);
    // An empty entry: the pixmap could not be made.
    if (it != cache->images.end() && it->second.width > 0) pm = &it->second;
  }
  if (!pm) {
    own = image_pixmap(node.image, key.width, key.height);
    if (!own) return;
    pm = &*own;
  }
  const double dw = node.x1 - node.x0, dh = node.y1 - node.y0;
  // Scales pixmap pixels to rectangle units and moves them to the rectangle's corner; for example,
  // a 50-unit-wide rectangle over a 100-pixel pixmap gives 0.5 units per pixel.
  const Affine place{dw / pm->width, 0, 0, dh / pm->height, node.x0, node.y0};
  ConstPixmapView src{pm->bytes.data(), pm->width, pm->height, 0};
  draw_pixmap(pixmap, src, 1.0f, t.then_inner(place), mask);
}

}  // namespace tarnwick
