// Glyph outlines at the run size in points, placed at a glyph origin with y
// pointing down: the font's unhinted outline commands (font units, y up)
// are scaled by size / units-per-em and mirrored about the origin.
#pragma once

#include <cstdint>

#include "core/scene.h"
#include "text/hb_font.h"

namespace tarnwick {

// Any path builder with move_to/line_to(x, y), quad_to(cx, cy, x, y),
// cubic_to(c1x, c1y, c2x, c2y, x, y) and close(), in 32-bit floats.
struct OutlineSink {
  virtual ~OutlineSink() = default;
  virtual void move_to(float x, float y) = 0;
  virtual void line_to(float x, float y) = 0;
  virtual void quad_to(float cx, float cy, float x, float y) = 0;
  virtual void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) = 0;
  virtual void close() = 0;
};

// The outline sink state: where the glyph origin is and the scale.
struct GlyphPen {
  OutlineSink* sink = nullptr;
  float ox = 0, oy = 0;
  float scale = 1;
  float x(float fx) const { return ox + fx * scale; }
  float y(float fy) const { return oy - fy * scale; }
};

// Draws glyph `id` at `size` points with its origin at (ox, oy) into the
// sink. Nothing arrives for a glyph without an outline (a space) or for a
// zero size. Returns false when nothing was drawn.
bool draw_glyph(const HbFont& font, uint16_t id, float size, float ox, float oy,
                OutlineSink& sink);

// The same outline as a scene path (empty when there is none).
Path glyph_path(const HbFont& font, uint16_t id, float size, float ox, float oy);

}  // namespace tarnwick
