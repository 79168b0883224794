// The 2D canvas: every drawing operation the raster output needs, over
// premultiplied RGBA8 pixmaps (R, G, B, A byte order, rows of 4 * width bytes,
// top row first). The rasterizer behind it is an implementation detail of
// canvas.cpp; nothing here exposes it, so it can be replaced.
//
// Coordinates handed to the canvas are absolute device pixels. A pixmap (and
// a mask) may be a horizontal band of a larger picture: `origin_y` is the
// device row of its first row, and drawing into a band gives exactly the
// bytes the same rows get when the whole picture is drawn at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/scene.h"

namespace tarnwick {

// One premultiplied RGBA8 colour.
struct PremulColor {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const PremulColor&) const = default;
};

// Straight colour to premultiplied: c * a / 255, rounded to nearest.
PremulColor premultiply(Color c);

// A mutable view of pixels owned elsewhere.
struct ConstPixmapView {
  const uint8_t* data = nullptr;
  uint32_t width = 0, height = 0;
  int64_t origin_y = 0;
  const uint8_t* row(uint32_t y) const { return data + size_t(y) * width * 4; }
};

struct PixmapView {
  uint8_t* data = nullptr;
  uint32_t width = 0, height = 0;
  int64_t origin_y = 0;  // device row of row 0
  // Rows of the whole picture when this view is one band of it; 0 when the
  // view stands alone. Geometry is culled against the whole picture, so
  // that a band's bytes do not depend on where bands are cut.
  uint32_t picture_height = 0;
  uint8_t* row(uint32_t y) const { return data + size_t(y) * width * 4; }
  operator ConstPixmapView() const { return {data, width, height, origin_y}; }
};

// Leaves bytes uninitialised when a vector grows: a picture whose every
// pixel is written by its bands is not cleared first on one thread.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// An owned pixmap.
struct Pixmap {
  std::vector<uint8_t, DefaultInitAllocator<uint8_t>> bytes;
  uint32_t width = 0, height = 0;
  int64_t origin_y = 0;

  Pixmap() = default;
  // Transparent (all zero) pixels; the caller checks the size first.
  Pixmap(uint32_t w, uint32_t h, int64_t origin = 0)
      : bytes(size_t(w) * h * 4, 0), width(w), height(h), origin_y(origin) {}
  // Pixels left unset, for a caller that writes every one of them.
  static Pixmap unset(uint32_t w, uint32_t h) {
    Pixmap p;
    p.bytes.resize(size_t(w) * h * 4);
    p.width = w;
    p.height = h;
    return p;
  }
  PixmapView view() { return {bytes.data(), width, height, origin_y}; }
  ConstPixmapView view() const { return {bytes.data(), width, height, origin_y}; }
};

// Where one row of a mask lets nothing or everything through: every byte
// outside columns [lo, hi) is 0, every byte in [full_lo, full_hi) is 255.
// Drawing skips the first and draws the second as if unmasked (the same
// bytes), which is most of a rectangular or round clip.
struct MaskRowSpan {
  uint32_t lo = 0, hi = 0, full_lo = 0, full_hi = 0;
};

// One coverage byte per pixel (0 = nothing passes), laid out like the pixmap
// it masks, including its origin row; `spans`, when set, holds one entry per
// row.
struct MaskView {
  const uint8_t* data = nullptr;
  uint32_t width = 0, height = 0;
  int64_t origin_y = 0;
  const MaskRowSpan* spans = nullptr;
};

struct Mask {
  std::vector<uint8_t> bytes;
  std::vector<MaskRowSpan> spans;  // per row once index_mask ran, else empty
  uint32_t width = 0, height = 0;
  int64_t origin_y = 0;

  Mask() = default;
  Mask(uint32_t w, uint32_t h, int64_t origin = 0)
      : bytes(size_t(w) * h, 0), width(w), height(h), origin_y(origin) {}
  MaskView view() const {
    return {bytes.data(), width, height, origin_y, spans.empty() ? nullptr : spans.data()};
  }
};

// Finds every row's spans; call it again after changing the bytes.
void index_mask(Mask& mask);

// Widest pixmap the canvas accepts (the rasterizer's coordinate range).
constexpr uint32_t MAX_PIXMAP_WIDTH = 536870911;  // 2^29 - 1

// Wraps `len` bytes of a larger buffer as a width x height pixmap. Nothing
// when the width is too large or the length does not match exactly.
std::optional<PixmapView> wrap_pixmap(uint8_t* data, size_t len, uint32_t width,
                                      uint32_t height, int64_t origin_y = 0);

// A path in 32-bit floats, the form the rasterizer takes. Build it with the
// five commands, then `finish()`: it yields nothing for an empty path, a
// path with fewer than two points, or one with a non-finite coordinate.
class CanvasPath {
 public:
  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float cx, float cy, float x, float y);
  void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
  void close();
  std::optional<CanvasPath> finish() &&;

  const std::vector<PathVerb>& verbs() const { return verbs_; }
  const std::vector<float>& coords() const { return coords_; }  // x, y pairs

 private:
  void ensure_start(float x, float y);
  std::vector<PathVerb> verbs_;
  std::vector<float> coords_;
  bool open_ = false;  // a subpath has been started
};

// The rasterizer path of scene geometry (coordinates narrowed to floats);
// a path that starts without MoveTo starts at its first point.
std::optional<CanvasPath> build_path(const Path& path);

struct StrokeDesc {
  float width = 1.0f;  // local units, scaled by the transform
  float miter_limit = 4.0f;  // beyond it a miter join becomes a bevel
  CapStyle cap = CapStyle::Butt;
  JoinStyle join = JoinStyle::Round;
  std::vector<float> dash;  // empty = solid; else a valid on/off list, phase 0 per subpath
};

// The device transform is narrowed to 32-bit floats before use. Every
// operation is anti-aliased source-over; `mask`, when given, must have the
// pixmap's size and origin and scales the coverage per pixel.
void fill_path(PixmapView dst, const CanvasPath& path, PremulColor color, FillMode rule,
               const Affine& transform, const MaskView* mask);

// Width 0 draws a one-pixel hairline; strokes thinner than one device pixel
// are drawn as hairlines with their coverage reduced in proportion.
// A negative or non-finite width draws nothing.
void stroke_path(PixmapView dst, const CanvasPath& path, PremulColor color,
                 const StrokeDesc& stroke, const Affine& transform, const MaskView* mask);

// A fill or a stroke turned into device-space edges once, for a picture of
// a given size, then drawn into any band of it: a banded render shares it
// between bands instead of flattening and stroking the path again in each.
// Drawing it gives the bytes fill_path / stroke_path give. Nothing is made
// where those would draw nothing.
class Outline;
std::shared_ptr<const Outline> make_fill_outline(const CanvasPath& path, FillMode rule,
                                                 const Affine& transform, uint32_t picture_width,
                                                 uint32_t picture_height);
std::shared_ptr<const Outline> make_stroke_outline(const CanvasPath& path,
                                                   const StrokeDesc& stroke,
                                                   const Affine& transform,
                                                   uint32_t picture_width,
                                                   uint32_t picture_height);
// `dst` must be (a band of) a picture of the outline's width.
void draw_outline(PixmapView dst, const Outline& outline, PremulColor color,
                  const MaskView* mask);

// Writes the anti-aliased coverage of the path into a zeroed mask.
void fill_mask(Mask& dst, const CanvasPath& path, FillMode rule, const Affine& transform);

// Draws `src` onto `dst` source-over with an opacity in [0, 1] (clamped),
// nearest-neighbour sampling and an optional mask. `transform` maps source
// pixel coordinates (row 0 of the source at y = 0, whatever its origin_y)
// to device pixels. An integer translation copies pixels exactly.
void draw_pixmap(PixmapView dst, ConstPixmapView src, float opacity, const Affine& transform,
                 const MaskView* mask);

// Draws a layer onto `dst` source-over with an opacity in [0, 1] (clamped):
// the layer's rows are device rows origin_y onwards, as dst's are, and it
// is as wide as dst. The same bytes as draw_pixmap with the translation.
void composite_layer(PixmapView dst, ConstPixmapView layer, float opacity);

// Sets every pixel of the view.
void fill_pixmap(PixmapView dst, PremulColor color);

// Intersects `dst` with `other` byte by byte: a * b / 255, exactly rounded.
void intersect_mask(Mask& dst, const MaskView& other);

}  // namespace tarnwick
