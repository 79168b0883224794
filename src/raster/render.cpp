// The raster renderer. Bands are drawn in absolute device coordinates: each
// band is a pixmap whose origin_y is its first row, and the canvas cuts
// geometry at whole rows, so a banded picture is byte-identical to one
// drawn in a single band.
#include "raster/render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>

#include "core/dash.h"
#include "core/walk.h"
#include "raster/glyphs.h"
#include "raster/images.h"
#include "raster/stamp.h"
#include "util/pool.h"

namespace tarnwick {

namespace {

// Smaller pictures stay on the calling thread, where handing work to the
// pool would cost more than it saves. Larger ones are banded however light
// their drawing: the bands overlap with the encoding of finished rows.
constexpr uint64_t BAND_MIN_PIXELS = 250000;
constexpr uint32_t BAND_ROWS = 32;
// Pixels a band holds at least: narrow pictures get taller bands, so that a
// picture one pixel wide and millions tall is not millions of bands.
constexpr uint32_t BAND_MIN_BAND_PIXELS = 4096;
// Bands per processor for scenes whose markers are placed by every band.
constexpr uint32_t SCAN_BANDS_PER_PROCESSOR = 3;
// Bytes that the layers and masks of one band may take at once (a band per
// processor is drawn at a time).
constexpr double LEVEL_BYTES_PER_BAND = 16.0 * 1024 * 1024;

uint64_t hash_seed() {
  static const uint64_t SEED = [] {
    std::random_device rd;
    return (uint64_t(rd()) << 32) ^ rd();
  }();
  return SEED;
}

uint64_t mix(uint64_t x) {  // splitmix64 finaliser
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Keeps the composed transform of every open group while the tree is walked.
class TransformStack {
 public:
  explicit TransformStack(const Affine& root) { stack_.push_back(root); }
  const Affine& top() const { return stack_.back(); }
  void push(const Group& g) { stack_.push_back(top().then_inner(g.transform)); }
  void pop() { stack_.pop_back(); }

 private:
  std::vector<Affine> stack_;
};

using Rows = std::pair<double, double>;  // device rows [first, second)
constexpr Rows NO_ROWS{INFINITY, -INFINITY};
constexpr Rows ALL_ROWS{-INFINITY, INFINITY};

Rows unite(const Rows& a, const Rows& b) {
  return {std::min(a.first, b.first), std::max(a.second, b.second)};
}

// Rows that a box's mapped corners span, widened by `reach` pixels, by the
// anti-aliased edge, and by what narrowing coordinates and the transform to
// floats may move a point.
Rows box_rows(const Box& b, const Affine& t, double reach) {
  const double ys[4] = {t.b * b.x0 + t.d * b.y0 + t.f, t.b * b.x1 + t.d * b.y0 + t.f,
                        t.b * b.x1 + t.d * b.y1 + t.f, t.b * b.x0 + t.d * b.y1 + t.f};
  const double lo = std::min({ys[0], ys[1], ys[2], ys[3]});
  const double hi = std::max({ys[0], ys[1], ys[2], ys[3]});
  const double slack =
      reach + 3.0 +
      1e-6 * (std::abs(t.b) * std::max(std::abs(b.x0), std::abs(b.x1)) +
              std::abs(t.d) * std::max(std::abs(b.y0), std::abs(b.y1)) + std::abs(t.f));
  if (!(std::isfinite(lo) && std::isfinite(hi) && std::isfinite(slack))) return ALL_ROWS;
  return {std::floor(lo - slack), std::ceil(hi + slack)};
}

// Bounds of a list of points; false when a coordinate is not finite.
bool finite_box(const std::vector<Point>& pts, Box& box) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const Point& p : pts) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  box = {x0, y0, x1, y1};
  // NaN falls through min and max unseen: check every point only when the
  // bounds themselves look fine.
  if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)))
    return false;
  for (const Point& p : pts)
    if (std::isnan(p.x) || std::isnan(p.y)) return false;
  return true;
}

// Rows a path may draw into under its device transform.
Rows path_rows(const PathNode* p, const Affine& t) {
  if (!p->fill && !p->stroke) return NO_ROWS;
  Box box;
  if (p->elements.points.empty()) return NO_ROWS;
  if (!finite_box(p->elements.points, box)) return ALL_ROWS;
  double reach = 0;
  if (p->stroke) {
    // Half the width times the miter limit (4) reaches past any join or
    // cap; thin strokes are drawn one pixel wide.
    const double stretch = std::sqrt(t.a * t.a + t.b * t.b + t.c * t.c + t.d * t.d);
    reach = 2.0 * std::max(p->stroke->width * stretch, 1.0);
    if (!std::isfinite(reach)) return ALL_ROWS;
  }
  return box_rows(box, t, reach);
}

// Rows a leaf may draw into under its device transform; all rows when that
// is not known cheaply (text, markers).
Rows leaf_rows(const Node& node, const Affine& t) {
  if (const auto* p = std::get_if<PathNode>(&node.v)) return path_rows(p, t);
  if (const auto* im = std::get_if<ImageNode>(&node.v))
    return box_rows({im->x0, im->y0, im->x1, im->y1}, t, 1.0);
  return ALL_ROWS;
}

// Finds the rows of every translucent group (the union of its leaves') and
// the deepest stack of layers and masks.
struct RowsVisitor {
  TransformStack t;
  GroupRows& out;
  std::vector<Rows> open;  // rows drawn so far inside each open group
  int translucent = 0;  // open groups below full opacity
  uint64_t bytes_per_pixel = 0;

  static uint64_t group_bytes(const Group& g) {
    return (g.opacity < 1.0f ? 4 : 0) + (g.clip ? 1 : 0);
  }
  bool enter(const Group& g) {
    t.push(g);
    open.push_back(NO_ROWS);
    if (g.opacity < 1.0f) ++translucent;
    bytes_per_pixel += group_bytes(g);
    out.deepest_bytes_per_pixel = std::max(out.deepest_bytes_per_pixel, bytes_per_pixel);
    return true;
  }
  void leave(const Group& g) {
    const Rows rows = open.back();
    open.pop_back();
    t.pop();
    bytes_per_pixel -= group_bytes(g);
    if (g.opacity < 1.0f) {
      --translucent;
      out.layer_rows[&g] = rows;
    }
    if (!open.empty()) open.back() = unite(open.back(), rows);
  }
  void visit(const Node& n) {
    // Only what a translucent group holds is ever asked for.
    if (translucent > 0) open.back() = unite(open.back(), leaf_rows(n, t.top()));
  }
};

// Paths with at least this many elements get shared outlines in bands, up
// to a total that bounds their memory (an outline takes ~100-250 bytes per
// element); paths beyond it are flattened and stroked in every band instead.
constexpr size_t OUTLINE_MIN_ELEMENTS = 256;
constexpr size_t OUTLINE_MAX_TOTAL_ELEMENTS = 2000000;

// Rows an image node may draw into: its box, and the anti-aliased edge.
Rows image_rows(const ImageNode& im, const Affine& t) {
  return box_rows({im.x0, im.y0, im.x1, im.y1}, t, 1.0);
}

bool rows_meet(const Rows& r, double y0, double y1) { return r.second > y0 && r.first < y1; }

// Whether rows may draw into the view's (a band's) rows.
bool rows_meet(const Rows& r, const PixmapView& v) {
  return rows_meet(r, double(v.origin_y), double(v.origin_y) + double(v.height));
}

struct PendingStamps {
  const MarkersNode* node;
  Affine transform;
  std::optional<StampTiles> made;
};

}  // namespace

// What the bands share and is made once: outlines of paths that cross bands
// and resampled images. Each is a job with the rows it serves; the cache
// holds an empty entry for it until the job fills it in, and a band waits
// for the jobs whose rows meet its own (it draws nothing from the others).
struct CacheJobs {
  struct Outline {
    const PathNode* node;
    Affine transform;
    PathOutlines* slot;
  };
  struct Image {
    const ImageData* image;
    uint32_t width, height;
    Pixmap* slot;
  };
  struct Job {
    double cost;
    uint8_t kind;  // 0 outline, 1 image
    size_t index;
    Rows rows;
  };
  std::vector<Outline> outlines;
  std::vector<Image> images;
  std::vector<Job> list;  // the costliest first
  std::atomic<size_t> next{0};
  // Per band: jobs not done yet whose rows meet it.
  std::unique_ptr<std::atomic<uint32_t>[]> waits;
  uint32_t band_rows = 1, bands = 0;

  void run(size_t j, uint32_t width, uint32_t height) {
    const Job& job = list[j];
    if (job.kind == 0) {
      const Outline& o = outlines[job.index];
      if (const auto path = build_path(o.node->elements)) {
        if (o.node->fill)
          o.slot->fill = make_fill_outline(*path, o.node->fill_rule, o.transform, width, height);
        if (o.node->stroke)
          o.slot->stroke = make_stroke_outline(*path, stroke_desc(*o.node->stroke), o.transform,
                                               width, height);
      }
    } else {
      const Image& im = images[job.index];
      if (auto pm = image_pixmap(*im.image, im.width, im.height)) *im.slot = std::move(*pm);
    }
    if (waits)
      for_bands(job.rows, [&](uint32_t k) { waits[k].fetch_sub(1, std::memory_order_release); });
  }

  template <class Fn>
  void for_bands(const Rows& r, Fn&& fn) const {
    if (bands == 0 || !(r.first < r.second)) return;
    const double rows = double(band_rows);
    const double lo = std::clamp(std::floor(r.first / rows), 0.0, double(bands - 1));
    const double hi = std::clamp(std::floor(r.second / rows), 0.0, double(bands - 1));
    for (uint32_t k = uint32_t(lo); k <= uint32_t(hi); ++k)
      if (rows_meet(r, double(k) * rows, double(k + 1) * rows)) fn(k);
  }
};

namespace {

// Walks the tree (groups with composed transforms) to list what every band
// would otherwise compute again.
struct CacheVisitor {
  RenderCache& cache;
  CacheJobs& jobs;
  std::vector<PendingStamps>& stamps;
  TransformStack t;
  size_t outline_elements = 0;
  std::unordered_map<ImageKey, size_t, ImageKeyHash> image_jobs;

  bool enter(const Group& g) {
    t.push(g);
    return true;
  }
  void leave(const Group&) { t.pop(); }
  // A path whose drawing reaches more than one band: stroking (and dashing)
  // it once beats doing it again in every band it crosses.
  bool crosses_bands(const PathNode& p) const {
    const Rows rows = path_rows(&p, t.top());
    return rows.second - rows.first > double(cache.band_rows) + 8.0;
  }
  void visit(const Node& node) {
    if (const auto* p = std::get_if<PathNode>(&node.v)) {
      const size_t n = p->elements.verbs.size();
      if ((n >= OUTLINE_MIN_ELEMENTS || crosses_bands(*p)) && (p->fill || p->stroke) &&
          n <= OUTLINE_MAX_TOTAL_ELEMENTS - outline_elements) {
        const double cost = double(n) * ((p->fill ? 1.0 : 0.0) + (p->stroke ? 4.0 : 0.0));
        const Rows rows = path_rows(p, t.top());
        jobs.list.push_back({cost, 0, jobs.outlines.size(), rows});
        PathOutlines& entry = cache.outlines[p];
        entry.rows = rows;
        jobs.outlines.push_back({p, t.top(), &entry});
        outline_elements += n;
      }
    } else if (const auto* im = std::get_if<ImageNode>(&node.v)) {
      // One resampled pixmap per image buffer and target size, serving the
      // rows of every node that shows it.
      const ImageKey key = image_key(*im, t.top());
      const Rows rows = image_rows(*im, t.top());
      const auto [it, fresh] = image_jobs.emplace(key, jobs.list.size());
      if (fresh) {
        const double px = double(key.width) * double(key.height) +
                          double(im->image.width) * double(im->image.height);
        jobs.list.push_back({px / 16.0, 1, jobs.images.size(), rows});
        jobs.images.push_back({&im->image, key.width, key.height, &cache.images[key]});
      } else {
        Rows& r = jobs.list[it->second].rows;
        r = unite(r, rows);
      }
    } else if (const auto* m = std::get_if<MarkersNode>(&node.v)) {
      stamps.push_back({m, t.top(), std::nullopt});
    }
  }
};

// Outlines of paths this long are stroked in parallel pieces, and images
// this large are resampled in parallel rows: each is made on its own with
// the pool free for that, before the bands start.
constexpr size_t ALONE_OUTLINE_ELEMENTS = 4096;
constexpr double ALONE_IMAGE_PIXELS = 1 << 20;
// Beyond this many jobs, they are all made before any band starts (the
// bands' waiting lists would cost more than they save).
constexpr size_t OVERLAP_MAX_JOBS = 512;

// Lists the jobs of the cache, makes marker tiles (which decide the band
// layout) and the jobs that run alone, and leaves the rest in `jobs`.
void build_cache(RenderCache& cache, CacheJobs& jobs, const Scene& scene, const Affine& root,
                 uint32_t width, uint32_t height) {
  std::vector<PendingStamps> stamps;
  CacheVisitor visitor{cache, jobs, stamps, TransformStack(root), 0, {}};
  walk_nodes(scene.nodes, visitor);

  parallel_for(stamps.size(), [&](size_t i) {
    stamps[i].made = tiles_to_stamp(*stamps[i].node, stamps[i].transform);
  });
  // Kept in the order of the scene: which markers get planned by band
  // depends on the markers before them.
  for (PendingStamps& m : stamps)
    if (m.made) keep_stamps(cache, *m.node, m.transform, std::move(*m.made));

  auto alone = [&](const CacheJobs::Job& job) {
    if (job.kind == 0)
      return jobs.outlines[job.index].node->elements.verbs.size() >= ALONE_OUTLINE_ELEMENTS;
    const CacheJobs::Image& im = jobs.images[job.index];
    return double(im.width) * double(im.height) >= ALONE_IMAGE_PIXELS;
  };
  // The alone jobs now, one after another; the others are shared out.
  std::vector<CacheJobs::Job> shared;
  shared.reserve(jobs.list.size());
  for (size_t j = 0; j < jobs.list.size(); ++j) {
    if (alone(jobs.list[j]))
      jobs.run(j, width, height);
    else
      shared.push_back(jobs.list[j]);
  }
  std::stable_sort(shared.begin(), shared.end(), [](const auto& a, const auto& b) {
    return a.cost > b.cost;
  });
  jobs.list = std::move(shared);
  if (jobs.list.size() > OVERLAP_MAX_JOBS) {
    parallel_for(jobs.list.size(), [&](size_t j) { jobs.run(j, width, height); });
    jobs.list.clear();
  }
}

void draw_path(PixmapView pixmap, const PathNode& n, const Affine& t, const MaskView* mask,
               const RenderCache* cache) {
  if (!n.fill && !n.stroke) return;
  // A band draws only the paths that reach its rows: outside them every
  // edge would be collected and then dropped. (A band never reads the
  // cached outline of a path outside its rows: it may not be made yet.)
  const PathOutlines* shared = nullptr;
  if (cache) {
    const auto it = cache->outlines.find(&n);
    if (it != cache->outlines.end()) shared = &it->second;
  }
  // A shared outline's rows were found once, when it was listed.
  const Rows rows = shared ? shared->rows : path_rows(&n, t);
  if (!rows_meet(rows, pixmap)) return;
  if (shared) {
    if (n.fill && shared->fill) draw_outline(pixmap, *shared->fill, premultiply(*n.fill), mask);
    if (n.stroke && shared->stroke)
      draw_outline(pixmap, *shared->stroke, premultiply(n.stroke->color), mask);
    return;
  }
  const auto path = build_path(n.elements);
  if (!path) return;
  if (n.fill) fill_path(pixmap, *path, premultiply(*n.fill), n.fill_rule, t, mask);
  if (n.stroke)
    stroke_path(pixmap, *path, premultiply(n.stroke->color), stroke_desc(*n.stroke), t, mask);
}

void draw_leaf(PixmapView pixmap, const Node& node, const Affine& t, const MaskView* mask,
               const RenderCache* cache) {
  switch (node.v.index()) {
    case 0:  // Path
      draw_path(pixmap, std::get<PathNode>(node.v), t, mask, cache);
      break;
    case 1:  // Text: glyph outlines in the node's colour.
      draw_text(pixmap, std::get<TextNode>(node.v), t, mask);
      break;
    case 2: {  // Image: resampled once, drawn nearest-neighbour.
      // Only where it can reach (and, in bands, whose pixmap is made).
      const ImageNode& im = std::get<ImageNode>(node.v);
      if (rows_meet(image_rows(im, t), pixmap)) draw_image(pixmap, im, t, mask, cache);
      break;
    }
    case 3:  // Markers: stamped tiles or paths.
      render_markers(pixmap, std::get<MarkersNode>(node.v), t, mask, cache);
      break;
  }
}

// A view of rows [y0, y1) of a pixmap or mask (within its own rows).
PixmapView rows_of(const PixmapView& v, int64_t y0, int64_t y1) {
  PixmapView out = v;
  out.data = v.data + size_t(y0 - v.origin_y) * v.width * 4;
  out.height = uint32_t(y1 - y0);
  out.origin_y = y0;
  return out;
}

MaskView rows_of(const MaskView& v, int64_t y0, int64_t y1) {
  return {v.data + size_t(y0 - v.origin_y) * v.width, v.width, uint32_t(y1 - y0), y0,
          v.spans ? v.spans + (y0 - v.origin_y) : nullptr};
}

// Device rows a clip path's points span (the clip's coverage lies within).
Rows clip_rows(const CanvasPath& clip, const Affine& t) {
  const std::vector<float>& c = clip.coords();
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (size_t i = 0; i + 1 < c.size(); i += 2) {
    x0 = std::min(x0, double(c[i]));
    x1 = std::max(x1, double(c[i]));
    y0 = std::min(y0, double(c[i + 1]));
    y1 = std::max(y1, double(c[i + 1]));
  }
  if (x0 > x1) return NO_ROWS;
  return box_rows({x0, y0, x1, y1}, t, 0.0);
}

// Draws a subtree. Each open group has a level: its composed transform, the
// rows it may draw into, the mask its children draw under (its own clip
// intersected with the enclosing one) and, below full opacity, the layer
// its children draw into, composited onto the enclosing target when the
// group ends. A level covers only the rows its clip and (for a layer) its
// drawing can reach, so layers and masks are as small as what can be seen.
class DrawVisitor {
 public:
  DrawVisitor(PixmapView pixmap, const Affine& t, const MaskView* mask, const RenderCache* cache,
              const GroupRows* rows)
      : cache_(cache), rows_(rows) {
    Level root{pixmap, t, std::nullopt, nullptr, nullptr};
    if (mask) root.mask = *mask;
    levels_.push_back(std::move(root));
  }

  bool enter(const Group& g) {
    const Level& outer = levels_.back();
    const PixmapView& p = outer.target;
    const Affine t = outer.t.then_inner(g.transform);
    const bool layer = g.opacity < 1.0f;
    if (layer && p.width > MAX_PIXMAP_WIDTH) return false;
    int64_t y0 = p.origin_y, y1 = p.origin_y + int64_t(p.height);
    auto keep = [&](const Rows& r) {
      if (r.first > double(y0)) y0 = r.first < double(y1) ? int64_t(r.first) : y1;
      if (r.second < double(y1)) y1 = r.second > double(y0) ? int64_t(r.second) : y0;
    };
    // A clip whose path cannot be built clips nothing.
    std::optional<CanvasPath> clip;
    if (g.clip) clip = build_path(g.clip->path);
    if (clip) keep(clip_rows(*clip, t));
    if (layer && rows_) {
      const auto it = rows_->layer_rows.find(&g);
      if (it != rows_->layer_rows.end()) keep(it->second);
    }
    if (y0 >= y1) return false;  // nothing of it can be seen here
    // Bands of a banded render keep whole bands: marker tiles are planned
    // per band (the kept rows are the band's or none).
    if (cache_ && cache_->band_rows > 0) {
      y0 = p.origin_y;
      y1 = p.origin_y + int64_t(p.height);
    }
    Level level{rows_of(p, y0, y1), t, std::nullopt, nullptr, nullptr};
    if (outer.mask) level.mask = rows_of(*outer.mask, y0, y1);
    if (clip) {
      level.clip = std::make_unique<Mask>(p.width, uint32_t(y1 - y0), y0);
      fill_mask(*level.clip, *clip, g.clip->fill_rule, t);
      if (level.mask) intersect_mask(*level.clip, *level.mask);
      index_mask(*level.clip);
      level.mask = level.clip->view();
    }
    if (layer) {
      level.layer = std::make_unique<Pixmap>(p.width, uint32_t(y1 - y0), y0);
      level.target = level.layer->view();
      level.target.picture_height = p.picture_height;
    }
    levels_.push_back(std::move(level));
    return true;
  }

  void leave(const Group& g) {
    Level level = std::move(levels_.back());
    levels_.pop_back();
    if (level.layer)
      composite_layer(levels_.back().target, level.layer->view(), std::clamp(g.opacity, 0.0f, 1.0f));
  }

  void visit(const Node& node) {
    const Level& l = levels_.back();
    draw_leaf(l.target, node, l.t, l.mask ? &*l.mask : nullptr, cache_);
  }

 private:
  struct Level {
    PixmapView target;
    Affine t;
    std::optional<MaskView> mask;
    // On the heap, so that views of them survive moves of the level.
    std::unique_ptr<Mask> clip;
    std::unique_ptr<Pixmap> layer;
  };
  const RenderCache* cache_;
  const GroupRows* rows_;
  std::vector<Level> levels_;
};

std::string format_gb(double bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", bytes / 1e9);
  return buf;
}

}  // namespace

size_t seeded_hash(uint64_t a, uint64_t b) {
  return size_t(mix(a ^ hash_seed()) ^ mix(b + 0x9e3779b97f4a7c15ULL));
}

static std::string cannot_allocate(uint32_t w, uint32_t h) {
  return "cannot allocate a " + std::to_string(w) + " x " + std::to_string(h) + " px raster";
}

uint32_t pixel_extent(double points, double scale) {
  const double v = std::round(points * scale);
  if (!(v >= 1)) return 1;
  if (v > 4294967295.0) return 4294967295u;
  return uint32_t(v);
}

StrokeDesc stroke_desc(const StrokeStyle& s) {
  StrokeDesc d;
  d.width = float(s.width);
  d.miter_limit = 4.0f;
  d.cap = s.cap;
  d.join = s.join;
  if (s.dash && dash_is_usable(*s.dash)) d.dash = *s.dash;
  return d;
}

GroupRows group_rows(const std::vector<Node>& nodes, const Affine& t) {
  GroupRows out;
  RowsVisitor visitor{TransformStack(t), out, {}, 0, 0};
  walk_nodes(nodes, visitor);
  return out;
}

void render_node(PixmapView pixmap, const Node& node, const Affine& t, const MaskView* mask,
                 const RenderCache* cache, const GroupRows* rows) {
  DrawVisitor visitor(pixmap, t, mask, cache, rows);
  walk_node(node, visitor);
}

void render_nodes(PixmapView pixmap, const std::vector<Node>& nodes, const Affine& t,
                  const MaskView* mask, const RenderCache* cache, const GroupRows* rows) {
  DrawVisitor visitor(pixmap, t, mask, cache, rows);
  walk_nodes(nodes, visitor);
}

Expected<RasterSize> raster_size(const Scene& scene, double scale) {
  if (!(std::isfinite(scale) && scale > 0)) scale = 1.0;
  const uint32_t w = pixel_extent(scene.width, scale);
  const uint32_t h = pixel_extent(scene.height, scale);
  // What the picture really takes on its way out: four bytes a pixel plus
  // the filter byte that starts each row of the PNG image data.
  const double bytes = double(h) * (double(w) * 4.0 + 1.0);
  if (bytes > 4e9)
    return Error{ErrorKind::Value, "raster would be " + std::to_string(w) + " x " +
                                       std::to_string(h) + " px (" + format_gb(bytes) +
                                       " GB, limit 4 GB); reduce the figure size or the dpi"};
  if (w > MAX_PIXMAP_WIDTH) return Error{ErrorKind::Value, cannot_allocate(w, h)};
  return RasterSize{w, h};
}

BandedRender::BandedRender(const Scene& scene, bool transparent, double scale)
    : scene_(scene),
      scale_(std::isfinite(scale) && scale > 0 ? scale : 1.0),
      background_(transparent ? PremulColor{0, 0, 0, 0} : PremulColor{255, 255, 255, 255}) {}

std::optional<Error> BandedRender::prepare(BandMode mode) {
  Expected<RasterSize> size = raster_size(scene_, scale_);
  if (!size) return size.error();
  const uint32_t w = size->width, h = size->height;
  try {
    // Every band sets its own background first.
    pixmap_ = Pixmap::unset(w, h);
  } catch (const std::bad_alloc&) {
    return Error{ErrorKind::Memory, cannot_allocate(w, h)};
  }
  const Affine root = Affine::scale(scale_);
  group_rows_ = group_rows(scene_.nodes, root);
  // Rows a band may have so that every layer and mask open at once fits
  // the budget: deeply nested groups are drawn in thinner bands.
  const double level_row_bytes = double(group_rows_.deepest_bytes_per_pixel) * double(w);
  uint32_t rows = std::max(BAND_ROWS, BAND_MIN_BAND_PIXELS / std::max<uint32_t>(w, 1)),
           level_rows = UINT32_MAX;
  bool banded = false;
  if (mode == BandMode::Banded) {
    banded = h > 1;
  } else if (mode == BandMode::Auto) {
    banded = !(uint64_t(w) * h < BAND_MIN_PIXELS || h <= BAND_ROWS);
    if (level_row_bytes * double(h) > LEVEL_BYTES_PER_BAND && h > 1) {
      banded = true;
      rows = level_rows = uint32_t(std::clamp(std::floor(LEVEL_BYTES_PER_BAND / level_row_bytes),
                                              1.0, double(BAND_ROWS)));
    }
  }
  banded_ = banded;
  bands_ = banded ? (h + rows - 1) / rows : 1;
  cache_.band_rows = (h + bands_ - 1) / bands_;
  cache_.width = w;
  cache_.height = h;
  if (banded) {
    jobs_ = std::make_unique<CacheJobs>();
    build_cache(cache_, *jobs_, scene_, root, w, h);
    if (cache_.scan_markers) {
      // A markers node too large to plan by band is placed in full by every
      // band: a few tall bands, still enough of them to share the work out.
      const uint32_t few =
          SCAN_BANDS_PER_PROCESSOR * uint32_t(std::max<size_t>(1, pool_processors()));
      if (bands_ > few) {
        cache_.band_rows = std::min((h + few - 1) / few, level_rows);
        bands_ = (h + cache_.band_rows - 1) / cache_.band_rows;
      }
    }
    plan_stamps(cache_);
    // The band layout is final: each band counts the jobs it waits for.
    if (!jobs_->list.empty()) {
      jobs_->band_rows = cache_.band_rows;
      jobs_->bands = bands_;
      jobs_->waits = std::make_unique<std::atomic<uint32_t>[]>(bands_);
      for (const CacheJobs::Job& job : jobs_->list)
        jobs_->for_bands(job.rows, [&](uint32_t k) {
          jobs_->waits[k].fetch_add(1, std::memory_order_relaxed);
        });
    }
  }
  return std::nullopt;
}

BandedRender::~BandedRender() = default;

bool BandedRender::run_cache_job() {
  if (!jobs_) return false;
  const size_t j = jobs_->next.fetch_add(1, std::memory_order_relaxed);
  if (j >= jobs_->list.size()) return false;
  jobs_->run(j, pixmap_.width, pixmap_.height);
  return true;
}

bool BandedRender::band_ready(size_t k) const {
  return !jobs_ || !jobs_->waits || jobs_->waits[k].load(std::memory_order_acquire) == 0;
}

uint32_t BandedRender::band_of_row(uint32_t y) const { return y / cache_.band_rows; }

void BandedRender::draw_band(size_t k) {
  const uint32_t w = pixmap_.width, h = pixmap_.height, rows = cache_.band_rows;
  const uint32_t first = uint32_t(k) * rows;
  if (first >= h) return;
  const uint32_t count = std::min(rows, h - first);
  const size_t row_bytes = size_t(w) * 4;
  uint8_t* band = pixmap_.bytes.data() + first * row_bytes;
  auto view = wrap_pixmap(band, count * row_bytes, w, count, first);
  if (!view) {
    std::memset(band, 0, count * row_bytes);  // never hand out unset bytes
    return;
  }
  view->picture_height = h;
  fill_pixmap(*view, background_);
  render_nodes(*view, scene_.nodes, Affine::scale(scale_), nullptr,
               banded_ ? &cache_ : nullptr, &group_rows_);
}

void BandedRender::draw_all() {
  if (jobs_ && jobs_->next.load() < jobs_->list.size())
    parallel_for(jobs_->list.size() - jobs_->next.load(), [&](size_t) { run_cache_job(); });
  if (bands_ == 1) {
    draw_band(0);
  } else {
    parallel_for(bands_, [&](size_t k) { draw_band(k); });
  }
}

Expected<Pixmap> render_pixmap(const Scene& scene, bool transparent, double scale,
                               BandMode mode) {
  BandedRender render(scene, transparent, scale);
  if (auto err = render.prepare(mode)) return *err;
  render.draw_all();
  return std::move(render.pixmap());
}

}  // namespace tarnwick
