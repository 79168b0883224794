/*
 * Tests the PNG and APNG encoder stage by stage against references written here or taken from zlib
 * and libpng. Pixels go through filter_scanlines (one filter-type byte, chosen by choose_filter
 * from row_filter_costs, followed by the filtered row), then deflate_parallel or frame_zlib into
 * one zlib stream, then assemble_png or assemble_apng into chunks. encode_png and encode_apng run
 * the whole chain after checking buffer lengths. The references are ref_unfilter and ref_cost for
 * the filters, inflate_all for the streams, walk_chunks with its own CRC for the chunk layout, and
 * decode_png through libpng for finished files. The last tests cover the DPI-to-pixels-per-metre
 * mapping and unpremultiplication.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/png_encode.h"

using namespace tarnwick;

namespace {

using Bytes = std::vector<uint8_t>;

// A plot-like picture: white page, grey frame lines, a coloured band with
// translucent edges, a noisy curve; optionally with a varying alpha.
Bytes plot_like(uint32_t w, uint32_t h, bool alpha, uint32_t seed = 1) {
  // Starts all 255 (opaque white). Grey lines fall every 97 columns and 61 rows, and rows strictly
  // between h/3 and h/2 get a blue band with a green ramp. With alpha set, alpha follows (7x + 3y)
  // mod 256. One pixel per row, at a sine-shaped column between 0.1 and 0.9 of w - 1, gets random
  // red and green, so the data never compresses trivially.
  std::mt19937 rng(seed);
  Bytes px(size_t(w) * h * 4, 255);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      if (x % 97 == 0 || y % 61 == 0) p[0] = p[1] = p[2] = 200;
      if (y > h / 3 && y < h / 2) {
        p[0] = 30;
        p[1] = uint8_t(100 + x % 50);
        p[2] = 220;
      }
      if (alpha) p[3] = uint8_t((x * 7 + y * 3) % 256);
    }
    uint32_t cx = uint32_t((0.5 + 0.4 * std::sin(y * 0.05)) * (w - 1));
    uint8_t* p = &px[(size_t(y) * w + cx) * 4];
    p[0] = uint8_t(rng());
    p[1] = uint8_t(rng());
  }
  return px;
}

// Deterministic for a given seed, so lengths and contents repeat between runs.
Bytes noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

// Reference PNG filters and their inverse, written from the PNG standard.
int ref_paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// Pixels are fixed at 4 bytes (8-bit RGBA). a is the reconstructed byte one pixel back, and b and
// c come from the previous raw row. Each is 0 for the first pixel or when prev_raw is null. The
// uint8_t cast makes the sum wrap modulo 256, as the standard requires.
Bytes ref_unfilter(uint8_t type, const uint8_t* f, const uint8_t* prev_raw, size_t len) {
  Bytes raw(len);
  for (size_t i = 0; i < len; ++i) {
    int a = i >= 4 ? raw[i - 4] : 0;
    int b = prev_raw ? prev_raw[i] : 0;
    int c = prev_raw && i >= 4 ? prev_raw[i - 4] : 0;
    int pred = 0;
    switch (type) {
      case 0: pred = 0; break;
      case 1: pred = a; break;
      case 2: pred = b; break;
      case 3: pred = (a + b) / 2; break;
      case 4: pred = ref_paeth(a, b, c); break;
      default: ADD_FAILURE() << "filter type " << int(type);
    }
    raw[i] = uint8_t(f[i] + pred);
  }
  return raw;
}

// Sums each byte's magnitude read as a signed value: 1 costs 1, 255 costs 1 and 128 costs 128. The
// encoder's row_filter_costs is compared against this figure.
uint64_t ref_cost(const Bytes& f) {
  uint64_t s = 0;
  for (uint8_t b : f) s += b < 128 ? b : 256 - b;
  return s;
}

// The output has one byte more than expected, so a stream that inflates to too much shows up as a
// length mismatch instead of being cut off silently. The single Z_FINISH call needs all input at
// once.
Bytes inflate_all(const uint8_t* z, size_t n, size_t expected, bool* clean_end) {
  Bytes out(expected + 1);
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  zs.next_in = const_cast<uint8_t*>(z);
  zs.avail_in = uInt(n);
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  int rc = inflate(&zs, Z_FINISH);
  // Clean: the stream ends (Adler-32 checked) exactly at the end of the input.
  *clean_end = rc == Z_STREAM_END && zs.avail_in == 0;
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// --- libpng as the independent decoder -------------------------------------

struct Decoded {
  bool ok = false;
  std::string error;
  int warnings = 0;
  uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  png_uint_32 ppm_x = 0, ppm_y = 0;
  int unit = -1;
  Bytes rgba;
};

// A cursor over the file's bytes plus the result it reports into. It is registered both as
// libpng's I/O pointer and as its error pointer.
struct Reader {
  const uint8_t* p;
  size_t left;
  Decoded* d;
};

void read_fn(png_structp png, png_bytep out, size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // Reading past the end raises a libpng error, which ends in error_fn's longjmp instead of a
  // short read.
  if (n > r->left) png_error(png, "unexpected end of file");
  std::memcpy(out, r->p, n);
  r->p += n;
  r->left -= n;
}

// Records the message and jumps back to the setjmp in decode_png. libpng requires that an error
// handler does not return.
void error_fn(png_structp png, png_const_charp msg) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  r->d->error = msg;
  png_longjmp(png, 1);
}

void warning_fn(png_structp png, png_const_charp msg) {
  auto* r = static_cast<Reader*>(png_get_error_ptr(png));
  r->d->warnings++;
  // Keeps the last warning's text, so tests that expect no warnings can print it.
  r->d->error = msg;
}

Decoded decode_png(const Bytes& file) {
  Decoded d;
  Reader r{file.data(), file.size(), &d};
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, error_fn, warning_fn);
  png_infop info = png_create_info_struct(png);
  // Execution comes back here with a nonzero value after error_fn's longjmp. The structs are
  // freed, and d is returned with ok still false.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return d;
  }
  // A bad CRC in any chunk, critical or ancillary, aborts the decode instead of producing a
  // warning, so a miscalculated CRC fails the test.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_set_read_fn(png, &r, read_fn);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  png_get_IHDR(png, info, &w, &h, &d.bit_depth, &d.color_type, &d.interlace, nullptr, nullptr);
  d.width = w;
  d.height = h;
  png_get_pHYs(png, info, &d.ppm_x, &d.ppm_y, &d.unit);
  // No libpng transforms are set, so rows come out in the file's own layout. The buffer assumes 4
  // bytes per pixel, matching the RGBA8 files the encoder is expected to write.
  d.rgba.assign(size_t(w) * h * 4, 0);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = d.rgba.data() + size_t(y) * w * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  // Any bytes left after IEND mean the file ran on past its end.
  d.ok = r.left == 0;  // nothing after IEND
  return d;
}

// --- Chunk walking with a CRC of our own --------------------------------------

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A bit-at-a-time CRC-32 as PNG defines it. 0u - (c & 1) is all ones when the low bit is set, so
// the polynomial is XORed in only then.
uint32_t ref_crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
  }
  return ~c;
}

struct Chunk {
  std::string type;
  Bytes data;
};

// Each chunk is a 4-byte length, a 4-byte type, the data and a CRC over type plus data, which is
// 12 bytes of overhead. A chunk running past the end stops the walk, and the final position must
// land exactly on the end of the file.
std::vector<Chunk> walk_chunks(const Bytes& file) {
  static const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  std::vector<Chunk> chunks;
  EXPECT_TRUE(file.size() >= 8 && std::memcmp(file.data(), sig, 8) == 0);
  size_t pos = 8;
  while (pos + 12 <= file.size()) {
    uint32_t len = be32(&file[pos]);
    EXPECT_LE(pos + 12 + len, file.size());
    if (pos + 12 + len > file.size()) break;
    Chunk c{std::string(reinterpret_cast<const char*>(&file[pos + 4]), 4),
            Bytes(file.begin() + pos + 8, file.begin() + pos + 8 + len)};
    EXPECT_EQ(be32(&file[pos + 8 + len]), ref_crc(&file[pos + 4], 4 + len)) << c.type;
    chunks.push_back(std::move(c));
    pos += 12 + len;
  }
  EXPECT_EQ(pos, file.size());
  return chunks;
}

// Decodes a zlib stream of filtered rows back to the frame.
Bytes unfilter_stream(const Bytes& z, uint32_t width, uint32_t height) {
  // Each row inflates to one filter byte plus 4 bytes per pixel: 20 × 10 pixels make 81 × 10 = 810
  // bytes.
  size_t stride = size_t(width) * 4;
  bool clean = false;
  Bytes f = inflate_all(z.data(), z.size(), (stride + 1) * height, &clean);
  EXPECT_TRUE(clean);
  EXPECT_EQ(f.size(), (stride + 1) * height);
  Bytes raw;
  if (f.size() != (stride + 1) * height) return raw;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* line = &f[y * (stride + 1)];
    // Up, Average and Paeth read the previous row after unfiltering, so rows are reconstructed in
    // order.
    Bytes row = ref_unfilter(line[0], line + 1, y ? &raw[(y - 1) * stride] : nullptr, stride);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  return raw;
}

}  // namespace

TEST(PngFilter, FirstWhiteRowChoosesSub) {
  const size_t len = 40;  // ten opaque white pixels
  Bytes row(len, 255);
  auto costs = row_filter_costs(row.data(), nullptr, len);
  // None and Up cost one per byte; Sub and Paeth cost 4 (the first pixel);
  // Average pays 128 per byte after the first pixel.
  EXPECT_EQ(costs, (std::array<uint64_t, 5>{len, 4, len, 4 + 128 * (len - 4), 4}));
  EXPECT_EQ(choose_filter(costs), 1);
}

TEST(PngFilter, TiesGoToTheLowerType) {
  struct Case {
    std::array<uint64_t, 5> costs;
    uint8_t chosen;
  };
  // The lowest cost wins and equal costs go to the lower type number: {3, 4, 4, 4, 2} picks 4 and
  // {7, 8, 6, 6, 6} picks 2. Costs at the top of the uint64_t range are compared as they stand.
  const Case cases[] = {
      {{5, 5, 5, 5, 5}, 0}, {{0, 0, 0, 0, 0}, 0}, {{9, 3, 3, 3, 3}, 1}, {{9, 9, 3, 3, 3}, 2},
      {{9, 9, 9, 3, 3}, 3}, {{9, 9, 9, 9, 3}, 4}, {{3, 4, 4, 4, 2}, 4}, {{7, 8, 6, 6, 6}, 2},
      {{UINT64_MAX, UINT64_MAX, UINT64_MAX - 1, UINT64_MAX, UINT64_MAX}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_filter(c.costs), c.chosen);
}

TEST(PngFilter, CostsAndOutputsMatchTheStandardFilters) {
  // Row lengths around the 4-byte head, and rows of noise, smooth ramps and
  // flat runs, with and without a previous row; and background rows equal to
  // the row above, or with a few marks added and a few of the row above's
  // taken away.
  std::mt19937 rng(7);
  // All lengths are whole pixels: a single pixel, a few pixels, and rows of several thousand
  // bytes.
  for (size_t len : {4u, 8u, 12u, 20u, 36u, 40u, 68u, 100u, 1284u, 4096u, 4100u, 5120u}) {
    for (int kind = 0; kind < 5; ++kind) {
      Bytes row(len), prev(len);
      for (size_t i = 0; i < len; ++i) {
        // Kind 0 is noise over noise. Kind 1 is a ramp with jitter over a plain ramp. Kind 2 is
        // flat 200 over zeros. Kinds 3 and 4 are background rows equal to the row above, with kind
        // 3 adding scattered random bytes to both rows and some 255s that the row above lacks.
        row[i] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t(i / 3 + rng() % 3) : 200;
        prev[i] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t(i / 3) : 0;
        if (kind >= 3) {
          prev[i] = kind == 3 && i % 37 == 5 ? uint8_t(rng()) : 255;
          row[i] = kind == 3 && i % 53 == 7 ? uint8_t(rng()) : kind == 3 && i % 74 == 5 ? 255 : prev[i];
        }
      }
      for (const uint8_t* p : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(prev.data())}) {
        auto costs = row_filter_costs(row.data(), p, len);
        for (uint8_t t = 0; t < 5; ++t) {
          Bytes out(len);
          apply_filter(t, row.data(), p, len, out.data());
          // The reported cost must equal the reference cost of the bytes apply_filter actually
          // wrote, and the reference unfilter must give the row back.
          EXPECT_EQ(costs[t], ref_cost(out)) << "len " << len << " kind " << kind << " type " << int(t);
          EXPECT_EQ(ref_unfilter(t, out.data(), p, len), row);
        }
      }
    }
  }
}

TEST(PngFilter, ScanlinesPickTheCheapestFilterPerRow) {
  const uint32_t w = 37, h = 23;
  Bytes px = plot_like(w, h, true);
  ByteBuffer f = filter_scanlines(px.data(), size_t(w) * 4, h);
  ASSERT_EQ(f.size, (w * 4 + 1) * size_t(h));
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = &px[y * w * 4];
    const uint8_t* prev = y ? row - w * 4 : nullptr;
    auto costs = row_filter_costs(row, prev, w * 4);
    // The stored filter byte must be the one choose_filter picks from the costs against the
    // previous raw row. Rows are filtered against the original pixels, not against filtered
    // output.
    EXPECT_EQ(f.data()[y * (w * 4 + 1)], choose_filter(costs));
  }
  Bytes z = deflate_parallel(f.data(), f.size);
  EXPECT_EQ(unfilter_stream(z, w, h), px);
}

TEST(PngDeflate, PiecesJoinIntoOneValidStream) {
  const size_t P = PNG_PIECE_BYTES;
  // Lengths around PNG_PIECE_BYTES, including 0, cover streams that end just before, exactly at
  // and just after a piece boundary.
  for (size_t len : {size_t(0), size_t(1), size_t(1000), P - 1, P, P + 1, 3 * P + 17}) {
    // Noise in one half, long runs in the other: both stored-like and
    // well-compressed blocks end up at piece boundaries.
    Bytes data = noise(len, uint32_t(len));
    for (size_t i = len / 2; i < len; ++i) data[i] = uint8_t((i / 1000) % 7);
    Bytes z = deflate_parallel(data.data(), data.size());
    ASSERT_GE(z.size(), 6u);
    // 0x78 0x9C is zlib's header for default compression. The trailer is the big-endian Adler-32
    // of the whole input starting from 1, so the pieces have to share one checksum.
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x9C);
    EXPECT_EQ(be32(&z[z.size() - 4]), uint32_t(adler32_z(1, data.data(), data.size())));
    bool clean = false;
    EXPECT_EQ(inflate_all(z.data(), z.size(), len, &clean), data) << len;
    EXPECT_TRUE(clean) << len;
  }
}

TEST(PngDeflate, OtherLevelsGiveValidStreamsAndLeaveLevelSixAsItWas) {
  const size_t P = PNG_PIECE_BYTES;
  Bytes data = noise(2 * P + 99, 7);
  for (size_t i = 0; i < data.size(); i += 3) data[i] = uint8_t(i % 11);
  const Bytes six = deflate_parallel(data.data(), data.size());
  // The level class in the header, as zlib writes it: fastest, fast,
  // default, best.
  const std::vector<std::pair<int, int>> levels = {{1, 0}, {3, 1}, {5, 1}, {6, 2}, {9, 3}};
  for (auto [level, klass] : levels) {
    Bytes z = deflate_parallel(data.data(), data.size(), level);
    ASSERT_GE(z.size(), 6u);
    EXPECT_EQ(z[0], 0x78) << level;
    // The zlib header check requires the first two bytes, read big-endian, to be a multiple of 31.
    EXPECT_EQ((z[0] * 256 + z[1]) % 31, 0) << level;
    EXPECT_EQ(z[1] >> 6, klass) << level;
    bool clean = false;
    EXPECT_EQ(inflate_all(z.data(), z.size(), data.size(), &clean), data) << level;
    EXPECT_TRUE(clean) << level;
    // The threads' compressors switch back to level 6 exactly.
    EXPECT_TRUE(deflate_parallel(data.data(), data.size()) == six) << "after level " << level;
  }
}

TEST(PngDeflate, OutputDoesNotDependOnScheduling) {
  Bytes px = plot_like(640, 480, false);
  Bytes first = frame_zlib(px.data(), 640 * 4, 480);
  std::vector<Bytes> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] { results[t] = frame_zlib(px.data(), 640 * 4, 480); });
  for (auto& th : threads) th.join();
  for (const Bytes& r : results) EXPECT_EQ(r, first);
}

TEST(PngEncode, LibpngDecodesExactPixels) {
  struct Case {
    uint32_t w, h;
    bool alpha;
    uint32_t ppm;
  };
  // 300 x 250 and 700 x 400 hold several 256 KiB pieces of filtered data.
  const Case cases[] = {{1, 1, false, 2835}, {3, 2, true, 7874},   {1, 300, true, 0},
                        {513, 1, true, 1},   {300, 250, true, 7874}, {700, 400, false, 4294967295u}};
  for (const Case& c : cases) {
    Bytes px = plot_like(c.w, c.h, c.alpha, c.w);
    auto png = encode_png(px, c.w, c.h, c.ppm);
    ASSERT_TRUE(png.ok());
    // libpng must accept the file without warnings as non-interlaced 8-bit RGBA, with equal x and
    // y resolution in metres, and give back the input pixels exactly.
    Decoded d = decode_png(*png);
    ASSERT_TRUE(d.ok) << c.w << "x" << c.h << ": " << d.error;
    EXPECT_EQ(d.warnings, 0) << d.error;
    EXPECT_EQ(d.width, c.w);
    EXPECT_EQ(d.height, c.h);
    EXPECT_EQ(d.bit_depth, 8);
    EXPECT_EQ(d.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(d.interlace, PNG_INTERLACE_NONE);
    EXPECT_EQ(d.ppm_x, c.ppm);
    EXPECT_EQ(d.ppm_y, c.ppm);
    EXPECT_EQ(d.unit, PNG_RESOLUTION_METER);
    EXPECT_TRUE(d.rgba == px) << c.w << "x" << c.h;

    auto chunks = walk_chunks(*png);
    std::vector<std::string> types;
    for (auto& ch : chunks) types.push_back(ch.type);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "pHYs", "IDAT", "IEND"}));
    ASSERT_EQ(chunks[0].data.size(), 13u);
    EXPECT_EQ(be32(&chunks[0].data[0]), c.w);
    EXPECT_EQ(be32(&chunks[0].data[4]), c.h);
    // After width and height come bit depth 8, colour type 6 (RGBA) and zero compression, filter
    // and interlace methods.
    EXPECT_EQ(Bytes(chunks[0].data.begin() + 8, chunks[0].data.end()), (Bytes{8, 6, 0, 0, 0}));
    EXPECT_TRUE(chunks[3].data.empty());
  }
}

TEST(PngEncode, ImageDataTooLongForOneChunkIsSplit) {
  const uint32_t w = 200, h = 150;
  Bytes px = plot_like(w, h, true);
  Bytes z = frame_zlib(px.data(), w * 4, h);
  // The last argument caps each IDAT's data at 1000 bytes, so the stream is split into
  // ceil(z.size() / 1000) chunks.
  Bytes png = assemble_png(z, w, h, 2835, 1000);
  auto chunks = walk_chunks(png);
  size_t idats = 0;
  for (auto& ch : chunks) {
    if (ch.type == "IDAT") {
      ++idats;
      EXPECT_LE(ch.data.size(), 1000u);
    }
  }
  // (size + 999) / 1000 is integer ceiling division.
  EXPECT_EQ(idats, (z.size() + 999) / 1000);
  Decoded d = decode_png(png);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.warnings, 0) << d.error;
  EXPECT_TRUE(d.rgba == px);
}

TEST(PngEncode, FrameLengthErrors) {
  Bytes px(10);
  // 3 × 2 pixels need 3 × 2 × 4 = 24 bytes, and the message reports both counts.
  auto r = encode_png(px, 3, 2, 2835);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Value);
  EXPECT_EQ(r.error().message, "pixel buffer is 10 bytes, expected 24 for 3 x 2");

  Bytes good(24), bad(23);
  // Frames are counted from zero and the first bad one is reported, so frame 2 is named and frame
  // 3 is not.
  auto a = encode_apng({good, good, bad, bad}, 3, 2, 2835, 1, 10, 0);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message, "frame 2 is 23 bytes, expected 24 for 3 x 2");

  auto none = encode_apng({}, 3, 2, 2835, 1, 10, 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "animation needs at least one frame");

  EXPECT_FALSE(check_frame_len(24, 12, 3, 2, "x").has_value());
  // 4 × 4294967295² is 73786976260478468100, which is more than a 64-bit size can hold. The
  // message shows the exact product, so it is not allowed to wrap.
  auto big = check_frame_len(0, size_t(4) * 4294967295u, 4294967295u, 4294967295u, "pixel buffer");
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->message,
            "pixel buffer is 0 bytes, expected 73786976260478468100 for 4294967295 x 4294967295");
}

TEST(PngEncode, ApngChunksAndSequenceNumbers) {
  const uint32_t w = 20, h = 10;
  std::vector<Bytes> frames;
  for (uint32_t i = 0; i < 3; ++i) frames.push_back(plot_like(w, h, true, 100 + i));
  // The last three arguments are the delay numerator, the delay denominator and the play count,
  // which is 0 here.
  auto apng = encode_apng({frames[0], frames[1], frames[2]}, w, h, 7874, 3, 50, 0);
  ASSERT_TRUE(apng.ok());
  auto chunks = walk_chunks(*apng);
  std::vector<std::string> types;
  for (auto& ch : chunks) types.push_back(ch.type);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "pHYs", "acTL", "fcTL", "IDAT", "fcTL",
                                             "fdAT", "fcTL", "fdAT", "IEND"}));
  ASSERT_EQ(types.size(), 10u);
  // acTL holds the frame count 3 and the play count 0.
  EXPECT_EQ(chunks[2].data, (Bytes{0, 0, 0, 3, 0, 0, 0, 0}));
  std::vector<uint32_t> seq;
  for (auto& ch : chunks)
    if (ch.type == "fcTL" || ch.type == "fdAT") seq.push_back(be32(ch.data.data()));
  // fcTL and fdAT share one sequence counter starting at 0. The first frame's data goes in IDAT,
  // which carries no sequence number, so five numbers cover three frames.
  EXPECT_EQ(seq, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  // fcTL: full size, no offset, delay 3/50, dispose none, blend source.
  Bytes fctl_tail = {0, 0, 0, 20, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 50, 0, 0};
  for (size_t i : {3u, 5u, 7u})
    EXPECT_EQ(Bytes(chunks[i].data.begin() + 4, chunks[i].data.end()), fctl_tail);
  // Each frame's stream decodes to that frame.
  EXPECT_EQ(unfilter_stream(chunks[4].data, w, h), frames[0]);
  // fdAT data starts with its 4-byte sequence number, and the zlib stream follows it.
  EXPECT_EQ(unfilter_stream(Bytes(chunks[6].data.begin() + 4, chunks[6].data.end()), w, h),
            frames[1]);
  EXPECT_EQ(unfilter_stream(Bytes(chunks[8].data.begin() + 4, chunks[8].data.end()), w, h),
            frames[2]);
  // A single play is recorded as 1; the default image decodes as a PNG.
  auto once = encode_apng({frames[0], frames[1], frames[2]}, w, h, 7874, 3, 50, 1);
  EXPECT_EQ(walk_chunks(*once)[2].data, (Bytes{0, 0, 0, 3, 0, 0, 0, 1}));
  // A PNG decoder that ignores the animation chunks sees the first frame as the image.
  Decoded d = decode_png(*once);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.rgba == frames[0]);
}

TEST(PngEncode, ApngOfOneFrameHasNoFrameData) {
  Bytes px = plot_like(9, 7, true);
  // With one frame, the image data sits entirely in IDAT under one fcTL, and no fdAT follows.
  auto apng = encode_apng({px}, 9, 7, 2835, 1, 1, 0);
  ASSERT_TRUE(apng.ok());
  std::vector<std::string> types;
  for (auto& ch : walk_chunks(*apng)) types.push_back(ch.type);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "pHYs", "acTL", "fcTL", "IDAT", "IEND"}));
  Decoded d = decode_png(*apng);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.rgba == px);
}

TEST(PngEncode, ApngSplitFrameDataKeepsSequenceNumbersRunning) {
  const uint32_t w = 64, h = 64;
  std::vector<Bytes> zs;
  std::vector<Bytes> frames;
  for (uint32_t i = 0; i < 3; ++i) {
    frames.push_back(plot_like(w, h, true, 7 + i));
    zs.push_back(frame_zlib(frames.back().data(), w * 4, h));
  }
  const size_t limit = 300;
  // The limit of 300 bytes covers each chunk's whole data, including the fdAT sequence number, so
  // every frame is split into several chunks.
  Bytes apng = assemble_apng(zs, w, h, 2835, 1, 25, 0, limit);
  auto chunks = walk_chunks(apng);
  uint32_t expected_seq = 0;
  std::vector<Bytes> streams(3);
  int frame = -1;
  for (auto& ch : chunks) {
    // Every split fdAT takes the next sequence number, and joining the pieces of a frame in order
    // must rebuild its stream.
    EXPECT_LE(ch.data.size(), limit);
    if (ch.type == "fcTL") {
      EXPECT_EQ(be32(ch.data.data()), expected_seq++);
      ++frame;
    } else if (ch.type == "fdAT") {
      EXPECT_EQ(be32(ch.data.data()), expected_seq++);
      streams[frame].insert(streams[frame].end(), ch.data.begin() + 4, ch.data.end());
    } else if (ch.type == "IDAT") {
      EXPECT_EQ(frame, 0);
      streams[0].insert(streams[0].end(), ch.data.begin(), ch.data.end());
    }
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(unfilter_stream(streams[i], w, h), frames[i]);
}

TEST(PngParams, DpiAndPixelsPerMetre) {
  struct Case {
    double dpi;
    double effective;
    uint32_t ppm;
  };
  // Zero, negative, NaN and infinite DPI fall back to 72. Finite positive values, however small or
  // large, stay as given. Pixels per metre are DPI / 0.0254 rounded and clamped to uint32: 200
  // gives 7874, 72 gives 2834.6 and so 2835, 1e-9 gives 0, and 1e300 clamps to 4294967295.
  const Case cases[] = {
      {200, 200, 7874},        {72, 72, 2835},   {0, 72, 2835},     {-5, 72, 2835},
      {NAN, 72, 2835},         {INFINITY, 72, 2835}, {-INFINITY, 72, 2835},
      {300, 300, 11811},       {1e-9, 1e-9, 0},  {1e300, 1e300, 4294967295u},
      {0.0127, 0.0127, 1},     {1e9, 1e9, 4294967295u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(effective_dpi(c.dpi), c.effective) << c.dpi;
    EXPECT_EQ(pixels_per_metre(c.dpi), c.ppm) << c.dpi;
  }
}

TEST(PngParams, UnpremultiplyFollowsTheRoundingRule) {
  Bytes px = {128, 0, 0, 128,  10, 20, 30, 0,  1, 2, 3, 255,  0, 0, 0, 0,  200, 100, 0, 100,
              255, 255, 255, 255};
  // Alpha 0 zeroes the colour, alpha 255 leaves it unchanged, and other alphas give c × 255 / a
  // rounded half up and clamped. With 128 at alpha 128 that is 255.5, which truncates to 255. With
  // 200 and 100 at alpha 100, both results reach 255.
  unpremultiply_rgba(px.data(), px.size() / 4);
  EXPECT_EQ(px, (Bytes{255, 0, 0, 128, 0, 0, 0, 0, 1, 2, 3, 255, 0, 0, 0, 0, 255, 255, 0, 100,
                       255, 255, 255, 255}));
  // Every (channel, alpha) pair, against the formula, through the parallel path.
  Bytes all;
  // Every channel value is paired with every alpha, making 65536 pixels. Red and blue are checked
  // against the formula, and alpha must come through unchanged.
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) all.insert(all.end(), {uint8_t(c), uint8_t(c), uint8_t(c), uint8_t(a)});
  unpremultiply_rgba(all.data(), all.size() / 4);
  for (int a = 0; a < 256; ++a) {
    for (int c = 0; c < 256; ++c) {
      uint8_t want = uint8_t(c);
      if (a == 0) want = 0;
      if (a > 0 && a < 255) {
        double f = a / 255.0;
        want = uint8_t(std::trunc(std::clamp(c / f + 0.5, 0.0, 255.0)));
      }
      const uint8_t* p = &all[(size_t(a) * 256 + c) * 4];
      ASSERT_EQ(p[0], want) << c << "/" << a;
      ASSERT_EQ(p[2], want);
      ASSERT_EQ(p[3], a);
    }
  }
}
