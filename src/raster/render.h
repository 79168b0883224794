// The raster renderer: a finished Scene into a premultiplied RGBA8 pixmap,
// in one band or in bands of at most 32 rows on the work pool.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/scene.h"
#include "core/status.h"
#include "raster/canvas.h"

namespace tarnwick {

struct StampTiles;  // pre-rasterized marker tiles (raster/stamp)

// Hash of cache keys, seeded once per process at random.
size_t seeded_hash(uint64_t a, uint64_t b = 0);

struct ImageKey {
  const void* pixels = nullptr;  // identity of the image's pixel buffer
  uint32_t width = 0, height = 0;  // target size
  bool operator==(const ImageKey&) const = default;
};

struct ImageKeyHash {
  size_t operator()(const ImageKey& k) const {
    return seeded_hash(uint64_t(reinterpret_cast<uintptr_t>(k.pixels)),
                       (uint64_t(k.width) << 32) | k.height);
  }
};

struct NodeKeyHash {
  size_t operator()(const void* n) const {
    return seeded_hash(uint64_t(reinterpret_cast<uintptr_t>(n)));
  }
};

// The device outlines of one large path, made once for all bands.
struct PathOutlines {
  std::shared_ptr<const Outline> fill, stroke;
  // The device rows the path may draw into (set when the entry is listed,
  // before any band reads it).
  std::pair<double, double> rows{-std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::infinity()};
};

// Built once per banded render, before the bands start, then only read.
struct RenderCache {
  // Resampled, premultiplied image pixmaps by (buffer, target size).
  std::unordered_map<ImageKey, Pixmap, ImageKeyHash> images;
  // Marker tiles by node identity.
  std::unordered_map<const MarkersNode*, std::shared_ptr<StampTiles>, NodeKeyHash> stamps;
  // While the cache is made: the nodes to plan by band once the band
  // layout is final, and whether a node is too large to plan.
  std::vector<std::pair<const MarkersNode*, Affine>> stamp_plans;
  size_t planned_markers = 0;
  bool scan_markers = false;
  // The band layout the cache serves: band k covers device rows
  // [k * band_rows, (k + 1) * band_rows) of a picture `width` x `height`.
  uint32_t band_rows = 0, width = 0, height = 0;
  // Flattened and stroked outlines of large paths by node identity, so that
  // bands do not each redo that work.
  std::unordered_map<const PathNode*, PathOutlines, NodeKeyHash> outlines;
};

// What bounds the layers and masks of groups, found in one walk over the
// scene before drawing: the device rows [first, second) that each
// translucent group's drawing may touch (a safe over-estimate; infinite
// when unknown), so that its layer covers those rows only, and the most
// bytes per pixel that the layers (4) and masks (1) open at once can take.
struct GroupRows {
  std::unordered_map<const Group*, std::pair<double, double>, NodeKeyHash> layer_rows;
  uint64_t deepest_bytes_per_pixel = 0;
};

GroupRows group_rows(const std::vector<Node>& nodes, const Affine& t);

// Auto decides by size and work; the others force a mode (for tests).
enum class BandMode { Auto, Single, Banded };

struct RasterSize {
  uint32_t width = 0, height = 0;
};

// The pixel size render_pixmap gives the scene at `scale`, or its size error,
// without drawing anything.
Expected<RasterSize> raster_size(const Scene& scene, double scale);

Expected<Pixmap> render_pixmap(const Scene& scene, bool transparent, double scale,
                               BandMode mode = BandMode::Auto);

// render_pixmap in steps, for a caller that schedules the bands itself (and
// works on each band's rows as soon as they are drawn). Neither copied nor
// moved: the cache is shared by address with the bands.
struct CacheJobs;

class BandedRender {
 public:
  // `scale` as render_pixmap takes it; nothing is done yet.
  BandedRender(const Scene& scene, bool transparent, double scale);
  ~BandedRender();
  BandedRender(const BandedRender&) = delete;
  BandedRender& operator=(const BandedRender&) = delete;

  // Sizes and allocates the (unset) picture, decides on bands and lists
  // the work they share (making the marker tiles, which the band layout
  // depends on, and the outlines and images whose making is parallel
  // itself); the size errors of render_pixmap.
  std::optional<Error> prepare(BandMode mode = BandMode::Auto);

  uint32_t bands() const { return bands_; }
  bool banded() const { return banded_; }
  // Band k covers rows [k * band_rows(), (k + 1) * band_rows()), cut at the
  // picture's height.
  uint32_t band_rows() const { return cache_.band_rows; }
  uint32_t band_of_row(uint32_t y) const;

  // Sets band k's background and draws the scene into it. Distinct bands may
  // be drawn at the same time on different threads, each once it is ready.
  void draw_band(size_t k);
  // Every band, in parallel when there are several.
  void draw_all();

  // The work the bands share (outlines, resampled images), as jobs that
  // any thread may take: false once none is left to take. A band is
  // ready when every job it needs is done.
  bool run_cache_job();
  bool band_ready(size_t k) const;

  // The picture; each band's rows are final once its draw_band returned.
  Pixmap& pixmap() { return pixmap_; }

 private:
  const Scene& scene_;
  double scale_;
  PremulColor background_;
  Pixmap pixmap_;
  RenderCache cache_;
  std::unique_ptr<CacheJobs> jobs_;
  GroupRows group_rows_;
  uint32_t bands_ = 1;
  bool banded_ = false;
};

// Draws one node (and a group's subtree) into the pixmap under the device
// transform `t`; `mask`, `cache` and `rows` (group_rows of the nodes under
// the same transform) may be null.
void render_node(PixmapView pixmap, const Node& node, const Affine& t, const MaskView* mask,
                 const RenderCache* cache, const GroupRows* rows = nullptr);
// Draws a node list in order, as render_node does each node. Neither
// recurses on the C stack, however deep groups nest.
void render_nodes(PixmapView pixmap, const std::vector<Node>& nodes, const Affine& t,
                  const MaskView* mask, const RenderCache* cache,
                  const GroupRows* rows = nullptr);


// The canvas stroke for a scene stroke: width narrowed to float, miter
// limit 4, and the dash kept only when it is a usable on/off list.
StrokeDesc stroke_desc(const StrokeStyle& s);

// Pixel size of a scene at a scale: round(size * scale), 1 to 2^32 - 1.
uint32_t pixel_extent(double points, double scale);

}  // namespace tarnwick
