// The PDF page is drawn in the scene's own coordinates: the content stream
// starts by flipping y so that the origin is the top-left corner, y down, in
// points. Every node's state changes are bracketed by q/Q, and the fill and
// stroke state is tracked per q level so that repeated styles are written
// once.
#include "pdf/scene_pdf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>

#include "core/dash.h"
#include "core/opacity.h"
#include "core/resample.h"
#include "core/walk.h"
#include "pdf/document.h"
#include "pdf/fonts.h"
#include "text/chars.h"
#include "util/numfmt.h"

namespace tarnwick {

namespace {

// Coordinates to the thousandth of a point (well below a device pixel at
// any sensible dpi); colours and opacities need more digits.
constexpr int COORD_DIGITS = 3;
constexpr int OPACITY_DIGITS = 6;
constexpr int COLOR_DIGITS = 4;
constexpr int MARKER_DIGITS = 2;
constexpr float MITER_LIMIT = 10.0f;
// xref offsets have ten digits.
constexpr size_t MAX_FILE_BYTES = 9999999999ULL;

bool is_identity(const Affine& t) {
  return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.e == 0 && t.f == 0;
}

std::optional<Affine> inverse(const Affine& t) {
  const double det = t.a * t.d - t.b * t.c;
  if (!std::isfinite(det) || det == 0) return std::nullopt;
  const Affine inv{t.d / det,  -t.b / det, -t.c / det, t.a / det,
                   (t.c * t.f - t.d * t.e) / det, (t.b * t.e - t.a * t.f) / det};
  for (double v : {inv.a, inv.b, inv.c, inv.d, inv.e, inv.f})
    if (!std::isfinite(v)) return std::nullopt;
  return inv;
}

// Fill and stroke state of one q level; nullopt where unknown.
struct PaintState {
  std::optional<std::array<uint8_t, 3>> fill_rgb, stroke_rgb;
  std::optional<std::pair<int, int>> alpha;  // (fill, stroke) alpha bytes
  std::optional<float> width;
  std::optional<CapStyle> cap;
  std::optional<JoinStyle> join;
  std::optional<bool> miter_set;
  std::optional<std::vector<float>> dash;  // empty = solid
};

// Writes a number for a content stream or a dictionary. Readers take a
// token without a point as an integer, and integers stop at 64 (often 32)
// bits: a large value (a far-away point, a huge marker) keeps a point so it
// reads as a real.
void put_num(std::string& out, double v, int digits) {
  const size_t mark = out.size();
  append_fixed(out, v, digits);
  if (std::abs(v) >= 2147483647.0 && out.find('.', mark) == std::string::npos) out += ".0";
}

// Every digit of a 32-bit value, with a point when it is large, as put_num
// does: the MediaBox of a 1e20 pt page as a bare integer overflows readers.
std::string put_float_text(float v) {
  std::string text = shortest(v);
  if (std::abs(v) >= 2147483647.0f && text.find('.') == std::string::npos) text += ".0";
  return text;
}

// The state every page starts with; our miter limit is the default one.
PaintState initial_state() {
  PaintState st;
  st.fill_rgb = st.stroke_rgb = std::array<uint8_t, 3>{0, 0, 0};
  st.alpha = std::make_pair(255, 255);
  st.width = 1.0f;
  st.cap = CapStyle::Butt;
  st.join = JoinStyle::Miter;
  st.miter_set = true;
  st.dash = std::vector<float>{};
  return st;
}

class Content {
 public:
  std::string s;
  void num(double v, int digits = COORD_DIGITS) {
    put_num(s, v, digits);
    s += ' ';
  }
  void op(std::string_view o) {
    s += o;
    s += '\n';
  }
};

// One group's pushes, undone when the walk leaves it.
struct GroupFrame {
  bool pushed = false;  // a q was written
  bool form = false;    // its content goes into a transparency group
  float opacity = 1;
};

class PdfRenderer {
 public:
  PdfRenderer(PdfDocument& doc, const Scene& scene, double dpi)
      : doc_(doc), fonts_(doc), dpi_(dpi), page_w_(scene.width), page_h_(scene.height) {
    buffers_.emplace_back();
    states_.push_back(initial_state());
    transforms_.push_back(Affine{});
    resources_ = doc_.reserve();
  }

  uint32_t resources() const { return resources_; }
  Content& out() { return buffers_.back(); }

  void draw(const std::vector<Node>& nodes);
  void finish_resources();

  // Tree walk callbacks.
  bool enter(const Group& g);
  void leave(const Group& g);
  void visit(const Node& n);

 private:
  void push_q() {
    out().op("q");
    states_.push_back(states_.back());
  }
  void pop_q() {
    out().op("Q");
    states_.pop_back();
  }
  PaintState& state() { return states_.back(); }

  bool write_path(const Path& path);
  void set_fill(const Color& c);
  void set_alpha(std::optional<int> fill, std::optional<int> stroke);
  bool set_stroke(const StrokeStyle& s);
  void draw_path_node(const PathNode& n);
  void draw_text(const TextNode& n);
  void draw_image(const ImageNode& n);
  void draw_markers(const MarkersNode& n);
  std::string paint_op(bool fill, bool stroke, FillMode rule) const;
  std::optional<std::string> shape_text(const Path& path, bool fill, bool stroke, FillMode rule);
  std::string gs_name(const std::string& dict);
  std::string add_xobject(uint32_t id, char prefix);

  PdfDocument& doc_;
  PdfFonts fonts_;
  double dpi_;
  double page_w_, page_h_;
  uint32_t resources_;
  std::vector<Content> buffers_;      // page content, then open transparency groups
  std::vector<PaintState> states_;    // one per q level (and per form)
  std::vector<Affine> transforms_;    // accumulated group transforms
  std::vector<GroupFrame> frames_;
  std::map<std::string, std::string> ext_gstates_;  // dict -> name
  std::vector<std::pair<std::string, uint32_t>> xobjects_;
  std::map<std::tuple<const void*, uint32_t, uint32_t>, std::string> images_;
  size_t forms_ = 0, marks_ = 0, image_count_ = 0;

};

// Groups nest as deep as user code makes them: the walk keeps its own stack.
void PdfRenderer::draw(const std::vector<Node>& nodes) { walk_nodes(nodes, *this); }

std::string PdfRenderer::gs_name(const std::string& dict) {
  auto it = ext_gstates_.find(dict);
  if (it != ext_gstates_.end()) return it->second;
  const std::string name = "G" + std::to_string(ext_gstates_.size());
  ext_gstates_.emplace(dict, name);
  return name;
}

std::string PdfRenderer::add_xobject(uint32_t id, char prefix) {
  size_t& counter = prefix == 'M' ? marks_ : prefix == 'I' ? image_count_ : forms_;
  std::string name = std::string(1, prefix) + std::to_string(counter++);
  xobjects_.emplace_back(name, id);
  return name;
}

// The scene's path as PDF path operators, coordinates narrowed to 32-bit
// floats: quadratic curves become cubics, consecutive move-tos keep the last,
// a close right after a close is dropped, and a path that starts without a
// move-to starts at its first point. False (and nothing written) for a path
// with fewer than two points or a non-finite coordinate.
bool PdfRenderer::write_path(const Path& path) {
  if (path.points.size() < 2) return false;
  for (const Point& p : path.points)
    if (!std::isfinite(float(p.x)) || !std::isfinite(float(p.y))) return false;
  Content& c = out();
  const size_t mark = c.s.size();
  auto f = [](double v) { return double(float(v)); };
  bool open = false, pending_move = false, last_close = false, drew = false;
  double sx = 0, sy = 0, cx = 0, cy = 0, mx = 0, my = 0;
  auto start = [&](double x, double y) {
    if (open && !pending_move) return;
    if (!pending_move) mx = x, my = y;
    c.num(mx);
    c.num(my);
    c.op("m");
    sx = cx = mx, sy = cy = my;
    open = true;
    pending_move = false;
  };
  for_each_element(path, [&](PathVerb v, const Point* p) {
    switch (v) {
      case PathVerb::MoveTo:
        mx = f(p[0].x), my = f(p[0].y);
        pending_move = true;
        open = true;
        last_close = false;
        return;
      case PathVerb::LineTo:
        start(f(p[0].x), f(p[0].y));
        c.num(f(p[0].x));
        c.num(f(p[0].y));
        c.op("l");
        cx = f(p[0].x), cy = f(p[0].y);
        break;
      case PathVerb::QuadTo: {
        const double qx = f(p[0].x), qy = f(p[0].y), x = f(p[1].x), y = f(p[1].y);
        start(qx, qy);
        c.num(cx + 2.0 / 3.0 * (qx - cx));
        c.num(cy + 2.0 / 3.0 * (qy - cy));
        c.num(x + 2.0 / 3.0 * (qx - x));
        c.num(y + 2.0 / 3.0 * (qy - y));
        c.num(x);
        c.num(y);
        c.op("c");
        cx = x, cy = y;
        break;
      }
      case PathVerb::CubicTo:
        start(f(p[0].x), f(p[0].y));
        for (int k = 0; k < 3; ++k) {
          c.num(f(p[k].x));
          c.num(f(p[k].y));
        }
        c.op("c");
        cx = f(p[2].x), cy = f(p[2].y);
        break;
      case PathVerb::ClosePath:
        if (!open || pending_move || last_close) return;
        c.op("h");
        cx = sx, cy = sy;
        last_close = true;
        return;
    }
    last_close = false;
    drew = true;
  });
  if (!drew) c.s.resize(mark);
  return drew;
}

void PdfRenderer::set_alpha(std::optional<int> fill, std::optional<int> stroke) {
  PaintState& st = state();
  const int fa = fill ? *fill : (st.alpha ? st.alpha->first : 255);
  const int sa = stroke ? *stroke : (st.alpha ? st.alpha->second : 255);
  if (st.alpha && st.alpha->first == fa && st.alpha->second == sa) return;
  std::string dict = "<< /ca ";
  append_fixed(dict, fa / 255.0, COLOR_DIGITS);
  dict += " /CA ";
  append_fixed(dict, sa / 255.0, COLOR_DIGITS);
  dict += " >>";
  out().s += "/" + gs_name(dict) + " gs\n";
  st.alpha = std::make_pair(fa, sa);
}

void PdfRenderer::set_fill(const Color& col) {
  PaintState& st = state();
  const std::array<uint8_t, 3> rgb{col.r, col.g, col.b};
  if (st.fill_rgb != rgb) {
    Content& c = out();
    c.num(col.r / 255.0, COLOR_DIGITS);
    c.num(col.g / 255.0, COLOR_DIGITS);
    c.num(col.b / 255.0, COLOR_DIGITS);
    c.op("rg");
    st.fill_rgb = rgb;
  }
}

// Writes the stroke state; false when the stroke draws nothing (a negative
// or non-finite width, as in raster output).
bool PdfRenderer::set_stroke(const StrokeStyle& s) {
  const float width = float(s.width);
  if (!std::isfinite(width) || width < 0) return false;
  PaintState& st = state();
  Content& c = out();
  const std::array<uint8_t, 3> rgb{s.color.r, s.color.g, s.color.b};
  if (st.stroke_rgb != rgb) {
    c.num(s.color.r / 255.0, COLOR_DIGITS);
    c.num(s.color.g / 255.0, COLOR_DIGITS);
    c.num(s.color.b / 255.0, COLOR_DIGITS);
    c.op("RG");
    st.stroke_rgb = rgb;
  }
  if (st.width != width) {
    c.num(width, 4);
    c.op("w");
    st.width = width;
  }
  if (st.cap != s.cap) {
    c.op(s.cap == CapStyle::Butt ? "0 J" : s.cap == CapStyle::Round ? "1 J" : "2 J");
    st.cap = s.cap;
  }
  if (st.join != s.join) {
    c.op(s.join == JoinStyle::Miter ? "0 j" : s.join == JoinStyle::Round ? "1 j" : "2 j");
    st.join = s.join;
  }
  if (st.miter_set != true) {
    c.num(MITER_LIMIT, 0);
    c.op("M");
    st.miter_set = true;
  }
  const std::vector<float> dash =
      s.dash && dash_is_usable(*s.dash) ? *s.dash : std::vector<float>{};
  if (st.dash != dash) {
    c.s += '[';
    for (size_t i = 0; i < dash.size(); ++i) {
      if (i) c.s += ' ';
      put_num(c.s, dash[i], 4);
    }
    c.op("] 0 d");
    st.dash = dash;
  }
  return true;
}

std::string PdfRenderer::paint_op(bool fill, bool stroke, FillMode rule) const {
  const bool eo = rule == FillMode::EvenOdd;
  if (fill && stroke) return eo ? "B*" : "B";
  if (fill) return eo ? "f*" : "f";
  return "S";
}

void PdfRenderer::draw_path_node(const PathNode& n) {
  if (!n.fill && !n.stroke) return;
  const size_t mark = out().s.size();
  const PaintState saved = state();
  bool fill = false, stroke = false;
  if (n.fill) {
    set_fill(*n.fill);
    fill = true;
  }
  if (n.stroke) stroke = set_stroke(*n.stroke);
  if (!fill && !stroke) {
    out().s.resize(mark);
    state() = saved;
    return;
  }
  set_alpha(fill ? std::optional<int>(n.fill->a) : std::nullopt,
            stroke ? std::optional<int>(n.stroke->color.a) : std::nullopt);
  if (!write_path(n.elements)) {
    out().s.resize(mark);
    state() = saved;
    return;
  }
  out().op(paint_op(fill, stroke, n.fill_rule));
}

void PdfRenderer::draw_text(const TextNode& n) {
  Content& c = out();
  bool begun = false;
  for (const GlyphRun& run : n.runs) {
    const float size = run.size;
    if (run.glyphs.empty() || !std::isfinite(size) || size == 0) continue;
    PdfFont& font = fonts_.font_for(run.font);
    if (!begun) {
      set_fill(n.color);
      set_alpha(n.color.a, std::nullopt);
      c.op("BT");
      begun = true;
    }
    // The size as written, so the pen below follows a reader's arithmetic.
    std::string size_text;
    put_num(size_text, size, 4);
    const double sz = std::strtod(size_text.c_str(), nullptr);
    if (sz == 0) continue;
    c.s += "/" + font.resource() + " " + size_text + " Tf\n";

    bool line = false, in_array = false;
    double line_y = 0, pen = 0;
    auto close_array = [&] {
      if (in_array) c.op("] TJ");
      in_array = false;
    };
    for (size_t i = 0; i < run.glyphs.size(); ++i) {
      const PositionedGlyph& g = run.glyphs[i];
      if (is_control_glyph(run, g)) continue;
      const double gx = n.x + double(g.x), gy = n.y + double(g.y);
      if (!std::isfinite(gx) || !std::isfinite(gy)) continue;
      // The characters this glyph came from: its cluster up to the next
      // glyph's cluster (to the end of the text for the last glyph).
      const size_t len = run.text.size();
      const size_t from = std::min<size_t>(g.cluster, len);
      size_t to = i + 1 < run.glyphs.size() ? std::max(g.cluster, run.glyphs[i + 1].cluster) : len;
      to = std::min(to, len);
      const std::string_view text = std::string_view(run.text).substr(from, to - from);
      const bool mapped = font.map_text(g.id, text);
      const double w = font.width(g.id);

      std::string gy_text;
      put_num(gy_text, gy, COORD_DIGITS);
      const double ry = std::strtod(gy_text.c_str(), nullptr);
      if (!line || ry != line_y) {
        close_array();
        std::string gx_text;
        put_num(gx_text, gx, COORD_DIGITS);
        c.s += "1 0 0 -1 " + gx_text + " " + gy_text + " Tm\n";
        pen = std::strtod(gx_text.c_str(), nullptr);
        line_y = ry;
        line = true;
      }
      if (!mapped) {
        close_array();
        c.s += "/Span << /ActualText " + pdf_text_string(text) + " >> BDC\n";
      }
      if (!in_array) {
        c.s += '[';
        in_array = true;
      }
      // Kerning-style adjustment that moves the pen from where the previous
      // glyph's width left it to this glyph's own position.
      std::string adj_text;
      put_num(adj_text, (pen - gx) * 1000.0 / sz, 1);
      const double adj = std::strtod(adj_text.c_str(), nullptr);
      if (adj != 0) {
        c.s += adj_text;
        c.s += ' ';
      }
      static const char HEX[] = "0123456789ABCDEF";
      const char hex[7] = {'<', HEX[g.id >> 12], HEX[(g.id >> 8) & 15], HEX[(g.id >> 4) & 15],
                           HEX[g.id & 15], '>', 0};
      c.s += hex;
      pen = pen - adj * sz / 1000.0 + w * sz / 1000.0;
      if (!mapped) {
        close_array();
        c.op("EMC");
      }
    }
    close_array();
  }
  if (begun) c.op("ET");
}

void PdfRenderer::draw_image(const ImageNode& n) {
  const float w = float(n.x1 - n.x0), h = float(n.y1 - n.y0);
  if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) return;
  const std::optional<PixelSize> size =
      embedded_size(n, transforms_.back(), dpi_, page_w_, page_h_);
  const uint32_t iw = size ? size->w : n.image.width, ih = size ? size->h : n.image.height;
  const auto key = std::make_tuple(static_cast<const void*>(n.image.pixels.get()), iw, ih);
  std::string name;
  auto it = images_.find(key);
  if (it != images_.end()) {
    name = it->second;
  } else {
    const ImageData img = size ? resampled_to(n.image, iw, ih) : n.image;
    // A malformed or empty image cannot be embedded faithfully: skipped,
    // as raster output skips it.
    if (img.malformed() || img.width == 0 || img.height == 0) return;
    const size_t count = size_t(img.width) * img.height;
    const uint8_t* px = img.pixels->data();
    std::string rgb(count * 3, '\0'), alpha;
    bool opaque = true;
    for (size_t i = 0; i < count; ++i) {
      rgb[3 * i] = char(px[4 * i]);
      rgb[3 * i + 1] = char(px[4 * i + 1]);
      rgb[3 * i + 2] = char(px[4 * i + 2]);
      if (px[4 * i + 3] != 255) opaque = false;
    }
    const std::string dims =
        "/Width " + std::to_string(img.width) + " /Height " + std::to_string(img.height);
    std::string dict = "/Type /XObject /Subtype /Image " + dims +
                       " /ColorSpace /DeviceRGB /BitsPerComponent 8";
    if (!opaque) {
      alpha.resize(count);
      for (size_t i = 0; i < count; ++i) alpha[i] = char(px[4 * i + 3]);
      const uint32_t mask = doc_.reserve();
      doc_.put_stream(mask, "/Type /XObject /Subtype /Image " + dims +
                                " /ColorSpace /DeviceGray /BitsPerComponent 8",
                      alpha);
      dict += " /SMask " + pdf_ref(mask);
    }
    const uint32_t id = doc_.reserve();
    doc_.put_stream(id, dict, rgb);
    name = add_xobject(id, 'I');
    images_.emplace(key, name);
  }
  Content& c = out();
  c.op("q");
  // The image's unit square onto the rectangle, top row at y0.
  c.num(w);
  c.s += "0 0 ";
  c.num(-double(h));
  c.num(n.x0);
  c.num(n.y0 + double(h));
  c.op("cm");
  c.op("/" + name + " Do");
  c.op("Q");
}

// The shape's path and paint operator, written once and repeated per marker.
std::optional<std::string> PdfRenderer::shape_text(const Path& path, bool fill, bool stroke,
                                                   FillMode rule) {
  buffers_.emplace_back();
  const bool ok = write_path(path);
  std::string text = std::move(out().s);
  buffers_.pop_back();
  if (!ok) return std::nullopt;
  return text + paint_op(fill, stroke, rule) + "\n";
}

void PdfRenderer::draw_markers(const MarkersNode& n) {
  if (n.positions.empty()) return;
  const bool colored = n.colors.has_value();
  const size_t count =
      colored ? std::min(n.colors->size(), n.positions.size()) : n.positions.size();
  if (count == 0) return;
  const bool fill = colored || n.fill.has_value();
  const bool stroke = n.stroke && std::isfinite(float(n.stroke->width)) && n.stroke->width >= 0;
  if (!fill && !stroke) return;
  const std::optional<std::string> shape =
      shape_text(n.template_path, fill, stroke, n.fill_rule);
  if (!shape) return;

  if (colored) {
    // Per-marker colours: the shape drawn at each position in its colour.
    if (stroke) set_stroke(*n.stroke);
    const std::optional<int> stroke_alpha =
        stroke ? std::optional<int>(n.stroke->color.a) : std::nullopt;
    Content& c = out();
    for (size_t i = 0; i < count; ++i) {
      const Point& p = n.positions[i];
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      const Color& col = (*n.colors)[i];
      set_fill(col);
      set_alpha(col.a, stroke_alpha);
      c.s += "q 1 0 0 1 ";
      c.num(p.x, MARKER_DIGITS);
      put_num(c.s, p.y, MARKER_DIGITS);
      c.s += " cm\n";
      c.s += *shape;
      c.s += "Q\n";
    }
    return;
  }

  // One colour: the shape as a form placed at every position.
  buffers_.emplace_back();
  states_.emplace_back();
  if (n.fill) set_fill(*n.fill);
  if (stroke) set_stroke(*n.stroke);
  set_alpha(n.fill ? std::optional<int>(n.fill->a) : std::nullopt,
            stroke ? std::optional<int>(n.stroke->color.a) : std::nullopt);
  std::string form = std::move(out().s) + *shape;
  buffers_.pop_back();
  states_.pop_back();

  // Bounds of the shape plus the stroke's reach (a miter can reach the
  // limit times half the width).
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const Point& p : n.template_path.points) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  const double reach = (stroke ? std::abs(n.stroke->width) * MITER_LIMIT * 0.5 : 0) + 1;
  std::string bbox;
  for (double v : {x0 - reach, y0 - reach, x1 + reach, y1 + reach}) {
    put_num(bbox, v, COORD_DIGITS);
    bbox += ' ';
  }
  const uint32_t id = doc_.reserve();
  doc_.put_stream(id,
                  "/Type /XObject /Subtype /Form /BBox [" + bbox + "] /Resources " +
                      pdf_ref(resources_),
                  form);
  const std::string name = add_xobject(id, 'M');
  const std::string draw = " cm /" + name + " Do Q\n";
  // Positions to the hundredth of a point, 1/7200 inch. When the shape is
  // one paint (a fill or a stroke, not both), every placement is the same
  // compositing step at another place, and such steps commute: the
  // placements can go in x order, where neighbours share leading digits and
  // the stream compresses better.
  std::vector<uint32_t> order;
  order.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const Point& p = n.positions[i];
    if (std::isfinite(p.x) && std::isfinite(p.y)) order.push_back(uint32_t(i));
  }
  if (fill != stroke) {
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return std::nearbyint(n.positions[a].x * 100) < std::nearbyint(n.positions[b].x * 100);
    });
  }
  Content& c = out();
  for (uint32_t i : order) {
    const Point& p = n.positions[i];
    c.s += "q 1 0 0 1 ";
    c.num(p.x, MARKER_DIGITS);
    put_num(c.s, p.y, MARKER_DIGITS);
    c.s += draw;
  }
}

bool PdfRenderer::enter(const Group& g) {
  GroupFrame frame;
  const Affine& t = g.transform;
  const bool identity = is_identity(t);
  const Affine written{float(t.a), float(t.b), float(t.c), float(t.d), float(t.e), float(t.f)};
  const Affine acc = transforms_.back().then_inner(identity ? t : written);
  // A transform that is not finite or collapses the plane draws nothing.
  if (!identity && !inverse(acc)) return false;
  if (const std::optional<float> layer = group_layer_opacity(g.opacity)) {
    // Opacity 0 (and below) draws nothing at all, as in raster output.
    if (*layer == 0.0f) return false;
    frame.form = true;
    frame.opacity = *layer;
  }
  if (!identity || g.clip || frame.form) {
    push_q();
    frame.pushed = true;
  }
  if (!identity) {
    // Every digit of the 32-bit entries: a tiny scale rounded to a few
    // decimals would become a matrix that collapses the plane.
    Content& c = out();
    for (double v : {t.a, t.b, t.c, t.d, t.e, t.f}) {
      c.s += put_float_text(float(v));
      c.s += ' ';
    }
    c.op("cm");
  }
  if (g.clip && write_path(g.clip->path)) {
    out().op(g.clip->fill_rule == FillMode::EvenOdd ? "W* n" : "W n");
  }
  if (frame.form) {
    // The group inherits the state it is drawn in, but its alpha starts
    // afresh.
    PaintState inner = state();
    inner.alpha.reset();
    buffers_.emplace_back();
    states_.push_back(inner);
  }
  transforms_.push_back(acc);
  frames_.push_back(frame);
  return true;
}

void PdfRenderer::leave(const Group&) {
  const GroupFrame frame = frames_.back();
  frames_.pop_back();
  const Affine acc = transforms_.back();
  transforms_.pop_back();
  if (frame.form) {
    std::string content = std::move(out().s);
    buffers_.pop_back();
    states_.pop_back();
    // The form's box is the page, in the group's own coordinates.
    const Affine inv = *inverse(acc);
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (Point p : {Point{0, 0}, Point{page_w_, 0}, Point{page_w_, page_h_}, Point{0, page_h_}}) {
      const Point q = inv.apply(p);
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
      y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    std::string bbox;
    for (double v : {std::floor(x0 - 1), std::floor(y0 - 1), std::ceil(x1 + 1), std::ceil(y1 + 1)}) {
      put_num(bbox, v, 0);
      bbox += ' ';
    }
    const uint32_t id = doc_.reserve();
    doc_.put_stream(id,
                    "/Type /XObject /Subtype /Form /BBox [" + bbox +
                        "] /Group << /S /Transparency /I true /K false >> /Resources " +
                        pdf_ref(resources_),
                    content);
    const std::string name = add_xobject(id, 'X');
    std::string dict = "<< /ca ";
    append_fixed(dict, frame.opacity, OPACITY_DIGITS);
    dict += " /CA ";
    append_fixed(dict, frame.opacity, OPACITY_DIGITS);
    dict += " >>";
    out().s += "/" + gs_name(dict) + " gs /" + name + " Do\n";
    state().alpha.reset();
  }
  if (frame.pushed) pop_q();
}

void PdfRenderer::visit(const Node& node) {
  switch (node.v.index()) {
    case 0:
      draw_path_node(std::get<PathNode>(node.v));
      break;
    case 1:
      draw_text(std::get<TextNode>(node.v));
      break;
    case 2:
      draw_image(std::get<ImageNode>(node.v));
      break;
    case 3:
      draw_markers(std::get<MarkersNode>(node.v));
      break;
    default:
      break;
  }
}

void PdfRenderer::finish_resources() {
  fonts_.write_all();
  std::string res = "<<";
  const std::string fonts = fonts_.resource_entries();
  if (!fonts.empty()) res += " /Font << " + fonts + ">>";
  if (!xobjects_.empty()) {
    res += " /XObject <<";
    for (const auto& [name, id] : xobjects_) res += " /" + name + " " + pdf_ref(id);
    res += " >>";
  }
  if (!ext_gstates_.empty()) {
    res += " /ExtGState <<";
    for (const auto& [dict, name] : ext_gstates_) res += " /" + name + " " + dict;
    res += " >>";
  }
  res += " >>";
  doc_.put(resources_, res);
}

std::string xmp_packet(const std::optional<std::string>& title) {
  std::string x =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n";
  if (title)
    x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xml_escape(*title) +
         "</rdf:li></rdf:Alt></dc:title>\n";
  x += "<dc:language><rdf:Bag><rdf:li>en</rdf:li></rdf:Bag></dc:language>\n"
       "<pdf:Producer>tarnwick</pdf:Producer>\n"
       "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return x;
}

}  // namespace

Expected<std::vector<uint8_t>> scene_to_pdf(const Scene& scene, const PdfOptions& options) {
  const float pw = float(scene.width), ph = float(scene.height);
  if (!(std::isfinite(pw) && std::isfinite(ph) && pw > 0 && ph > 0))
    return Error{ErrorKind::Value, "figure size must be positive, got " +
                                       shortest(scene.width) + " x " +
                                       shortest(scene.height) + " pt"};
  const double dpi = std::isfinite(options.dpi) && options.dpi > 0 ? options.dpi : 200.0;
  const bool tagged = options.tagged;

  PdfDocument doc;
  const uint32_t catalog = doc.reserve();
  const uint32_t pages = doc.reserve();
  const uint32_t page = doc.reserve();
  const uint32_t contents = doc.reserve();

  PdfRenderer r(doc, scene, dpi);
  // Page space with the origin at the top-left corner and y down, in points.
  r.out().s += "1 0 0 -1 0 ";
  put_num(r.out().s, ph, 4);
  r.out().s += " cm\n";
  if (tagged) r.out().op("/Figure << /MCID 0 >> BDC");
  r.draw(scene.nodes);
  if (tagged) r.out().op("EMC");
  r.finish_resources();
  doc.put_stream(contents, "", r.out().s);

  const std::string w = put_float_text(pw), h = put_float_text(ph);
  doc.put(pages, "<< /Type /Pages /Kids [" + pdf_ref(page) + "] /Count 1 >>");
  std::string page_dict = "<< /Type /Page /Parent " + pdf_ref(pages) + " /MediaBox [0 0 " + w +
                          " " + h + "] /Resources " + pdf_ref(r.resources()) + " /Contents " +
                          pdf_ref(contents);
  uint32_t info = 0;
  std::string catalog_dict = "<< /Type /Catalog /Pages " + pdf_ref(pages);
  if (tagged) {
    page_dict += " /StructParents 0 /Tabs /S";
    const uint32_t root = doc.reserve();
    const uint32_t figure = doc.reserve();
    const uint32_t parent_tree = doc.reserve();
    const std::string alt = options.alt ? *options.alt : "figure";
    doc.put(figure, "<< /Type /StructElem /S /Figure /P " + pdf_ref(root) + " /Pg " +
                        pdf_ref(page) + " /K 0 /Alt " + pdf_text_string(alt) + " >>");
    doc.put(parent_tree, "<< /Nums [0 [" + pdf_ref(figure) + "]] >>");
    doc.put(root, "<< /Type /StructTreeRoot /K " + pdf_ref(figure) + " /ParentTree " +
                      pdf_ref(parent_tree) + " /ParentTreeNextKey 1 >>");
    const uint32_t metadata = doc.reserve();
    doc.put_stream(metadata, "/Type /Metadata /Subtype /XML", xmp_packet(options.title), false);
    catalog_dict += " /StructTreeRoot " + pdf_ref(root) +
                    " /MarkInfo << /Marked true >> /Lang (en) /Metadata " + pdf_ref(metadata);
    if (options.title) catalog_dict += " /ViewerPreferences << /DisplayDocTitle true >>";
    info = doc.reserve();
    std::string info_dict = "<< /Producer (tarnwick)";
    if (options.title) info_dict += " /Title " + pdf_text_string(*options.title);
    doc.put(info, info_dict + " >>");
  }
  doc.put(page, page_dict + " >>");
  doc.put(catalog, catalog_dict + " >>");
  std::vector<uint8_t> bytes = doc.finish(catalog, info);
  if (bytes.size() > MAX_FILE_BYTES)
    return Error{ErrorKind::Value,
                 "PDF serialization failed: the file would exceed 9,999,999,999 bytes"};
  return bytes;
}

}  // namespace tarnwick
