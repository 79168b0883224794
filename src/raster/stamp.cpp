#include "raster/stamp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace tarnwick {
namespace {

constexpr int PHASES = 8;  // per axis: markers are placed to 1/8 pixel

inline uint32_t div255(uint32_t v) { return (v + 127) / 255; }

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

// Coverage spans of each tile row, for the blit's skip and copy runs.
void index_rows(StampTile& tile) {
  const uint32_t w = tile.pixels.width;
  tile.rows.assign(tile.pixels.height, TileRow{});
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
    tile.rows[y] = {uint8_t(lo), uint8_t(hi), uint8_t(best_lo), uint8_t(best_hi)};
  }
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

// Sub-pixel phase of a coordinate: round(frac * 8) mod 8; NaN gives 0.
inline int phase_of(float v) {
  const float r = std::round((v - std::floor(v)) * float(PHASES));
  if (!(r > 0)) return 0;
  return int(r) % PHASES;
}

// A float to a pixel index, or nothing when it is not a usable number.
inline bool to_pixel(float v, int64_t& out) {
  if (!(std::fabs(v) < 1e9f)) return false;
  out = int64_t(v);
  return true;
}

void stamp(PixmapView pixmap, const MarkersNode& node, const StampTiles& tiles, const Affine& t,
           const MaskView* mask) {
  const bool colored = node.colors.has_value();
  const bool stroke_tiles = colored && !tiles.stroke_tiles.empty();
  const int64_t top = pixmap.origin_y, bottom = pixmap.origin_y + int64_t(pixmap.height);
  const int64_t right = int64_t(pixmap.width);
  const size_t n_colors = colored ? node.colors->size() : 0;
  for (size_t i = 0; i < node.positions.size(); ++i) {
    const Point p = node.positions[i];
    const float x = float(t.a * p.x + t.c * p.y + t.e);
    const float y = float(t.b * p.x + t.d * p.y + t.f);
    const int phy = phase_of(y);
    int64_t iy;
    if (!to_pixel(std::round(y - tiles.origin_y - float(phy) * 0.125f), iy)) continue;
    // Cheap rejection first: a band sees only the markers crossing its rows.
    if (iy >= bottom || iy + tiles.height <= top) continue;
    const int phx = phase_of(x);
    int64_t ix;
    if (!to_pixel(std::round(x - tiles.origin_x - float(phx) * 0.125f), ix)) continue;
    if (ix >= right || ix + tiles.width <= 0) continue;
    const size_t k = size_t(phx + PHASES * phy);
    if (colored) {
      const Color c = i < n_colors ? (*node.colors)[i] : Color{0, 0, 0, 255};
      blit_tile(pixmap, tiles.fill_tiles[k], ix, iy, mask, c);
      if (stroke_tiles) blit_tile(pixmap, tiles.stroke_tiles[k], ix, iy, mask, std::nullopt);
    } else {
      blit_tile(pixmap, tiles.fill_tiles[k], ix, iy, mask, std::nullopt);
    }
  }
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

}  // namespace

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
      StampTile tile{Pixmap(uint32_t(w), uint32_t(h)), {}};
      if (paint) fill_path(tile.pixels.view(), *path, *paint, fill_rule, at, nullptr);
      if (stroke) {
        if (colored) {
          StampTile edge{Pixmap(uint32_t(w), uint32_t(h)), {}};
          stroke_path(edge.pixels.view(), *path, stroke->color, stroke->desc, at, nullptr);
          index_rows(edge);
          tiles.stroke_tiles.push_back(std::move(edge));
        } else {
          stroke_path(tile.pixels.view(), *path, stroke->color, stroke->desc, at, nullptr);
        }
      }
      index_rows(tile);
      tiles.fill_tiles.push_back(std::move(tile));
    }
  }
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
  const uint32_t R = color ? color->r : 0, G = color ? color->g : 0, B = color ? color->b : 0;
  const uint32_t A = color ? color->a : 0;
  for (int64_t ty = row0; ty < row1; ++ty) {
    const TileRow& span = tile.rows[size_t(ty)];
    const int64_t lo = std::max<int64_t>(col0, span.lo), hi = std::min<int64_t>(col1, span.hi);
    if (lo >= hi) continue;
    const int64_t dev_y = y + ty;
    const uint8_t* src = tile.pixels.bytes.data() + size_t(ty * tw) * 4;
    // Row starts shifted so that tile column tx lands at index tx.
    uint8_t* drow = pixmap.row(uint32_t(dev_y - pixmap.origin_y));
    const uint8_t* mrow = mask ? mask->data + size_t(dev_y - mask->origin_y) * mask->width : nullptr;
    auto dst_at = [&](int64_t tx) { return drow + size_t(x + tx) * 4; };
    auto mask_at = [&](int64_t tx) -> uint32_t { return mrow ? mrow[size_t(x + tx)] : 255u; };
    if (!color) {
      // Without a mask the opaque run is one straight copy.
      int64_t copy_lo = hi, copy_hi = hi;
      if (!mask) {
        copy_lo = std::clamp<int64_t>(span.opaque_lo, lo, hi);
        copy_hi = std::clamp<int64_t>(span.opaque_hi, copy_lo, hi);
        if (copy_hi > copy_lo) {
          std::memcpy(dst_at(copy_lo), src + copy_lo * 4, size_t(copy_hi - copy_lo) * 4);
        } else {
          copy_lo = copy_hi = hi;
        }
      }
      for (int64_t tx = lo; tx < hi; ++tx) {
        if (tx == copy_lo) {
          tx = copy_hi - 1;
          continue;
        }
        const uint8_t* s = src + tx * 4;
        const uint32_t a = s[3];
        if (a == 0) continue;
        const uint32_t m = mask_at(tx);
        if (m == 0) continue;
        uint8_t* d = dst_at(tx);
        if (a == 255 && m == 255) {
          std::memcpy(d, s, 4);
          continue;
        }
        blend(d, s[0], s[1], s[2], a, m);
      }
    } else {
      for (int64_t tx = lo; tx < hi; ++tx) {
        const uint32_t a = src[tx * 4 + 3];
        if (a == 0) continue;
        const uint32_t m = mask_at(tx);
        if (m == 0) continue;
        const uint32_t e = a * A;
        if (e < 128) continue;
        uint8_t* d = dst_at(tx);
        const uint32_t sa = div255(e);
        if (sa == 255 && m == 255) {  // opaque: the blend would give the colour itself
          d[0] = uint8_t(R);
          d[1] = uint8_t(G);
          d[2] = uint8_t(B);
          d[3] = 255;
          continue;
        }
        blend(d, div255(sa * R), div255(sa * G), div255(sa * B), sa, m);
      }
    }
  }
}

void cache_stamps(RenderCache& cache, const MarkersNode& node, const Affine& t) {
  if (node.positions.size() < STAMP_MIN_MARKERS) return;
  if (!build_path(node.template_path)) return;
  if (auto tiles = node_tiles(node, t))
    cache.stamps.emplace(&node, std::make_shared<const StampTiles>(std::move(*tiles)));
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
