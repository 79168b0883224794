/*
 * Turns HarfBuzz glyph outlines into scene-space path commands. One shared set of draw callbacks
 * casts HarfBuzz's user data back to a GlyphPen, maps each point through the pen's scale and
 * origin, and forwards it to the pen's sink. draw_glyph builds that pen for each call, and
 * glyph_path supplies a sink that collects the commands into a Path.
 */
#include "text/outline.h"

namespace tarnwick {

namespace {

// The draw data pointer is the GlyphPen that draw_glyph hands to hb_font_get_glyph_shape.
GlyphPen& pen(void* data) { return *static_cast<GlyphPen*>(data); }

void move_to(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
  GlyphPen& p = pen(d);
  p.sink->move_to(p.x(x), p.y(y));
}
void line_to(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
  GlyphPen& p = pen(d);
  p.sink->line_to(p.x(x), p.y(y));
}
void quad_to(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float cx, float cy, float x, float y,
             void*) {
  GlyphPen& p = pen(d);
  p.sink->quad_to(p.x(cx), p.y(cy), p.x(x), p.y(y));
}
void cubic_to(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float c1x, float c1y, float c2x,
              float c2y, float x, float y, void*) {
  GlyphPen& p = pen(d);
  p.sink->cubic_to(p.x(c1x), p.y(c1y), p.x(c2x), p.y(c2y), p.x(x), p.y(y));
}
void close_path(hb_draw_funcs_t*, void* d, hb_draw_state_t*, void*) { pen(d).sink->close(); }

hb_draw_funcs_t* draw_funcs() {
  // Built on first use and made immutable, so every call shares the same callbacks; the language
  // runs a static's initialiser once, even across threads.
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(f, move_to, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(f, line_to, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(f, quad_to, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(f, cubic_to, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(f, close_path, nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

struct PathSink final : OutlineSink {
  Path path;
  void move_to(float x, float y) override { path.move_to({x, y}); }
  void line_to(float x, float y) override { path.line_to({x, y}); }
  void quad_to(float cx, float cy, float x, float y) override { path.quad_to({cx, cy}, {x, y}); }
  void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) override {
    path.cubic_to({c1x, c1y}, {c2x, c2y}, {x, y});
  }
  void close() override { path.close(); }
};

}  // namespace

bool draw_glyph(const HbFont& font, uint16_t id, float size, float ox, float oy,
                OutlineSink& sink) {
  if (!(size != 0.0f)) return false;  // zero (or NaN) size: nothing to draw
  // Scale example: 12 points on a 2048-unit face gives 12/2048. A font point (1024, 1434) drawn at
  // origin (100, 200) lands at (106, 191.6), with y flipped to point down.
  GlyphPen p{&sink, ox, oy, size / float(font.upem())};
  hb_font_get_glyph_shape(font.get(), id, draw_funcs(), &p);
  return true;
}

Path glyph_path(const HbFont& font, uint16_t id, float size, float ox, float oy) {
  PathSink sink;
  // The return value is not needed here: when nothing is drawn, the path stays empty.
  draw_glyph(font, id, size, ox, oy, sink);
  return std::move(sink.path);
}

}  // namespace tarnwick
