#include "raster/glyphs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "text/chars.h"
#include "text/hb_font.h"
#include "text/outline.h"

namespace tarnwick {

namespace {

// The font-wide glyph bounding box from the `head` table, in font units
// (y up): every glyph outline lies inside it.
struct FontBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

std::optional<FontBox> font_box(const HbFont& font) {
  hb_blob_t* head = hb_face_reference_table(font.face(), HB_TAG('h', 'e', 'a', 'd'));
  unsigned len = 0;
  const auto* d = reinterpret_cast<const uint8_t*>(hb_blob_get_data(head, &len));
  std::optional<FontBox> box;
  if (d && len >= 44) {
    auto i16 = [&](unsigned o) { return float(int16_t(uint16_t(d[o] << 8 | d[o + 1]))); };
    box = FontBox{i16(36), i16(38), i16(40), i16(42)};
    if (!(box->x0 <= box->x1 && box->y0 <= box->y1)) box.reset();
  }
  hb_blob_destroy(head);
  return box;
}

// Outline commands straight into the rasterizer's path.
struct CanvasSink final : OutlineSink {
  CanvasPath path;
  void move_to(float x, float y) override { path.move_to(x, y); }
  void line_to(float x, float y) override { path.line_to(x, y); }
  void quad_to(float cx, float cy, float x, float y) override { path.quad_to(cx, cy, x, y); }
  void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) override {
    path.cubic_to(c1x, c1y, c2x, c2y, x, y);
  }
  void close() override { path.close(); }
};

// Device box (x0, y0, x1, y1) of a scene-space box's four mapped corners.
std::array<double, 4> device_box(double x0, double y0, double x1, double y1, const Affine& t) {
  const Point c[4] = {t.apply({x0, y0}), t.apply({x1, y0}), t.apply({x1, y1}),
                      t.apply({x0, y1})};
  std::array<double, 4> b{c[0].x, c[0].y, c[0].x, c[0].y};
  for (const Point& p : c) {
    b[0] = std::min(b[0], p.x), b[2] = std::max(b[2], p.x);
    b[1] = std::min(b[1], p.y), b[3] = std::max(b[3], p.y);
  }
  return b;
}

}  // namespace

void draw_text(PixmapView pixmap, const TextNode& node, const Affine& t, const MaskView* mask) {
  const PremulColor paint = premultiply(node.color);
  // A band only needs the glyphs whose boxes reach it; skipping the others
  // changes no byte. The margin covers anti-aliased edge pixels and the
  // rasterizer's 32-bit float coordinates far from the origin.
  const double band_top = double(pixmap.origin_y);
  const double band_bottom = double(pixmap.origin_y) + double(pixmap.height);
  const double band_right = double(pixmap.width);
  // True when the glyph origins in [gx0, gx1] x [gy0, gy1] (scene units),
  // each with the font box scaled by s around it, miss the band.
  auto outside = [&](const FontBox& b, float s, double gx0, double gy0, double gx1, double gy1) {
    const double bx0 = std::min(b.x0 * s, b.x1 * s), bx1 = std::max(b.x0 * s, b.x1 * s);
    const double by0 = std::min(b.y0 * s, b.y1 * s), by1 = std::max(b.y0 * s, b.y1 * s);
    // Font y points up: the box's top is at origin y - by1.
    const auto [x0, y0, x1, y1] = device_box(gx0 + bx0, gy0 - by1, gx1 + bx1, gy1 - by0, t);
    const double margin =
        2.0 + 1e-5 * std::max({std::abs(x0), std::abs(x1), std::abs(y0), std::abs(y1)});
    // NaN: drawn (then dropped).
    return y1 < band_top - margin || y0 > band_bottom + margin || x1 < -margin ||
           x0 > band_right + margin;
  };

  for (const GlyphRun& run : node.runs) {
    if (run.glyphs.empty() || !(run.size != 0.0f)) continue;
    const HbFont font = open_font(run.font);
    const float s = run.size / float(font.upem());
    const std::optional<FontBox> box = font_box(font);
    if (box) {
      float gx0 = INFINITY, gx1 = -INFINITY, gy0 = INFINITY, gy1 = -INFINITY;
      for (const PositionedGlyph& g : run.glyphs) {
        gx0 = std::min(gx0, g.x), gx1 = std::max(gx1, g.x);
        gy0 = std::min(gy0, g.y), gy1 = std::max(gy1, g.y);
      }
      if (outside(*box, s, node.x + gx0, node.y + gy0, node.x + gx1, node.y + gy1)) continue;
    }
    for (const PositionedGlyph& g : run.glyphs) {
      if (is_control_glyph(run, g)) continue;
      const float ox = float(node.x) + g.x;
      const float oy = float(node.y) + g.y;
      if (box && outside(*box, s, ox, oy, ox, oy)) continue;
      CanvasSink sink;
      if (!draw_glyph(font, g.id, run.size, ox, oy, sink)) continue;
      // No path (a space, a degenerate outline): nothing to fill.
      const auto path = std::move(sink.path).finish();
      if (!path) continue;
      fill_path(pixmap, *path, paint, FillMode::NonZero, t, mask);
    }
  }
}

}  // namespace tarnwick
