// Markers nodes in raster output. A large marker set is stamped: the template
// is rasterized once per 1/8-pixel phase into small tiles, and each marker
// composites the tile of its phase with an integer blend. Small sets and
// oversized markers are drawn as paths.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/scene.h"
#include "raster/canvas.h"
#include "raster/render.h"

namespace tarnwick {

// Per tile row: the columns holding any coverage [lo, hi), and inside them
// the opaque run [opaque_lo, opaque_hi) (empty when lo == hi).
// window [win_lo, win_lo + win_n): the coverage widened to whole groups of
// eight pixels inside the tile (win_n = 0 for an empty row).
struct TileRow {
  uint8_t lo = 0, hi = 0, opaque_lo = 0, opaque_hi = 0, win_lo = 0, win_n = 0;
};

struct StampTile {
  Pixmap pixels;  // premultiplied; the set's height, its width padded to a multiple of 8
  std::vector<TileRow> rows;
  bool all_eights = false;  // every non-empty row has its window of eights
  // Columns [ink_x0, ink_x1) and rows [ink_y0, ink_y1) hold every pixel
  // with coverage (all zero for an empty tile).
  uint8_t ink_x0 = 0, ink_x1 = 0, ink_y0 = 0, ink_y1 = 0;
  // Blended onto pixels of the set's `solid` colour, this tile leaves every
  // byte as it is.
  bool keeps_solid = false;
};

// One marker in one band: tile position (y relative to the band's first
// row), phase tile, and the marker's colour (r, g, b, a) for coloured nodes.
// 12 bytes, trivial: a plan holds a million of these.
struct BandItem {
  int32_t x;
  int16_t y;
  uint8_t tile;
  uint8_t unused;
  uint8_t rgba[4];
  Color color() const { return {rgba[0], rgba[1], rgba[2], rgba[3]}; }
};

struct StampTiles {
  std::vector<StampTile> fill_tiles;    // index px + 8 * py
  std::vector<StampTile> stroke_tiles;  // empty, or 64 for coloured nodes with a stroke
  int32_t width = 0, height = 0;        // 1..96
  float origin_x = 0, origin_y = 0;     // where the phase-0 marker centre lies in a tile
  // Sets of one opaque colour without per-marker colours: that colour.
  // Markers drawn where the picture already holds only it are skipped.
  std::optional<PremulColor> solid;
  // Filled in the render cache only: the placements of the markers that
  // touch each band, in position order. The markers were cut into
  // `band_chunks` consecutive runs, planned in parallel; band k's items are
  // band_lists[c * band_bands + k] for c = 0, 1, ... in turn. Every band then
  // visits only its own markers, reading them in sequence (positions looked
  // up by index would be a cache miss per marker for scattered data).
  uint32_t band_rows = 0;
  size_t band_chunks = 0, band_bands = 0;
  std::vector<std::vector<BandItem>> band_lists;
};

// Fills a tile's row spans from its pixels.
void index_tile_rows(StampTile& tile);

// Markers nodes with at least this many positions are stamped.
constexpr size_t STAMP_MIN_MARKERS = 64;
constexpr int32_t STAMP_MAX_TILE = 96;

struct StrokePaint {
  PremulColor color;
  StrokeDesc desc;
};

// The 64 phase tiles of a template under the linear part of t, or nothing
// when the template cannot be drawn or a tile would exceed 96 pixels.
std::optional<StampTiles> build_stamp_tiles(const Path& template_path,
                                            const std::optional<PremulColor>& fill,
                                            const std::optional<StrokePaint>& stroke,
                                            FillMode fill_rule, bool colored, const Affine& t);

// Composites a tile with its top-left pixel at device pixel (x, y); with a
// colour, the tile's alpha is coverage tinted by that colour.
void blit_tile(PixmapView pixmap, const StampTile& tile, int64_t x, int64_t y,
               const MaskView* mask, const std::optional<Color>& color);

// Markers are planned by band up to this many in a scene (a plan takes ~12
// bytes per marker and band it touches); the nodes beyond are not: every
// band places all of such a node's markers itself and draws those that
// touch it, and the renderer makes the bands few and tall for such scenes.
// The memory of a render then does not grow with the number of markers.
constexpr size_t STAMP_PLAN_MAX_MARKERS = size_t(1) << 21;

// A node's marker tiles for the cache, in two halves: the tiles (none when
// the node will not be stamped), which may be built on any thread, and
// keeping them in the cache (noting the node for its plan, or that it will
// not be planned), which must follow the order of the scene.
std::optional<StampTiles> tiles_to_stamp(const MarkersNode& node, const Affine& t);
void keep_stamps(RenderCache& cache, const MarkersNode& node, const Affine& t, StampTiles tiles);

// Plans the cached nodes by band, once the cache's band layout is final.
void plan_stamps(RenderCache& cache);

void render_markers(PixmapView pixmap, const MarkersNode& node, const Affine& t,
                    const MaskView* mask, const RenderCache* cache);

}  // namespace tarnwick
