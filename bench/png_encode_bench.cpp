// Times encode_png on a plot-like 1280 x 960 RGBA raster (or a raw raster
// given on the command line) and prints one JSON line. Run by
// bench/bench_png_encode.py, which compares it with Pillow on the same pixels.
//
//   png_encode_bench [--in FILE W H] [--dump FILE] [--png FILE] [--repeat N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "median_seconds.h"
#include "codec/png_encode.h"
#include "util/pool.h"

using namespace tarnwick;

namespace {

// RGBA pixels in rows, 4 bytes each, w x h of them. px stays empty until plot_like or --in fills
// it.
struct Raster {
  uint32_t w = 1280, h = 960;
  std::vector<uint8_t> px;

  void blend(int x, int y, const uint8_t rgb[3], double alpha) {
    // Pixels off the raster and non-positive alpha are dropped. Alpha is capped at 1 and only RGB
    // is mixed, so the alpha byte stays as it is. For example, 255 blended with 0 at alpha 0.5
    // gives lround(127.5) = 128.
    if (x < 0 || y < 0 || x >= int(w) || y >= int(h) || alpha <= 0) return;
    uint8_t* p = &px[(size_t(y) * w + x) * 4];
    alpha = std::min(alpha, 1.0);
    for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::lround(p[k] * (1 - alpha) + rgb[k] * alpha));
  }

  // An anti-aliased segment: coverage falls off linearly over one pixel
  // around the stroke edge.
  void segment(double x0, double y0, double x1, double y1, double width, const uint8_t rgb[3],
               double alpha) {
    double hw = width / 2;
    // The box reaches half the width plus one pixel past the ends, which covers the one-pixel
    // fall-off. blend clips whatever lies outside the raster.
    int xa = int(std::floor(std::min(x0, x1) - hw - 1)), xb = int(std::ceil(std::max(x0, x1) + hw + 1));
    int ya = int(std::floor(std::min(y0, y1) - hw - 1)), yb = int(std::ceil(std::max(y0, y1) + hw + 1));
    double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (int y = ya; y <= yb; ++y) {
      for (int x = xa; x <= xb; ++x) {
        double px_ = x + 0.5, py_ = y + 0.5;
        // t projects the pixel centre onto the segment and is clamped to its ends. A zero-length
        // segment takes t = 0 and draws a round dot at (x0, y0).
        double t = len2 > 0 ? std::clamp(((px_ - x0) * dx + (py_ - y0) * dy) / len2, 0.0, 1.0) : 0;
        double ex = x0 + t * dx - px_, ey = y0 + t * dy - py_;
        // Coverage is the half width plus 0.5 minus the distance. With width 2.8 (hw 1.4), a
        // centre 1.0 away gets 0.9, and one at 1.9 or farther gets 0.
        double cov = std::clamp(hw + 0.5 - std::sqrt(ex * ex + ey * ey), 0.0, 1.0);
        blend(x, y, rgb, cov * alpha);
      }
    }
  }

  void disc(double cx, double cy, double r, const uint8_t rgb[3], double alpha) {
    for (int y = int(cy - r - 1); y <= int(cy + r + 1); ++y)
      for (int x = int(cx - r - 1); x <= int(cx + r + 1); ++x) {
        double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        // Same linear fall-off as segment: full inside r - 0.5 and zero beyond r + 0.5.
        blend(x, y, rgb, std::clamp(r + 0.5 - d, 0.0, 1.0) * alpha);
      }
  }
};

// White page, axes frame, grid, 50 translucent filled shapes and a dense
// 100,000-segment data line: the kind of raster to_png encodes.
Raster plot_like() {
  Raster r;
  // Every channel starts at 255, so the page is opaque white.
  r.px.assign(size_t(r.w) * r.h * 4, 255);
  const uint8_t black[3] = {0, 0, 0}, grey[3] = {176, 176, 176}, blue[3] = {31, 119, 180};
  const double left = 160, right = 1152, top = 115, bottom = 845;
  // A fixed seed, so every run encodes the same pixels.
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 1; i < 10; ++i) {
    double x = left + (right - left) * i / 10, y = top + (bottom - top) * i / 10;
    r.segment(x, top, x, bottom, 1.1, grey, 1);
    r.segment(left, y, right, y, 1.1, grey, 1);
  }
  const uint8_t palette[5][3] = {{255, 127, 14}, {44, 160, 44}, {214, 39, 40}, {148, 103, 189},
                                 {140, 86, 75}};
  for (int i = 0; i < 50; ++i) {
    double cx = left + (right - left) * u(rng), cy = top + (bottom - top) * u(rng);
    r.disc(cx, cy, 10 + 40 * u(rng), palette[i % 5], 0.5);
  }
  const int n = 100000;
  double y = 0, prev_x = left, prev_y = (top + bottom) / 2;
  for (int i = 1; i <= n; ++i) {
    // A random walk with steps in [-1, 1), clamped to ±300 px around the middle. The 100,000 steps
    // span 992 px, about 0.01 px each.
    y += (u(rng) - 0.5) * 2;
    double px = left + (right - left) * i / n;
    double py = (top + bottom) / 2 + std::clamp(y, -300.0, 300.0);
    r.segment(prev_x, prev_y, px, py, 2.8, blue, 1);
    prev_x = px;
    prev_y = py;
  }
  // The frame and ticks are drawn last, so they lie over the grid, shapes and data.
  r.segment(left, top, right, top, 2.2, black, 1);
  r.segment(left, bottom, right, bottom, 2.2, black, 1);
  r.segment(left, top, left, bottom, 2.2, black, 1);
  r.segment(right, top, right, bottom, 2.2, black, 1);
  for (int i = 0; i <= 10; ++i) {
    double x = left + (right - left) * i / 10;
    r.segment(x, bottom, x, bottom + 10, 2.2, black, 1);
  }
  return r;
}

bool read_file(const char* path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path, "rb");
  // Fails only when the file cannot be opened or fewer bytes are read than its size.
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  out.resize(size_t(std::max(0L, n)));
  bool ok = std::fread(out.data(), 1, out.size(), f) == out.size();
  std::fclose(f);
  return ok;
}

bool write_file(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is checked too, since buffered data is flushed there.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  Raster r;
  const char* dump = nullptr;
  const char* png_out = nullptr;
  int repeat = 21;
  bool given = false;
  // An unknown flag, or one missing its values, prints usage and exits 2. File errors exit 1.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--in" && i + 3 < argc) {
      if (!read_file(argv[i + 1], r.px)) return 1;
      // The file is taken as W x H RGBA rows.
      r.w = uint32_t(std::atol(argv[i + 2]));
      r.h = uint32_t(std::atol(argv[i + 3]));
      given = true;
      i += 3;
    } else if (a == "--dump" && i + 1 < argc) {
      dump = argv[++i];
    } else if (a == "--png" && i + 1 < argc) {
      png_out = argv[++i];
    } else if (a == "--repeat" && i + 1 < argc) {
      // Kept at least 1 so median_seconds always has a sample.
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: png_encode_bench [--in FILE W H] [--dump FILE] [--png FILE] [--repeat N]\n");
      return 2;
    }
  }
  if (!given) r = plot_like();
  // --dump writes the raw RGBA, which can be read back with --in.
  if (dump && !write_file(dump, r.px)) return 1;

  const size_t stride = size_t(r.w) * 4;
  std::vector<uint8_t> png = *encode_png(r.px, r.w, r.h, 7874);  // warms up the pool
  // --png saves the output of the untimed first call.
  if (png_out && !write_file(png_out, png)) return 1;
  double total = median_seconds(repeat, [&] { png = *encode_png(r.px, r.w, r.h, 7874); });
  // Process CPU time across all threads. Compared with the wall median, it shows how much of the
  // encode ran in parallel.
  const double cpu = median_seconds(
      repeat, [&] { png = *encode_png(r.px, r.w, r.h, 7874); }, process_cpu_seconds);
  ByteBuffer filtered;
  // The two stages are timed alone. deflate compresses the buffer the last filter run produced, so
  // the filter timing must come first.
  double filter = median_seconds(repeat, [&] { filtered = filter_scanlines(r.px.data(), stride, r.h); });
  double deflate = median_seconds(repeat, [&] { deflate_parallel(filtered.data(), filtered.size); });
  std::printf(
      "{\"width\": %u, \"height\": %u, \"threads\": %zu, \"seconds\": %.6f, \"cpu_seconds\": %.6f, \"filter_seconds\": %.6f, "
      "\"deflate_seconds\": %.6f, \"bytes\": %zu}\n",
      r.w, r.h, pool_threads(), total, cpu, filter, deflate, png.size());
  return 0;
}
