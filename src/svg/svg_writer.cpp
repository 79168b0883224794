#include "svg/svg_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dash.h"
#include "core/opacity.h"
#include "core/resample.h"
#include "core/status.h"
#include "core/walk.h"
#include "codec/png_encode.h"
#include "text/chars.h"
#include "text/font_set.h"
#include "text/hb_font.h"
#include "text/shape.h"
#include "text/subset.h"
#include "util/base64.h"
#include "util/numfmt.h"

namespace tarnwick {

namespace {

// --- Small writers -----------------------------------------------------------

void open_attr(std::string& out, std::string_view name) {
  out += ' ';
  out += name;
  out += "=\"";
}

void attr(std::string& out, std::string_view name, std::string_view value) {
  open_attr(out, name);
  out += value;
  out += '"';
}

void attr_f3(std::string& out, std::string_view name, double v) {
  open_attr(out, name);
  append_f3(out, v);
  out += '"';
}

void attr_color(std::string& out, std::string_view name, Color c) {
  static constexpr char HEX[] = "0123456789abcdef";
  open_attr(out, name);
  out += '#';
  for (uint8_t v : {c.r, c.g, c.b}) {
    out += HEX[v >> 4];
    out += HEX[v & 15];
  }
  out += '"';
}

void attr_alpha(std::string& out, std::string_view name, uint8_t a) {
  attr_f3(out, name, a / 255.0);
}

void append_point(std::string& out, Point p) {
  append_f3(out, p.x);
  out += ' ';
  append_f3(out, p.y);
  out += ' ';
}

// --- What raster output draws ---------------------------------------------------
// An element the raster draws nothing for is not written: a viewer would
// read a non-finite number as a missing attribute and draw with defaults.
// The raster works in 32-bit floats, so "finite" means finite as a float.

bool finite_f(double v) { return std::isfinite(float(v)); }

// A path draws when it has two points, all of them finite.
bool path_is_drawable(const Path& path) {
  if (path.points.size() < 2) return false;
  for (const Point& p : path.points)
    if (!finite_f(p.x) || !finite_f(p.y)) return false;
  return true;
}

// A stroke whose width is negative or not finite draws nothing.
bool stroke_is_drawn(const std::optional<StrokeStyle>& stroke) {
  return stroke && finite_f(stroke->width) && !(stroke->width < 0);
}

bool affine_is_drawable(const Affine& t) {
  for (double v : {t.a, t.b, t.c, t.d, t.e, t.f})
    if (!finite_f(v)) return false;
  return true;
}

// An image's rectangle draws when its corner and size are finite.
bool image_is_drawable(const ImageNode& im) {
  return finite_f(im.x0) && finite_f(im.y0) && finite_f(im.x1 - im.x0) &&
         finite_f(im.y1 - im.y0);
}

// A run draws at a finite, non-zero size and finite glyph positions. A
// negative size (which the raster draws mirrored) is not written either:
// readers reject it and draw the text at their default size.
bool run_is_drawable(const GlyphRun& run, const TextNode& n) {
  if (run.glyphs.empty() || !std::isfinite(run.size) || !(run.size > 0.0f)) return false;
  for (const PositionedGlyph& g : run.glyphs)
    if (!std::isfinite(float(n.x) + g.x) || !std::isfinite(float(n.y) + g.y)) return false;
  return true;
}

// A markers node draws when it has positions and its shape is drawable.
bool markers_are_drawable(const MarkersNode& m) {
  return !m.positions.empty() && path_is_drawable(m.template_path);
}

// The enclosing groups' transforms composed as a walk goes. A group whose
// composed transform is not finite draws nothing in raster output, so it
// is skipped, children included, by every walk of the writer alike.
struct GroupTransforms {
  std::vector<Affine> stack{Affine{}};

  bool enter(const Group& g) {
    const Affine t = stack.back().then_inner(g.transform);
    if (!affine_is_drawable(t)) return false;
    stack.push_back(t);
    return true;
  }
  void leave() { stack.pop_back(); }
  const Affine& top() const { return stack.back(); }
};

// Characters a text element leaves out: those XML cannot carry, and the
// other controls, which renderers would draw as boxes where no output draws
// anything. Tab, newline and carriage return stay (drawn as blanks).
bool left_out_of_text(uint32_t cp) {
  return is_xml_forbidden_char(cp) ||
         (is_control_char(cp) && cp != '\t' && cp != '\n' && cp != '\r');
}

// Element content: markup characters escaped; a carriage return as a
// reference, since a parser would read a literal one as a newline;
// left_out_of_text characters dropped; malformed UTF-8 as U+FFFD.
void append_text_content(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out += "&quot;";
          break;
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '\r':
          out += "&#13;";
          break;
        default:
          if (!left_out_of_text(c)) out += char(c);
      }
      continue;
    }
    const size_t start = i;
    const uint32_t cp = next_code_point(text, i);
    if (left_out_of_text(cp)) continue;
    if (cp == 0xFFFD && i - start != 3) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, start, i - start);
    }
  }
}

// The fill, fill-opacity and fill-rule attributes of a path or a marker set.
void fill_attrs(std::string& out, const std::optional<Color>& fill, FillMode rule) {
  if (fill) {
    attr_color(out, "fill", *fill);
    if (fill->a < 255) attr_alpha(out, "fill-opacity", fill->a);
  } else {
    attr(out, "fill", "none");
  }
  if (rule == FillMode::EvenOdd) attr(out, "fill-rule", "evenodd");
}

// The stroke attributes. A dash list the raster strokes solid (odd length,
// a negative entry, no positive finite period) writes no dash array: an
// SVG renderer would repeat an odd list and draw dashes.
void stroke_attrs(std::string& out, const std::optional<StrokeStyle>& stroke, bool dashes) {
  if (!stroke_is_drawn(stroke)) {
    attr(out, "stroke", "none");
    return;
  }
  attr_color(out, "stroke", stroke->color);
  attr_f3(out, "stroke-width", stroke->width);
  if (stroke->color.a < 255) attr_alpha(out, "stroke-opacity", stroke->color.a);
  if (stroke->cap == CapStyle::Round) attr(out, "stroke-linecap", "round");
  if (stroke->cap == CapStyle::Square) attr(out, "stroke-linecap", "square");
  if (stroke->join == JoinStyle::Round) attr(out, "stroke-linejoin", "round");
  if (stroke->join == JoinStyle::Bevel) attr(out, "stroke-linejoin", "bevel");
  if (dashes && stroke->dash && dash_is_usable(*stroke->dash)) {
    open_attr(out, "stroke-dasharray");
    for (size_t i = 0; i < stroke->dash->size(); ++i) {
      if (i) out += ',';
      append_f3(out, (*stroke->dash)[i]);
    }
    out += '"';
  }
}

// --- Text --------------------------------------------------------------------

// One stretch of a run's text with its glyph position(s). A renderer applies
// x/y lists per character, so a stretch carries one position per character
// only when each of its characters is one glyph of its own (and a single
// UTF-16 unit, which is how some renderers count); any other cluster
// (combining marks, ligatures, characters outside the Basic Multilingual
// Plane) is a stretch of its own with the position of its base glyph, and
// the renderer's shaping places the rest of it.
struct TextPiece {
  size_t begin = 0, end = 0;  // bytes of the run's text
  bool per_char = false;      // one position per character, else one for the cluster
  std::vector<const PositionedGlyph*> at;
};

// True when glyph k comes from character k for every character: the run
// needs one x and one y per glyph and nothing else.
bool one_glyph_per_char(const GlyphRun& run) {
  const std::string_view text = run.text;
  size_t i = 0, k = 0;
  while (i < text.size()) {
    if (k >= run.glyphs.size() || run.glyphs[k].cluster != i) return false;
    const uint32_t cp = next_code_point(text, i);
    if (cp > 0xFFFF || left_out_of_text(cp)) return false;
    ++k;
  }
  return k == run.glyphs.size();
}

std::vector<TextPiece> text_pieces(const GlyphRun& run) {
  const std::string_view text = run.text;
  std::vector<std::pair<uint32_t, uint32_t>> order;  // (cluster, glyph index), in text order
  order.reserve(run.glyphs.size());
  for (size_t k = 0; k < run.glyphs.size(); ++k)
    if (run.glyphs[k].cluster < text.size()) order.emplace_back(run.glyphs[k].cluster, uint32_t(k));
  std::sort(order.begin(), order.end());

  std::vector<TextPiece> pieces;
  for (size_t a = 0; a < order.size();) {
    size_t b = a;
    while (b < order.size() && order[b].first == order[a].first) ++b;
    const size_t begin = a == 0 ? 0 : order[a].first;  // text before the first cluster joins it
    const size_t end = b < order.size() ? order[b].first : text.size();
    // The cluster's base: its first glyph that advances, else its first.
    const PositionedGlyph* base = &run.glyphs[order[a].second];
    for (size_t j = a; j < b; ++j) {
      const PositionedGlyph& g = run.glyphs[order[j].second];
      if (g.advance != 0.0f) {
        base = &g;
        break;
      }
    }
    size_t i = begin;
    const uint32_t cp = next_code_point(text, i);
    const bool single = b - a == 1 && i == end && cp <= 0xFFFF && !left_out_of_text(cp);
    if (single && !pieces.empty() && pieces.back().per_char && pieces.back().end == begin) {
      pieces.back().end = end;
      pieces.back().at.push_back(base);
    } else {
      pieces.push_back({begin, end, single, {base}});
    }
    a = b;
  }
  return pieces;
}

// x and y lists of glyph positions relative to the node's origin.
template <typename Glyphs>
void position_attrs(std::string& out, const Glyphs& glyphs, const TextNode& n) {
  open_attr(out, "x");
  bool first = true;
  for (const PositionedGlyph* g : glyphs) {
    if (!first) out += ' ';
    first = false;
    append_f3(out, double(g->x) + n.x);
  }
  out += '"';
  open_attr(out, "y");
  first = true;
  for (const PositionedGlyph* g : glyphs) {
    if (!first) out += ' ';
    first = false;
    append_f3(out, double(g->y) + n.y);
  }
  out += '"';
}

// Pointers to a contiguous range of glyphs, for position_attrs.
struct GlyphPointers {
  const PositionedGlyph* first;
  const PositionedGlyph* last;
  struct It {
    const PositionedGlyph* p;
    const PositionedGlyph* operator*() const { return p; }
    It& operator++() { return ++p, *this; }
    bool operator!=(const It& o) const { return p != o.p; }
  };
  It begin() const { return {first}; }
  It end() const { return {last}; }
};

// Clusters that only fall along the glyphs (in visual order): the shaper
// laid the run out right to left.
bool right_to_left(const GlyphRun& run) {
  const auto& g = run.glyphs;
  if (g.size() < 2 || !(g.front().cluster > g.back().cluster)) return false;
  for (size_t k = 1; k < g.size(); ++k)
    if (g[k].cluster > g[k - 1].cluster) return false;
  return true;
}

void write_text(std::string& out, const TextNode& n, const FontSet& fonts) {
  for (const GlyphRun& run : n.runs) {
    if (!run_is_drawable(run, n)) continue;
    // A right-to-left run stays one piece: positioned characters would
    // each be shaped alone, and joining scripts would lose their forms. Its
    // right end is anchored and its characters forced right to left, as the
    // shaper ordered them.
    const bool rtl = right_to_left(run);
    const bool simple = !rtl && one_glyph_per_char(run);
    std::vector<TextPiece> pieces;
    out += "<text";
    if (rtl) {
      double right = double(run.glyphs.front().x);
      for (const PositionedGlyph& g : run.glyphs) right += double(g.advance);
      attr_f3(out, "x", right + n.x);
      attr_f3(out, "y", double(run.glyphs.front().y) + n.y);
    } else if (simple) {
      position_attrs(out, GlyphPointers{run.glyphs.data(), run.glyphs.data() + run.glyphs.size()},
                     n);
    } else {
      pieces = text_pieces(run);
      const PositionedGlyph* lead = pieces.empty() ? &run.glyphs[0] : pieces[0].at[0];
      position_attrs(out, std::span<const PositionedGlyph* const>(&lead, 1), n);
    }
    open_attr(out, "font-family");
    out += '\'';
    if (const auto i = fonts.find(run.font)) {
      out += "TarnwickFont";
      out += std::to_string(*i);
    } else {
      out += "sans-serif";
    }
    out += "', sans-serif\"";
    open_attr(out, "font-size");
    append_shortest(out, run.size);
    out += '"';
    attr_color(out, "fill", n.color);
    if (n.color.a != 255) attr_alpha(out, "opacity", n.color.a);
    attr(out, "xml:space", "preserve");
    if (rtl) {
      attr(out, "direction", "rtl");
      attr(out, "unicode-bidi", "bidi-override");
    }
    out += '>';
    if (simple || rtl) {
      append_text_content(out, run.text);
    } else {
      const std::string_view text = run.text;
      for (const TextPiece& p : pieces) {
        const size_t mark = out.size();
        out += "<tspan";
        position_attrs(out, p.at, n);
        out += '>';
        const size_t content = out.size();
        append_text_content(out, text.substr(p.begin, p.end - p.begin));
        if (out.size() == content) {  // nothing a document can carry: no element
          out.resize(mark);
          continue;
        }
        out += "</tspan>";
      }
    }
    out += "</text>\n";
  }
}

// --- Fonts -------------------------------------------------------------------

// The characters each collected face draws, sorted and unique: what a
// browser shapes again with that face.
std::vector<std::vector<uint32_t>> chars_per_face(const std::vector<Node>& nodes,
                                                  const FontSet& fonts) {
  constexpr uint32_t CODE_SPACE = 0x110000;
  struct Collector {
    const FontSet& fonts;
    std::vector<std::vector<bool>> seen;  // one mark per code point and face
    bool enter(const Group&) { return true; }
    void leave(const Group&) {}
    void visit(const Node& node) {
      const auto* t = std::get_if<TextNode>(&node.v);
      if (!t) return;
      for (const GlyphRun& run : t->runs) {
        if (run.glyphs.empty()) continue;
        const auto i = fonts.find(run.font);
        if (!i) continue;
        std::vector<bool>& marks = seen[*i];
        if (marks.empty()) marks.resize(CODE_SPACE);
        const std::string_view text = run.text;
        for (size_t k = 0; k < text.size();) {
          const uint32_t cp = next_code_point(text, k);
          if (cp < CODE_SPACE) marks[cp] = true;
        }
      }
    }
  } collector{fonts, std::vector<std::vector<bool>>(fonts.faces.size())};
  walk_nodes(nodes, collector);
  std::vector<std::vector<uint32_t>> chars(fonts.faces.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    const std::vector<bool>& marks = collector.seen[i];
    for (uint32_t cp = 0; cp < marks.size(); ++cp)
      if (marks[cp]) chars[i].push_back(cp);
  }
  return chars;
}

// The font files the document embeds: whole, or each cut down to what its
// text needs. A browser shapes the characters of a text element again, so a
// subset keeps the characters with their map entries, every glyph their
// substitutions reach, positioning, and the tables a browser asks for;
// hinting and the tables no browser reads for SVG text (math, baseline,
// justification, signature) go.
std::vector<std::vector<uint8_t>> subset_files(const Scene& scene, const FontSet& fonts) {
  std::vector<std::vector<uint32_t>> chars = chars_per_face(scene.nodes, fonts);
  std::vector<std::vector<uint8_t>> files;
  files.reserve(fonts.faces.size());
  for (size_t i = 0; i < fonts.faces.size(); ++i) {
    const HbFont font = open_font(fonts.faces[i]);
    FaceSubset what;
    what.chars = std::move(chars[i]);
    what.notdef_outline = true;
    what.drop_tables = {HB_TAG('M', 'A', 'T', 'H'), HB_TAG('B', 'A', 'S', 'E'),
                        HB_TAG('J', 'S', 'T', 'F'), HB_TAG('D', 'S', 'I', 'G')};
    files.push_back(subset_face(font.face(), what));
  }
  return files;
}

// --- The tree ------------------------------------------------------------------

// Every image in paint order, encoded as PNG at its embedded resolution
// (which needs the linear part of the enclosing groups' transforms).
struct ImageEncoder {
  double dpi;
  uint32_t ppm;
  double page_w, page_h;
  GroupTransforms transforms{};
  std::vector<std::vector<uint8_t>> pngs;

  bool enter(const Group& g) { return transforms.enter(g); }
  void leave(const Group&) { transforms.leave(); }
  void visit(const Node& node) {
    const auto* im = std::get_if<ImageNode>(&node.v);
    if (!im || !image_is_drawable(*im)) return;
    const ImageData data = embedded_image(*im, transforms.top(), dpi, page_w, page_h);
    const std::span<const uint8_t> px =
        data.pixels ? std::span<const uint8_t>(*data.pixels) : std::span<const uint8_t>();
    Expected<std::vector<uint8_t>> png = encode_png(px, data.width, data.height, ppm);
    if (!png) throw InputError(png.error().message);
    pngs.push_back(std::move(*png));
  }
};

// A rough size of the document, so that it is built in one buffer that
// rarely has to grow.
struct SizeEstimate {
  const std::vector<std::vector<uint8_t>>& pngs;
  size_t bytes = 0;

  GroupTransforms transforms{};

  static size_t path_bytes(const Path& p) { return p.verbs.size() * 2 + p.points.size() * 18; }
  bool enter(const Group& g) {
    if (!transforms.enter(g)) return false;
    bytes += 120 + (g.clip ? 120 + path_bytes(g.clip->path) : 0);
    return true;
  }
  void leave(const Group&) {
    transforms.leave();
    bytes += 5;
  }
  void visit(const Node& node) {
    bytes += 200;
    if (const auto* p = std::get_if<PathNode>(&node.v)) {
      bytes += path_bytes(p->elements);
    } else if (const auto* t = std::get_if<TextNode>(&node.v)) {
      for (const GlyphRun& r : t->runs) bytes += 160 + r.glyphs.size() * 18 + r.text.size() * 2;
    } else if (const auto* m = std::get_if<MarkersNode>(&node.v)) {
      bytes += path_bytes(m->template_path) + m->positions.size() * (m->colors ? 72 : 40);
    }
  }
};

// A clip clips only when its path can be drawn: at least two points, all
// finite as 32-bit floats (the raster's rule). Any other clip clips nothing
// there, while a viewer would clip everything away, so none is written.
bool clip_is_drawable(const Group& g) {
  if (!g.clip || g.clip->path.points.size() < 2) return false;
  for (const Point& p : g.clip->path.points)
    if (!std::isfinite(float(p.x)) || !std::isfinite(float(p.y))) return false;
  return true;
}

// clipPath and marker shapes, in order of first use; the body writer hands
// out the same ids in the same order.
struct DefsWriter {
  std::string& out;
  uint64_t clips = 0, markers = 0;
  GroupTransforms transforms{};

  bool enter(const Group& g) {
    if (!transforms.enter(g)) return false;
    if (!clip_is_drawable(g)) return true;
    out += "<clipPath id=\"clip";
    out += std::to_string(clips++);
    out += "\" clipPathUnits=\"userSpaceOnUse\"><path";
    open_attr(out, "d");
    append_path_data(out, g.clip->path);
    out += '"';
    if (g.clip->fill_rule == FillMode::EvenOdd) attr(out, "clip-rule", "evenodd");
    out += "/></clipPath>\n";
    return true;
  }
  void leave(const Group&) { transforms.leave(); }
  void visit(const Node& node) {
    const auto* m = std::get_if<MarkersNode>(&node.v);
    if (!m || !markers_are_drawable(*m)) return;
    out += "<path id=\"m";
    out += std::to_string(markers++);
    out += '"';
    open_attr(out, "d");
    append_path_data(out, m->template_path);
    out += "\"/>\n";
  }
};

struct BodyWriter {
  std::string& out;
  const FontSet& fonts;
  const std::vector<std::vector<uint8_t>>& pngs;
  size_t next_png = 0;
  uint64_t clips = 0, markers = 0;
  GroupTransforms transforms{};

  bool enter(const Group& g) {
    if (!transforms.enter(g)) return false;
    out += "<g";
    if (!(g.transform == Affine{})) {  // NaN entries count as different
      const Affine& t = g.transform;
      open_attr(out, "transform");
      out += "matrix(";
      const double m[6] = {t.a, t.b, t.c, t.d, t.e, t.f};
      for (int i = 0; i < 6; ++i) {
        if (i) out += ',';
        append_f3(out, m[i]);
      }
      out += ")\"";
    }
    if (const auto o = group_layer_opacity(g.opacity)) attr_f3(out, "opacity", *o);
    if (clip_is_drawable(g)) {
      out += " clip-path=\"url(#clip";
      out += std::to_string(clips++);
      out += ")\"";
    }
    out += ">\n";
    return true;
  }
  void leave(const Group&) {
    transforms.leave();
    out += "</g>\n";
  }

  void visit(const Node& node) {
    switch (node.v.index()) {
      case 0:
        write_path(std::get<PathNode>(node.v));
        break;
      case 1:
        write_text(out, std::get<TextNode>(node.v), fonts);
        break;
      case 2:
        write_image(std::get<ImageNode>(node.v));
        break;
      case 3:
        write_markers(std::get<MarkersNode>(node.v));
        break;
    }
  }

  void write_path(const PathNode& p) {
    if (!(p.fill || stroke_is_drawn(p.stroke)) || !path_is_drawable(p.elements)) return;
    out += "<path";
    open_attr(out, "d");
    append_path_data(out, p.elements);
    out += '"';
    fill_attrs(out, p.fill, p.fill_rule);
    stroke_attrs(out, p.stroke, true);
    out += "/>\n";
  }

  void write_image(const ImageNode& im) {
    if (!image_is_drawable(im)) return;
    const std::vector<uint8_t>& png = pngs.at(next_png++);
    out += "<image";
    attr_f3(out, "x", im.x0);
    attr_f3(out, "y", im.y0);
    attr_f3(out, "width", im.x1 - im.x0);
    attr_f3(out, "height", im.y1 - im.y0);
    attr(out, "preserveAspectRatio", "none");
    open_attr(out, "xlink:href");
    out += "data:image/png;base64,";
    append_base64(out, png.data(), png.size());
    out += "\"/>\n";
  }

  void write_markers(const MarkersNode& m) {
    if (!markers_are_drawable(m)) return;
    std::string href = " xlink:href=\"#m" + std::to_string(markers++) + '"';
    out += "<g";
    fill_attrs(out, m.fill, m.fill_rule);
    stroke_attrs(out, m.stroke, false);
    out += ">\n";
    const size_t n = m.colors ? std::min(m.colors->size(), m.positions.size()) : m.positions.size();
    const uint8_t group_alpha = m.fill ? m.fill->a : 255;
    for (size_t i = 0; i < n; ++i) {
      out += "<use";
      out += href;
      out += " x=\"";
      append_f3(out, m.positions[i].x);
      out += "\" y=\"";
      append_f3(out, m.positions[i].y);
      out += '"';
      if (m.colors) {
        // A marker's colour replaces the fill, alpha included: an opaque
        // one must not inherit the group's fill-opacity.
        const Color c = (*m.colors)[i];
        attr_color(out, "fill", c);
        if (c.a < 255 || group_alpha < 255) attr_alpha(out, "fill-opacity", c.a);
      }
      out += "/>\n";
    }
    out += "</g>\n";
  }
};

}  // namespace

void append_path_data(std::string& out, const Path& path) {
  const size_t start = out.size();
  for_each_element(path, [&](PathVerb v, const Point* pts) {
    switch (v) {
      case PathVerb::MoveTo:
        out += 'M';
        break;
      case PathVerb::LineTo:
        out += 'L';
        break;
      case PathVerb::QuadTo:
        out += 'Q';
        break;
      case PathVerb::CubicTo:
        out += 'C';
        break;
      case PathVerb::ClosePath:
        out += "Z ";
        return;
    }
    for (int k = 0; k < verb_points(v); ++k) append_point(out, pts[k]);
  });
  if (out.size() > start) out.pop_back();  // every element ends in one blank
}

std::string path_data(const Path& path) {
  std::string s;
  append_path_data(s, path);
  return s;
}

namespace {

// A whole font file goes into every SVG that shows its text, as base64 of a
// megabyte or so; its encoding is kept for the next SVG (the file never
// changes), under the font's own buffer so that its address is not reused
// while cached.
struct Base64Entry {
  SharedBytes bytes;
  std::shared_ptr<const std::string> text;
};

struct Base64Cache {
  std::mutex mutex;
  std::unordered_map<const void*, Base64Entry> entries;
};

std::shared_ptr<const std::string> font_base64(const SharedBytes& bytes) {
  static Base64Cache* cache = new Base64Cache;  // lives as long as the process
  {
    std::lock_guard lock(cache->mutex);
    const auto it = cache->entries.find(bytes.get());
    if (it != cache->entries.end()) return it->second.text;
  }
  auto text = std::make_shared<std::string>();
  append_base64(*text, bytes->data(), bytes->size());
  std::lock_guard lock(cache->mutex);
  // Files only the cache still holds are let go, so it stays small.
  std::erase_if(cache->entries, [](const auto& kv) { return kv.second.bytes.use_count() == 1; });
  cache->entries.emplace(bytes.get(), Base64Entry{bytes, text});
  return text;
}

}  // namespace

std::string scene_to_svg(const Scene& scene, double dpi) {
  SvgOptions options;
  options.dpi = dpi;
  return scene_to_svg(scene, options);
}

std::string scene_to_svg(const Scene& scene, const SvgOptions& options) {
  const double dpi = options.dpi;
  const FontSet fonts = collect_fonts(scene.nodes);
  const double used_dpi = (std::isfinite(dpi) && dpi > 0) ? dpi : 200.0;
  ImageEncoder images{dpi, pixels_per_metre(used_dpi), scene.width, scene.height, {}, {}};
  walk_nodes(scene.nodes, images);

  SizeEstimate estimate{images.pngs};
  walk_nodes(scene.nodes, estimate);
  size_t bytes = estimate.bytes + 400;
  for (const auto* text : {&options.title, &options.alt})
    if (*text) bytes += (*text)->size() * 2;
  std::vector<std::vector<uint8_t>> subsets;
  if (options.subset_fonts) subsets = subset_files(scene, fonts);
  std::vector<std::span<const uint8_t>> files;
  for (size_t i = 0; i < fonts.faces.size(); ++i)
    files.emplace_back(options.subset_fonts ? std::span<const uint8_t>(subsets[i])
                                            : std::span<const uint8_t>(*fonts.faces[i].bytes));
  for (const auto& f : files) bytes += 120 + base64_size(f.size());
  for (const auto& png : images.pngs) bytes += base64_size(png.size());

  std::string out;
  out.reserve(bytes);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
  // A page of no finite size shows nothing: it is written as 0.
  const double page_w = std::isfinite(scene.width) ? scene.width : 0.0;
  const double page_h = std::isfinite(scene.height) ? scene.height : 0.0;
  open_attr(out, "width");
  append_shortest(out, page_w);
  out += "pt\"";
  open_attr(out, "height");
  append_shortest(out, page_h);
  out += "pt\"";
  open_attr(out, "viewBox");
  out += "0 0 ";
  append_shortest(out, page_w);
  out += ' ';
  append_shortest(out, page_h);
  out += '"';
  // The accessible name: the title, else the description (the only text
  // there is); the description describes when a title names.
  if (options.title || options.alt) {
    attr(out, "role", "img");
    attr(out, "aria-labelledby", options.title ? "tw-title" : "tw-desc");
    if (options.title && options.alt) attr(out, "aria-describedby", "tw-desc");
  }
  out += ">\n";
  if (options.title) {
    out += "<title id=\"tw-title\">";
    append_text_content(out, *options.title);
    out += "</title>\n";
  }
  if (options.alt) {
    out += "<desc id=\"tw-desc\">";
    append_text_content(out, *options.alt);
    out += "</desc>\n";
  }

  const size_t defs_at = out.size();
  out += "<defs>";
  if (!fonts.faces.empty()) {
    out += "<style>\n";
    for (size_t i = 0; i < fonts.faces.size(); ++i) {
      const std::span<const uint8_t> file = files[i];
      out += "@font-face{font-family:'TarnwickFont";
      out += std::to_string(i);
      out += "';src:url(data:font/ttf;base64,";
      if (options.subset_fonts)
        append_base64(out, file.data(), file.size());
      else
        out += *font_base64(fonts.faces[i].bytes);
      out += ") format('truetype');}\n";
    }
    out += "</style>";
  }
  const size_t defs_body = out.size();
  DefsWriter defs{out};
  walk_nodes(scene.nodes, defs);
  if (fonts.faces.empty() && out.size() == defs_body) {
    out.resize(defs_at);  // nothing to define: no defs element
  } else {
    out += "</defs>\n";
  }

  BodyWriter body{out, fonts, images.pngs};
  walk_nodes(scene.nodes, body);
  out += "</svg>\n";
  return out;
}

}  // namespace tarnwick
