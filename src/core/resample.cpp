#include "core/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/color_mapper.h"
#include "util/pool.h"

namespace tarnwick {

AxisTaps AxisTaps::box_filter(uint32_t src, uint32_t dst) {
  AxisTaps t;
  t.src = src;
  t.dst = dst;
  t.scale = double(src) / double(dst);
  t.offsets.reserve(size_t(dst) + 1);
  t.offsets.push_back(0);
  // Each destination overlaps at most ceil(scale) + 1 sources.
  t.taps.reserve(size_t(dst) * size_t(std::min(std::ceil(t.scale) + 1.0, 1e6)));
  constexpr double kMaxIndex = 4294967295.0;
  for (uint32_t e = 0; e < dst; ++e) {
    const double start = double(e) * t.scale;
    const double stop = start + t.scale;
    uint64_t first = uint64_t(std::clamp(std::floor(start), 0.0, kMaxIndex));
    first = std::min<uint64_t>(first, src - 1);
    uint64_t last = uint64_t(std::clamp(std::ceil(stop), 0.0, kMaxIndex));
    last = std::clamp<uint64_t>(last, first + 1, src);
    const size_t begin = t.taps.size();
    double sum = 0.0;
    for (uint64_t k = first; k < last; ++k) {
      const double w = std::min(stop, double(k + 1)) - std::max(start, double(k));
      if (w > 0.0) {
        t.taps.push_back({uint32_t(k), float(w)});
        sum += w;
      }
    }
    if (sum > 0.0) {
      // Normalised in 32-bit so that a destination's weights sum to 1 as used.
      const float f = float(1.0 / sum);
      for (size_t i = begin; i < t.taps.size(); ++i) t.taps[i].weight *= f;
    } else {
      t.taps.push_back({uint32_t(first), 1.0f});
    }
    t.offsets.push_back(uint32_t(t.taps.size()));
  }
  return t;
}

namespace {

// Accumulators: premultiplied (r, g, b, a) for RGBA, (sum w*u, coverage) for
// value fields. GCC vector types keep one tap at one vector multiply-add.
using V4 = float __attribute__((vector_size(16)));
using V2 = float __attribute__((vector_size(8)));

struct Rgba8 {
  uint8_t c[4];
};

using I4 = int32_t __attribute__((vector_size(16)));

// The four bytes of a pixel as floats.
inline V4 bytes_to_floats(const Rgba8& p) {
#if defined(__SSE2__)
  int32_t word;
  std::memcpy(&word, p.c, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_cvtsi32_si128(word);
  const __m128i w = _mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero);
  return V4(_mm_cvtepi32_ps(w));
#else
  return V4{float(p.c[0]), float(p.c[1]), float(p.c[2]), float(p.c[3])};
#endif
}

// Colour premultiplied, alpha kept in 0..255 units: (r, g, b, a) times
// (a/255, a/255, a/255, 1), with a/255 computed as a * 0.003921569f, in a
// handful of vector instructions.
inline V4 load(const Rgba8& p) {
  const V4 f = bytes_to_floats(p);
  const V4 a = __builtin_shuffle(f, I4{3, 3, 3, 3});
  const V4 m = a * V4{0.003921569f, 0.003921569f, 0.003921569f, 0.0f} + V4{0, 0, 0, 1};
  return f * m;
}
// An unusable value adds neither value nor coverage.
inline V2 load(float u) { return std::isfinite(u) ? V2{u, 1.0f} : V2{0.0f, 0.0f}; }
inline V4 load(const V4& v) { return v; }
inline V2 load(const V2& v) { return v; }

template <class Acc, class S>
void h_row(const S* row, const AxisTaps& tx, Acc* out) {
  const AxisTaps::Tap* taps = tx.taps.data();
  const uint32_t* off = tx.offsets.data();
  for (uint32_t x = 0; x < tx.dst; ++x) {
    Acc acc{};
    for (uint32_t t = off[x]; t < off[x + 1]; ++t) acc += taps[t].weight * load(row[taps[t].index]);
    out[x] = acc;
  }
}

// out[0..n) = sum over the y taps of weight * row k, with rows(k) giving row k.
template <class Acc, class RowOf>
void v_row(RowOf rows, const AxisTaps& ty, uint32_t y, size_t n, Acc* out) {
  std::fill(out, out + n, Acc{});
  for (uint32_t t = ty.offsets[y]; t < ty.offsets[y + 1]; ++t) {
    const float w = ty.taps[t].weight;
    const auto* r = rows(ty.taps[t].index);
    for (size_t x = 0; x < n; ++x) out[x] += w * load(r[x]);
  }
}

inline uint8_t round_byte(float v) { return uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

inline void finish_rgba(const V4& acc, uint8_t* px) {
  const float a = acc[3];
  if (!(a > 0.0f)) {
    px[0] = px[1] = px[2] = px[3] = 0;
    return;
  }
  const float k = 255.0f / a;
  px[0] = round_byte(acc[0] * k);
  px[1] = round_byte(acc[1] * k);
  px[2] = round_byte(acc[2] * k);
  px[3] = round_byte(a);
}

inline void finish_value(const V2& acc, const Lut& lut, uint8_t* px, float* field) {
  const float c = acc[1];
  if (!(c > 0.0f)) {
    px[0] = px[1] = px[2] = px[3] = 0;
    *field = std::numeric_limits<float>::quiet_NaN();
    return;
  }
  const float mean = std::clamp(acc[0] / c, 0.0f, 1.0f);
  const uint8_t* e = lut.data() + size_t(lut_index(mean)) * 4;
  px[0] = e[0];
  px[1] = e[1];
  px[2] = e[2];
  px[3] = round_byte(float(e[3]) * c);
  *field = mean;
}

// Runs fn(i) for i in [0, n); the chunks touch disjoint output rows.
template <class Fn>
void for_chunks(size_t n, bool parallel, Fn&& fn) {
  if (parallel && n > 1) {
    parallel_for(n, [&](size_t i) { fn(i); });
  } else {
    for (size_t i = 0; i < n; ++i) fn(i);
  }
}

// Images this large are spread over the work pool.
bool is_large(uint64_t src_pixels, uint64_t dst_pixels) {
  return src_pixels + dst_pixels >= (uint64_t(1) << 18);
}

// Destination rows are processed in chunks: the chunk streams through the
// source rows it needs, filtering each horizontally once into a scratch row
// and adding it to every destination row that takes it, in tap order (the
// same sums as a full intermediate image, without its memory).
struct RowChunks {
  uint32_t rows_per_chunk;
  size_t count;
};
// About 16 source rows per chunk, and at most about 4 MB of accumulators.
RowChunks plan_chunks(const AxisTaps& ty, size_t row_bytes) {
  const double by_memory =
      std::max(1.0, double(size_t(1) << 22) / double(std::max<size_t>(row_bytes, 1)));
  const double r = std::clamp(std::floor(16.0 / ty.scale), 1.0, std::min(4096.0, by_memory));
  const uint32_t per = uint32_t(r);
  return {per, (size_t(ty.dst) + per - 1) / per};
}

// Horizontal pass first, then vertical: calls emit(y, acc_row) for every
// destination row, acc_row holding tx.dst accumulators.
template <class Acc, class S, class Emit>
void resample_hv(const S* src, size_t src_stride, const AxisTaps& tx, const AxisTaps& ty,
                 bool parallel, Emit&& emit) {
  const size_t w = tx.dst;
  const RowChunks plan = plan_chunks(ty, w * sizeof(Acc));
  for_chunks(plan.count, parallel, [&](size_t c) {
    const uint32_t y0 = uint32_t(c * plan.rows_per_chunk);
    const uint32_t y1 = uint32_t(std::min<uint64_t>(ty.dst, uint64_t(y0) + plan.rows_per_chunk));
    const uint32_t rows = y1 - y0;
    uint32_t k_lo = UINT32_MAX, k_hi = 0;
    for (uint32_t t = ty.offsets[y0]; t < ty.offsets[y1]; ++t) {
      k_lo = std::min(k_lo, ty.taps[t].index);
      k_hi = std::max(k_hi, ty.taps[t].index);
    }
    std::vector<Acc> acc(size_t(rows) * w), scratch(w);
    std::vector<uint32_t> cursor(ty.offsets.begin() + y0, ty.offsets.begin() + y1);
    for (uint32_t k = k_lo; k <= k_hi; ++k) {
      bool filtered = false;
      for (uint32_t r = 0; r < rows; ++r) {
        uint32_t& t = cursor[r];
        if (t >= ty.offsets[y0 + r + 1] || ty.taps[t].index != k) continue;
        if (!filtered) {
          h_row(src + size_t(k) * src_stride, tx, scratch.data());
          filtered = true;
        }
        const float wk = ty.taps[t].weight;
        Acc* out = acc.data() + size_t(r) * w;
        for (size_t x = 0; x < w; ++x) out[x] += wk * scratch[x];
        ++t;
      }
    }
    for (uint32_t r = 0; r < rows; ++r) emit(y0 + r, acc.data() + size_t(r) * w);
  });
}

// Vertical pass first (the smaller intermediate when rows shrink more than
// columns), fused per destination row.
template <class Acc, class S, class Emit>
void resample_vh(const S* src, size_t src_stride, const AxisTaps& tx, const AxisTaps& ty,
                 bool parallel, Emit&& emit) {
  const RowChunks plan = plan_chunks(ty, 0);  // one row of scratch per chunk
  for_chunks(plan.count, parallel, [&](size_t c) {
    const uint32_t y0 = uint32_t(c * plan.rows_per_chunk);
    const uint32_t y1 = uint32_t(std::min<uint64_t>(ty.dst, uint64_t(y0) + plan.rows_per_chunk));
    std::vector<Acc> column(tx.src), acc(tx.dst);
    for (uint32_t y = y0; y < y1; ++y) {
      v_row([&](uint32_t k) { return src + size_t(k) * src_stride; }, ty, y, tx.src,
            column.data());
      h_row(column.data(), tx, acc.data());
      emit(y, acc.data());
    }
  });
}

ImageData copy_labelled(const ImageData& image, uint32_t w, uint32_t h) {
  ImageData out;
  out.pixels = std::make_shared<const std::vector<uint8_t>>(
      image.pixels ? *image.pixels : std::vector<uint8_t>{});
  out.width = w;
  out.height = h;
  return out;
}

}  // namespace

ImageData resampled_to(const ImageData& image, uint32_t w, uint32_t h) {
  const uint32_t sw = image.width, sh = image.height;
  const uint64_t n = uint64_t(sw) * sh;
  const bool sized = w && h && sw && sh;
  // Callers ask for sizes near a device size (capped); a resampled image
  // whose byte count would not even fit in memory is a caller fault.
  auto check_target = [&] {
    if (uint64_t(w) * h > (uint64_t(1) << 60))
      throw std::length_error("resample target too large");
  };
  const bool parallel = is_large(n, uint64_t(w) * h);

  if (sized && image.field && image.lut && image.field->size() == n) {
    check_target();
    const AxisTaps tx = AxisTaps::box_filter(sw, w), ty = AxisTaps::box_filter(sh, h);
    auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 4);
    auto field = std::make_shared<std::vector<float>>(size_t(w) * h);
    const Lut& lut = *image.lut;
    resample_hv<V2>(image.field->data(), sw, tx, ty, parallel, [&](uint32_t y, const V2* acc) {
      uint8_t* px = pixels->data() + size_t(y) * w * 4;
      float* f = field->data() + size_t(y) * w;
      for (uint32_t x = 0; x < w; ++x) finish_value(acc[x], lut, px + size_t(x) * 4, f + x);
    });
    ImageData out;
    out.pixels = std::move(pixels);
    out.field = std::move(field);
    out.lut = image.lut;
    out.width = w;
    out.height = h;
    return out;
  }

  if (sized && !image.malformed()) {
    check_target();
    const AxisTaps tx = AxisTaps::box_filter(sw, w), ty = AxisTaps::box_filter(sh, h);
    auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 4);
    const auto* src = reinterpret_cast<const Rgba8*>(image.pixels->data());
    auto emit = [&](uint32_t y, const V4* acc) {
      uint8_t* px = pixels->data() + size_t(y) * w * 4;
      for (uint32_t x = 0; x < w; ++x) finish_rgba(acc[x], px + size_t(x) * 4);
    };
    if (uint64_t(sw) * h < uint64_t(sh) * w) {
      resample_vh<V4>(src, sw, tx, ty, parallel, emit);
    } else {
      resample_hv<V4>(src, sw, tx, ty, parallel, emit);
    }
    ImageData out;
    out.pixels = std::move(pixels);
    out.width = w;
    out.height = h;
    return out;
  }

  return copy_labelled(image, w, h);
}

namespace {

// The share of the image's width and height (u and v in [0, 1]) that lands
// on the page [0, page_w] x [0, page_h]: the page mapped into the image's
// unit square, clipped to it, and measured. (1, 1) for an unbounded page;
// (0, 0) when nothing is seen or the placement draws nothing (a map that is
// not finite as 32-bit floats, or flat).
std::pair<double, double> visible_share(const ImageNode& node, const Affine& t, double page_w,
                                        double page_h) {
  if (!(std::isfinite(page_w) && std::isfinite(page_h))) return {1.0, 1.0};
  const double w_pt = node.x1 - node.x0, h_pt = node.y1 - node.y0;
  const Point o = t.apply({node.x0, node.y0});
  const double ax = t.a * w_pt, ay = t.b * w_pt, bx = t.c * h_pt, by = t.d * h_pt;
  for (double v : {o.x, o.y, ax, ay, bx, by})
    if (!std::isfinite(float(v))) return {0.0, 0.0};
  const double det = ax * by - ay * bx;
  if (!std::isfinite(det) || det == 0.0) return {0.0, 0.0};
  // The page's corners in image units, clipped to the unit square edge by
  // edge (a convex polygon stays one).
  std::vector<Point> poly;
  for (Point p : {Point{0, 0}, Point{page_w, 0}, Point{page_w, page_h}, Point{0, page_h}}) {
    const double dx = p.x - o.x, dy = p.y - o.y;
    poly.push_back({(by * dx - bx * dy) / det, (ax * dy - ay * dx) / det});
  }
  for (int edge = 0; edge < 4; ++edge) {
    // Inside: u >= 0, u <= 1, v >= 0, v <= 1 in turn.
    auto side = [edge](const Point& p) {
      const double c = edge < 2 ? p.x : p.y;
      return edge % 2 == 0 ? c : 1.0 - c;
    };
    std::vector<Point> next;
    for (size_t i = 0; i < poly.size(); ++i) {
      const Point& a = poly[i];
      const Point& b = poly[(i + 1) % poly.size()];
      const double sa = side(a), sb = side(b);
      if (sa >= 0) next.push_back(a);
      if ((sa >= 0) != (sb >= 0)) {
        const double k = sa / (sa - sb);
        next.push_back({a.x + k * (b.x - a.x), a.y + k * (b.y - a.y)});
      }
    }
    poly = std::move(next);
    if (poly.empty()) return {0.0, 0.0};
  }
  double u0 = 1, u1 = 0, v0 = 1, v1 = 0;
  for (const Point& p : poly) {
    u0 = std::min(u0, p.x), u1 = std::max(u1, p.x);
    v0 = std::min(v0, p.y), v1 = std::max(v1, p.y);
  }
  return {std::clamp(u1 - u0, 0.0, 1.0), std::clamp(v1 - v0, 0.0, 1.0)};
}

}  // namespace

std::optional<PixelSize> embedded_size(const ImageNode& node, const Affine& t, double dpi,
                                       double page_w, double page_h) {
  const uint32_t width = node.image.width, height = node.image.height;
  const double w_pt = node.x1 - node.x0, h_pt = node.y1 - node.y0;
  const double dev_w = std::hypot(t.a * w_pt, t.b * w_pt);
  const double dev_h = std::hypot(t.c * h_pt, t.d * h_pt);
  const double res = (std::isfinite(dpi) && dpi > 0.0) ? dpi : 200.0;
  // Upsample only an axis with at least 2 pixels that covers more points
  // than it has pixels; otherwise never above the image's own resolution.
  auto target = [&](double dev, uint32_t own) {
    double tt = dev * res / 72.0;
    if (!(tt < double(own)) && (own < 2 || dev <= double(own))) tt = double(own);
    return tt;
  };
  double tw = target(dev_w, width), th = target(dev_h, height);
  if (width == 0 || height == 0 || !std::isfinite(tw) || !(tw > 0.0) || !std::isfinite(th) ||
      !(th > 0.0))
    return std::nullopt;
  // Upsampling serves only what is seen: an image stretched far beyond the
  // page gets the pixels of its part on the page, never fewer than its own.
  const auto [share_w, share_h] = visible_share(node, t, page_w, page_h);
  tw = std::min(tw, std::max(double(width), share_w * dev_w * res / 72.0));
  th = std::min(th, std::max(double(height), share_h * dev_h * res / 72.0));
  double rw = std::max(std::round(tw), 1.0), rh = std::max(std::round(th), 1.0);
  constexpr double kCap = 16000000.0;
  if (rw * rh > kCap) {
    const double s = std::sqrt(kCap / (rw * rh));
    rw = std::max(std::round(rw * s), 1.0);
    rh = std::max(std::round(rh * s), 1.0);
    // A side lifted back to 1 px leaves the other over the cap.
    if (rh == 1.0) rw = std::min(rw, kCap);
    if (rw == 1.0) rh = std::min(rh, kCap);
  }
  constexpr double kMax = 4294967295.0;
  const PixelSize size{uint32_t(std::clamp(rw, 0.0, kMax)), uint32_t(std::clamp(rh, 0.0, kMax))};
  if (size == PixelSize{width, height}) return std::nullopt;
  return size;
}

ImageData embedded_image(const ImageNode& node, const Affine& t, double dpi, double page_w,
                         double page_h) {
  const auto size = embedded_size(node, t, dpi, page_w, page_h);
  return size ? resampled_to(node.image, size->w, size->h) : node.image;
}

}  // namespace tarnwick
