#include "raster/stamp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "raster/blend.h"
#include "util/cpu.h"
#include "util/pool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick {
namespace {

constexpr int PHASES = 8;  // per axis: markers are placed to 1/8 pixel

// Largest stretch of the linear part of t (its largest singular value).
double max_stretch(const Affine& t) {
  const double s = t.a * t.a + t.b * t.b + t.c * t.c + t.d * t.d;
  const double det = t.a * t.d - t.b * t.c;
  return std::sqrt(0.5 * (s + std::sqrt(std::max(s * s - 4 * det * det, 0.0))));
}

// How far a stroke reaches beyond the outline, in device pixels: half its
// width, times the miter limit for miter joins and sqrt 2 for square caps.
double stroke_reach(const StrokeDesc& s, const Affine& t) {
  if (!(s.width > 0)) return 0.0;
  double reach = 0.5 * double(s.width) * max_stretch(t);
  if (s.join == JoinStyle::Miter) reach *= std::max(1.0, double(s.miter_limit));
  if (s.cap == CapStyle::Square) reach *= std::sqrt(2.0);
  return reach;
}

// The blend of one source pixel (already premultiplied) over dst, with mask
// byte m (255 = none).
inline void blend(uint8_t* d, uint32_t sr, uint32_t sg, uint32_t sb, uint32_t sa, uint32_t m) {
  if (m != 255) {
    sr = div255(m * sr);
    sg = div255(m * sg);
    sb = div255(m * sb);
    sa = div255(m * sa);
  }
  const uint32_t inv = 255 - sa;
  const uint32_t oa = std::min<uint32_t>(255, sa + div255(d[3] * inv));
  d[0] = uint8_t(std::min(oa, sr + div255(d[0] * inv)));
  d[1] = uint8_t(std::min(oa, sg + div255(d[1] * inv)));
  d[2] = uint8_t(std::min(oa, sb + div255(d[2] * inv)));
  d[3] = uint8_t(oa);
}

// Blocks of 8 x 8 pixels of one pixmap known to hold nothing but the solid
// colour of the marker set being stamped. A marker whose ink lies in such
// blocks alone and whose tile keeps that colour would not change a byte: it
// is skipped (in a dense scatter most markers land on markers drawn before).
// A block is marked only after its pixels were read, every few draws over
// it; a tile that could change the colour unmarks the blocks it touches.
class SolidBlocks {
 public:
  SolidBlocks(PixmapView pixmap, PremulColor c)
      : pix_(pixmap),
        cols_((size_t(pixmap.width) + 7) / 8),
        rows_((size_t(pixmap.height) + 7) / 8),
        state_(cols_ * rows_, 0) {
    std::memcpy(&colour_, &c, 4);
  }

  // True when drawing `tile` at device (x, y) cannot change the picture.
  bool unchanged(const StampTile& tile, int64_t x, int64_t y) const {
    Box b;
    if (!ink_box(tile, x, y, b)) return true;  // nothing of it on this pixmap
    if (!tile.keeps_solid) return false;
    for (size_t by = b.by0; by <= b.by1; ++by)
      for (size_t bx = b.bx0; bx <= b.bx1; ++bx)
        if (state_[by * cols_ + bx] != SOLID) return false;
    return true;
  }

  // Book-keeping after `tile` was drawn at device (x, y).
  void drawn(const StampTile& tile, int64_t x, int64_t y) {
    Box b;
    if (!ink_box(tile, x, y, b)) return;
    for (size_t by = b.by0; by <= b.by1; ++by) {
      for (size_t bx = b.bx0; bx <= b.bx1; ++bx) {
        uint8_t& st = state_[by * cols_ + bx];
        if (!tile.keeps_solid) {
          st = 0;
        } else if (st != SOLID && ++st >= CHECK_EVERY) {
          st = block_is_solid(bx, by) ? SOLID : 0;
        }
      }
    }
  }

 private:
  static constexpr uint8_t SOLID = 255;
  static constexpr uint8_t CHECK_EVERY = 4;  // draws over a block between reads of it

  struct Box {
    size_t bx0, bx1, by0, by1;  // inclusive block ranges
  };

  bool ink_box(const StampTile& tile, int64_t x, int64_t y, Box& b) const {
    const int64_t top = y - pix_.origin_y;
    const int64_t x0 = std::max<int64_t>(0, x + tile.ink_x0);
    const int64_t x1 = std::min<int64_t>(pix_.width, x + tile.ink_x1);
    const int64_t y0 = std::max<int64_t>(0, top + tile.ink_y0);
    const int64_t y1 = std::min<int64_t>(pix_.height, top + tile.ink_y1);
    if (x0 >= x1 || y0 >= y1) return false;
    b = {size_t(x0) >> 3, size_t(x1 - 1) >> 3, size_t(y0) >> 3, size_t(y1 - 1) >> 3};
    return true;
  }

  bool block_is_solid(size_t bx, size_t by) const {
    const size_t x0 = bx * 8, x1 = std::min<size_t>(x0 + 8, pix_.width);
    const size_t y0 = by * 8, y1 = std::min<size_t>(y0 + 8, pix_.height);
    for (size_t yy = y0; yy < y1; ++yy) {
      const uint8_t* row = pix_.row(uint32_t(yy)) + x0 * 4;
      uint32_t diff = 0;
      for (size_t i = 0; i < x1 - x0; ++i) {
        uint32_t v;
        std::memcpy(&v, row + 4 * i, 4);
        diff |= v ^ colour_;
      }
      if (diff != 0) return false;
    }
    return true;
  }

  PixmapView pix_;
  size_t cols_, rows_;
  std::vector<uint8_t> state_;
  uint32_t colour_ = 0;
};

#if defined(__SSE2__)
// Two pixels: the scalar blend's formula in 16-bit lanes. s: premultiplied
// source, d: destination, m: mask byte per lane (nullptr-free: 255 = none).
inline __m128i blend2(__m128i s, __m128i d, __m128i m, bool masked) {
  if (masked) s = div255_epu16(_mm_mullo_epi16(s, m));
  const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), splat_alpha(s));
  const __m128i t = _mm_add_epi16(s, div255_epu16(_mm_mullo_epi16(d, inv)));
  // Colours capped at the new alpha. The scalar blend also caps the alpha
  // at 255, which it never exceeds: div255(d * inv) <= inv for d <= 255, so
  // sa + div255(d * inv) <= sa + inv = 255. Capping every lane at the alpha
  // lane is then the same.
  return _mm_min_epi16(t, splat_alpha(t));
}

// Blends pixels [0, n) of a tile row onto dst, four at a time; returns how
// many were done (the rest, fewer than four, go through the scalar blend).
// With a tint the tile's alpha is coverage; pixels the scalar blend skips
// (zero alpha, zero mask, tinted coverage below half a level) stay as they are.
size_t blend_span(uint8_t* dst, const uint8_t* src, const uint8_t* mask, size_t n,
                  const Color* tint) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha_byte = _mm_set1_epi32(int32_t(0xFF000000u));
  const __m128i tint_c =
      tint ? _mm_set_epi16(255, tint->b, tint->g, tint->r, 255, tint->b, tint->g, tint->r) : zero;
  const __m128i tint_a = tint ? _mm_set1_epi16(tint->a) : zero;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i s8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
    const __m128i d8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * i));
    // Pixels left alone: zero tile alpha or zero mask.
    __m128i keep = _mm_cmpeq_epi32(_mm_and_si128(s8, alpha_byte), zero);
    __m128i m8 = zero;
    if (mask) {
      int32_t mw;
      std::memcpy(&mw, mask + i, 4);
      // Mask byte of each pixel in all four of its bytes.
      m8 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(mw), _mm_cvtsi32_si128(mw));
      m8 = _mm_unpacklo_epi16(m8, m8);
      keep = _mm_or_si128(keep, _mm_cmpeq_epi32(m8, zero));
    }
    if (_mm_movemask_epi8(keep) == 0xFFFF) continue;
    __m128i slo = _mm_unpacklo_epi8(s8, zero), shi = _mm_unpackhi_epi8(s8, zero);
    if (tint) {
      // e = a * A; below 128 the pixel is skipped; sa = div255(e), then the
      // colour channels div255(sa * C) and alpha div255(sa * 255) = sa.
      const __m128i elo = _mm_mullo_epi16(splat_alpha(slo), tint_a);
      const __m128i ehi = _mm_mullo_epi16(splat_alpha(shi), tint_a);
      // e < 128, unsigned: e >> 7 is zero. All four lanes of a pixel agree,
      // so the packed bytes form a per-pixel mask.
      const __m128i small = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_srli_epi16(elo, 7), zero),
                                            _mm_cmpeq_epi16(_mm_srli_epi16(ehi, 7), zero));
      keep = _mm_or_si128(keep, small);
      slo = div255_epu16(_mm_mullo_epi16(div255_epu16(elo), tint_c));
      shi = div255_epu16(_mm_mullo_epi16(div255_epu16(ehi), tint_c));
    }
    const __m128i mlo = _mm_unpacklo_epi8(m8, zero), mhi = _mm_unpackhi_epi8(m8, zero);
    const __m128i rlo = blend2(slo, _mm_unpacklo_epi8(d8, zero), mlo, mask != nullptr);
    const __m128i rhi = blend2(shi, _mm_unpackhi_epi8(d8, zero), mhi, mask != nullptr);
    const __m128i r8 = _mm_packus_epi16(rlo, rhi);
    const __m128i out = _mm_or_si128(_mm_and_si128(keep, d8), _mm_andnot_si128(keep, r8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), out);
  }
  return i;
}

#if defined(__x86_64__)
#include <immintrin.h>
#define TARNWICK_AVX2 1

// div255_epu16 on sixteen lanes.
__attribute__((target("avx2"))) inline __m256i div255_x8(__m256i v) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(v, _mm256_set1_epi16(128)), _mm256_set1_epi16(257));
}

__attribute__((target("avx2"))) inline __m256i splat_alpha_x8(__m256i v) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF);
}

__attribute__((target("avx2"))) inline __m256i blend4(__m256i s, __m256i d, __m256i m,
                                                       bool masked) {
  if (masked) s = div255_x8(_mm256_mullo_epi16(s, m));
  const __m256i inv = _mm256_sub_epi16(_mm256_set1_epi16(255), splat_alpha_x8(s));
  const __m256i t = _mm256_add_epi16(s, div255_x8(_mm256_mullo_epi16(d, inv)));
  return _mm256_min_epi16(t, splat_alpha_x8(t));  // as in blend2
}

// Constants of the eight-pixel blend, set up once per blit.
struct Avx2Consts {
  __m256i zero, alpha_byte, tint_c, tint_a;
};

__attribute__((target("avx2"))) inline Avx2Consts avx2_consts(const Color* tint) {
  Avx2Consts k;
  k.zero = _mm256_setzero_si256();
  k.alpha_byte = _mm256_set1_epi32(int32_t(0xFF000000u));
  k.tint_c = tint ? _mm256_set_epi16(255, tint->b, tint->g, tint->r, 255, tint->b, tint->g,
                                     tint->r, 255, tint->b, tint->g, tint->r, 255, tint->b,
                                     tint->g, tint->r)
                  : k.zero;
  k.tint_a = tint ? _mm256_set1_epi16(tint->a) : k.zero;
  return k;
}

// Eight pixels of blend_span. Unpacking works within 128-bit lanes and
// packing undoes it lane by lane, so pixel order is kept.
__attribute__((target("avx2"))) inline void blend8(uint8_t* dst, const uint8_t* src,
                                                   const uint8_t* mask, bool tinted,
                                                   const Avx2Consts& k) {
  const __m256i s8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i d8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
  __m256i keep = _mm256_cmpeq_epi32(_mm256_and_si256(s8, k.alpha_byte), k.zero);
  __m256i m8 = k.zero;
  if (mask) {
    int64_t mw;
    std::memcpy(&mw, mask, 8);
    m8 = _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(mw)),
                            _mm256_set1_epi32(0x01010101));
    keep = _mm256_or_si256(keep, _mm256_cmpeq_epi32(m8, k.zero));
  }
  if (_mm256_movemask_epi8(keep) == -1) return;
  __m256i slo = _mm256_unpacklo_epi8(s8, k.zero), shi = _mm256_unpackhi_epi8(s8, k.zero);
  if (tinted) {
    const __m256i elo = _mm256_mullo_epi16(splat_alpha_x8(slo), k.tint_a);
    const __m256i ehi = _mm256_mullo_epi16(splat_alpha_x8(shi), k.tint_a);
    const __m256i small =
        _mm256_packs_epi16(_mm256_cmpeq_epi16(_mm256_srli_epi16(elo, 7), k.zero),
                           _mm256_cmpeq_epi16(_mm256_srli_epi16(ehi, 7), k.zero));
    keep = _mm256_or_si256(keep, small);
    slo = div255_x8(_mm256_mullo_epi16(div255_x8(elo), k.tint_c));
    shi = div255_x8(_mm256_mullo_epi16(div255_x8(ehi), k.tint_c));
  }
  const __m256i mlo = _mm256_unpacklo_epi8(m8, k.zero), mhi = _mm256_unpackhi_epi8(m8, k.zero);
  const __m256i rlo = blend4(slo, _mm256_unpacklo_epi8(d8, k.zero), mlo, mask != nullptr);
  const __m256i rhi = blend4(shi, _mm256_unpackhi_epi8(d8, k.zero), mhi, mask != nullptr);
  const __m256i r8 = _mm256_packus_epi16(rlo, rhi);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_blendv_epi8(r8, d8, keep));
}

// blend_span eight pixels at a time (the 128-bit version takes the rest).
__attribute__((target("avx2"))) size_t blend_span_avx2(uint8_t* dst, const uint8_t* src,
                                                       const uint8_t* mask, size_t n,
                                                       const Color* tint) {
  const Avx2Consts k = avx2_consts(tint);
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    blend8(dst + 4 * i, src + 4 * i, mask ? mask + i : nullptr, tint != nullptr, k);
  return i;
}

// Tile rows [row0, row1) whose columns lie inside the pixmap, every row's
// window a multiple of eight pixels: one loop, constants hoisted, no
// clipping. dst and mask point at the pixel under the tile's row0, column 0.
__attribute__((target("avx2"))) void blit_inside_avx2(uint8_t* dst, size_t dst_stride,
                                                      const uint8_t* mask, size_t mask_stride,
                                                      const StampTile& tile, size_t row0,
                                                      size_t row1, const Color* tint) {
  const Avx2Consts k = avx2_consts(tint);
  const size_t src_stride = size_t(tile.pixels.width) * 4;
  const uint8_t* src = tile.pixels.bytes.data() + row0 * src_stride;
  for (size_t ty = row0; ty < row1; ++ty) {
    const TileRow& r = tile.rows[ty];
    for (uint32_t g = 0; g < r.win_n; g += 8)
      blend8(dst + (r.win_lo + g) * 4, src + (r.win_lo + g) * 4,
             mask ? mask + r.win_lo + g : nullptr, tint != nullptr, k);
    dst += dst_stride;
    src += src_stride;
    if (mask) mask += mask_stride;
  }
}

// One band's planned markers of a node without a clip mask, in plan order:
// blit_tile's work, with the common case (the tile's columns all inside the
// picture, windows of eight) done here in one loop. A million markers are a
// million blits of a few rows each, where two calls and the set-up per blit
// weighed heavily next to the blending itself. TINT: a coloured node (the
// fill tile is coverage tinted by each item's colour; `edges` adds the
// stroke tile, untinted).
template <bool TINT>
__attribute__((target("avx2"))) void stamp_band_avx2(PixmapView pixmap, const StampTiles& tiles,
                                                     const BandItem* items, size_t n,
                                                     bool edges, SolidBlocks* solid) {
  Avx2Consts k = avx2_consts(nullptr);
  const int64_t width = pixmap.width, height = pixmap.height;
  // Stored width: the blend windows reach into the padding columns.
  const int64_t tw = tiles.fill_tiles.empty() ? 0 : tiles.fill_tiles[0].pixels.width;
  const int64_t th = tiles.height;
  const size_t stride = size_t(pixmap.width) * 4;
  for (size_t j = 0; j < n; ++j) {
    const BandItem& it = items[j];
    const StampTile& tile = tiles.fill_tiles[it.tile];
    const int64_t y = pixmap.origin_y + it.y;
    const Color color = it.color();
    if (!TINT && solid && solid->unchanged(tile, it.x, y)) continue;
    if (tile.all_eights && it.x >= 0 && it.x + tw <= width) {
      // Rows clipped to the band, as blit_tile does (it.y is band-relative).
      const int64_t row0 = std::max<int64_t>(0, -int64_t(it.y));
      const int64_t row1 = std::min<int64_t>(th, height - it.y);
      if constexpr (TINT) {
        k.tint_c = _mm256_set_epi16(255, color.b, color.g, color.r, 255, color.b, color.g, color.r,
                                    255, color.b, color.g, color.r, 255, color.b, color.g,
                                    color.r);
        k.tint_a = _mm256_set1_epi16(color.a);
      }
      const size_t src_stride = size_t(tw) * 4;
      const uint8_t* src = tile.pixels.bytes.data() + size_t(row0) * src_stride;
      uint8_t* dst = pixmap.row(uint32_t(it.y + row0)) + size_t(it.x) * 4;
      for (int64_t ty = row0; ty < row1; ++ty) {
        const TileRow& r = tile.rows[size_t(ty)];
        for (uint32_t g = 0; g < r.win_n; g += 8)
          blend8(dst + (r.win_lo + g) * 4, src + (r.win_lo + g) * 4, nullptr, TINT, k);
        dst += stride;
        src += src_stride;
      }
    } else {
      blit_tile(pixmap, tile, it.x, y, nullptr,
                TINT ? std::optional<Color>(color) : std::nullopt);
    }
    if (TINT && edges)
      blit_tile(pixmap, tiles.stroke_tiles[it.tile], it.x, y, nullptr, std::nullopt);
    if (!TINT && solid) solid->drawn(tile, it.x, y);
  }
}
#endif
#endif

// Round half away from zero and floor, for |v| < 2^30, without a libm call
// (these run twice per marker per band).
inline float round_away(float v) {
  const float t = float(int32_t(v));  // truncation; v - t is exact
  const float f = v - t;
  return f >= 0.5f ? t + 1.0f : f <= -0.5f ? t - 1.0f : t;
}

inline float floor_of(float v) {
  const float t = float(int32_t(v));
  return t > v ? t - 1.0f : t;
}

constexpr float COORD_LIMIT = 1e9f;  // beyond it a marker is off any raster

// Sub-pixel phase of a coordinate: round(frac * 8) mod 8.
inline int phase_of(float v) {
  const float r = round_away((v - floor_of(v)) * float(PHASES));
  if (!(r > 0)) return 0;
  return int(r) % PHASES;
}

// Nearest eighth of a pixel and the pixel itself in one step: with
// n = floor(v * 8 + 0.5), the phase round(frac(v) * 8) mod 8 is n & 7 and
// round(v - phase / 8) is n >> 3 (v - phase / 8 is within 1/16 of it). Exact
// while v * 8 + 0.5 is exact in a float, |v| < 2^20.
inline void split_eighths(float v, int64_t& pixel, int& phase) {
  const float w = v * 8.0f + 0.5f;
  int32_t n = int32_t(w);
  n -= float(n) > w;  // floor
  phase = n & 7;
  pixel = n >> 3;
}

constexpr float FAST_LIMIT = 1048576.0f;  // 2^20

// Device position, phase tile and top-left pixel of marker p; false when
// the position is not a usable number.
inline bool place(const StampTiles& tiles, const Affine& t, Point p, int64_t& ix, int64_t& iy,
                  uint32_t& tile) {
  const float x = float(t.a * p.x + t.c * p.y + t.e);
  const float y = float(t.b * p.x + t.d * p.y + t.f);
  if (std::fabs(x) < FAST_LIMIT && std::fabs(y) < FAST_LIMIT) [[likely]] {
    int phx, phy;
    split_eighths(x, ix, phx);
    split_eighths(y, iy, phy);
    // The tile's origin is a whole pixel.
    ix -= int64_t(tiles.origin_x);
    iy -= int64_t(tiles.origin_y);
    tile = uint32_t(phx + PHASES * phy);
    return true;
  }
  if (!(std::fabs(x) < COORD_LIMIT && std::fabs(y) < COORD_LIMIT)) return false;
  const int phx = phase_of(x), phy = phase_of(y);
  ix = int64_t(round_away(x - tiles.origin_x - float(phx) * 0.125f));
  iy = int64_t(round_away(y - tiles.origin_y - float(phy) * 0.125f));
  tile = uint32_t(phx + PHASES * phy);
  return true;
}

// Calls fn(i, ix, iy, tile) for every marker in [begin, end) that place()
// puts somewhere, in order.
template <typename Fn>
void for_each_placed_scalar(const StampTiles& tiles, const Affine& t, const Point* pts,
                            size_t begin, size_t end, Fn&& fn) {
  for (size_t i = begin; i < end; ++i) {
    int64_t ix, iy;
    uint32_t tile;
    if (place(tiles, t, pts[i], ix, iy, tile)) fn(i, ix, iy, tile);
  }
}

#if defined(TARNWICK_AVX2)
// The same, four markers at a time: place()'s operations in its order (the
// double products and sums, one rounding to float, the float eighths), so
// every lane gives place()'s exact result. Lanes outside the fast range
// (and NaN) go through place() itself.
template <typename Fn>
__attribute__((target("avx2"))) void for_each_placed_avx2(const StampTiles& tiles,
                                                          const Affine& t, const Point* pts,
                                                          size_t begin, size_t end, Fn&& fn) {
  const __m256d a = _mm256_set1_pd(t.a), b = _mm256_set1_pd(t.b), c = _mm256_set1_pd(t.c);
  const __m256d d = _mm256_set1_pd(t.d), e = _mm256_set1_pd(t.e), f = _mm256_set1_pd(t.f);
  const __m128 eight = _mm_set1_ps(8.0f), half = _mm_set1_ps(0.5f);
  const __m128 limit = _mm_set1_ps(FAST_LIMIT);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const int64_t ox = int64_t(tiles.origin_x), oy = int64_t(tiles.origin_y);
  // split_eighths on four lanes: n = floor(v * 8 + 0.5).
  auto eighths = [&](__m128 v) {
    const __m128 w = _mm_add_ps(_mm_mul_ps(v, eight), half);
    const __m128i n = _mm_cvttps_epi32(w);
    // Truncation went up (float(n) > w): one less, by adding the all-ones mask.
    return _mm_add_epi32(n, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(n), w)));
  };
  size_t i = begin;
  for (; i + 4 <= end; i += 4) {
    const double* p = &pts[i].x;
    const __m256d p01 = _mm256_loadu_pd(p), p23 = _mm256_loadu_pd(p + 4);
    // Unpacking gives lanes 0, 2, 1, 3; the permute puts them in order.
    const __m256d xs = _mm256_permute4x64_pd(_mm256_unpacklo_pd(p01, p23), 0xD8);
    const __m256d ys = _mm256_permute4x64_pd(_mm256_unpackhi_pd(p01, p23), 0xD8);
    const __m128 fx = _mm256_cvtpd_ps(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a, xs), _mm256_mul_pd(c, ys)), e));
    const __m128 fy = _mm256_cvtpd_ps(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b, xs), _mm256_mul_pd(d, ys)), f));
    const int fast = _mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(_mm_and_ps(fx, magnitude), limit),
                                                _mm_cmplt_ps(_mm_and_ps(fy, magnitude), limit)));
    alignas(16) int32_t nx[4], ny[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(nx), eighths(fx));
    _mm_store_si128(reinterpret_cast<__m128i*>(ny), eighths(fy));
    for (int l = 0; l < 4; ++l) {
      if (fast >> l & 1) {
        fn(i + size_t(l), int64_t(nx[l] >> 3) - ox, int64_t(ny[l] >> 3) - oy,
           uint32_t((nx[l] & 7) + PHASES * (ny[l] & 7)));
      } else {
        for_each_placed_scalar(tiles, t, pts, i + size_t(l), i + size_t(l) + 1, fn);
      }
    }
  }
  for_each_placed_scalar(tiles, t, pts, i, end, fn);
}
#endif

template <typename Fn>
void for_each_placed(const StampTiles& tiles, const Affine& t, const Point* pts, size_t begin,
                     size_t end, Fn&& fn) {
#if defined(TARNWICK_AVX2)
  if (has_avx2()) return for_each_placed_avx2(tiles, t, pts, begin, end, fn);
#endif
  for_each_placed_scalar(tiles, t, pts, begin, end, fn);
}

void stamp(PixmapView pixmap, const MarkersNode& node, const StampTiles& tiles, const Affine& t,
           const MaskView* mask) {
  // One opaque colour, no clip mask: markers that cannot change a byte are
  // skipped.
  std::optional<SolidBlocks> solid_blocks;
  if (tiles.solid && !mask && !node.colors) solid_blocks.emplace(pixmap, *tiles.solid);
  SolidBlocks* const solid = solid_blocks ? &*solid_blocks : nullptr;
  auto blit_plain = [&](const StampTile& tile, int64_t x, int64_t y) {
    if (solid && solid->unchanged(tile, x, y)) return;
    blit_tile(pixmap, tile, x, y, mask, std::nullopt);
    if (solid) solid->drawn(tile, x, y);
  };
  // Pre-planned in the render cache: this band's markers only.
  if (tiles.band_rows > 0 && pixmap.height <= tiles.band_rows && pixmap.origin_y >= 0 &&
      pixmap.origin_y % tiles.band_rows == 0) {
    const size_t k = size_t(pixmap.origin_y / tiles.band_rows);
    if (k < tiles.band_bands) {
      const bool colored = node.colors.has_value();
      const bool edges = colored && !tiles.stroke_tiles.empty();
      for (size_t c = 0; c < tiles.band_chunks; ++c) {
        const std::vector<BandItem>& list = tiles.band_lists[c * tiles.band_bands + k];
#if defined(TARNWICK_AVX2)
        if (!mask && has_avx2()) {
          if (colored)
            stamp_band_avx2<true>(pixmap, tiles, list.data(), list.size(), edges, nullptr);
          else
            stamp_band_avx2<false>(pixmap, tiles, list.data(), list.size(), false, solid);
          continue;
        }
#endif
        for (const BandItem& it : list) {
          const int64_t y = pixmap.origin_y + it.y;
          if (colored) {
            blit_tile(pixmap, tiles.fill_tiles[it.tile], it.x, y, mask, it.color());
            if (edges)
              blit_tile(pixmap, tiles.stroke_tiles[it.tile], it.x, y, mask, std::nullopt);
          } else {
            blit_plain(tiles.fill_tiles[it.tile], it.x, y);
          }
        }
      }
    }
    return;
  }
  // Unplanned: every marker is placed here, and those touching this pixmap
  // are drawn in position order. They go through the planned path's blit
  // loop in batches of band items (kept small, so that a node of any size
  // needs no memory per marker here).
  const int64_t top = pixmap.origin_y, bottom = pixmap.origin_y + int64_t(pixmap.height);
  const int64_t right = int64_t(pixmap.width);
  const bool colored = node.colors.has_value();
  const bool edges = colored && !tiles.stroke_tiles.empty();
  const size_t n_colors = colored ? node.colors->size() : 0;
  // Band items hold rows relative to the pixmap in 16 bits.
  const bool batched = int64_t(pixmap.height) + tiles.height < 32768;
  constexpr size_t BATCH = 2048;
  std::vector<BandItem> batch;
  if (batched) batch.reserve(BATCH);
  auto flush = [&] {
#if defined(TARNWICK_AVX2)
    if (!mask && has_avx2()) {
      if (colored)
        stamp_band_avx2<true>(pixmap, tiles, batch.data(), batch.size(), edges, nullptr);
      else
        stamp_band_avx2<false>(pixmap, tiles, batch.data(), batch.size(), false, solid);
      batch.clear();
      return;
    }
#endif
    for (const BandItem& it : batch) {
      const int64_t y = top + it.y;
      if (colored) {
        blit_tile(pixmap, tiles.fill_tiles[it.tile], it.x, y, mask, it.color());
        if (edges) blit_tile(pixmap, tiles.stroke_tiles[it.tile], it.x, y, mask, std::nullopt);
      } else {
        blit_plain(tiles.fill_tiles[it.tile], it.x, y);
      }
    }
    batch.clear();
  };
  for_each_placed(tiles, t, node.positions.data(), 0, node.positions.size(),
                  [&](size_t i, int64_t ix, int64_t iy, uint32_t tile) {
    if (iy >= bottom || iy + tiles.height <= top || ix >= right || ix + tiles.width <= 0) return;
    const Color c =
        colored ? (i < n_colors ? (*node.colors)[i] : Color{0, 0, 0, 255}) : Color{0, 0, 0, 0};
    if (!batched) {
      if (colored) {
        blit_tile(pixmap, tiles.fill_tiles[tile], ix, iy, mask, c);
        if (edges) blit_tile(pixmap, tiles.stroke_tiles[tile], ix, iy, mask, std::nullopt);
      } else {
        blit_plain(tiles.fill_tiles[tile], ix, iy);
      }
      return;
    }
    batch.push_back(
        BandItem{int32_t(ix), int16_t(iy - top), uint8_t(tile), 0, {c.r, c.g, c.b, c.a}});
    if (batch.size() == BATCH) flush();
  });
  if (batched) flush();
}

// Buckets the node's visible markers by band, once per render.
void plan_bands(StampTiles& tiles, const MarkersNode& node, const Affine& t, uint32_t band_rows,
                uint32_t width, uint32_t height) {
  if (band_rows == 0 || node.positions.size() > UINT32_MAX) return;
  const size_t bands = (size_t(height) + band_rows - 1) / band_rows;
  // Band of each row from a table, so the passes below need no division
  // (dividing only for pictures too tall for a small table).
  const bool table = height <= (1u << 20);
  std::vector<uint32_t> band_of(table ? height : 0);
  for (uint32_t r = 0; r < band_of.size(); ++r) band_of[r] = r / band_rows;
  const int64_t th = tiles.height, tw = tiles.width;
  auto band = [&](int64_t row) {
    return table ? band_of[size_t(row)] : uint32_t(uint64_t(row) / band_rows);
  };
  auto rows_of = [&](int64_t iy) {
    return std::pair<uint32_t, uint32_t>{band(std::max<int64_t>(iy, 0)),
                                         band(std::min<int64_t>(iy + th, height) - 1)};
  };
  // One pass over chunks of markers in parallel, each chunk appending to
  // its own list per band: every placement is computed once, and within a
  // band chunk c's markers follow chunk c - 1's, so position order is kept.
  const size_t n = node.positions.size();
  const size_t chunks = std::clamp<size_t>((n + 65535) / 65536, 1, 4 * pool_threads());
  const size_t per = (n + chunks - 1) / chunks;
  const bool colored = node.colors.has_value();
  const size_t n_colors = colored ? node.colors->size() : 0;
  // Chunk-major: the list headers a chunk's task updates lie together, not
  // interleaved with other tasks' (sharing cache lines between the threads
  // would cost a miss per marker).
  std::vector<std::vector<BandItem>> lists(chunks * bands);
  parallel_for(chunks, [&](size_t c) {
    const size_t begin = c * per, end = std::min(n, begin + per);
    std::vector<BandItem>* const mine = lists.data() + c * bands;
    // Room for an even share plus a quarter, so that evenly spread markers
    // seldom make a list grow.
    const size_t share = (end - std::min(end, begin)) / bands;
    for (size_t b = 0; b < bands; ++b) mine[b].reserve(share + share / 4);
    for_each_placed(tiles, t, node.positions.data(), begin, end,
                    [&](size_t i, int64_t ix, int64_t iy, uint32_t tile) {
      if (iy >= int64_t(height) || iy + th <= 0 || ix >= int64_t(width) || ix + tw <= 0) return;
      const auto [b0, b1] = rows_of(iy);
      const Color col =
          colored ? (i < n_colors ? (*node.colors)[i] : Color{0, 0, 0, 255}) : Color{0, 0, 0, 0};
      for (size_t b = b0; b <= b1; ++b)
        mine[b].push_back(BandItem{int32_t(ix), int16_t(iy - int64_t(b) * band_rows),
                                   uint8_t(tile), 0, {col.r, col.g, col.b, col.a}});
    });
  });
  tiles.band_lists = std::move(lists);
  tiles.band_chunks = chunks;
  tiles.band_bands = bands;
  tiles.band_rows = band_rows;
}

struct Paints {
  std::optional<PremulColor> fill;
  std::optional<StrokePaint> stroke;
};

Paints node_paints(const MarkersNode& node) {
  Paints p;
  if (node.fill) p.fill = premultiply(*node.fill);
  if (node.stroke) p.stroke = StrokePaint{premultiply(node.stroke->color), stroke_desc(*node.stroke)};
  return p;
}

std::optional<StampTiles> node_tiles(const MarkersNode& node, const Affine& t) {
  const Paints p = node_paints(node);
  return build_stamp_tiles(node.template_path, p.fill, p.stroke, node.fill_rule,
                           node.colors.has_value(), t);
}

// Blends n tile pixels onto dst: vector lanes for runs of four, then the
// scalar formula for the rest. mask (255 = none) and tint may be absent.
void blend_pixels(uint8_t* dst, const uint8_t* src, const uint8_t* mask, size_t n,
                  const Color* tint) {
  size_t i = 0;
#if defined(TARNWICK_AVX2)
  if (n >= 8 && has_avx2()) i = blend_span_avx2(dst, src, mask, n, tint);
#endif
#if defined(__SSE2__)
  i += blend_span(dst + 4 * i, src + 4 * i, mask ? mask + i : nullptr, n - i, tint);
#endif
  for (; i < n; ++i) {
    const uint8_t* s = src + 4 * i;
    uint8_t* d = dst + 4 * i;
    const uint32_t a = s[3];
    if (a == 0) continue;
    const uint32_t m = mask ? mask[i] : 255;
    if (m == 0) continue;
    if (!tint) {
      if (a == 255 && m == 255) {
        std::memcpy(d, s, 4);
      } else {
        blend(d, s[0], s[1], s[2], a, m);
      }
      continue;
    }
    const uint32_t e = a * tint->a;
    if (e < 128) continue;
    const uint32_t sa = div255(e);
    blend(d, div255(sa * tint->r), div255(sa * tint->g), div255(sa * tint->b), sa, m);
  }
}

// Whether blit_tile's blend of the tile (no mask, no tint) onto pixels of
// the opaque colour c gives c back at every pixel it touches.
bool keeps_colour(const StampTile& tile, PremulColor c) {
  const uint8_t want[4] = {c.r, c.g, c.b, c.a};
  const auto& px = tile.pixels.bytes;
  for (size_t i = 0; i < px.size(); i += 4) {
    const uint32_t a = px[i + 3];
    if (a == 0) continue;
    if (a == 255) {  // copied
      if (std::memcmp(&px[i], want, 4) != 0) return false;
      continue;
    }
    uint8_t d[4] = {c.r, c.g, c.b, c.a};
    blend(d, px[i], px[i + 1], px[i + 2], a, 255);
    if (std::memcmp(d, want, 4) != 0) return false;
  }
  return true;
}

// Uncoloured sets painted in one opaque colour: mark the tiles that keep it.
void find_solid(StampTiles& tiles, const std::optional<PremulColor>& fill,
                const std::optional<StrokePaint>& stroke) {
  std::optional<PremulColor> c;
  if (fill)
    c = fill;
  else if (stroke)
    c = stroke->color;
  if (!c || c->a != 255) return;
  bool any = false;
  for (StampTile& tile : tiles.fill_tiles) any |= (tile.keeps_solid = keeps_colour(tile, *c));
  if (any) tiles.solid = c;
}

}  // namespace

// Coverage spans of each tile row, for the blit's skip and copy runs.
void index_tile_rows(StampTile& tile) {
  const uint32_t w = tile.pixels.width;
  tile.rows.assign(tile.pixels.height, TileRow{});
  tile.all_eights = true;
  uint32_t ink_x0 = w, ink_x1 = 0, ink_y0 = tile.pixels.height, ink_y1 = 0;
  for (uint32_t y = 0; y < tile.pixels.height; ++y) {
    const uint8_t* p = tile.pixels.view().row(y);
    uint32_t lo = 0, hi = w;
    while (lo < w && p[4 * lo + 3] == 0) ++lo;
    while (hi > lo && p[4 * (hi - 1) + 3] == 0) --hi;
    // The longest run of opaque pixels.
    uint32_t best_lo = lo, best_hi = lo;
    for (uint32_t x = lo; x < hi;) {
      if (p[4 * x + 3] != 255) {
        ++x;
        continue;
      }
      uint32_t e = x;
      while (e < hi && p[4 * e + 3] == 255) ++e;
      if (e - x > best_hi - best_lo) best_lo = x, best_hi = e;
      x = e;
    }
    TileRow row{uint8_t(lo), uint8_t(hi), uint8_t(best_lo), uint8_t(best_hi), 0, 0};
    // The run widened to whole groups of eight inside the tile (the extra
    // pixels have zero alpha and blend to nothing).
    if (hi > lo) {
      const uint32_t n = (hi - lo + 7) & ~7u;
      if (n <= w) {
        const uint32_t start = std::min(lo, w - n);
        row.win_lo = uint8_t(start);
        row.win_n = uint8_t(n);
      } else {
        tile.all_eights = false;
      }
    }
    tile.rows[y] = row;
    if (hi > lo) {
      ink_x0 = std::min(ink_x0, lo);
      ink_x1 = std::max(ink_x1, hi);
      ink_y0 = std::min(ink_y0, y);
      ink_y1 = y + 1;
    }
  }
  if (ink_x1 == 0) ink_x0 = ink_y0 = 0;
  tile.ink_x0 = uint8_t(ink_x0);
  tile.ink_x1 = uint8_t(ink_x1);
  tile.ink_y0 = uint8_t(ink_y0);
  tile.ink_y1 = uint8_t(ink_y1);
}

std::optional<StampTiles> build_stamp_tiles(const Path& template_path,
                                            const std::optional<PremulColor>& fill,
                                            const std::optional<StrokePaint>& stroke,
                                            FillMode fill_rule, bool colored, const Affine& t) {
  const auto path = build_path(template_path);
  if (!path || template_path.points.empty()) return std::nullopt;
  const Affine linear{t.a, t.b, t.c, t.d, 0, 0};
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (const Point& q : template_path.points) {
    const Point d = linear.apply(q);
    left = std::min(left, d.x);
    top = std::min(top, d.y);
    right = std::max(right, d.x);
    bottom = std::max(bottom, d.y);
  }
  if (!(std::isfinite(left) && std::isfinite(top) && std::isfinite(right) &&
        std::isfinite(bottom)))
    return std::nullopt;
  // 1.5 pixels around the outline hold its anti-aliased edge at every phase;
  // a stroke reaches further out by its own extent, which the tile must hold
  // too or thick edges would be cut square.
  const double margin = 1.5 + (stroke ? stroke_reach(stroke->desc, t) : 0.0);
  const double ox = std::floor(left - margin), oy = std::floor(top - margin);
  const double w = std::ceil(right + margin) - ox, h = std::ceil(bottom + margin) - oy;
  if (!(w >= 1 && w <= STAMP_MAX_TILE && h >= 1 && h <= STAMP_MAX_TILE)) return std::nullopt;
  // Tiles are stored with transparent columns up to a multiple of eight, so
  // that every row's coverage fits a window of whole groups of eight pixels
  // and each marker takes the eight-pixel blend loop (zero-alpha pixels
  // leave the picture as it is).
  const uint32_t stored_w = (uint32_t(w) + 7) & ~7u;

  StampTiles tiles;
  tiles.width = int32_t(w);
  tiles.height = int32_t(h);
  tiles.origin_x = float(-ox);
  tiles.origin_y = float(-oy);
  // Coloured nodes: the fill tiles hold pure coverage, tinted per marker.
  const std::optional<PremulColor> paint =
      colored ? std::optional<PremulColor>(PremulColor{255, 255, 255, 255}) : fill;
  tiles.fill_tiles.reserve(PHASES * PHASES);
  if (colored && stroke) tiles.stroke_tiles.reserve(PHASES * PHASES);
  for (int py = 0; py < PHASES; ++py) {
    for (int px = 0; px < PHASES; ++px) {
      const Affine at{t.a, t.b, t.c, t.d, px * 0.125 - ox, py * 0.125 - oy};
      StampTile tile{Pixmap(stored_w, uint32_t(h)), {}};
      if (paint) fill_path(tile.pixels.view(), *path, *paint, fill_rule, at, nullptr);
      if (stroke) {
        if (colored) {
          StampTile edge{Pixmap(stored_w, uint32_t(h)), {}};
          stroke_path(edge.pixels.view(), *path, stroke->color, stroke->desc, at, nullptr);
          index_tile_rows(edge);
          tiles.stroke_tiles.push_back(std::move(edge));
        } else {
          stroke_path(tile.pixels.view(), *path, stroke->color, stroke->desc, at, nullptr);
        }
      }
      index_tile_rows(tile);
      tiles.fill_tiles.push_back(std::move(tile));
    }
  }
  if (!colored) find_solid(tiles, fill, stroke);
  return tiles;
}

void blit_tile(PixmapView pixmap, const StampTile& tile, int64_t x, int64_t y,
               const MaskView* mask, const std::optional<Color>& color) {
  const int64_t tw = tile.pixels.width, th = tile.pixels.height;
  // Clip the tile rectangle to the pixmap (device rows origin_y onwards).
  const int64_t row0 = std::max<int64_t>(0, pixmap.origin_y - y);
  const int64_t row1 = std::min<int64_t>(th, pixmap.origin_y + int64_t(pixmap.height) - y);
  const int64_t col0 = std::max<int64_t>(0, -x);
  const int64_t col1 = std::min<int64_t>(tw, int64_t(pixmap.width) - x);
  if (row0 >= row1 || col0 >= col1) return;
#if defined(TARNWICK_AVX2)
  if (tile.all_eights && col0 == 0 && col1 == tw && has_avx2()) {
    const int64_t dev_y = y + row0;
    const uint8_t* mrow =
        mask ? mask->data + size_t(dev_y - mask->origin_y) * mask->width + size_t(x) : nullptr;
    blit_inside_avx2(pixmap.row(uint32_t(dev_y - pixmap.origin_y)) + size_t(x) * 4,
                     size_t(pixmap.width) * 4, mrow, mask ? mask->width : 0, tile, size_t(row0),
                     size_t(row1), color ? &*color : nullptr);
    return;
  }
#endif
  for (int64_t ty = row0; ty < row1; ++ty) {
    const TileRow& span = tile.rows[size_t(ty)];
    int64_t lo = std::max<int64_t>(col0, span.lo), hi = std::min<int64_t>(col1, span.hi);
    if (lo >= hi) continue;
    // Widen the run to whole groups of eight (or four) inside the visible
    // tile columns:
    // the added pixels have zero alpha and are left as they are, and the
    // whole run then goes through the vector blend.
    int64_t want = (hi - lo + 7) & ~int64_t(7);
    if (want > col1 - col0) want = (hi - lo + 3) & ~int64_t(3);
    if (want <= col1 - col0) {
      hi = std::min(col1, lo + want);
      lo = hi - want < col0 ? col0 : hi - want;
      hi = lo + want;
    }
    const int64_t dev_y = y + ty;
    const uint8_t* src = tile.pixels.bytes.data() + size_t(ty * tw) * 4;
    // Row starts shifted so that tile column tx lands at index tx.
    uint8_t* drow = pixmap.row(uint32_t(dev_y - pixmap.origin_y));
    const uint8_t* mrow = mask ? mask->data + size_t(dev_y - mask->origin_y) * mask->width : nullptr;
    auto dst_at = [&](int64_t tx) { return drow + size_t(x + tx) * 4; };
    const uint8_t* mrow_x = mrow ? mrow + size_t(x + lo) : nullptr;
    if (!color) {
      // Without a mask a long opaque run is one straight copy (the blend
      // would give the same bytes; short runs blend faster in vector lanes).
      int64_t copy_lo = hi, copy_hi = hi;
      if (!mask && span.opaque_hi - span.opaque_lo >= 16) {
        copy_lo = std::clamp<int64_t>(span.opaque_lo, lo, hi);
        copy_hi = std::clamp<int64_t>(span.opaque_hi, copy_lo, hi);
        if (copy_hi > copy_lo) {
          std::memcpy(dst_at(copy_lo), src + copy_lo * 4, size_t(copy_hi - copy_lo) * 4);
        } else {
          copy_lo = copy_hi = hi;
        }
      }
      blend_pixels(dst_at(lo), src + lo * 4, mrow_x, size_t(copy_lo - lo), nullptr);
      blend_pixels(dst_at(copy_hi), src + copy_hi * 4,
                   mrow ? mrow + size_t(x + copy_hi) : nullptr, size_t(hi - copy_hi), nullptr);
    } else {
      blend_pixels(dst_at(lo), src + lo * 4, mrow_x, size_t(hi - lo), &*color);
    }
  }
}

std::optional<StampTiles> tiles_to_stamp(const MarkersNode& node, const Affine& t) {
  if (node.positions.size() < STAMP_MIN_MARKERS) return std::nullopt;
  if (!build_path(node.template_path)) return std::nullopt;
  return node_tiles(node, t);
}

void keep_stamps(RenderCache& cache, const MarkersNode& node, const Affine& t, StampTiles tiles) {
  const size_t n = node.positions.size();
  if (n > STAMP_PLAN_MAX_MARKERS - std::min(cache.planned_markers, STAMP_PLAN_MAX_MARKERS)) {
    cache.scan_markers = true;
  } else {
    cache.planned_markers += n;
    cache.stamp_plans.push_back({&node, t});
  }
  cache.stamps.emplace(&node, std::make_shared<StampTiles>(std::move(tiles)));
}

void plan_stamps(RenderCache& cache) {
  for (const auto& [node, t] : cache.stamp_plans) {
    const auto it = cache.stamps.find(node);
    if (it != cache.stamps.end())
      plan_bands(*it->second, *node, t, cache.band_rows, cache.width, cache.height);
  }
  cache.stamp_plans.clear();
}

void render_markers(PixmapView pixmap, const MarkersNode& node, const Affine& t,
                    const MaskView* mask, const RenderCache* cache) {
  const auto path = build_path(node.template_path);
  if (!path) return;
  if (node.positions.size() >= STAMP_MIN_MARKERS) {
    const StampTiles* tiles = nullptr;
    std::optional<StampTiles> own;
    if (cache) {
      const auto it = cache->stamps.find(&node);
      if (it != cache->stamps.end()) tiles = it->second.get();
    } else if ((own = node_tiles(node, t))) {
      tiles = &*own;
    }
    if (tiles) {
      stamp(pixmap, node, *tiles, t, mask);
      return;
    }
  }
  const Paints paints = node_paints(node);
  const size_t n_colors = node.colors ? node.colors->size() : 0;
  for (size_t i = 0; i < node.positions.size(); ++i) {
    const Point p = node.positions[i];
    const Affine at{t.a, t.b, t.c, t.d, t.a * p.x + t.c * p.y + t.e, t.b * p.x + t.d * p.y + t.f};
    if (node.colors) {
      const Color c = i < n_colors ? (*node.colors)[i] : Color{0, 0, 0, 255};
      fill_path(pixmap, *path, premultiply(c), node.fill_rule, at, mask);
    } else if (paints.fill) {
      fill_path(pixmap, *path, *paints.fill, node.fill_rule, at, mask);
    }
    if (paints.stroke)
      stroke_path(pixmap, *path, paints.stroke->color, paints.stroke->desc, at, mask);
  }
}

}  // namespace tarnwick
