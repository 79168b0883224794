// Times render_pixmap and encode_png separately on a scene read from a file
// and prints one JSON line. Run by bench/bench_raster.py, which writes the
// scene (the same paths it gives the peers) and compares.
//
//   raster_bench SCENE [--repeat N] [--once]
//
// SCENE: f64 width, f64 height, f64 dpi, u32 paths; per path: u8 kind
// (0 stroke, 1 fill, 2 data line: a stroke simplified as add_line_xform does,
// 3 "o" markers of that diameter at the points, one colour), 4 bytes RGBA,
// f64 stroke width, u32 points, points as f64 x, y pairs. All little-endian. With --once the scene is rendered once
// and the peak resident memory of the process before and after is reported.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/builders.h"
#include "core/lines.h"
#include "core/markers.h"
#include "median_seconds.h"
#include "codec/png_encode.h"
#include "raster/render.h"
#include "raster/scene_png.h"
#include "util/pool.h"

using namespace tarnwick;

namespace {

template <typename T>
T get(std::ifstream& in) {
  T v{};
  in.read(reinterpret_cast<char*>(&v), sizeof v);
  return v;
}

long maxrss_kb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: raster_bench SCENE [--repeat N] [--once]\n");
    return 2;
  }
  int repeat = 5;
  bool once = false;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) repeat = std::atoi(argv[++i]);
    if (!std::strcmp(argv[i], "--once")) once = true;
  }
  std::ifstream in(argv[1], std::ios::binary);
  Scene scene;
  scene.width = get<double>(in);
  scene.height = get<double>(in);
  const double dpi = get<double>(in);
  const uint32_t paths = get<uint32_t>(in);
  for (uint32_t i = 0; i < paths && in; ++i) {
    const uint8_t kind = get<uint8_t>(in);
    Color c{get<uint8_t>(in), get<uint8_t>(in), get<uint8_t>(in), get<uint8_t>(in)};
    const double width = get<double>(in);
    std::vector<Point> pts(get<uint32_t>(in));
    in.read(reinterpret_cast<char*>(pts.data()), std::streamsize(pts.size() * sizeof(Point)));
    if (kind == 3) {
      std::vector<double> xs, ys;
      for (const Point& p : pts) {
        xs.push_back(p.x);
        ys.push_back(p.y);
      }
      MarkersXformArgs args;
      args.map = DeviceMap{};
      args.marker = "o";
      args.diameter = width;
      add_markers_xform(scene, xs, ys, args, c);
      continue;
    }
    if (kind == 2) {
      std::vector<double> xs, ys;
      for (const Point& p : pts) {
        xs.push_back(p.x);
        ys.push_back(p.y);
      }
      LineXformArgs args;
      args.stroke_color = c;
      args.stroke_width = width;
      args.cap = "butt";
      add_line_xform(scene, xs, ys, args);
      continue;
    }
    PathStyleArgs style;
    if (kind == 0) {
      style.stroke_color = c;
      style.stroke_width = width;
    } else {
      style.fill_color = c;
      style.close = true;
    }
    add_path(scene, pts, style);
  }
  if (!in) {
    std::fprintf(stderr, "truncated scene file\n");
    return 1;
  }
  const double scale = dpi / 72.0;
  if (once) {
    const long before = maxrss_kb();
    const auto a = std::chrono::steady_clock::now();
    auto pix = render_pixmap(scene, false, scale);
    const double render = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
    const long after = maxrss_kb();
    std::printf("{\"render\": %.6f, \"maxrss_before_kb\": %ld, \"maxrss_after_kb\": %ld, "
                "\"threads\": %zu}\n",
                render, before, after, pool_threads());
    return pix.ok() ? 0 : 1;
  }
  Expected<Pixmap> pix = render_pixmap(scene, false, scale);  // warm-up
  if (!pix) return 1;
  const double render = median_seconds(repeat, [&] { pix = render_pixmap(scene, false, scale); });
  size_t bytes = 0;
  const double encode = median_seconds(repeat, [&] {
    auto png = encode_png(pix->bytes, pix->width, pix->height, pixels_per_metre(dpi));
    bytes = png->size();
  });
  // The whole of to_png (render, encode) as the binding runs it.
  const double to_png = median_seconds(repeat, [&] { (void)scene_to_png(scene, dpi, false); });
  const double to_png_cpu = median_seconds(
      repeat, [&] { (void)scene_to_png(scene, dpi, false); }, process_cpu_seconds);
  std::printf("{\"render\": %.6f, \"encode\": %.6f, \"to_png\": %.6f, \"to_png_cpu\": %.6f, "
              "\"bytes\": %zu, \"width\": %u, \"height\": %u, \"threads\": %zu}\n",
              render, encode, to_png, to_png_cpu, bytes, pix->width, pix->height, pool_threads());
  return 0;
}
