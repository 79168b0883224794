#include "text/outline.h"

namespace tarnwick {

namespace {

GlyphPen& pen(void* data) { return *static_cast<GlyphPen*>(data); }

void move_to(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
  pen(d).path.move_to(pen(d).map(x, y));
}
void line_to(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
  pen(d).path.line_to(pen(d).map(x, y));
}
void quad_to(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float cx, float cy, float x, float y,
             void*) {
  pen(d).path.quad_to(pen(d).map(cx, cy), pen(d).map(x, y));
}
void cubic_to(hb_draw_funcs_t*, void* d, hb_draw_state_t*, float c1x, float c1y, float c2x,
              float c2y, float x, float y, void*) {
  pen(d).path.cubic_to(pen(d).map(c1x, c1y), pen(d).map(c2x, c2y), pen(d).map(x, y));
}
void close_path(hb_draw_funcs_t*, void* d, hb_draw_state_t*, void*) { pen(d).path.close(); }

hb_draw_funcs_t* draw_funcs() {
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

}  // namespace

Path glyph_path(const HbFont& font, uint16_t id, float size, float ox, float oy) {
  if (!(size != 0.0f)) return {};  // zero (or NaN) size: nothing to draw
  GlyphPen p;
  p.ox = ox;
  p.oy = oy;
  p.scale = size / float(font.upem());
  hb_font_get_glyph_shape(font.get(), id, draw_funcs(), &p);
  return std::move(p.path);
}

}  // namespace tarnwick
