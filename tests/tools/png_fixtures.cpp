// Writes PNG and APNG files made by our encoder, with the raw pixels they
// hold, so that tests/test_png_encode.py can decode them with Pillow.
// Usage: png_fixtures OUTDIR
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/png_encode.h"

using namespace tarnwick;

namespace {

std::vector<uint8_t> picture(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  uint32_t s = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      s = s * 1664525u + 1013904223u;
      bool grid = x % 50 == 0 || y % 40 == 0;
      bool curve = std::abs(int(y) - int(h / 2 + (h / 3) * std::sin(x * 0.02 + seed))) < 2;
      p[0] = grid ? 180 : curve ? uint8_t(20 + seed * 40) : 255;
      p[1] = grid ? 180 : curve ? uint8_t(s >> 24) : 255;
      p[2] = uint8_t(grid ? 180 : curve ? 200 : 255 - (y * 255 / h));
      p[3] = uint8_t(curve ? 128 + (x % 100) : 255 - (x * 255 / w) % 256);
    }
  }
  return px;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: png_fixtures OUTDIR\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = true;

  // Larger than one 256 KiB piece of filtered data.
  auto big = picture(700, 400, 1);
  ok &= write_file(dir + "/big.rgba", big);
  ok &= write_file(dir + "/big.png", *encode_png(big, 700, 400, 7874));

  // Image data spread over many IDAT chunks.
  auto small = picture(64, 48, 2);
  ok &= write_file(dir + "/split.rgba", small);
  ok &= write_file(dir + "/split.png",
                   assemble_png(frame_zlib(small.data(), 64 * 4, 48), 64, 48, 2835, 500));

  // Three frames of an endless animation, 3/50 s each.
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t i = 0; i < 3; ++i) {
    frames.push_back(picture(120, 90, 3 + i));
    ok &= write_file(dir + "/frame" + std::to_string(i) + ".rgba", frames.back());
  }
  auto apng = encode_apng({frames[0], frames[1], frames[2]}, 120, 90, 2835, 3, 50, 0);
  ok &= apng.ok() && write_file(dir + "/anim.png", *apng);
  auto once = encode_apng({frames[0], frames[1], frames[2]}, 120, 90, 2835, 1, 10, 1);
  ok &= once.ok() && write_file(dir + "/once.png", *once);
  return ok ? 0 : 1;
}
