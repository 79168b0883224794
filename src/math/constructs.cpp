/*
 * Builds the math constructs that stretch or decorate a box: stacks, underlines, horizontal braces
 * and arrows, framed and struck-through boxes, and delimiters at pre-made sizes. Each make_*
 * function takes finished child boxes by rvalue and works out the combined width, ascent and depth
 * in points (y downward, origin on the baseline). It then moves the children in with place(),
 * which only shifts their draws. Horizontal stretching goes through stretch(): for each face that
 * maps the character it tries the MATH variants, then the MATH assembly, and otherwise ends with
 * the last listed variant of the first face. fixed_delim only chooses a target height and leaves
 * the drawing to stretchy_delim.
 */
#include "math/constructs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <hb.h>

#include "core/builders.h"
#include "text/outline.h"
#include "text/shape.h"

namespace tarnwick {

namespace {

// The width and height are taken as double differences, so the corner difference is not rounded to
// float before rect_path sees it.
Path rect_between(float x0, float y0, float x1, float y1) {
  return rect_path(x0, y0, double(x1) - x0, double(y1) - y0);
}

// Appends the piece's verbs and points after those already in `into`, keeping the two arrays in
// step; the piece's contents are copied, not moved out.
void append_path(Path& into, Path&& piece) {
  into.verbs.insert(into.verbs.end(), piece.verbs.begin(), piece.verbs.end());
  into.points.insert(into.points.end(), piece.points.begin(), piece.points.end());
}

// The faces that map `c`, primary first.
std::vector<std::pair<const MathFont*, uint16_t>> faces_with(const MathContext& ctx, uint32_t c) {
  std::vector<std::pair<const MathFont*, uint16_t>> out;
  if (uint16_t g = glyph(ctx.math, c)) out.emplace_back(&ctx.math, g);
  // The secondary face is asked even when the primary maps `c`, so stretch can fall through to it.
  // The result is empty when neither face maps the character, and callers then draw it through
  // math_glyph_box or stretchy_delim.
  if (ctx.secondary)
    if (uint16_t g = glyph(*ctx.secondary, c)) out.emplace_back(&*ctx.secondary, g);
  return out;
}

// One pre-made size of a glyph along the asked direction, as the MATH variants list gives it.
struct Variant {
  uint16_t gid;
  float advance;  // font units
};

// Reads the variant list of `gid` in chunks of 32, advancing `start` by what each chunk returned,
// until a chunk is empty or `total` (the full list length HarfBuzz reports) is reached. A face
// without a MATH table yields an empty list. Reading also stops once 256 or more entries are kept,
// so the list can end up to a chunk past that.
std::vector<Variant> variants(const MathFont& f, uint16_t gid, hb_direction_t dir) {
  std::vector<Variant> out;
  if (!f.has_math) return out;
  hb_ot_math_glyph_variant_t buf[32];
  unsigned start = 0;
  for (;;) {
    unsigned count = 32;
    const unsigned total =
        hb_ot_math_get_glyph_variants(f.font.get(), gid, dir, start, &count, buf);
    for (unsigned i = 0; i < count; ++i)
      if (buf[i].glyph <= 0xFFFF) out.push_back({uint16_t(buf[i].glyph), float(buf[i].advance)});
    start += count;
    // Fonts list a handful; more than this is a broken table.
    if (count == 0 || start >= total || out.size() >= 256) break;
  }
  return out;
}

// A stretched glyph and the extent of its ink (scene y, downward), which
// may lie wholly above or below the baseline.
struct Stretched {
  // top and bottom are the ink's scene y (negative above the baseline); the box's ascent and depth
  // are the same extent clamped at the baseline.
  MathLayout box;
  float top = 0, bottom = 0;
};

// Example: ink from top -8 to bottom -2, wholly above the baseline, gives ascent 8 and depth 0,
// while top and bottom keep -8 and -2 so callers can place the ink itself.
void set_extent(Stretched& r, float top, float bottom) {
  r.top = top;
  r.bottom = bottom;
  r.box.ascent = std::max(-top, 0.0f);
  r.box.depth = std::max(bottom, 0.0f);
}

// One glyph as a filled outline on the baseline.
Stretched glyph_outline_box(const MathFont& f, uint16_t gid, float size) {
  Stretched r;
  const float s = f.scale(size);
  // Drawn as a filled outline, not a glyph run, since a variant glyph need not map to any
  // character. Without outline bounds the extent stays zero.
  r.box.draws.push_back(FillDraw{glyph_path(f.font, gid, size, 0, 0), {}});
  r.box.width = advance(f, gid, size);
  // Font units point up, so the top is -y_max * s and the bottom -y_min * s.
  if (const auto b = outline_bounds(f.font, gid)) set_extent(r, -b->y_max * s, -b->y_min * s);
  return r;
}

// The horizontal MATH assembly of `gid` at least `width` points wide.
std::optional<Stretched> horizontal_assembly(const MathFont& f, uint16_t gid, float width,
                                             float size) {
  // Absent without a MATH table, when no parts come back, or when the scale is not positive and
  // finite. All lengths below are in font units, with `want` being width / s.
  if (!f.has_math) return std::nullopt;
  hb_font_t* font = f.font.get();
  hb_ot_math_glyph_part_t parts[32];
  unsigned count = 32;
  hb_position_t italic_correction = 0;
  hb_ot_math_get_glyph_assembly(font, gid, HB_DIRECTION_LTR, 0, &count, parts,
                                &italic_correction);
  if (count == 0 || count > 32) return std::nullopt;
  const float s = f.scale(size);
  if (!(s > 0) || !std::isfinite(s)) return std::nullopt;
  const float overlap_min = float(hb_ot_math_get_min_connector_overlap(font, HB_DIRECTION_LTR));
  const float want = width / s;
  float fixed = 0, extenders = 0;
  unsigned n_fixed = 0, n_ext = 0;
  for (unsigned i = 0; i < count; ++i) {
    const bool ext = parts[i].flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER;
    (ext ? extenders : fixed) += float(parts[i].full_advance);
    (ext ? n_ext : n_fixed) += 1;
  }
  // Extenders repeat until the parts reach the width; the bound keeps
  // hostile widths cheap (the result is then simply narrower).
  constexpr unsigned MAX_REPEATS = 64;
  // Length of the assembly with every extender repeated r times and every joint overlapped only by
  // the font's minimum. Example: parts of 300 (fixed), 200 (extender) and 300 (fixed), minimum
  // overlap 50, want 1000: span(1) = 700, span(2) = 850, span(3) = 1000, so repeats ends at 3.
  const auto span = [&](unsigned r) {
    const unsigned n = n_fixed + r * n_ext;
    return fixed + float(r) * extenders - float(n > 0 ? n - 1 : 0) * overlap_min;
  };
  // Extenders appear at least once when there are any; the loop stops at the first count whose
  // span is not below the width, or at 64.
  unsigned repeats = n_ext ? 1 : 0;
  while (n_ext && repeats < MAX_REPEATS && span(repeats) < want) ++repeats;
  std::vector<const hb_ot_math_glyph_part_t*> seq;
  for (unsigned i = 0; i < count; ++i) {
    const bool ext = parts[i].flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER;
    for (unsigned r = 0; r < (ext ? repeats : 1u); ++r) seq.push_back(&parts[i]);
  }
  if (seq.empty()) return std::nullopt;
  // overlap_max becomes the smallest connector length any neighbouring pair offers; it stays
  // infinite for a single part.
  float overlap_max = std::numeric_limits<float>::infinity(), total = 0;
  for (size_t k = 0; k < seq.size(); ++k) {
    total += float(seq[k]->full_advance);
    if (k + 1 < seq.size())
      overlap_max = std::min(overlap_max, float(std::min(seq[k]->end_connector_length,
                                                         seq[k + 1]->start_connector_length)));
  }
  float overlap = 0;
  // The joints share the surplus over the width evenly, capped by overlap_max and never below the
  // font minimum (the minimum wins when the connectors offer less). In the example the five parts
  // total 1200, so each of the four joints overlaps max(min(200 / 4, overlap_max), 50) = 50.
  if (seq.size() > 1)
    overlap = std::max(std::min((total - want) / float(seq.size() - 1), overlap_max), overlap_min);
  Stretched r;
  Path path;
  // The bounds start inverted and collect the union of the parts' outlines; if no part has bounds
  // the extent is left at zero.
  float x = 0, y_min = std::numeric_limits<float>::infinity(), y_max = -y_min;
  for (const auto* p : seq) {
    const uint16_t g = uint16_t(p->glyph);
    append_path(path, glyph_path(f.font, g, size, x * s, 0));
    if (const auto b = outline_bounds(f.font, g)) {
      y_min = std::min(y_min, b->y_min);
      y_max = std::max(y_max, b->y_max);
    }
    // Each part starts where the previous one ended, less the joint overlap.
    x += float(p->full_advance) - overlap;
  }
  r.box.draws.push_back(FillDraw{std::move(path), {}});
  // The loop also subtracted an overlap after the last part, so it is added back: in the example x
  // ends at 950 and the width is 1000 font units times s.
  r.box.width = (x + overlap) * s;
  if (y_min <= y_max) set_extent(r, -y_max * s, -y_min * s);
  return r;
}

// For each face in faces_with order, the first variant whose advance at this size reaches `width`
// wins, then that face's assembly, and only then the next face. A character that no face maps gets
// math_glyph_box, with its extent taken from that box's ascent and depth.
Stretched stretch(const MathContext& ctx, uint32_t c, float width, float size) {
  const auto found = faces_with(ctx, c);
  if (found.empty()) {
    Stretched r;
    r.box = math_glyph_box(ctx, c, size);
    set_extent(r, -r.box.ascent, r.box.depth);
    return r;
  }
  for (const auto& [face, base] : found) {
    const float s = face->scale(size);
    for (const Variant& v : variants(*face, base, HB_DIRECTION_LTR))
      if (v.advance * s >= width) return glyph_outline_box(*face, v.gid, size);
    if (auto a = horizontal_assembly(*face, base, width, size)) return std::move(*a);
  }
  // No face stretches it: the widest glyph there is.
  const auto [face, base] = found.front();
  // The fallback is the first face's last listed variant, or its base glyph when it lists none.
  const std::vector<Variant> list = variants(*face, base, HB_DIRECTION_LTR);
  return glyph_outline_box(*face, list.empty() ? base : list.back().gid, size);
}

}  // namespace

// Uses the first face that maps `c`, primary first. For level 1 or higher the character is shaped
// alone with `ssty` set to min(level, 2) over the whole buffer. The result is used only when
// shaping gives exactly one glyph with a non-zero id that fits 16 bits; otherwise the base glyph
// stays. The box is a glyph run, so the character's text travels with it.
MathLayout script_glyph_box(const MathContext& ctx, uint32_t c, int level, float size) {
  const auto found = faces_with(ctx, c);
  if (found.empty()) return math_glyph_box(ctx, c, size);
  const auto [face, base] = found.front();
  uint16_t gid = base;
  if (level > 0) {
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf32(buf, &c, 1, 0, 1);
    // The fonts list `ssty` under the math script only.
    hb_buffer_set_script(buf, HB_SCRIPT_MATH);
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    const hb_feature_t ssty{HB_TAG('s', 's', 't', 'y'), unsigned(std::min(level, 2)), 0,
                            unsigned(-1)};
    hb_shape(face->font.get(), buf, &ssty, 1);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    if (n == 1 && info[0].codepoint > 0 && info[0].codepoint <= 0xFFFF)
      gid = uint16_t(info[0].codepoint);
    hb_buffer_destroy(buf);
  }
  MathLayout box;
  const float s = face->scale(size);
  GlyphRun run;
  run.glyphs.push_back(PositionedGlyph{0, 0, advance(*face, gid, size), 0, gid});
  run.text = encode_utf8(c);
  run.font = face->data;
  run.size = size;
  box.draws.push_back(GlyphsDraw{std::move(run), 0, 0, {}});
  box.width = advance(*face, gid, size);
  if (const auto b = outline_bounds(face->font, gid)) {
    box.ascent = std::max(b->y_max * s, 0.0f);
    box.depth = std::max(-b->y_min * s, 0.0f);
  }
  box.italic = italic(*face, gid, size);
  // Edges name a glyph of ctx.math, whose kerning tables side_scripts reads, so a glyph taken from
  // the secondary face gets none.
  if (face == &ctx.math) box.first = box.last = GlyphEdge{true, gid, size};
  return box;
}

// Picks the BTT variant whose height at this size is nearest em * size, the earlier one on a tie,
// and asks stretchy_delim for just under its reach. Example: em 1.2 at size 10 wants 12 points,
// and among variants of 10, 13 and 16 points the 13 is 1 away and wins. With no mapping face, no
// variants, a bad scale or a non-finite target, stretchy_delim is asked with target 0.
MathLayout fixed_delim(const MathContext& ctx, uint32_t c, float em, float size) {
  const auto found = faces_with(ctx, c);
  if (found.empty()) return stretchy_delim(ctx, c, 0, size);
  const auto [face, base] = found.front();
  const float s = face->scale(size);
  const float want = em * size;
  const std::vector<Variant> list = variants(*face, base, HB_DIRECTION_BTT);
  if (list.empty() || !(s > 0) || !std::isfinite(want)) return stretchy_delim(ctx, c, 0, size);
  const Variant* best = &list.front();
  for (const Variant& v : list)
    if (std::abs(v.advance * s - want) < std::abs(best->advance * s - want)) best = &v;
  // Ask for a hair less than that variant measures (its outline may be a
  // unit shorter than its nominal size), so that this very variant is taken.
  float reach = best->advance;
  // The reach is the smaller of the nominal height and the outline's height, both in font units,
  // then scaled and shaved by 0.999.
  if (const auto b = outline_bounds(face->font, best->gid))
    reach = std::min(reach, b->y_max - b->y_min);
  return stretchy_delim(ctx, c, reach * s * 0.999f, size);
}

// Only the box is kept; the ink extent that stretch() tracked is dropped.
MathLayout horizontal_stretch(const MathContext& ctx, uint32_t c, float width, float size) {
  return stretch(ctx, c, width, size).box;
}

MathLayout make_stack(const MathContext& ctx, std::vector<MathLayout>&& rows, float size) {
  MathLayout out;
  const auto blank = [](const MathLayout& r) {
    return r.draws.empty() && r.width == 0 && r.ascent == 0 && r.depth == 0;
  };
  // An empty list, or one of blank rows only, gives an empty box; this also keeps rows.front() and
  // base.back() from reading an empty vector.
  if (std::all_of(rows.begin(), rows.end(), blank)) return out;
  float width = 0;
  for (const MathLayout& r : rows) width = std::max(width, r.width);
  // Baselines at least a line apart, and never closer than a small gap
  // between the ink of neighbouring rows.
  const float line = 0.85f * size, gap = 0.1f * size;
  std::vector<float> base(rows.size(), 0);
  // Example at size 10: rows of ascent 7 and depth 2 need 2 + 1 + 7 = 10 between baselines, more
  // than the 8.5-point line, so they sit 10 apart.
  for (size_t i = 1; i < rows.size(); ++i)
    base[i] = base[i - 1] + std::max(line, rows[i - 1].depth + gap + rows[i].ascent);
  const float top = rows.front().ascent, bottom = base.back() + rows.back().depth;
  const float axis = ctx.axis(size);
  const float shift = (top + bottom) / 2 - top - axis;  // centres the stack on the axis
  out.width = width;
  out.ascent = std::max(top - shift, 0.0f);
  out.depth = std::max(bottom + shift, 0.0f);
  // Each row is centred in the widest row's width at its own baseline moved by shift; place()
  // leaves out's metrics alone, so they are set before this loop.
  for (size_t i = 0; i < rows.size(); ++i) {
    const float w = rows[i].width;
    place(out, std::move(rows[i]), (width - w) / 2, base[i] + shift);
  }
  return out;
}

MathLayout make_underline(const MathContext& ctx, MathLayout&& base, float size) {
  // The rule runs gap below the base's ink and is t thick, and the depth grows by gap, t and the
  // extra descender. MATH constants are used when the face has a table, the em fractions
  // otherwise.
  const float t = ctx.constant(HB_OT_MATH_CONSTANT_UNDERBAR_RULE_THICKNESS, 0.04f * size, size);
  const float gap = ctx.constant(HB_OT_MATH_CONSTANT_UNDERBAR_VERTICAL_GAP, 0.12f * size, size);
  const float extra =
      ctx.constant(HB_OT_MATH_CONSTANT_UNDERBAR_EXTRA_DESCENDER, 0.04f * size, size);
  MathLayout out;
  out.first = base.first;
  out.last = base.last;
  out.italic = base.italic;
  out.width = base.width;
  out.ascent = base.ascent;
  const float top = base.depth + gap;
  out.depth = top + t + extra;
  // The rule is pushed first, and place() appends the base's draws after it.
  out.draws.push_back(FillDraw{rect_between(0, top, base.width, top + t), {}});
  place(out, std::move(base), 0, 0);
  return out;
}

// Over uses U+23DE, under U+23DF. dy puts the brace's ink bottom gap above the box's ascent, or
// its ink top gap below its depth, wherever the font drew the brace relative to its baseline.
// Example over: A 7, gap 1 and brace ink ending at -2 give dy = -8 + 2 = -6, so the ink ends at
// -8. Box and brace are each centred in the wider of the two.
MathLayout make_hbrace(const MathContext& ctx, MathLayout&& base, bool over, float size) {
  const float W = base.width, A = base.ascent, D = base.depth;
  Stretched brace = stretch(ctx, over ? 0x23DE : 0x23DF, W, size);
  const float gap =
      ctx.constant(over ? HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_BELOW_MIN
                        : HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_ABOVE_MIN,
                   0.1f * size, size);
  const float bw = brace.box.width, ink = brace.bottom - brace.top;
  const float width = std::max(W, bw);
  MathLayout out;
  out.width = width;
  // The brace's ink sits `gap` away from the box, wherever the font drew it.
  const float dy = over ? -(A + gap) - brace.bottom : D + gap - brace.top;
  out.ascent = over ? A + gap + ink : A;
  out.depth = over ? D : D + gap + ink;
  place(out, std::move(base), (width - W) / 2, 0);
  place(out, std::move(brace.box), (width - bw) / 2, dy);
  return out;
}

// Built like make_hbrace over the box, with a fixed gap of 0.08 em; the base's edges carry over,
// but its italic correction does not.
MathLayout make_over_arrow(const MathContext& ctx, MathLayout&& base, uint32_t arrow,
                           float size) {
  const float W = base.width, A = base.ascent;
  Stretched head = stretch(ctx, arrow, W, size);
  const float gap = 0.08f * size;
  const float hw = head.box.width, ink = head.bottom - head.top;
  const float width = std::max(W, hw);
  MathLayout out;
  out.first = base.first;
  out.last = base.last;
  out.width = width;
  out.depth = base.depth;
  out.ascent = A + gap + ink;
  place(out, std::move(base), (width - W) / 2, 0);
  place(out, std::move(head.box), (width - hw) / 2, -(A + gap) - head.bottom);
  return out;
}

// W is the wider label, or 0 with none. Each label rises (or drops) by the larger of the MATH
// shift and the shaft's extent plus the gap plus the label's own depth (or ascent). Example with
// fallbacks at size 10: a shaft of ascent 3 and a label of depth 1 rise max(3, 3 + 1 + 1) = 5.
MathLayout make_xarrow(const MathContext& ctx, uint32_t arrow, std::optional<MathLayout>&& above,
                       std::optional<MathLayout>&& below, float size) {
  float W = 0;
  if (above) W = std::max(W, above->width);
  if (below) W = std::max(W, below->width);
  // Half an em beyond the wider label, as amsmath pads its arrows.
  MathLayout shaft = horizontal_stretch(ctx, arrow, W + 0.5f * size, size);
  const float width = std::max(shaft.width, W);
  MathLayout out;
  out.width = width;
  out.ascent = shaft.ascent;
  out.depth = shaft.depth;
  // The shaft's metrics are captured before it is moved into out.
  const float sa = shaft.ascent, sd = shaft.depth, sw = shaft.width;
  place(out, std::move(shaft), (width - sw) / 2, 0);
  if (above) {
    const float rise = std::max(
        ctx.constant(HB_OT_MATH_CONSTANT_STRETCH_STACK_TOP_SHIFT_UP, 0.3f * size, size),
        sa + ctx.constant(HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_BELOW_MIN, 0.1f * size, size) +
            above->depth);
    out.ascent = std::max(out.ascent, rise + above->ascent);
    const float w = above->width;
    place(out, std::move(*above), (width - w) / 2, -rise);
  }
  if (below) {
    const float drop = std::max(
        ctx.constant(HB_OT_MATH_CONSTANT_STRETCH_STACK_BOTTOM_SHIFT_DOWN, 0.3f * size, size),
        sd + ctx.constant(HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_ABOVE_MIN, 0.1f * size, size) +
            below->ascent);
    out.depth = std::max(out.depth, drop + below->depth);
    const float w = below->width;
    place(out, std::move(*below), (width - w) / 2, drop);
  }
  return out;
}

MathLayout make_boxed(const MathContext& ctx, MathLayout&& base, float size) {
  (void)ctx;
  // \fboxsep 3pt and \fboxrule 0.4pt at 10pt.
  const float pad = 0.3f * size, t = 0.04f * size;
  const float W = base.width, A = base.ascent, D = base.depth;
  MathLayout out;
  out.width = W + 2 * (pad + t);
  out.ascent = A + pad + t;
  out.depth = D + pad + t;
  const float x1 = out.width, y0 = -out.ascent, y1 = out.depth;
  // Four sides that do not overlap, so a translucent colour stays even.
  out.draws.push_back(FillDraw{rect_between(0, y0, x1, y0 + t), {}});
  out.draws.push_back(FillDraw{rect_between(0, y1 - t, x1, y1), {}});
  out.draws.push_back(FillDraw{rect_between(0, y0 + t, t, y1 - t), {}});
  out.draws.push_back(FillDraw{rect_between(x1 - t, y0 + t, x1, y1 - t), {}});
  place(out, std::move(base), pad + t, 0);
  return out;
}

// The stroke is at least 0.04 em thick even when the MATH rule is thinner. Example at size 10 with
// axis 2.5, ascent 7 and depth 1: half = max(4.5, 3.5, 3) = 4.5, and the slash runs from y 2 up to
// -7, leaning 0.9 each side of the centre. The ascent grows to 7.2 and the depth to 2.2 to cover
// half of the 0.4 stroke.
MathLayout make_negated(const MathContext& ctx, MathLayout&& base, float size) {
  const float axis = ctx.axis(size);
  const float t = std::max(
      ctx.constant(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS, 0.04f * size, size),
      0.04f * size);
  // The slash spans the relation's ink, at least 0.6 em, centred on the axis.
  const float half = std::max({base.ascent - axis, base.depth + axis, 0.3f * size});
  const float top = -axis - half, bottom = -axis + half;
  const float cx = base.width / 2, k = 0.2f * half;
  // The base is taken whole, so its width, italic correction and edges stay.
  MathLayout out = std::move(base);
  Path p;
  p.move_to({cx - k, bottom});
  p.line_to({cx + k, top});
  out.draws.push_back(StrokeDraw{std::move(p), t, {}});
  out.ascent = std::max(out.ascent, -top + t / 2);
  out.depth = std::max(out.depth, bottom + t / 2);
  return out;
}

}  // namespace tarnwick
