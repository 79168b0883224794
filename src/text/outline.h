// Glyph outlines as scene paths: unhinted, at the run size in points,
// placed at a glyph origin with y pointing down.
#pragma once

#include <cstdint>

#include "core/scene.h"
#include "text/hb_font.h"

namespace tarnwick {

// Receives font-unit outline commands (y up) and appends them to `path`,
// scaled by `scale` and mirrored about the origin (ox, oy).
struct GlyphPen {
  Path path;
  float ox = 0, oy = 0;
  float scale = 1;
  Point map(float x, float y) const { return {ox + x * scale, oy - y * scale}; }
};

// The outline of glyph `id` drawn at `size` points with its origin at
// (ox, oy); an empty path when the glyph has no outline (a space) or the
// size is zero.
Path glyph_path(const HbFont& font, uint16_t id, float size, float ox, float oy);

}  // namespace tarnwick
