#include "codec/png_encode.h"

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

void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// resize + memcpy: vector::insert of a pointer range trips a false
// -Wstringop-overflow in GCC 12 after reserve().
void append(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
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
  int8_t s = static_cast<int8_t>(static_cast<uint8_t>(v));
  return static_cast<uint32_t>(s < 0 ? -s : s);
}

inline int paeth_predictor(int a, int b, int c) {
  int pa = std::abs(b - c);
  int pb = std::abs(a - c);
  int pc = std::abs(a + b - 2 * c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Bytes per pixel of every image we write.
constexpr size_t BPP = 4;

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
  return _mm_min_epu8(f, _mm_sub_epi8(_mm_setzero_si128(), f));
}

inline __m128i floor_average(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

inline __m128i paeth_half(__m128i a, __m128i b, __m128i c) {  // 8 lanes of 16 bits
  __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
  __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  __m128i take_c = _mm_cmpgt_epi16(pb, pc);
  __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, b));
  return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}

inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i z = _mm_setzero_si128();
  __m128i lo = paeth_half(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z));
  __m128i hi = paeth_half(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z));
  return _mm_packus_epi16(lo, hi);
}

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

// Adds the costs of the 32 bytes at x + i, those of lanes where `keep` is
// set, under all five filters to `sum`.
template <bool HAS_PREV>
__attribute__((target("avx2"))) inline void cost_block(const uint8_t* x, const uint8_t* up,
                                                       size_t i, __m256i keep, __m256i* sum) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i vx = load32(x + i), va = load32(x + i - BPP);
  const __m256i vb = HAS_PREV ? load32(up + i) : z, vc = HAS_PREV ? load32(up + i - BPP) : z;
  const __m256i avg = _mm256_sub_epi8(
      _mm256_avg_epu8(va, vb), _mm256_and_si256(_mm256_xor_si256(va, vb), _mm256_set1_epi8(1)));
  const __m256i f[5] = {vx, _mm256_sub_epi8(vx, va), _mm256_sub_epi8(vx, vb),
                        _mm256_sub_epi8(vx, avg), _mm256_sub_epi8(vx, paeth32(va, vb, vc))};
  for (int t = 0; t < 5; ++t) {
    const __m256i mag = _mm256_and_si256(_mm256_min_epu8(f[t], _mm256_sub_epi8(z, f[t])), keep);
    sum[t] = _mm256_add_epi64(sum[t], _mm256_sad_epu8(mag, z));
  }
}

// Adds the costs of bytes [i, len) to `total` (i >= 4, len >= i + 32).
template <bool HAS_PREV>
__attribute__((target("avx2"))) void costs_avx2(const uint8_t* x, const uint8_t* up, size_t i,
                                                size_t len, std::array<uint64_t, 5>& total) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i all = _mm256_set1_epi8(-1);
  __m256i sum[5] = {z, z, z, z, z};
  for (; i + 32 <= len; i += 32) {
    if (HAS_PREV) {
      // Where a byte equals its left and upper neighbours (a plain
      // background), every predictor gives the byte itself (Paeth picks the
      // left one whatever the upper-left is): only None costs anything. Most
      // of a plot is such background.
      const __m256i vx = load32(x + i);
      const __m256i same =
          _mm256_and_si256(_mm256_cmpeq_epi8(vx, load32(x + i - BPP)), _mm256_cmpeq_epi8(vx, load32(up + i)));
      if (_mm256_movemask_epi8(same) == -1) {
        sum[0] = _mm256_add_epi64(
            sum[0], _mm256_sad_epu8(_mm256_min_epu8(vx, _mm256_sub_epi8(z, vx)), z));
        continue;
      }
    }
    cost_block<HAS_PREV>(x, up, i, all, sum);
  }
  if (i < len) {
    // The last block ends at the end of the row and overlaps bytes already
    // counted; only its lanes from i on count.
    const size_t at = len - 32;
    const __m256i lane = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                          30, 31);
    const __m256i keep = _mm256_cmpgt_epi8(lane, _mm256_set1_epi8(char(i - at - 1)));
    cost_block<HAS_PREV>(x, up, at, keep, sum);
  }
  for (int t = 0; t < 5; ++t) {
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum[t]);
    total[t] += lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
}

// Bytes [i, ...) of a row filtered with TYPE into out[i - begin], in steps of
// 32; returns where it stopped (i >= 4; `end` unless the part is short).
template <bool HAS_PREV, int TYPE>
__attribute__((target("avx2"))) size_t apply_avx2(const uint8_t* x, const uint8_t* up, size_t i,
                                                  size_t begin, size_t end, uint8_t* out) {
  const __m256i z = _mm256_setzero_si256();
  for (;; i += 32) {
    if (i + 32 > end) {
      // The last block ends at `end`, writing again (the same values) over
      // bytes already done, when there is room for it.
      if (i == end || end < 32 + std::max(begin, BPP)) break;
      i = end - 32;
    }
    const __m256i vx = load32(x + i), va = load32(x + i - BPP);
    const __m256i vb = HAS_PREV ? load32(up + i) : z;
    __m256i f = vx;
    if constexpr (TYPE == 1) {
      f = _mm256_sub_epi8(vx, va);
    } else if constexpr (TYPE == 2) {
      f = _mm256_sub_epi8(vx, vb);
    } else if constexpr (TYPE == 3) {
      const __m256i avg = _mm256_sub_epi8(
          _mm256_avg_epu8(va, vb),
          _mm256_and_si256(_mm256_xor_si256(va, vb), _mm256_set1_epi8(1)));
      f = _mm256_sub_epi8(vx, avg);
    } else if constexpr (TYPE == 4) {
      f = _mm256_sub_epi8(vx, paeth32(va, vb, HAS_PREV ? load32(up + i - BPP) : z));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (i - begin)), f);
  }
  return i;
}

template <bool HAS_PREV>
size_t apply_avx2(uint8_t type, const uint8_t* x, const uint8_t* up, size_t i, size_t begin,
                  size_t end, uint8_t* out) {
  switch (type) {
    case 0: return apply_avx2<HAS_PREV, 0>(x, up, i, begin, end, out);
    case 1: return apply_avx2<HAS_PREV, 1>(x, up, i, begin, end, out);
    case 2: return apply_avx2<HAS_PREV, 2>(x, up, i, begin, end, out);
    case 3: return apply_avx2<HAS_PREV, 3>(x, up, i, begin, end, out);
    default: return apply_avx2<HAS_PREV, 4>(x, up, i, begin, end, out);
  }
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
  if (len >= 32 + BPP && has_avx2()) {
    costs_avx2<HAS_PREV>(x, up, i, len, total);
    return total;
  }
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

// Filters bytes [begin, end) of a row into out[0, end - begin).
template <bool HAS_PREV>
void apply_impl(uint8_t type, const uint8_t* x, const uint8_t* up, size_t begin, size_t end,
                uint8_t* out) {
  if (type > 4) throw std::invalid_argument("unknown PNG filter type");
  size_t i = begin;
  auto scalar = [&](size_t i) {
    int a = i >= BPP ? x[i - BPP] : 0;
    int b = HAS_PREV ? up[i] : 0, c = HAS_PREV && i >= BPP ? up[i - BPP] : 0;
    out[i - begin] = uint8_t(filtered_byte(type, x[i], a, b, c));
  };
  for (; i < std::min(end, BPP); ++i) scalar(i);
#if defined(TARNWICK_FILTER_AVX2)
  if (end - i >= 32 && has_avx2()) i = apply_avx2<HAS_PREV>(type, x, up, i, begin, end, out);
#endif
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  for (; i + 16 <= end; i += 16) {
    __m128i vx = load16(x + i), va = load16(x + i - BPP);
    __m128i vb = HAS_PREV ? load16(up + i) : z, vc = HAS_PREV ? load16(up + i - BPP) : z;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i - begin), filter16(type, vx, va, vb, vc));
  }
#endif
  for (; i < end; ++i) scalar(i);
}

void apply_part(uint8_t type, const uint8_t* row, const uint8_t* prev, size_t begin, size_t end,
                uint8_t* out) {
  if (prev != nullptr)
    apply_impl<true>(type, row, prev, begin, end, out);
  else
    apply_impl<false>(type, row, nullptr, begin, end, out);
}

// One raw-deflate compressor per thread, reset between pieces, with the
// thread's scratch buffers: setting a compressor up costs a few hundred KiB
// of tables, and a fresh output buffer per piece would be cleared and
// faulted in again for every 256 KiB piece.
class PieceDeflater {
 public:
  // The zlib wrapper is only there for its checksum, which the compressor
  // computes while it copies the input into its window: its header and
  // trailer are cut off, and what lies between is the raw deflate data.
  PieceDeflater() {
    int32_t rc = zng_deflateInit2(&zs_, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) throw std::runtime_error("deflateInit2 failed");
  }
  ~PieceDeflater() { zng_deflateEnd(&zs_); }
  PieceDeflater(const PieceDeflater&) = delete;
  PieceDeflater& operator=(const PieceDeflater&) = delete;

  // Raw deflate of one piece (no header, no checksum) and the Adler-32 of
  // its input: sync flush unless it is the last piece, which finishes the
  // stream.
  DeflatedPiece piece(const uint8_t* data, size_t len, bool last, int level = 6) {
    if (zng_deflateReset(&zs_) != Z_OK) throw std::runtime_error("deflateReset failed");
    if (level != level_) {
      // Nothing is compressed since the reset: the new level applies to all.
      if (zng_deflateParams(&zs_, level, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateParams failed");
      level_ = level;
    }
    // The bound covers a finished stream; a sync flush adds an empty stored
    // block (at most 6 bytes with the pending bits).
    out_.reserve(zng_deflateBound(&zs_, static_cast<unsigned long>(len)) + 16);
    zs_.next_in = data;
    zs_.avail_in = static_cast<uint32_t>(len);
    const int32_t flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    size_t produced = 0;
    for (;;) {
      zs_.next_out = out_.data() + produced;
      zs_.avail_out = static_cast<uint32_t>(out_.size - produced);
      int32_t rc = zng_deflate(&zs_, flush);
      produced = out_.size - zs_.avail_out;
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      bool done = last ? rc == Z_STREAM_END : (zs_.avail_in == 0 && zs_.avail_out != 0);
      if (done) break;
      if (zs_.avail_out == 0) out_.grow(produced, out_.size + 4096);
    }
    const size_t head = 2, tail = last ? 4 : 0;  // zlib header, Adler-32 after the finish
    if (produced < head + tail) throw std::runtime_error("deflate output too short");
    DeflatedPiece p;
    p.size = produced - head - tail;
    p.bytes = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(p.size, 1));
    std::memcpy(p.bytes.get(), out_.data() + head, p.size);
    p.input = len;
    p.adler = static_cast<uint32_t>(zs_.adler);
    return p;
  }

  // Room for `n` bytes of input, kept between pieces.
  uint8_t* input_scratch(size_t n) {
    in_.reserve(n);
    return in_.data();
  }

 private:
  // Uninitialised bytes that only grow.
  struct Scratch {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    uint8_t* data() { return bytes.get(); }
    void reserve(size_t n) {
      if (n > size) grow(0, n);
    }
    // Grows to `n` bytes, keeping the first `keep`.
    void grow(size_t keep, size_t n) {
      auto more = std::make_unique_for_overwrite<uint8_t[]>(n);
      if (keep > 0) std::memcpy(more.get(), bytes.get(), keep);
      bytes = std::move(more);
      size = n;
    }
  };
  zng_stream zs_{};
  int level_ = 6;
  Scratch out_, in_;
};

PieceDeflater& thread_deflater() {
  thread_local PieceDeflater deflater;
  return deflater;
}

// Where piece k of `len` bytes starts and how long it is.
size_t piece_begin(size_t k) { return k * PNG_PIECE_BYTES; }
size_t piece_len(size_t len, size_t k) {
  return std::min(PNG_PIECE_BYTES, len - std::min(len, piece_begin(k)));
}

// The zlib stream of finished pieces as consecutive byte ranges: the
// header, every piece, and the Adler-32 of all the data (kept in `trailer`).
std::vector<std::span<const uint8_t>> zlib_parts(const std::vector<DeflatedPiece>& pieces,
                                                 uint8_t (&trailer)[4], int level) {
  // 32K window, and the level class the header reports (fastest, fast,
  // default, best), with its check bits.
  static constexpr uint8_t HEADERS[4][2] = {{0x78, 0x01}, {0x78, 0x5E}, {0x78, 0x9C}, {0x78, 0xDA}};
  const int klass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  std::vector<std::span<const uint8_t>> parts;
  parts.reserve(pieces.size() + 2);
  parts.emplace_back(HEADERS[klass], 2);
  uint32_t adler = 1;  // the Adler-32 of nothing
  for (const DeflatedPiece& p : pieces) {
    parts.emplace_back(p.bytes.get(), p.size);
    adler = zng_adler32_combine(adler, p.adler, static_cast<z_off64_t>(p.input));
  }
  for (int i = 0; i < 4; ++i) trailer[i] = uint8_t(adler >> (24 - 8 * i));
  parts.emplace_back(trailer, 4);
  return parts;
}

size_t total_size(const std::vector<std::span<const uint8_t>>& parts) {
  size_t n = 0;
  for (const auto& p : parts) n += p.size();
  return n;
}

// Splits image data, given as consecutive byte ranges, over consecutive
// IDAT chunks of at most max_chunk_data bytes (one chunk in every real case).
void write_image_data(std::vector<uint8_t>& out, const std::vector<std::span<const uint8_t>>& parts,
                      size_t max_chunk_data) {
  static constexpr uint8_t TYPE[4] = {'I', 'D', 'A', 'T'};
  size_t left = total_size(parts), part = 0, offset = 0;
  do {
    const size_t n = std::min(left, max_chunk_data);
    put32(out, static_cast<uint32_t>(n));
    append(out, TYPE, 4);
    uint32_t crc = zng_crc32_z(0, TYPE, 4);
    for (size_t todo = n; todo > 0;) {
      const std::span<const uint8_t> p = parts[part];
      const size_t take = std::min(todo, p.size() - offset);
      if (take > 0) {
        append(out, p.data() + offset, take);
        crc = zng_crc32_z(crc, p.data() + offset, take);
      }
      todo -= take;
      offset += take;
      if (offset == p.size()) {
        ++part;
        offset = 0;
      }
    }
    put32(out, crc);
    left -= n;
  } while (left > 0);
}

std::vector<uint8_t> assemble_png_parts(const std::vector<std::span<const uint8_t>>& parts,
                                        uint32_t width, uint32_t height, uint32_t ppm,
                                        size_t max_chunk_data) {
  std::vector<uint8_t> out;
  const size_t size = total_size(parts);
  size_t idats = size / max_chunk_data + 1;
  out.reserve(8 + 25 + 21 + 12 * idats + size + 12);
  append(out, SIGNATURE, 8);
  write_ihdr(out, width, height);
  write_phys(out, ppm);
  write_image_data(out, parts, max_chunk_data);
  write_chunk(out, "IEND", nullptr, 0);
  return out;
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
    put32(data, sequence++);
    append(data, z.data() + pos, n);
    write_chunk(out, "fdAT", data.data(), data.size());
    pos += n;
  } while (pos < z.size());
}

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
  double v = std::round(effective_dpi(dpi) / 0.0254);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

void unpremultiply_span(uint8_t* rgba, size_t pixels) {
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
  for (uint8_t* p = rgba; p != rgba + pixels * 4; p += 4) {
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
}

void unpremultiply_rgba(uint8_t* rgba, size_t pixels) {
  parallel_chunks(pixels, 1 << 16, [=](size_t begin, size_t end) {
    unpremultiply_span(rgba + begin * 4, end - begin);
  });
}

std::optional<Error> check_frame_len(size_t len, size_t stride, uint32_t width, uint32_t height,
                                     std::string_view label) {
  unsigned __int128 expected = static_cast<unsigned __int128>(stride) * height;
  if (expected == len) return std::nullopt;
  return Error{ErrorKind::Value, std::string(label) + " is " + std::to_string(len) +
                                     " bytes, expected " + decimal(expected) + " for " +
                                     std::to_string(width) + " x " + std::to_string(height)};
}

std::array<uint64_t, 5> row_filter_costs(const uint8_t* row, const uint8_t* prev, size_t len) {
  return prev != nullptr ? costs_impl<true>(row, prev, len) : costs_impl<false>(row, nullptr, len);
}

uint8_t choose_filter(const std::array<uint64_t, 5>& costs) {
  uint8_t best = 0;
  for (uint8_t t = 1; t < 5; ++t)
    if (costs[t] < costs[best]) best = t;  // strictly cheaper: ties keep the lower type
  return best;
}

void apply_filter(uint8_t type, const uint8_t* row, const uint8_t* prev, size_t len,
                  uint8_t* out) {
  apply_part(type, row, prev, 0, len, out);
}

void filter_range(const uint8_t* frame, size_t stride, size_t begin, size_t end, uint8_t* out,
                  const uint8_t* types) {
  const size_t line = stride + 1;
  for (size_t pos = begin, y = begin / line; pos < end; ++y) {
    const size_t row_start = y * line;
    const size_t to = std::min(end - row_start, line);  // end within this line
    const uint8_t* row = frame + y * stride;
    const uint8_t* prev = y > 0 ? row - stride : nullptr;
    // Without chosen types the whole row is costed even when only a part of
    // it is ours, so that both neighbours of a cut choose the same filter.
    const uint8_t type =
        types != nullptr ? types[y] : choose_filter(row_filter_costs(row, prev, stride));
    size_t j = pos - row_start;  // position in the line; 0 is the type byte
    uint8_t* dst = out + (pos - begin);
    if (j == 0) {
      *dst++ = type;
      j = 1;
    }
    if (to > j) apply_part(type, row, prev, j - 1, to - 1, dst);
    pos = row_start + to;
  }
}

bool png_rows_are_wide(size_t stride) { return stride + 1 > PNG_WIDE_ROW_BYTES; }

std::vector<uint8_t> choose_row_filters(const uint8_t* frame, size_t stride, uint32_t height) {
  std::vector<uint8_t> types(height);
  parallel_for(height, [&](size_t y) {
    const uint8_t* row = frame + y * stride;
    types[y] = choose_filter(row_filter_costs(row, y > 0 ? row - stride : nullptr, stride));
  });
  return types;
}

ByteBuffer filter_scanlines(const uint8_t* frame, size_t stride, uint32_t height) {
  ByteBuffer buf;
  const size_t line = stride + 1;
  buf.size = line * height;
  buf.bytes = std::make_unique_for_overwrite<uint8_t[]>(buf.size);
  uint8_t* out = buf.bytes.get();
  // About 64 KiB of rows per task: enough to amortise the hand-off.
  size_t rows_per_task = std::max<size_t>(1, (size_t(1) << 16) / line);
  parallel_chunks(height, rows_per_task, [=](size_t begin, size_t end) {
    filter_range(frame, stride, begin * line, end * line, out + begin * line);
  });
  return buf;
}

size_t piece_count(size_t len) {
  // Empty data still needs one finished (final) piece.
  return std::max<size_t>(1, (len + PNG_PIECE_BYTES - 1) / PNG_PIECE_BYTES);
}

DeflatedPiece deflate_piece(const uint8_t* data, size_t len, bool last, int level) {
  return thread_deflater().piece(len > 0 ? data : nullptr, len, last, level);
}

DeflatedPiece frame_piece(const uint8_t* frame, size_t stride, uint32_t height, size_t k,
                          const uint8_t* types) {
  const size_t len = (stride + 1) * height;
  const size_t n = piece_len(len, k);
  PieceDeflater& d = thread_deflater();
  // Filtered into a small buffer of the thread's own, which stays in cache
  // for the compressor: the whole filtered image is never stored.
  uint8_t* filtered = d.input_scratch(n);
  filter_range(frame, stride, piece_begin(k), piece_begin(k) + n, filtered, types);
  return d.piece(n > 0 ? filtered : nullptr, n, k + 1 == piece_count(len));
}

std::vector<DeflatedPiece> frame_pieces(const uint8_t* frame, size_t stride, uint32_t height) {
  // Wide rows span many pieces: their filters are chosen once, up front,
  // instead of by every piece that holds a part of them.
  std::vector<uint8_t> types;
  if (png_rows_are_wide(stride)) types = choose_row_filters(frame, stride, height);
  std::vector<DeflatedPiece> pieces(piece_count((stride + 1) * height));
  parallel_for(pieces.size(), [&](size_t k) {
    pieces[k] = frame_piece(frame, stride, height, k, types.empty() ? nullptr : types.data());
  });
  return pieces;
}

std::vector<uint8_t> join_pieces(const std::vector<DeflatedPiece>& pieces, int level) {
  uint8_t trailer[4];
  const auto parts = zlib_parts(pieces, trailer, level);
  std::vector<uint8_t> out;
  out.reserve(total_size(parts));
  for (const auto& p : parts) append(out, p.data(), p.size());
  return out;
}

std::vector<uint8_t> deflate_parallel(const uint8_t* data, size_t len, int level) {
  std::vector<DeflatedPiece> pieces(piece_count(len));
  parallel_for(pieces.size(), [&](size_t k) {
    pieces[k] =
        deflate_piece(data + piece_begin(k), piece_len(len, k), k + 1 == pieces.size(), level);
  });
  return join_pieces(pieces, level);
}

std::vector<uint8_t> frame_zlib(const uint8_t* frame, size_t stride, uint32_t height) {
  return join_pieces(frame_pieces(frame, stride, height));
}

void write_chunk(std::vector<uint8_t>& out, std::string_view type, const uint8_t* data,
                 size_t len) {
  if (type.size() != 4 || len > PNG_MAX_CHUNK_DATA)
    throw std::length_error("PNG chunk type or length out of range");
  put32(out, static_cast<uint32_t>(len));
  const uint8_t* t = reinterpret_cast<const uint8_t*>(type.data());
  append(out, t, 4);
  append(out, data, len);
  uint32_t crc = zng_crc32_z(0, t, 4);
  if (len > 0) crc = zng_crc32_z(crc, data, len);
  put32(out, crc);
}

void write_ihdr(std::vector<uint8_t>& out, uint32_t width, uint32_t height) {
  std::vector<uint8_t> d;
  put32(d, width);
  put32(d, height);
  d.insert(d.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, filter method 0, no interlace
  write_chunk(out, "IHDR", d.data(), d.size());
}

void write_phys(std::vector<uint8_t>& out, uint32_t ppm) {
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
  return assemble_png_parts({std::span<const uint8_t>(zlib)}, width, height, ppm, max_chunk_data);
}

std::vector<uint8_t> assemble_png(const std::vector<DeflatedPiece>& pieces, uint32_t width,
                                  uint32_t height, uint32_t ppm, size_t max_chunk_data) {
  uint8_t trailer[4];
  return assemble_png_parts(zlib_parts(pieces, trailer, 6), width, height, ppm, max_chunk_data);
}

std::vector<uint8_t> assemble_apng(const std::vector<std::vector<uint8_t>>& zlibs, uint32_t width,
                                   uint32_t height, uint32_t ppm, uint16_t delay_num,
                                   uint16_t delay_den, uint32_t plays, size_t max_chunk_data) {
  std::vector<uint8_t> out;
  size_t total = 8 + 25 + 21 + 20 + 12;
  for (const auto& z : zlibs) total += 38 + 16 + z.size() + 16 * (z.size() / max_chunk_data);
  out.reserve(total);
  append(out, SIGNATURE, 8);
  write_ihdr(out, width, height);
  write_phys(out, ppm);
  write_actl(out, static_cast<uint32_t>(zlibs.size()), plays);
  uint32_t sequence = 0;
  for (size_t i = 0; i < zlibs.size(); ++i) {
    write_fctl(out, sequence++, width, height, delay_num, delay_den);
    if (i == 0)
      write_image_data(out, {std::span<const uint8_t>(zlibs[0])}, max_chunk_data);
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
  const size_t stride = size_t(4) * width;
  if (auto err = check_frame_len(rgba.size(), stride, width, height, "pixel buffer")) return *err;
  return assemble_png(frame_pieces(rgba.data(), stride, height), width, height, ppm);
}

Expected<std::vector<uint8_t>> encode_apng(const std::vector<std::span<const uint8_t>>& frames,
                                           uint32_t width, uint32_t height, uint32_t ppm,
                                           uint16_t delay_num, uint16_t delay_den,
                                           uint32_t plays) {
  // A file without frames has no image data and is not a PNG.
  if (frames.empty()) return Error{ErrorKind::Value, "animation needs at least one frame"};
  const size_t stride = size_t(4) * width;
  for (size_t i = 0; i < frames.size(); ++i)
    if (auto err = check_frame_len(frames[i].size(), stride, width, height,
                                   "frame " + std::to_string(i)))
      return *err;
  std::vector<std::vector<uint8_t>> zlibs(frames.size());
  auto encode = [&](size_t i) { zlibs[i] = frame_zlib(frames[i].data(), stride, height); };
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
