/*
 * Lays out math as boxes: each MathLayout holds draws (glyph runs, filled and stroked paths) in
 * points, with y downward from an origin on the baseline. It also carries a width, ascent, depth,
 * italic correction and first and last glyph edges used for kerning. Glyph functions pick a face
 * (math, secondary, body or symbol) and build one-glyph boxes. Composition functions (assemble,
 * scripts, fractions, radicals, delimiters, accents, grids) compute the new metrics and move
 * children in with place(), which only shifts draws, so every caller sets width, ascent and depth
 * itself. Vertical stretching takes a variant and, past the largest, a MATH assembly; math_nodes
 * turns a finished box into scene nodes at a position.
 */
#include "math/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/builders.h"
#include "math/tables.h"
#include "text/metrics.h"
#include "text/outline.h"
#include "text/shape.h"

namespace tarnwick {

namespace {

// Skips the walk when there is no offset; points are shifted in double.
void translate(Path& p, double dx, double dy) {
  if (dx == 0 && dy == 0) return;
  for (Point& q : p.points) q = {q.x + dx, q.y + dy};
}

// One glyph at the origin with its advance; the run carries the character's UTF-8 text together
// with the font data and size.
GlyphRun single_glyph_run(const MathFont& f, uint16_t gid, uint32_t c, float size) {
  GlyphRun run;
  run.glyphs.push_back(PositionedGlyph{0, 0, advance(f, gid, size), 0, gid});
  run.text = encode_utf8(c);
  run.font = f.data;
  run.size = size;
  return run;
}

// An open polyline: the first point starts it and each later one adds a line; an empty list gives
// an empty path.
Path stroke_poly(std::initializer_list<std::pair<float, float>> pts) {
  Path p;
  bool first = true;
  for (auto [x, y] : pts) {
    if (first) p.move_to({x, y});
    else p.line_to({x, y});
    first = false;
  }
  return p;
}

// rect_path from corner coordinates.
Path rect_between(float x0, float y0, float x1, float y1) {
  return rect_path(x0, y0, double(x1) - x0, double(y1) - y0);
}

// A glyph looked up in the primary math face, else the secondary; glyph 0
// of the primary face when neither has it.
std::pair<const MathFont*, uint16_t> math_lookup(const MathContext& ctx, uint32_t c) {
  if (uint16_t g = glyph(ctx.math, c)) return {&ctx.math, g};
  if (ctx.secondary)
    if (uint16_t g = glyph(*ctx.secondary, c)) return {&*ctx.secondary, g};
  return {&ctx.math, 0};
}

// A glyph of `face` centred on the math axis: a run for the base glyph, a
// filled outline for a larger variant.
MathLayout axis_centred_glyph(const MathContext& ctx, const MathFont& face, uint16_t base,
                              uint16_t gid, uint32_t c, float size) {
  MathLayout box;
  const float s = face.scale(size);
  const float axis = ctx.axis(size);
  const auto b = outline_bounds(face.font, gid);
  const float y_min = b ? b->y_min : 0, y_max = b ? b->y_max : 0;
  // dy is the ink centre's height in points minus the axis, so drawing at dy puts the centre on
  // the axis. Example: ink from -500 to 1500 units at s 0.01 centres 5 points up; with axis 2.5,
  // dy is 2.5, giving ascent 12.5 and depth 7.5. Without outline bounds dy is just -axis.
  const float dy = (y_min + y_max) * s / 2 - axis;
  if (gid == base) {
    box.draws.push_back(GlyphsDraw{single_glyph_run(face, gid, c, size), 0, dy, {}});
  } else {
    box.draws.push_back(FillDraw{glyph_path(face.font, gid, size, 0, dy), {}});
  }
  box.width = advance(face, gid, size);
  box.ascent = std::max(y_max * s - dy, 0.0f);
  box.depth = std::max(-y_min * s + dy, 0.0f);
  // Only glyphs of ctx.math get edges, since kerning reads that face's tables.
  if (&face == &ctx.math) box.first = box.last = GlyphEdge{true, gid, size};
  return box;
}

// A glyph built from its MATH assembly parts to `target` points, centred on
// the axis. Absent when the glyph has no assembly, or when even the shortest
// assembly (no extender, every joint overlapped as far as its connectors
// allow) is taller than the target: the largest variant then falls short by
// less than the assembly would overshoot.
std::optional<MathLayout> assembled_glyph(const MathContext& ctx, const MathFont& face,
                                          uint16_t gid, float target, float size) {
  hb_font_t* font = face.font.get();
  constexpr unsigned MAX_PARTS = 32;
  hb_ot_math_glyph_part_t parts[MAX_PARTS];
  unsigned count = MAX_PARTS;
  // count returns how many parts were copied and `listed` how many the table holds, so a list
  // longer than 32 is refused rather than built from part of it.
  const unsigned listed =
      hb_ot_math_get_glyph_assembly(font, gid, HB_DIRECTION_BTT, 0, &count, parts, nullptr);
  if (count == 0 || listed != count) return std::nullopt;
  const float s = face.scale(size);
  // A zero scale makes `want` infinite, which the check after this line catches.
  const double want = double(target) / s;  // font units
  if (!(s > 0) || !std::isfinite(want)) return std::nullopt;
  // A negative minimum overlap is raised to 0.
  const double omin =
      std::max(0.0, double(hb_ot_math_get_min_connector_overlap(font, HB_DIRECTION_BTT)));
  const auto is_ext = [&](unsigned i) {
    return (parts[i].flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER) != 0;
  };
  double fixed = 0, extenders = 0;
  unsigned n_fixed = 0, n_ext = 0;
  for (unsigned i = 0; i < count; ++i) {
    (is_ext(i) ? extenders : fixed) += double(parts[i].full_advance);
    (is_ext(i) ? n_ext : n_fixed) += 1;
  }
  // Parts bottom to top with every extender repeated r times.
  const auto sequence = [&](unsigned r) {
    std::vector<const hb_ot_math_glyph_part_t*> seq;
    for (unsigned i = 0; i < count; ++i)
      for (unsigned k = 0; k < (is_ext(i) ? r : 1u); ++k) seq.push_back(&parts[i]);
    return seq;
  };
  // The most a joint may overlap: what both connectors offer, never below
  // the font's minimum overlap.
  const auto joint_max = [&](const hb_ot_math_glyph_part_t* lower,
                             const hb_ot_math_glyph_part_t* upper) {
    return std::max(omin, double(std::min(lower->end_connector_length,
                                          upper->start_connector_length)));
  };
  // The least height a sequence can have: all advances, less the largest allowed overlap at every
  // joint.
  const auto shortest = [&](const std::vector<const hb_ot_math_glyph_part_t*>& seq) {
    double h = 0;
    for (size_t k = 0; k < seq.size(); ++k) {
      h += double(seq[k]->full_advance);
      if (k + 1 < seq.size()) h -= joint_max(seq[k], seq[k + 1]);
    }
    return h;
  };
  // Zero repeats when fixed parts exist; an assembly of extenders only starts with one repeat.
  const unsigned r0 = n_fixed ? 0 : 1;
  if (n_ext == 0 && r0) return std::nullopt;
  // If even the tightest form of the starting sequence overshoots, the caller falls back to the
  // variant.
  if (shortest(sequence(r0)) > want) return std::nullopt;
  // The fewest repeats whose longest form (minimum overlap everywhere)
  // reaches the target; bounded so that hostile sizes stay cheap.
  constexpr unsigned MAX_REPEATS = 256;
  // The greatest height with r repeats, with every joint at the minimum overlap.
  const auto longest = [&](unsigned r) {
    const double n = double(n_fixed) + double(r) * n_ext;
    return fixed + double(r) * extenders - (n > 0 ? n - 1 : 0) * omin;
  };
  unsigned r = r0;
  // Each repeat adds the extenders' advances and as many more minimum-overlap joints. Example:
  // fixed parts of 800 and 800, one 600 extender, minimum overlap 100 and want 2600: longest(0) =
  // 1500 and grow = 500, so r = ceil(1100 / 500) = 3 and longest(3) = 3000. With grow at most 0 no
  // repeats are added, and the assembly may fall short.
  const double grow = extenders - double(n_ext) * omin;  // per repeat
  if (longest(r) < want && grow > 0)
    r = unsigned(std::min<double>(MAX_REPEATS, r + std::ceil((want - longest(r)) / grow)));
  const auto seq = sequence(r);
  // Overlap every joint by the minimum, then take up the excess over the
  // target evenly, each joint up to what its connectors allow.
  const size_t joints = seq.size() - 1;
  std::vector<double> overlap(joints, omin), room(joints);
  std::vector<size_t> order(joints);
  for (size_t k = 0; k < joints; ++k) {
    room[k] = joint_max(seq[k], seq[k + 1]) - omin;
    order[k] = k;
  }
  // Joints with the least room are served first, and each takes an even share of what is left, so
  // what a tight joint cannot take passes to the roomier ones. Example: excess 400 over rooms of
  // 50, 200, 200 and 200: the first takes 50 and the other three 116.7 each. Excess that no room
  // can hold stays, so the height can remain above the target.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return room[a] < room[b]; });
  double excess = std::max(0.0, longest(r) - want);
  for (size_t i = 0; i < joints && excess > 0; ++i) {
    const double share = excess / double(joints - i);
    const double take = std::min(share, room[order[i]]);
    overlap[order[i]] += take;
    excess -= take;
  }
  double height = 0;
  for (size_t k = 0; k < seq.size(); ++k) {
    height += double(seq[k]->full_advance);
    if (k < joints) height -= overlap[k];
  }
  const float axis = ctx.axis(size);
  // The bottom sits half the height below the axis, which centres the assembly on it.
  const double base = height * s / 2 - axis;  // scene y of the assembly's bottom
  MathLayout box;
  Path path;
  double bottom = 0;  // font units above the assembly's bottom
  float width = 0;
  for (size_t k = 0; k < seq.size(); ++k) {
    const uint16_t g = uint16_t(seq[k]->glyph);
    // A part's advance spans its outline, which need not start at the
    // glyph's origin (STIX draws its bar parts from below the baseline).
    const auto b = outline_bounds(face.font, g);
    const double y_min = b ? b->y_min : 0;
    // Each part is shifted so that its lowest ink lands at the running height, whatever its
    // origin: the origin goes (bottom - y_min) units above the assembly's bottom.
    Path piece = glyph_path(face.font, g, size, 0, float(base - (bottom - y_min) * s));
    path.verbs.insert(path.verbs.end(), piece.verbs.begin(), piece.verbs.end());
    path.points.insert(path.points.end(), piece.points.begin(), piece.points.end());
    // The box is as wide as its widest part.
    width = std::max(width, advance(face, g, size));
    bottom += double(seq[k]->full_advance) - (k < joints ? overlap[k] : 0.0);
  }
  box.draws.push_back(FillDraw{std::move(path), {}});
  box.width = width;
  box.ascent = std::max(float(height * s - base), 0.0f);
  box.depth = std::max(float(base), 0.0f);
  return box;
}

}  // namespace

// Reads from the primary math face only; `fallback` is already in points and is returned unscaled
// when that face has no MATH table.
float MathContext::constant(hb_ot_math_constant_t c, float fallback, float size) const {
  if (!math.has_math) return fallback;
  return math_constant(math, c) * math.scale(size);
}

float MathContext::axis(float size) const {
  return constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, 0.25f * size, size);
}

// The fast path hands over the whole draw list when `into` is empty and nothing moves. Otherwise
// glyph draws shift their dx and dy, and path draws their points. The width, ascent and depth of
// `into` are not touched.
void place(MathLayout& into, MathLayout&& box, float dx, float dy) {
  if (into.draws.empty() && dx == 0 && dy == 0) {
    into.draws = std::move(box.draws);
    return;
  }
  for (Draw& d : box.draws) {
    std::visit(
        [&](auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, GlyphsDraw>) {
            v.dx += dx;
            v.dy += dy;
          } else {
            translate(v.path, dx, dy);
          }
        },
        d);
    into.draws.push_back(std::move(d));
  }
  box.draws.clear();
}

// Absent when `face` has no glyph for `c`. With `italic`, the correction is the ink reaching past
// the advance: an advance of 5 and ink out to 5.6 give 0.6. No glyph edges are set, so scripts get
// no MATH kerning against it.
std::optional<MathLayout> plain_glyph_box(const MathFont& face, uint32_t c, bool italic,
                                          float size) {
  const uint16_t gid = glyph(face, c);
  if (!gid) return std::nullopt;
  MathLayout box;
  const float s = face.scale(size);
  const float adv = advance(face, gid, size);
  box.draws.push_back(GlyphsDraw{single_glyph_run(face, gid, c, size), 0, 0, {}});
  box.width = adv;
  if (const auto b = outline_bounds(face.font, gid)) {
    box.ascent = std::max(b->y_max * s, 0.0f);
    box.depth = std::max(-b->y_min * s, 0.0f);
    if (italic) box.italic = std::max(b->x_max * s - adv, 0.0f);
  }
  return box;
}

// Never absent, because math_lookup falls back to glyph 0 of the math face. The italic correction
// comes from the font through italic().
MathLayout math_glyph_box(const MathContext& ctx, uint32_t c, float size) {
  const auto [face, gid] = math_lookup(ctx, c);
  MathLayout box;
  const float s = face->scale(size);
  box.draws.push_back(GlyphsDraw{single_glyph_run(*face, gid, c, size), 0, 0, {}});
  box.width = advance(*face, gid, size);
  if (const auto b = outline_bounds(face->font, gid)) {
    box.ascent = std::max(b->y_max * s, 0.0f);
    box.depth = std::max(-b->y_min * s, 0.0f);
  }
  box.italic = italic(*face, gid, size);
  if (face == &ctx.math) box.first = box.last = GlyphEdge{true, gid, size};
  return box;
}

namespace {

// Under "sans": any character the body face does not draw by rule.
MathLayout other_char_box(const MathContext& ctx, uint32_t c, uint8_t style, float size) {
  // A style mapping that changes the character, or a letter-like character, goes to the math face;
  // any other character tries the symbol face before the math face.
  const uint32_t mapped = styled_char(c, style);
  if (mapped != c || is_letter_like(c)) return math_glyph_box(ctx, mapped, size);
  if (ctx.symbol)
    if (auto b = plain_glyph_box(*ctx.symbol, c, false, size)) return std::move(*b);
  return math_glyph_box(ctx, c, size);
}

}  // namespace

// With the stix flag everything comes from the math face. Styles numbered above STYLE_BFIT use the
// math face when they map the character, and other_char_box when they do not. The rest pick a body
// face from the bold and italic flags: letter-like characters as below, body symbols upright,
// anything else through other_char_box. When no body face is available or it lacks the glyph, the
// symbol face and then the math face take over.
MathLayout styled_glyph_box(const MathContext& ctx, uint32_t c, uint8_t style, float size) {
  if (ctx.faces.stix) return math_glyph_box(ctx, styled_char(c, style), size);
  if (style > STYLE_BFIT) {
    const uint32_t mapped = styled_char(c, style);
    if (mapped != c) return math_glyph_box(ctx, mapped, size);
    return other_char_box(ctx, c, style, size);
  }
  bool bold = ctx.faces.bold, italic = true;
  if (style == STYLE_RM) italic = ctx.faces.italic;
  else if (style == STYLE_BF) bold = true, italic = false;
  else if (style == STYLE_BFIT) bold = true, italic = true;
  std::optional<MathLayout> box;
  if (is_letter_like(c)) {
    // Under the default and italic styles only Latin letters and small Greek (with its variants)
    // slant, and other letter-like characters stay upright; other styles follow the italic flag.
    const bool slant = (style == STYLE_DEFAULT || style == STYLE_IT)
                           ? (is_latin_letter(c) || is_greek_small(c) ||
                              is_greek_small_variant(c))
                           : italic;
    if (const auto& face = ctx.body_face(bold, slant)) box = plain_glyph_box(*face, c, slant, size);
  } else if (is_body_symbol(c)) {
    if (const auto& face = ctx.body_face(bold, false)) box = plain_glyph_box(*face, c, false, size);
  } else {
    return other_char_box(ctx, c, style, size);
  }
  if (box) return std::move(*box);
  if (ctx.symbol)
    if (auto b = plain_glyph_box(*ctx.symbol, c, false, size)) return std::move(*b);
  return math_glyph_box(ctx, styled_char(c, style), size);
}

// Each code point is set in STYLE_RM, with no inter-atom spacing.
MathLayout upright_run(const MathContext& ctx, std::u32string_view text, float size) {
  MathLayout out;
  bool first = true;
  for (char32_t c : text) {
    append_right(out, styled_glyph_box(ctx, uint32_t(c), STYLE_RM, size), first);
    first = false;
  }
  return out;
}

// Only the first box sets row.first; last and italic always follow the newest box, so the row's
// italic correction is that of its end.
void append_right(MathLayout& row, MathLayout&& box, bool first) {
  if (first) row.first = box.first;
  row.last = box.last;
  row.italic = box.italic;
  row.ascent = std::max(row.ascent, box.ascent);
  row.depth = std::max(row.depth, box.depth);
  const float w = box.width;
  place(row, std::move(box), row.width, 0);
  row.width += w;
}

namespace {

// The width is the sum of glyph advances. Ascent and depth come from each font's vertical metrics,
// not the ink, so a text box is as tall as its font's line whatever the letters.
MathLayout runs_box(std::vector<GlyphRun>&& runs, float size) {
  MathLayout box;
  for (GlyphRun& run : runs) {
    for (const PositionedGlyph& g : run.glyphs) box.width += g.advance;
    const VMetrics m = font_vmetrics(run.font, size);
    box.ascent = std::max(box.ascent, m.ascent);
    box.depth = std::max(box.depth, m.descent);
    box.draws.push_back(GlyphsDraw{std::move(run), 0, 0, {}});
  }
  return box;
}

}  // namespace

// bold and italic are three-way: negative takes the context's flag, zero is off and positive is
// on. They index regular, italic, bold and bold italic, so bold 1 and italic -1 with the context's
// italic flag off pick body_bold.
MathLayout text_run(const MathContext& ctx, std::string_view text, float size, int bold,
                    int italic) {
  const FontData* faces[4] = {&ctx.faces.body_regular, &ctx.faces.body_italic,
                              &ctx.faces.body_bold, &ctx.faces.body_bold_italic};
  const bool b = bold < 0 ? ctx.faces.bold : bold > 0;
  const bool i = italic < 0 ? ctx.faces.italic : italic > 0;
  const FontData& face = *faces[2 * b + i];
  std::vector<GlyphRun> runs;
  runs.push_back(shape_text(face, text, size));
  return runs_box(std::move(runs), size);
}

MathLayout shaped_text_layout(const FontData& body, std::span<const FontData> fallback,
                              std::string_view text, float size) {
  return runs_box(shape_with_fallback(body, fallback, text, size), size);
}

// In display style the variant must reach DisplayOperatorMinHeight, or 1.4 em when the table lacks
// it or gives a non-positive value. The base glyph stays a run and any other variant becomes an
// outline, both centred on the axis; the italic correction is that of the glyph chosen.
MathLayout op_glyph(const MathContext& ctx, uint32_t c, float size, bool display) {
  const auto [face, base] = math_lookup(ctx, c);
  uint16_t gid = base;
  if (display) {
    float min_height =
        ctx.constant(HB_OT_MATH_CONSTANT_DISPLAY_OPERATOR_MIN_HEIGHT, 1.4f * size, size);
    if (!(min_height > 0)) min_height = 1.4f * size;
    gid = vertical_variant(*face, base, size, min_height);
  }
  MathLayout box = axis_centred_glyph(ctx, *face, base, gid, c, size);
  box.italic = italic(*face, gid, size);
  return box;
}

// TeX's inter-atom spacing in mu (thin 3, medium 4, thick 5); a negative
// entry is the parenthesised kind, dropped in script styles.
namespace {
// assemble indexes the table as SPACING[left class][right class]; a 0 adds no space.
constexpr int8_t SPACING[8][8] = {
    //  Ord Op  Bin Rel Open Close Punct Inner
    {0, 3, -4, -5, 0, 0, 0, -3},      // Ord
    {3, 3, 0, -5, 0, 0, 0, -3},       // Op
    {-4, -4, 0, 0, -4, 0, 0, -4},     // Bin
    {-5, -5, 0, 0, -5, 0, 0, -5},     // Rel
    {0, 0, 0, 0, 0, 0, 0, 0},         // Open
    {0, 3, -4, -5, 0, 0, 0, -3},      // Close
    {-3, -3, 0, -3, -3, -3, -3, -3},  // Punct
    {-3, 3, -4, -5, -3, 0, -3, -3},   // Inner
};
}  // namespace

// Works in two passes. The first walks the non-transparent atoms and makes a BIN ordinary after
// nothing, OP, BIN, REL, OPEN or PUNCT, or before nothing, REL, CLOSE or PUNCT. The preceding
// class it checks is the one already changed, so in Ord Bin Bin Ord only the second Bin becomes
// Ord. The second pass places boxes left to right with the table's spacing.
MathLayout assemble(std::vector<Item>&& items, int level, float size) {
  const size_t n = items.size();
  // Binary atoms without operands on both sides become ordinary.
  std::vector<int> next_class(n + 1, -1);
  // next_class[i] is the class of the first non-transparent item from i on, or -1 past the end; it
  // is filled right to left.
  for (size_t i = n; i-- > 0;)
    next_class[i] = items[i].transparent ? next_class[i + 1] : int(items[i].cls);
  int prev = -1;
  for (size_t i = 0; i < n; ++i) {
    Item& it = items[i];
    if (it.transparent) continue;
    if (it.cls == BIN) {
      const int next = next_class[i + 1];
      if (prev < 0 || prev == OP || prev == BIN || prev == REL || prev == OPEN ||
          prev == PUNCT || next < 0 || next == REL || next == CLOSE || next == PUNCT)
        it.cls = ORD;
    }
    prev = it.cls;
  }
  MathLayout out;
  float x = 0;
  prev = -1;
  bool first = true;
  for (Item& it : items) {
    if (!it.transparent && prev >= 0) {
      const int mu = SPACING[prev][it.cls];
      // A mu is an eighteenth of the size: at size 10 an Ord-Rel pair at level 0 gets 5 * 10 / 18
      // = 2.78 points, and none at level 1.
      if (mu > 0 || (mu < 0 && level == 0)) x += float(std::abs(mu)) * size / 18.0f;
    }
    MathLayout& b = it.box;
    if (first) out.first = b.first;
    first = false;
    out.last = b.last;
    out.italic = b.italic;
    out.ascent = std::max(out.ascent, b.ascent);
    out.depth = std::max(out.depth, b.depth);
    const float w = b.width;
    place(out, std::move(b), x, 0);
    x += w;
    // A transparent item takes no space before it and resets prev, so the item after it gets none
    // either.
    prev = it.transparent ? -1 : int(it.cls);
  }
  out.width = x;
  return out;
}

// The superscript rises by u and the subscript drops by v, following the MATH constants with em
// fallbacks. With both present, the subscript drops further until the gap between them reaches
// gap_min. If the superscript's bottom lies below its limit, both then move up by the difference,
// which keeps the gap. Example: u 4.5, superscript depth 0, subscript ascent 5 and v 1.5 give a
// gap of 1; with gap_min 2, v becomes 2.5.
MathLayout side_scripts(const MathContext& ctx, MathLayout&& nucleus,
                        std::optional<MathLayout>&& sup, std::optional<MathLayout>&& sub,
                        float size) {
  const float W = nucleus.width, A = nucleus.ascent, D = nucleus.depth, i = nucleus.italic;
  // Kerning comes from ctx.math's tables, and is 0 for an edge that is not valid.
  const auto k = [&](const GlyphEdge& e, KernCorner corner, float height) {
    return e.valid ? math_kern(ctx.math, e.gid, corner, height, e.size) : 0.0f;
  };
  float u = 0, v = 0;
  if (sup) {
    u = std::max({ctx.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP, 0.45f * size, size),
                  A - ctx.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX,
                                   0.3f * size, size),
                  ctx.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN, 0.125f * size,
                               size) +
                      sup->depth});
  }
  if (sub) {
    const float shift = ctx.constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, 0.15f * size, size);
    const float drop =
        D + ctx.constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN, 0.05f * size, size);
    if (!sup) {
      v = std::max({shift, drop,
                    sub->ascent - ctx.constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_TOP_MAX,
                                               0.4f * size, size)});
    } else {
      v = std::max(shift, drop);
      const float gap_min =
          ctx.constant(HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN, 0.2f * size, size);
      const float gap = (u - sup->depth) - (sub->ascent - v);
      if (gap < gap_min) v += gap_min - gap;
      const float excess =
          ctx.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MAX_WITH_SUBSCRIPT, 0.35f * size,
                       size) -
          (u - sup->depth);
      if (excess > 0) {
        u += excess;
        v -= excess;
      }
    }
  }
  // The edge is copied before the nucleus is moved out.
  const GlyphEdge last = nucleus.last;
  MathLayout out;
  out.first = nucleus.first;
  out.ascent = A;
  out.depth = D;
  float right = W;
  place(out, std::move(nucleus), 0, 0);
  if (sup) {
    // The superscript starts past the italic correction, adjusted by the nucleus's top-right kern
    // and its own bottom-left kern at height u; the subscript gets no italic correction.
    const float x = W + i + k(last, KernCorner::TopRight, u) +
                    k(sup->first, KernCorner::BottomLeft, u);
    right = std::max(right, x + sup->width);
    out.ascent = std::max(out.ascent, u + sup->ascent);
    place(out, std::move(*sup), x, -u);
  }
  if (sub) {
    const float x = W + k(last, KernCorner::BottomRight, -v) +
                    k(sub->first, KernCorner::TopLeft, -v);
    right = std::max(right, x + sub->width);
    out.depth = std::max(out.depth, v + sub->depth);
    place(out, std::move(*sub), x, v);
  }
  // The space after a script is added past whichever part reaches furthest right.
  out.width = right + ctx.constant(HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT, 0.04f * size, size);
  return out;
}

// Limits are centred over and under the nucleus, all three in the widest one's width. Example with
// fallbacks at size 10: A 7 and a superscript of depth 1 rise max(1 + 7 + 1, 1.5 + 7) = 9.
MathLayout limit_scripts(const MathContext& ctx, MathLayout&& nucleus,
                         std::optional<MathLayout>&& sup, std::optional<MathLayout>&& sub,
                         float size) {
  const float A = nucleus.ascent, D = nucleus.depth;
  float W = nucleus.width;
  if (sup) W = std::max(W, sup->width);
  if (sub) W = std::max(W, sub->width);
  MathLayout out;
  out.first = nucleus.first;
  out.last = nucleus.last;
  out.ascent = A;
  out.depth = D;
  out.width = W;
  const float nw = nucleus.width;
  place(out, std::move(nucleus), (W - nw) / 2, 0);
  if (sup) {
    const float rise =
        std::max(ctx.constant(HB_OT_MATH_CONSTANT_UPPER_LIMIT_GAP_MIN, 0.1f * size, size) + A +
                     sup->depth,
                 ctx.constant(HB_OT_MATH_CONSTANT_UPPER_LIMIT_BASELINE_RISE_MIN, 0.15f * size,
                              size) +
                     A);
    out.ascent = std::max(out.ascent, rise + sup->ascent);
    const float w = sup->width;
    place(out, std::move(*sup), (W - w) / 2, -rise);
  }
  if (sub) {
    const float drop =
        std::max(ctx.constant(HB_OT_MATH_CONSTANT_LOWER_LIMIT_GAP_MIN, 0.1f * size, size) + D +
                     sub->ascent,
                 ctx.constant(HB_OT_MATH_CONSTANT_LOWER_LIMIT_BASELINE_DROP_MIN, 0.3f * size,
                              size) +
                     D);
    out.depth = std::max(out.depth, drop + sub->depth);
    const float w = sub->width;
    place(out, std::move(*sub), (W - w) / 2, drop);
  }
  return out;
}

// Level 0 scales by the script percentage (0.7 when the table gives none), and level 1 by the
// scriptscript percentage over that, so the two steps together give the scriptscript percentage;
// any other level keeps the size. With defaults, 10 gives 7 at level 0 and 7 gives 5 at level 1.
// The result is never below 4 points.
float script_size(const MathContext& ctx, float size, int level) {
  float factor = 1;
  const float sd = math_constant(ctx.math, HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN);
  const float ssd =
      math_constant(ctx.math, HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN);
  const float script = sd > 0 ? sd / 100 : 0.7f;
  if (level == 0) factor = script;
  else if (level == 1) factor = (ssd > 0 ? ssd / 100 : 0.5f) / script;
  return std::max(size * factor, 4.0f);
}

// The numerator's shift keeps its ink at least g1 above the rule's top (axis + t / 2), and the
// denominator's shift keeps its ink g2 below the rule's bottom. Without a rule, t is 0 and both
// gaps are 0.05 em.
MathLayout make_fraction(const MathContext& ctx, MathLayout&& num, MathLayout&& den,
                         float size, bool rule, bool display) {
  const float axis = ctx.axis(size);
  float t = 0, g1 = 0.05f * size, g2 = 0.05f * size;
  if (rule) {
    t = ctx.constant(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS, 0.04f * size, size);
    g1 = ctx.constant(display ? HB_OT_MATH_CONSTANT_FRACTION_NUM_DISPLAY_STYLE_GAP_MIN
                              : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN,
                      (display ? 0.12f : 0.04f) * size, size);
    g2 = ctx.constant(display ? HB_OT_MATH_CONSTANT_FRACTION_DENOM_DISPLAY_STYLE_GAP_MIN
                              : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN,
                      (display ? 0.12f : 0.04f) * size, size);
  }
  // Display style (\dfrac) sets the parts further from the rule.
  const float up = std::max(
      ctx.constant(display ? HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_DISPLAY_STYLE_SHIFT_UP
                           : HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP,
                   (display ? 0.68f : 0.4f) * size, size),
      num.depth + g1 + axis + t / 2);
  const float down = std::max(
      ctx.constant(display ? HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_DISPLAY_STYLE_SHIFT_DOWN
                           : HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN,
                   (display ? 0.69f : 0.4f) * size, size),
      den.ascent + g2 - axis + t / 2);
  const float W = std::max(num.width, den.width);
  // There is padding p on each side, and the rule is inset by p / 4 from both ends. At size 10 and
  // W 20 the box is 22.4 wide and the rule runs from 0.3 to 22.1.
  const float p = 0.12f * size;
  MathLayout out;
  out.width = W + 2 * p;
  out.ascent = up + num.ascent;
  out.depth = down + den.depth;
  const float nx = p + (W - num.width) / 2, dx = p + (W - den.width) / 2;
  place(out, std::move(num), nx, -up);
  place(out, std::move(den), dx, down);
  if (rule)
    out.draws.push_back(FillDraw{rect_between(0.25f * p, -axis - t / 2, W + 1.75f * p,
                                              -axis + t / 2),
                                 {}});
  return out;
}

// top is the height of the rule's upper edge above the baseline. The sign is chosen for the
// radicand's full height plus gap and rule, and the rule runs from the sign's advance across the
// radicand. A degree shifts both right by o. Example with kern before 0.5, kern after -1 and a
// degree 3 wide: o is 2.5, and the degree starts at 0, overlapping the sign by 0.5.
MathLayout make_radical(const MathContext& ctx, MathLayout&& radicand,
                        std::optional<MathLayout>&& degree, float size) {
  const float gap = ctx.constant(HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP, 0.05f * size, size);
  const float t = ctx.constant(HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS, 0.04f * size, size);
  const float extra =
      ctx.constant(HB_OT_MATH_CONSTANT_RADICAL_EXTRA_ASCENDER, 0.04f * size, size);
  const float kern_before =
      ctx.constant(HB_OT_MATH_CONSTANT_RADICAL_KERN_BEFORE_DEGREE, 0.05f * size, size);
  const float kern_after =
      ctx.constant(HB_OT_MATH_CONSTANT_RADICAL_KERN_AFTER_DEGREE, -0.1f * size, size);
  // The degree-bottom-raise percentage is read without scaling, and is 60 without a MATH table.
  const float raise =
      ctx.math.has_math
          ? math_constant(ctx.math, HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT)
          : 60.0f;
  const float AR = radicand.ascent, DR = radicand.depth, WR = radicand.width;
  const float top = AR + gap + t;  // above the baseline
  const auto [face, base] = math_lookup(ctx, 0x221A);
  const uint16_t gid = vertical_variant(*face, base, size, AR + DR + gap + t);
  const float s = face->scale(size);
  const auto b = outline_bounds(face->font, gid);
  const float y_min = b ? b->y_min : 0, y_max = b ? b->y_max : 0;
  const float sign_adv = advance(*face, gid, size);
  const float o = degree ? std::max(kern_before + degree->width + kern_after, 0.0f) : 0.0f;
  MathLayout out;
  if (degree) {
    const float x = std::max(o - std::max(kern_after, 0.0f) - degree->width, 0.0f);
    // The degree's ink bottom sits raise percent of the way up to `top`.
    const float lift = raise / 100 * top + degree->depth;
    place(out, std::move(*degree), x, -lift);
  }
  // Drawn at y_max * s - top, so the sign's ink top meets the rule's top.
  out.draws.push_back(FillDraw{glyph_path(face->font, gid, size, o, y_max * s - top), {}});
  out.draws.push_back(
      FillDraw{rect_between(o + sign_adv, -top, o + sign_adv + WR, -(AR + gap)), {}});
  place(out, std::move(radicand), o + sign_adv, 0);
  out.width = o + sign_adv + WR;
  out.ascent = top + extra;
  // The depth covers the sign's ink reaching below the baseline: its ink height less top.
  out.depth = std::max(DR, (y_max - y_min) * s - top);
  return out;
}

MathLayout stretchy_delim(const MathContext& ctx, uint32_t c, float target, float size) {
  const auto [face, base] = math_lookup(ctx, c);
  // A variant whose nominal size reaches the target serves as it is (fonts
  // draw the outline a unit shorter than that). Past the largest variant the
  // delimiter is assembled from its parts to the target.
  const VariantPick pick = pick_vertical_variant(*face, base, size, target);
  // Only a pick that falls short, on a face with a MATH table, is tried as an assembly; when
  // assembled_glyph refuses, the picked variant is drawn.
  if (!pick.reaches && face->has_math)
    if (auto assembled = assembled_glyph(ctx, *face, base, target, size))
      return std::move(*assembled);
  return axis_centred_glyph(ctx, *face, base, pick.glyph, c, size);
}

// TeX's rule for \left and \right: a delimiter may fall short of the span it
// encloses by a tenth (\delimiterfactor 901) or by half an em
// (\delimitershortfall, 5 pt at 10 pt), whichever asks for less. So a pair
// around another pair takes the same size instead of the next one up.
float delimiter_size(float span, float size) {
  // Example at size 10: a span of 20 asks for 18.02, and a span of 100 asks for 95.
  return std::max(span * 0.901f, span - 0.5f * size);
}

// The target spans twice the body's larger reach from the axis, so both delimiters get the same
// size, symmetric about the axis. Example at size 10, axis 2.5, ascent 8 and depth 3: the span is
// 11 and the target 9.91. Each present delimiter sits 0.05 em from the body, and NULL_DELIMITER
// leaves that side empty.
MathLayout make_delim(const MathContext& ctx, MathLayout&& body, uint32_t left, uint32_t right,
                      float size) {
  const float axis = ctx.axis(size);
  const float target =
      delimiter_size(2 * std::max({body.ascent - axis, body.depth + axis, 0.0f}), size);
  const float gap = 0.05f * size;
  MathLayout out;
  float x = 0;
  const auto add = [&](MathLayout&& b) {
    out.ascent = std::max(out.ascent, b.ascent);
    out.depth = std::max(out.depth, b.depth);
    const float w = b.width;
    place(out, std::move(b), x, 0);
    x += w;
  };
  // Edges are copied before the body is moved. A delimiter's own edge replaces the body's on its
  // side, and a right delimiter clears the italic correction.
  const GlyphEdge body_first = body.first, body_last = body.last;
  out.first = body_first;
  out.last = body_last;
  out.italic = body.italic;
  if (left != NULL_DELIMITER) {
    MathLayout d = stretchy_delim(ctx, left, target, size);
    out.first = d.first;
    add(std::move(d));
    x += gap;
  }
  add(std::move(body));
  if (right != NULL_DELIMITER) {
    x += gap;
    MathLayout d = stretchy_delim(ctx, right, target, size);
    out.last = d.last;
    out.italic = 0;
    add(std::move(d));
  }
  out.width = x;
  return out;
}

// Accents are drawn rather than taken from a font. They sit in a band 0.16 em tall whose bottom
// lies 0.05 em above the base's ascent, so the new ascent of A + 0.21 em reaches the band's top.
// Wide accents span max(W, 0.4 em); others span 0.9 W held to [0.3, 0.66] em, so at size 10 a base
// 5 wide gets a 3-point accent. Strokes are at least 0.7 thick.
MathLayout make_accent(MathLayout&& base, Accent kind, float size) {
  const float W = base.width, A = base.ascent;
  const float t = std::max(0.055f * size, 0.7f);
  const float bottom = -(A + 0.05f * size), top = bottom - 0.16f * size;
  const float mid = (top + bottom) / 2, cx = W / 2;
  const bool wide = kind == Accent::Bar || kind == Accent::Vec || kind == Accent::Overline ||
                    kind == Accent::WideHat || kind == Accent::WideTilde;
  const float a = wide ? std::max(W, 0.4f * size)
                       : std::min(std::max(0.9f * W, 0.3f * size), 0.66f * size);
  const float left = cx - a / 2, right = cx + a / 2;
  MathLayout out;
  out.first = base.first;
  out.last = base.last;
  out.italic = base.italic;
  out.width = W;
  out.ascent = A + 0.21f * size;
  out.depth = base.depth;
  // The base goes in first (its draws are handed over while out is empty), so the accent draws
  // over it.
  place(out, std::move(base), 0, 0);
  const auto stroke = [&](Path p) { out.draws.push_back(StrokeDraw{std::move(p), t, {}}); };
  // A dot is a filled square 2.2 t across, centred on the band.
  const auto square = [&](float x) {
    const float h = 1.1f * t;
    out.draws.push_back(FillDraw{rect_between(x - h, mid - h, x + h, mid + h), {}});
  };
  switch (kind) {
    case Accent::Hat:
    case Accent::WideHat:
      stroke(stroke_poly({{left, bottom}, {cx, top}, {right, bottom}}));
      break;
    case Accent::Check:
      stroke(stroke_poly({{left, top}, {cx, bottom}, {right, top}}));
      break;
    case Accent::Tilde:
    case Accent::WideTilde:
      stroke(stroke_poly(
          {{left, mid}, {left + a / 4, top}, {cx, mid}, {right - a / 4, bottom}, {right, mid}}));
      break;
    case Accent::Acute:
      stroke(stroke_poly({{cx - 0.28f * a, bottom}, {cx + 0.28f * a, top}}));
      break;
    case Accent::Grave:
      stroke(stroke_poly({{cx - 0.28f * a, top}, {cx + 0.28f * a, bottom}}));
      break;
    case Accent::Breve:
      stroke(stroke_poly(
          {{left, top}, {left + 0.22f * a, bottom}, {right - 0.22f * a, bottom}, {right, top}}));
      break;
    case Accent::Bar:
    case Accent::Overline:
      stroke(stroke_poly({{left, bottom}, {right, bottom}}));
      break;
    case Accent::Vec: {
      const float k = std::min(0.34f * a, 0.22f * size);
      const float h = 0.55f * 0.16f * size;
      stroke(stroke_poly({{left, mid}, {right, mid}}));
      stroke(stroke_poly({{right - k, mid - h}, {right, mid}, {right - k, mid + h}}));
      break;
    }
    case Accent::Dot:
      square(cx);
      break;
    case Accent::Ddot:
      square(cx - 0.26f * a);
      square(cx + 0.26f * a);
      break;
    case Accent::Dddot: {
      // Three dots need more room than two: keep a gap of most of a dot.
      const float step = std::max(0.4f * a, 3.7f * t);
      square(cx - step);
      square(cx);
      square(cx + step);
      break;
    }
    case Accent::Ring: {
      // A circle through four cubic quarter arcs, standing on `bottom`.
      const float r = 0.07f * size, cy = bottom - r - t / 2, k = 0.5523f * r;
      Path p;
      p.move_to({cx + r, cy});
      p.cubic_to({cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r});
      p.cubic_to({cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy});
      p.cubic_to({cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r});
      p.cubic_to({cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy});
      p.close();
      stroke(std::move(p));
      break;
    }
  }
  return out;
}

// There are as many columns as the longest row has cells; shorter rows leave their trailing cells
// empty. Each column is as wide as its widest cell and each row as tall as its tallest ascent and
// depth. Columns are 0.6 em apart, rows 0.35 em apart, with 0.16 em padding at both sides. The
// grid is centred on the axis: at size 10, two rows of ascent 7 and depth 2 give H 21.5, ascent
// 13.25 and depth 8.25.
MathLayout make_grid(const MathContext& ctx, std::vector<std::vector<MathLayout>>&& rows,
                     GridKind kind, float size) {
  size_t cols = 0;
  for (const auto& r : rows) cols = std::max(cols, r.size());
  std::vector<float> col_w(cols, 0), row_a(rows.size(), 0), row_d(rows.size(), 0);
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows[i].size(); ++j) {
      col_w[j] = std::max(col_w[j], rows[i][j].width);
      row_a[i] = std::max(row_a[i], rows[i][j].ascent);
      row_d[i] = std::max(row_d[i], rows[i][j].depth);
    }
  const float col_gap = 0.6f * size, row_gap = 0.35f * size, pad = 0.16f * size;
  float H = 0;
  for (size_t i = 0; i < rows.size(); ++i) H += row_a[i] + row_d[i];
  if (!rows.empty()) H += float(rows.size() - 1) * row_gap;
  float width = 2 * pad;
  for (float w : col_w) width += w;
  if (cols) width += float(cols - 1) * col_gap;
  const float axis = ctx.axis(size);
  MathLayout grid;
  grid.width = width;
  grid.ascent = std::max(H / 2 + axis, 0.0f);
  grid.depth = std::max(H / 2 - axis, 0.0f);
  float y = -(H / 2 + axis);
  for (size_t i = 0; i < rows.size(); ++i) {
    const float base = y + row_a[i];
    float x = pad;
    for (size_t j = 0; j < rows[i].size(); ++j) {
      MathLayout& cell = rows[i][j];
      // Cells are centred in their column, except in Cases, where they are left-aligned.
      const float cx = kind == GridKind::Cases ? x : x + (col_w[j] - cell.width) / 2;
      place(grid, std::move(cell), cx, base);
      x += col_w[j] + col_gap;
    }
    y += row_a[i] + row_d[i] + row_gap;
  }
  uint32_t left = NULL_DELIMITER, right = NULL_DELIMITER;
  switch (kind) {
    case GridKind::Plain:
      return grid;
    case GridKind::Paren:
      left = '(', right = ')';
      break;
    case GridKind::Bracket:
      left = '[', right = ']';
      break;
    case GridKind::Brace:
      left = '{', right = '}';
      break;
    case GridKind::Vert:
      left = right = '|';
      break;
    case GridKind::DoubleVert:
      left = right = 0x2016;
      break;
    case GridKind::Cases:
      // Cases gets only a left brace; the right side stays NULL_DELIMITER.
      left = '{';
      break;
  }
  // make_delim sizes the delimiters to the grid's extent about the axis.
  return make_delim(ctx, std::move(grid), left, right, size);
}

// Only draws that have no colour of their own are coloured, so colours set earlier on inner parts
// survive; the innermost colour must be applied first.
void apply_color(MathLayout& box, Color c) {
  for (Draw& d : box.draws)
    std::visit(
        [&](auto& v) {
          if (!v.color) v.color = c;
        },
        d);
}

// Prepends a filled rectangle 0.1 em larger than the box on every side, so the content draws over
// it. The box's metrics are left unchanged, so the margin is not counted in its extent.
void color_box(MathLayout& box, Color c, float size) {
  const float m = 0.1f * size;
  std::vector<Draw> draws;
  draws.reserve(box.draws.size() + 1);
  draws.push_back(FillDraw{rect_between(-m, -box.ascent - m, box.width + m, box.depth + m), c});
  for (Draw& d : box.draws) draws.push_back(std::move(d));
  box.draws = std::move(draws);
}

// Emits one node per draw, in order. Glyph draws become text nodes offset by their dx and dy.
// Fills and strokes become path nodes with the path shifted to (x, y), strokes with round caps and
// joins. Draws without their own colour take `color`, and the box's runs and paths are moved out.
std::vector<Node> math_nodes(MathLayout&& box, double x, double y, Color color) {
  std::vector<Node> nodes;
  nodes.reserve(box.draws.size());
  for (Draw& d : box.draws) {
    if (auto* g = std::get_if<GlyphsDraw>(&d)) {
      TextNode t;
      t.x = double(float(x) + g->dx);
      t.y = double(float(y) + g->dy);
      t.color = g->color.value_or(color);
      t.runs.push_back(std::move(g->run));
      nodes.push_back(Node{std::move(t)});
    } else if (auto* f = std::get_if<FillDraw>(&d)) {
      PathNode p;
      p.elements = std::move(f->path);
      translate(p.elements, x, y);
      p.fill = f->color.value_or(color);
      nodes.push_back(Node{std::move(p)});
    } else if (auto* s = std::get_if<StrokeDraw>(&d)) {
      PathNode p;
      p.elements = std::move(s->path);
      translate(p.elements, x, y);
      StrokeStyle st;
      st.width = s->width;
      st.color = s->color.value_or(color);
      st.cap = CapStyle::Round;
      st.join = JoinStyle::Round;
      p.stroke = st;
      nodes.push_back(Node{std::move(p)});
    }
  }
  return nodes;
}

}  // namespace tarnwick
