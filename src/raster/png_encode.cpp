/*
 * Encodes RGBA frames as PNG or APNG bytes. Each row of a frame is filtered with whichever of the
 * five PNG filters gives the smallest sum of signed byte magnitudes, and the row tasks run in
 * parallel; the filtered frame is then split into fixed-size pieces that are deflated
 * independently on pool threads and joined into one zlib stream with a combined Adler-32. The cost
 * and filter loops take AVX2 or SSE2 paths where available and fall back to scalar code for each
 * row's first pixel and its tail. encode_png and encode_apng check buffer lengths before any work
 * and then hand the zlib streams to the assemblers, which write the signature and chunks in order.
 */
#include "raster/png_encode.h"

#include <zlib-ng.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "util/cpu.h"
#include "util/pool.h"

namespace tarnwick {
namespace {

constexpr uint8_t SIGNATURE[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Big-endian, the byte order of every PNG integer.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// resize + memcpy: vector::insert of a pointer range trips a false
// -Wstringop-overflow in GCC 12 after reserve().
void append(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
  // Returning here keeps memcpy from ever seeing a null pointer, so callers such as the IEND write
  // may pass nullptr with length 0.
  if (n == 0) return;
  size_t old = out.size();
  out.resize(old + n);
  std::memcpy(out.data() + old, p, n);
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// Magnitude of a filtered byte read as signed.
inline uint32_t cost8(int v) {
  // Example: 250 read as signed is -6, so it costs 6; 5 costs 5; 128 costs 128.
  int8_t s = static_cast<int8_t>(static_cast<uint8_t>(v));
  return static_cast<uint32_t>(s < 0 ? -s : s);
}

// a is the byte to the left, b the byte above and c the byte above-left. With p = a + b - c, pa,
// pb and pc equal |p - a|, |p - b| and |p - c|. Ties prefer a, then b. Example: a = 10, b = 20, c
// = 12 gives pa = 8, pb = 2, pc = 6, so b is chosen.
inline int paeth_predictor(int a, int b, int c) {
  int pa = std::abs(b - c);
  int pb = std::abs(a - c);
  int pc = std::abs(a + b - 2 * c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Bytes per pixel of every image we write.
constexpr size_t BPP = 4;

// Types 0 to 4 are None, Sub, Up, Average and Paeth. The result is not wrapped: callers reduce it
// mod 256, through the uint8_t cast or cost8.
inline int filtered_byte(uint8_t type, int x, int a, int b, int c) {
  switch (type) {
    case 0: return x;
    case 1: return x - a;
    case 2: return x - b;
    case 3: return x - ((a + b) >> 1);
    default: return x - paeth_predictor(a, b, c);
  }
}

#if defined(__SSE2__)
// Sixteen bytes at a time. Every input of a filter is a raw byte known in
// advance, so unlike decoding the whole row is data-parallel.
inline __m128i signed_magnitude(__m128i f) {  // min(b, 256 - b) per byte
  // Example: 250 gives min(250, 6) = 6 and 128 gives 128, the same as cost8.
  return _mm_min_epu8(f, _mm_sub_epi8(_mm_setzero_si128(), f));
}

inline __m128i floor_average(__m128i a, __m128i b) {
  // _mm_avg_epu8 rounds up; subtracting the low bit of a ^ b makes it round down, as the scalar (a
  // + b) >> 1 does. Example: 3 and 4 average to 4, minus 1 gives 3.
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

inline __m128i paeth_half(__m128i a, __m128i b, __m128i c) {  // 8 lanes of 16 bits
  // The lanes are widened to 16 bits, so differences such as 0 - 255 do not wrap.
  __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
  // a is kept only when pa is no larger than both pb and pc, and c is taken only when pb > pc,
  // which matches the scalar tie order.
  __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  __m128i take_c = _mm_cmpgt_epi16(pb, pc);
  __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, b));
  return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}

inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i z = _mm_setzero_si128();
  __m128i lo = paeth_half(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z));
  __m128i hi = paeth_half(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z));
  // Each result is one of the inputs, 0 to 255, so unsigned saturation in the pack never changes a
  // value.
  return _mm_packus_epi16(lo, hi);
}

// The vector form of filtered_byte, with every subtraction wrapping mod 256.
inline __m128i filter16(uint8_t type, __m128i x, __m128i a, __m128i b, __m128i c) {
  switch (type) {
    case 0: return x;
    case 1: return _mm_sub_epi8(x, a);
    case 2: return _mm_sub_epi8(x, b);
    case 3: return _mm_sub_epi8(x, floor_average(a, b));
    default: return _mm_sub_epi8(x, paeth16(a, b, c));
  }
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

#if defined(__x86_64__)
#define TARNWICK_FILTER_AVX2 1

// The sixteen-byte filters above on thirty-two bytes. Unpacking and packing
// work within 128-bit lanes and undo each other, so byte order is kept.
__attribute__((target("avx2"))) inline __m256i paeth_half_x2(__m256i a, __m256i b, __m256i c) {
  const __m256i bc = _mm256_sub_epi16(b, c), ac = _mm256_sub_epi16(a, c);
  const __m256i pa = _mm256_abs_epi16(bc), pb = _mm256_abs_epi16(ac);
  const __m256i pc = _mm256_abs_epi16(_mm256_add_epi16(bc, ac));
  const __m256i not_a = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
  // The compare masks are all ones or all zeros over each 16-bit lane, so a byte blend acts as a
  // word blend.
  const __m256i b_or_c = _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc));
  return _mm256_blendv_epi8(a, b_or_c, not_a);
}

__attribute__((target("avx2"))) inline __m256i paeth32(__m256i a, __m256i b, __m256i c) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i lo = paeth_half_x2(_mm256_unpacklo_epi8(a, z), _mm256_unpacklo_epi8(b, z),
                                   _mm256_unpacklo_epi8(c, z));
  const __m256i hi = paeth_half_x2(_mm256_unpackhi_epi8(a, z), _mm256_unpackhi_epi8(b, z),
                                   _mm256_unpackhi_epi8(c, z));
  return _mm256_packus_epi16(lo, hi);
}

__attribute__((target("avx2"))) inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Adds the costs of bytes [i, ...) in steps of 32 to `total`; returns where
// it stopped (i >= 4: every byte has its left neighbour).
template <bool HAS_PREV>
__attribute__((target("avx2"))) size_t costs_avx2(const uint8_t* x, const uint8_t* up, size_t i,
                                                  size_t len, std::array<uint64_t, 5>& total) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi8(1);
  __m256i sum[5] = {z, z, z, z, z};
  for (; i + 32 <= len; i += 32) {
    const __m256i vx = load32(x + i), va = load32(x + i - BPP);
    // For the first row, the bytes above and above-left are zero, which makes Up the same as None.
    const __m256i vb = HAS_PREV ? load32(up + i) : z, vc = HAS_PREV ? load32(up + i - BPP) : z;
    const __m256i avg = _mm256_sub_epi8(_mm256_avg_epu8(va, vb),
                                        _mm256_and_si256(_mm256_xor_si256(va, vb), one));
    const __m256i f[5] = {vx, _mm256_sub_epi8(vx, va), _mm256_sub_epi8(vx, vb),
                          _mm256_sub_epi8(vx, avg), _mm256_sub_epi8(vx, paeth32(va, vb, vc))};
    for (int t = 0; t < 5; ++t) {
      const __m256i mag = _mm256_min_epu8(f[t], _mm256_sub_epi8(z, f[t]));
      sum[t] = _mm256_add_epi64(sum[t], _mm256_sad_epu8(mag, z));
    }
  }
  // Each type's four 64-bit lanes are folded into its running total.
  for (int t = 0; t < 5; ++t) {
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum[t]);
    total[t] += lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  // Fewer than 32 bytes remain past this point, and the SSE2 and scalar loops in costs_impl handle
  // them.
  return i;
}
#endif

template <bool HAS_PREV>
std::array<uint64_t, 5> costs_impl(const uint8_t* x, const uint8_t* up, size_t len) {
  std::array<uint64_t, 5> total{};
  size_t i = 0;
  auto scalar = [&](size_t i) {
    int xi = x[i], a = i >= BPP ? x[i - BPP] : 0;
    int b = HAS_PREV ? up[i] : 0, c = HAS_PREV && i >= BPP ? up[i - BPP] : 0;
    for (uint8_t t = 0; t < 5; ++t) total[t] += cost8(filtered_byte(t, xi, a, b, c));
  };
  for (; i < std::min(len, BPP); ++i) scalar(i);  // no left neighbour
#if defined(TARNWICK_FILTER_AVX2)
  // len >= 36 guarantees at least one full 32-byte block starting at byte 4.
  if (len >= 32 + BPP && has_avx2()) i = costs_avx2<HAS_PREV>(x, up, i, len, total);
#endif
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  __m128i sum[5] = {z, z, z, z, z};
  for (; i + 16 <= len; i += 16) {
    __m128i vx = load16(x + i), va = load16(x + i - BPP);
    __m128i vb = HAS_PREV ? load16(up + i) : z, vc = HAS_PREV ? load16(up + i - BPP) : z;
    for (uint8_t t = 0; t < 5; ++t)
      sum[t] = _mm_add_epi64(sum[t], _mm_sad_epu8(signed_magnitude(filter16(t, vx, va, vb, vc)), z));
  }
  for (int t = 0; t < 5; ++t) {
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum[t]);
    total[t] += lanes[0] + lanes[1];
  }
#endif
  for (; i < len; ++i) scalar(i);
  return total;
}

template <bool HAS_PREV>
void apply_impl(uint8_t type, const uint8_t* x, const uint8_t* up, size_t len, uint8_t* out) {
  // The type is checked before any byte is written, so out is untouched on error.
  if (type > 4) throw std::invalid_argument("unknown PNG filter type");
  size_t i = 0;
  auto scalar = [&](size_t i) {
    int a = i >= BPP ? x[i - BPP] : 0;
    int b = HAS_PREV ? up[i] : 0, c = HAS_PREV && i >= BPP ? up[i - BPP] : 0;
    out[i] = uint8_t(filtered_byte(type, x[i], a, b, c));
  };
  for (; i < std::min(len, BPP); ++i) scalar(i);
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  for (; i + 16 <= len; i += 16) {
    __m128i vx = load16(x + i), va = load16(x + i - BPP);
    __m128i vb = HAS_PREV ? load16(up + i) : z, vc = HAS_PREV ? load16(up + i - BPP) : z;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), filter16(type, vx, va, vb, vc));
  }
#endif
  for (; i < len; ++i) scalar(i);
}

// One raw-deflate compressor per thread, reset between pieces: setting one
// up costs a few hundred KiB of tables, which would otherwise be allocated
// and faulted in again for every 256 KiB piece.
class PieceDeflater {
 public:
  PieceDeflater() {
    // Level 6, with negative window bits for raw deflate: deflate_parallel writes the zlib header
    // and Adler-32 itself.
    int32_t rc = zng_deflateInit2(&zs_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) throw std::runtime_error("deflateInit2 failed");
  }
  ~PieceDeflater() { zng_deflateEnd(&zs_); }
  PieceDeflater(const PieceDeflater&) = delete;
  PieceDeflater& operator=(const PieceDeflater&) = delete;

  // Raw deflate of one piece (no header, no checksum): sync flush unless it
  // is the last piece, which finishes the stream.
  std::vector<uint8_t> piece(const uint8_t* data, size_t len, bool last) {
    // A reset empties the window, so no piece refers back to data in an earlier piece. This is
    // what lets pieces be compressed on separate threads and then concatenated.
    if (zng_deflateReset(&zs_) != Z_OK) throw std::runtime_error("deflateReset failed");
    // The bound covers a finished stream; a sync flush adds an empty stored
    // block (at most 6 bytes with the pending bits).
    std::vector<uint8_t> out(zng_deflateBound(&zs_, static_cast<unsigned long>(len)) + 16);
    zs_.next_in = data;
    zs_.avail_in = static_cast<uint32_t>(len);
    // A sync flush ends the piece on a byte boundary without a final block, so the next piece can
    // follow directly; only the last piece sets the final bit.
    const int32_t flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    size_t produced = 0;
    for (;;) {
      zs_.next_out = out.data() + produced;
      zs_.avail_out = static_cast<uint32_t>(out.size() - produced);
      int32_t rc = zng_deflate(&zs_, flush);
      produced = out.size() - zs_.avail_out;
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      // For a sync flush, space left over in out after all input is taken means the flush is
      // complete; a finished stream reports Z_STREAM_END.
      bool done = last ? rc == Z_STREAM_END : (zs_.avail_in == 0 && zs_.avail_out != 0);
      if (done) break;
      // If the bound is too small, out grows by 4 KiB and deflate continues from produced.
      if (zs_.avail_out == 0) out.resize(out.size() + 4096);
    }
    out.resize(produced);
    return out;
  }

 private:
  zng_stream zs_{};
};

std::vector<uint8_t> deflate_piece(const uint8_t* data, size_t len, bool last) {
  // Each thread builds its deflater on first use and keeps it until the thread exits.
  thread_local PieceDeflater deflater;
  return deflater.piece(data, len, last);
}

// Splits image data over consecutive chunks of at most max_chunk_data bytes
// (one chunk in every real case).
void write_image_data(std::vector<uint8_t>& out, const std::vector<uint8_t>& z,
                      size_t max_chunk_data) {
  size_t pos = 0;
  // A do-while, so empty data still writes one empty chunk.
  do {
    size_t n = std::min(z.size() - pos, max_chunk_data);
    write_chunk(out, "IDAT", z.data() + pos, n);
    pos += n;
  } while (pos < z.size());
}

// fdAT chunks of one frame; each takes the next sequence number.
void write_frame_data(std::vector<uint8_t>& out, const std::vector<uint8_t>& z,
                      uint32_t& sequence, size_t max_chunk_data) {
  size_t room = max_chunk_data - 4;  // the sequence number takes 4 bytes
  std::vector<uint8_t> data;
  size_t pos = 0;
  do {
    size_t n = std::min(z.size() - pos, room);
    data.clear();
    data.reserve(4 + n);
    // Shared with the fcTL numbering through the reference, so all numbers in the file run in one
    // sequence.
    put32(data, sequence++);
    append(data, z.data() + pos, n);
    write_chunk(out, "fdAT", data.data(), data.size());
    pos += n;
  } while (pos < z.size());
}

// std::to_string has no 128-bit overload, so digits are prepended one at a time; 0 gives "0"
// because of the do-while.
std::string decimal(unsigned __int128 v) {
  std::string s;
  do {
    s.insert(s.begin(), char('0' + int(v % 10)));
    v /= 10;
  } while (v != 0);
  return s;
}

}  // namespace

double effective_dpi(double dpi) { return std::isfinite(dpi) && dpi > 0 ? dpi : 72.0; }

uint32_t pixels_per_metre(double dpi) {
  // Example: 72 dpi is 2834.6 pixels per metre, which rounds to 2835; 96 dpi rounds to 3780.
  double v = std::round(effective_dpi(dpi) / 0.0254);
  // A dpi so small that it rounds to zero pixels per metre yields 0.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

void unpremultiply_rgba(uint8_t* rgba, size_t pixels) {
  // The result depends only on (alpha, channel): one table, built once, with
  // exactly the double-precision expression.
  static const std::vector<uint8_t> TABLE = [] {
    std::vector<uint8_t> t(256 * 256);
    for (int a = 1; a < 255; ++a) {
      double f = a / 255.0;
      for (int c = 0; c < 256; ++c) {
        double v = std::clamp(c / f + 0.5, 0.0, 255.0);
        t[size_t(a) * 256 + c] = static_cast<uint8_t>(std::trunc(v));
      }
    }
    return t;
  }();
  const uint8_t* table = TABLE.data();
  // Tasks of 65536 pixels each touch a disjoint range of the buffer in place.
  parallel_chunks(pixels, 1 << 16, [=](size_t begin, size_t end) {
    for (uint8_t* p = rgba + begin * 4; p != rgba + end * 4; p += 4) {
      uint8_t a = p[3];
      if (a == 255) continue;
      if (a == 0) {
        p[0] = p[1] = p[2] = 0;
        continue;
      }
      const uint8_t* row = table + size_t(a) * 256;
      p[0] = row[p[0]];
      p[1] = row[p[1]];
      p[2] = row[p[2]];
    }
  });
}

std::optional<Error> check_frame_len(size_t len, size_t stride, uint32_t width, uint32_t height,
                                     std::string_view label) {
  // The 128-bit product cannot wrap, so a huge stride times height is compared exactly. Example:
  // width 3 gives stride 12, and height 2 expects 24 bytes.
  unsigned __int128 expected = static_cast<unsigned __int128>(stride) * height;
  if (expected == len) return std::nullopt;
  return Error{ErrorKind::Value, std::string(label) + " is " + std::to_string(len) +
                                     " bytes, expected " + decimal(expected) + " for " +
                                     std::to_string(width) + " x " + std::to_string(height)};
}

std::array<uint64_t, 5> row_filter_costs(const uint8_t* row, const uint8_t* prev, size_t len) {
  // A null prev marks the first row, where the bytes above count as zero.
  return prev != nullptr ? costs_impl<true>(row, prev, len) : costs_impl<false>(row, nullptr, len);
}

uint8_t choose_filter(const std::array<uint64_t, 5>& costs) {
  // This picks the least total magnitude. Example: costs {40, 12, 12, 30, 15} give type 1.
  uint8_t best = 0;
  for (uint8_t t = 1; t < 5; ++t)
    if (costs[t] < costs[best]) best = t;  // strictly cheaper: ties keep the lower type
  return best;
}

void apply_filter(uint8_t type, const uint8_t* row, const uint8_t* prev, size_t len,
                  uint8_t* out) {
  if (prev != nullptr)
    apply_impl<true>(type, row, prev, len, out);
  else
    apply_impl<false>(type, row, nullptr, len, out);
}

ByteBuffer filter_scanlines(const uint8_t* frame, size_t stride, uint32_t height) {
  ByteBuffer buf;
  // Each output row is its filter type byte followed by the filtered bytes, so a line is stride +
  // 1.
  const size_t line = stride + 1;
  buf.size = line * height;
  // The buffer is left uninitialised; the loop writes every byte of every line.
  buf.bytes = std::make_unique_for_overwrite<uint8_t[]>(buf.size);
  uint8_t* out = buf.bytes.get();
  // About 64 KiB of rows per task: enough to amortise the hand-off.
  size_t rows_per_task = std::max<size_t>(1, (size_t(1) << 16) / line);
  parallel_chunks(height, rows_per_task, [=](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      const uint8_t* row = frame + y * stride;
      // Filters read the raw previous row from frame, not the filtered output, so rows can be done
      // in any order on any thread.
      const uint8_t* prev = y > 0 ? row - stride : nullptr;
      uint8_t type = choose_filter(row_filter_costs(row, prev, stride));
      uint8_t* dst = out + y * line;
      dst[0] = type;
      apply_filter(type, row, prev, stride, dst + 1);
    }
  });
  return buf;
}

std::vector<uint8_t> deflate_parallel(const uint8_t* data, size_t len) {
  // Empty data still needs one finished (final) piece.
  size_t count = std::max<size_t>(1, (len + PNG_PIECE_BYTES - 1) / PNG_PIECE_BYTES);
  std::vector<std::vector<uint8_t>> pieces(count);
  std::vector<uint32_t> adlers(count);
  parallel_for(count, [&](size_t k) {
    size_t begin = k * PNG_PIECE_BYTES;
    size_t n = std::min(PNG_PIECE_BYTES, len - std::min(len, begin));
    const uint8_t* p = n > 0 ? data + begin : nullptr;
    pieces[k] = deflate_piece(p, n, k + 1 == count);
    // Each piece's checksum starts from 1, and the pieces are combined in order below.
    adlers[k] = zng_adler32_z(1, p, n);
  });

  size_t total = 2 + 4;
  for (const auto& p : pieces) total += p.size();
  std::vector<uint8_t> out;
  out.reserve(total);
  // The zlib stream header, ahead of the raw deflate pieces, which carry none.
  out.push_back(0x78);
  out.push_back(0x9C);
  uint32_t adler = 1;  // the Adler-32 of nothing
  for (size_t k = 0; k < count; ++k) {
    append(out, pieces[k].data(), pieces[k].size());
    size_t n = std::min(PNG_PIECE_BYTES, len - std::min(len, k * PNG_PIECE_BYTES));
    // Combining needs each piece's length, computed here in the same way as in the parallel loop.
    adler = zng_adler32_combine(adler, adlers[k], static_cast<z_off64_t>(n));
  }
  // The combined Adler-32 of all the input, big-endian, closes the zlib stream.
  put32(out, adler);
  return out;
}

std::vector<uint8_t> frame_zlib(const uint8_t* frame, size_t stride, uint32_t height) {
  // filtered owns the filtered bytes until deflate_parallel has returned.
  ByteBuffer filtered = filter_scanlines(frame, stride, height);
  return deflate_parallel(filtered.data(), filtered.size);
}

void write_chunk(std::vector<uint8_t>& out, std::string_view type, const uint8_t* data,
                 size_t len) {
  // Only the data length is limited; the length field, type and CRC add 12 bytes per chunk.
  if (type.size() != 4 || len > PNG_MAX_CHUNK_DATA)
    throw std::length_error("PNG chunk type or length out of range");
  put32(out, static_cast<uint32_t>(len));
  const uint8_t* t = reinterpret_cast<const uint8_t*>(type.data());
  append(out, t, 4);
  append(out, data, len);
  // The CRC covers the type and the data but not the length field.
  uint32_t crc = zng_crc32_z(0, t, 4);
  // Skipping empty data lets IEND pass a null pointer.
  if (len > 0) crc = zng_crc32_z(crc, data, len);
  put32(out, crc);
}

void write_ihdr(std::vector<uint8_t>& out, uint32_t width, uint32_t height) {
  // 13 data bytes, which make a 25-byte chunk; the reserves below count on that.
  std::vector<uint8_t> d;
  put32(d, width);
  put32(d, height);
  d.insert(d.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, filter method 0, no interlace
  write_chunk(out, "IHDR", d.data(), d.size());
}

void write_phys(std::vector<uint8_t>& out, uint32_t ppm) {
  // 9 data bytes, which make a 21-byte chunk.
  std::vector<uint8_t> d;
  put32(d, ppm);
  put32(d, ppm);
  d.push_back(1);  // unit: metre
  write_chunk(out, "pHYs", d.data(), d.size());
}

void write_actl(std::vector<uint8_t>& out, uint32_t frames, uint32_t plays) {
  std::vector<uint8_t> d;
  put32(d, frames);
  put32(d, plays);
  write_chunk(out, "acTL", d.data(), d.size());
}

void write_fctl(std::vector<uint8_t>& out, uint32_t sequence, uint32_t width, uint32_t height,
                uint16_t delay_num, uint16_t delay_den) {
  std::vector<uint8_t> d;
  put32(d, sequence);
  put32(d, width);
  put32(d, height);
  put32(d, 0);  // x offset
  put32(d, 0);  // y offset
  put16(d, delay_num);
  put16(d, delay_den);
  d.push_back(0);  // dispose: none
  d.push_back(0);  // blend: source
  write_chunk(out, "fcTL", d.data(), d.size());
}

std::vector<uint8_t> assemble_png(const std::vector<uint8_t>& zlib, uint32_t width,
                                  uint32_t height, uint32_t ppm, size_t max_chunk_data) {
  std::vector<uint8_t> out;
  // Number of IDAT chunks, rounded up by one.
  size_t idats = zlib.size() / max_chunk_data + 1;
  // 8 for the signature, 25 for IHDR, 21 for pHYs, 12 bytes of overhead per IDAT, the data itself
  // and 12 for IEND.
  out.reserve(8 + 25 + 21 + 12 * idats + zlib.size() + 12);
  append(out, SIGNATURE, 8);
  write_ihdr(out, width, height);
  write_phys(out, ppm);
  write_image_data(out, zlib, max_chunk_data);
  write_chunk(out, "IEND", nullptr, 0);
  return out;
}

std::vector<uint8_t> assemble_apng(const std::vector<std::vector<uint8_t>>& zlibs, uint32_t width,
                                   uint32_t height, uint32_t ppm, uint16_t delay_num,
                                   uint16_t delay_den, uint32_t plays, size_t max_chunk_data) {
  std::vector<uint8_t> out;
  size_t total = 8 + 25 + 21 + 20 + 12;
  // Per frame: 38 for fcTL (26 data bytes), 16 for a first data chunk's overhead plus its sequence
  // number, the data, and 16 for each further chunk. The constant part adds 20 for acTL (8 data
  // bytes).
  for (const auto& z : zlibs) total += 38 + 16 + z.size() + 16 * (z.size() / max_chunk_data);
  out.reserve(total);
  append(out, SIGNATURE, 8);
  write_ihdr(out, width, height);
  write_phys(out, ppm);
  write_actl(out, static_cast<uint32_t>(zlibs.size()), plays);
  // Example with two single-chunk frames: fcTL 0, IDAT (no number), fcTL 1, fdAT 2.
  uint32_t sequence = 0;
  for (size_t i = 0; i < zlibs.size(); ++i) {
    write_fctl(out, sequence++, width, height, delay_num, delay_den);
    // The first frame is stored as IDAT, so it is also the image a plain PNG decoder shows.
    if (i == 0)
      write_image_data(out, zlibs[0], max_chunk_data);
    else
      write_frame_data(out, zlibs[i], sequence, max_chunk_data);
  }
  write_chunk(out, "IEND", nullptr, 0);
  return out;
}

Expected<std::vector<uint8_t>> encode_png(std::span<const uint8_t> rgba, uint32_t width,
                                          uint32_t height, uint32_t ppm) {
  // A PNG has at least one pixel; a 0 x N file would not decode.
  if (width == 0 || height == 0)
    return Error{ErrorKind::Value, "image is " + std::to_string(width) + " x " +
                                       std::to_string(height) + " px; a PNG needs at least one pixel"};
  // Computed in size_t, so 4 * width cannot wrap in 32 bits.
  const size_t stride = size_t(4) * width;
  if (auto err = check_frame_len(rgba.size(), stride, width, height, "pixel buffer")) return *err;
  return assemble_png(frame_zlib(rgba.data(), stride, height), width, height, ppm);
}

Expected<std::vector<uint8_t>> encode_apng(const std::vector<std::span<const uint8_t>>& frames,
                                           uint32_t width, uint32_t height, uint32_t ppm,
                                           uint16_t delay_num, uint16_t delay_den,
                                           uint32_t plays) {
  // A file without frames has no image data and is not a PNG.
  if (frames.empty()) return Error{ErrorKind::Value, "animation needs at least one frame"};
  const size_t stride = size_t(4) * width;
  // Every frame is checked before any is compressed, so a bad length costs no encoding work.
  for (size_t i = 0; i < frames.size(); ++i)
    if (auto err = check_frame_len(frames[i].size(), stride, width, height,
                                   "frame " + std::to_string(i)))
      return *err;
  std::vector<std::vector<uint8_t>> zlibs(frames.size());
  auto encode = [&](size_t i) { zlibs[i] = frame_zlib(frames[i].data(), stride, height); };
  // Fewer frames than pool threads are encoded one after another, so the row and piece loops
  // inside each frame can use the whole pool.
  if (frames.size() < pool_threads()) {
    // Too few frames to keep the pool busy: each frame uses the whole pool.
    for (size_t i = 0; i < frames.size(); ++i) encode(i);
  } else {
    // Frames in parallel; each frame's own loops then run on its thread.
    parallel_for(frames.size(), encode);
  }
  return assemble_apng(zlibs, width, height, ppm, delay_num, delay_den, plays);
}

}  // namespace tarnwick
