// Source-over of one premultiplied RGBA8 colour, scaled per pixel by a
// coverage byte, onto a run of premultiplied RGBA8 pixels: the arithmetic of
// AGG's premultiplied rgba8 blender (pixfmt_rgba32_pre's blend_solid_hspan),
// four pixels at a time. Every step of that blender (x * y / 255 rounded as
// ((t >> 8) + t) >> 8 with t = x * y + 128, then p + s - p * sa / 255 kept to
// a byte) fits 16-bit lanes, so the bytes are the same; an opaque colour at
// full coverage comes out as the colour itself either way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick {

namespace blend_detail {

inline unsigned mul255(unsigned a, unsigned b) {
  const unsigned t = a * b + 128;
  return ((t >> 8) + t) >> 8;
}

}  // namespace blend_detail

// v / 255 rounded to nearest, for v up to 255 * 255.
inline unsigned div255(unsigned v) { return (v + 127) / 255; }

#if defined(__SSE2__)
// div255 in 16-bit lanes holding v <= 255 * 255, in two steps:
// ((v + 128) * 257) >> 16 is exactly that for every such v (checked
// exhaustively), and v + 128 still fits 16 bits.
inline __m128i div255_epu16(__m128i v) {
  return _mm_mulhi_epu16(_mm_add_epi16(v, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}

// Each pixel's lane 3 (alpha) copied to its four lanes.
inline __m128i splat_alpha(__m128i v) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
}
#endif

// `color` is r, g, b, a; nothing is drawn when its alpha is 0 (as AGG).
inline void blend_solid_span(uint8_t* p, unsigned len, const uint8_t color[4],
                             const uint8_t* covers) {
  using blend_detail::mul255;
  const unsigned ca = color[3];
  if (ca == 0) return;
  unsigned i = 0;
#if defined(__SSE2__)
  const __m128i c = _mm_set_epi16(short(color[3]), short(color[2]), short(color[1]),
                                  short(color[0]), short(color[3]), short(color[2]),
                                  short(color[1]), short(color[0]));
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128),
                low = _mm_set1_epi16(0xFF);
  auto mul = [&](__m128i a, __m128i b) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, b), half);
    return _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(t, 8), t), 8);
  };
  // Two pixels in 16-bit lanes, each scaled by its coverage.
  auto two = [&](__m128i px, __m128i cov) {
    const __m128i s = mul(c, cov);
    const __m128i sa = splat_alpha(s);
    return _mm_and_si128(_mm_sub_epi16(_mm_add_epi16(px, s), mul(px, sa)), low);
  };
  uint32_t word;
  std::memcpy(&word, color, 4);
  const __m128i solid = _mm_set1_epi32(int(word));
  for (; i + 4 <= len; i += 4) {
    uint32_t cv;
    std::memcpy(&cv, covers + i, 4);
    if (cv == 0) continue;
    if (cv == 0xFFFFFFFFu && ca == 255) {  // the colour itself
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + size_t(i) * 4), solid);
      continue;
    }
    const __m128i cov = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(cv)), zero);
    const __m128i cov2 = _mm_unpacklo_epi16(cov, cov);  // c0 c0 c1 c1 c2 c2 c3 c3
    uint8_t* q = p + size_t(i) * 4;
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i lo = two(_mm_unpacklo_epi8(px, zero), _mm_unpacklo_epi32(cov2, cov2));
    const __m128i hi = two(_mm_unpackhi_epi8(px, zero), _mm_unpackhi_epi32(cov2, cov2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < len; ++i) {
    uint8_t* q = p + size_t(i) * 4;
    const unsigned cov = covers[i];
    if (ca == 255 && cov == 255) {
      std::memcpy(q, color, 4);
      continue;
    }
    const unsigned sr = mul255(color[0], cov), sg = mul255(color[1], cov),
                   sb = mul255(color[2], cov), sa = mul255(ca, cov);
    q[0] = uint8_t(q[0] + sr - mul255(q[0], sa));
    q[1] = uint8_t(q[1] + sg - mul255(q[1], sa));
    q[2] = uint8_t(q[2] + sb - mul255(q[2], sa));
    q[3] = uint8_t(q[3] + sa - mul255(q[3], sa));
  }
}

// Source-over of one premultiplied pixel `s`, scaled by coverage `cov`, onto
// `d`: each product divided by 255 rounded to nearest, the sum kept to 255.
inline void blend_pixel_over(uint8_t* d, const uint8_t* s, unsigned cov) {
  unsigned sr = s[0], sg = s[1], sb = s[2], sa = s[3];
  if (cov != 255) {
    sr = div255(sr * cov);
    sg = div255(sg * cov);
    sb = div255(sb * cov);
    sa = div255(sa * cov);
  }
  if (sa == 0 && (sr | sg | sb) == 0) return;
  if (sa == 255) {
    d[0] = uint8_t(sr);
    d[1] = uint8_t(sg);
    d[2] = uint8_t(sb);
    d[3] = 255;
    return;
  }
  const unsigned inv = 255 - sa;
  d[0] = uint8_t(std::min(255u, sr + div255(d[0] * inv)));
  d[1] = uint8_t(std::min(255u, sg + div255(d[1] * inv)));
  d[2] = uint8_t(std::min(255u, sb + div255(d[2] * inv)));
  d[3] = uint8_t(std::min(255u, sa + div255(d[3] * inv)));
}

// blend_pixel_over of `n` pixels, all at coverage `k`, four at a time in
// 16-bit lanes (every product is of two bytes); an opaque or empty source
// pixel needs no case of its own (the general sum gives the same bytes),
// and fully transparent sources are skipped.
inline void blend_pixels_over(uint8_t* d, const uint8_t* s, size_t n, unsigned k) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255),
                kk = _mm_set1_epi16(short(k));
  auto two = [&](__m128i src, __m128i dst) {
    const __m128i sk = div255_epu16(_mm_mullo_epi16(src, kk));
    const __m128i inv = _mm_sub_epi16(c255, splat_alpha(sk));
    return _mm_add_epi16(sk, div255_epu16(_mm_mullo_epi16(dst, inv)));
  };
  for (; i + 4 <= n; i += 4) {
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(src, zero)) == 0xFFFF) continue;
    uint8_t* q = d + i * 4;
    const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i lo = two(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(dst, zero));
    const __m128i hi = two(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(dst, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) blend_pixel_over(d + i * 4, s + i * 4, k);
}

}  // namespace tarnwick
