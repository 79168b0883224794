// Math layout: boxes of glyph runs, filled rules and stroked paths built
// bottom-up with the MATH table's constants (fixed fractions of the size
// when a face has no table), strung together with TeX's inter-atom spacing
// and finally turned into scene nodes. Lengths are points, y downward, from
// the box origin on its baseline.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/scene.h"
#include "math/math_font.h"
#include "text/registry.h"

namespace tarnwick {

struct GlyphsDraw {
  GlyphRun run;
  float dx = 0, dy = 0;
  std::optional<Color> color;
};
struct FillDraw {
  Path path;
  std::optional<Color> color;
};
struct StrokeDraw {
  Path path;
  float width = 1;
  std::optional<Color> color;
};
// An absent colour means the colour given to add_math.
using Draw = std::variant<GlyphsDraw, FillDraw, StrokeDraw>;

// A glyph of the primary math face at a box edge, for cut-in kerning.
struct GlyphEdge {
  bool valid = false;
  uint16_t gid = 0;
  float size = 0;
};

struct MathLayout {
  std::vector<Draw> draws;
  GlyphEdge first, last;
  float width = 0, ascent = 0, depth = 0;
  float italic = 0;
};

enum AtomClass : uint8_t { ORD, OP, BIN, REL, OPEN, CLOSE, PUNCT, INNER };

// One atom of a math list.
struct Item {
  MathLayout box;
  bool transparent = false;  // explicit spaces: no automatic spacing around them
  uint8_t limits = 2;        // 0 side scripts, 1 above/below, 2 by the display flag
  uint8_t cls = ORD;
};

// The faces of one layout call, opened once.
struct MathContext {
  const MathFaces& faces;
  MathFont math;
  std::optional<MathFont> secondary;
  std::array<std::optional<MathFont>, 4> body;  // regular, italic, bold, bold italic
  std::optional<MathFont> symbol;

  const std::optional<MathFont>& body_face(bool bold, bool italic) const {
    return body[2 * bold + italic];
  }
  // A MATH constant in points at `size`, or the fallback for a face
  // without a table.
  float constant(hb_ot_math_constant_t c, float fallback, float size) const;
  float axis(float size) const;
};

// Appends the box's draws moved by (dx, dy). Draws are moved out of `box`.
void place(MathLayout& into, MathLayout&& box, float dx, float dy);
// Puts `box` on the baseline at the right end of `row`, which takes its
// ends (the first one only when `first`), italic correction and extent.
void append_right(MathLayout& row, MathLayout&& box, bool first);

// Glyph boxes.
std::optional<MathLayout> plain_glyph_box(const MathFont& face, uint32_t c, bool italic,
                                          float size);
MathLayout math_glyph_box(const MathContext& ctx, uint32_t c, float size);
MathLayout styled_glyph_box(const MathContext& ctx, uint32_t c, uint8_t style, float size);
MathLayout upright_run(const MathContext& ctx, std::u32string_view text, float size);
// Bold and italic: -1 keeps the call's body face, 0 and 1 choose.
MathLayout text_run(const MathContext& ctx, std::string_view text, float size, int bold = -1,
                    int italic = -1);
MathLayout shaped_text_layout(const FontData& body, std::span<const FontData> fallback,
                              std::string_view text, float size);
MathLayout op_glyph(const MathContext& ctx, uint32_t c, float size, bool display);

// Constructions.
MathLayout assemble(std::vector<Item>&& items, int level, float size);
MathLayout side_scripts(const MathContext& ctx, MathLayout&& nucleus,
                        std::optional<MathLayout>&& sup, std::optional<MathLayout>&& sub,
                        float size);
MathLayout limit_scripts(const MathContext& ctx, MathLayout&& nucleus,
                         std::optional<MathLayout>&& sup, std::optional<MathLayout>&& sub,
                         float size);
MathLayout make_fraction(const MathContext& ctx, MathLayout&& num, MathLayout&& den,
                         float size, bool rule, bool display = false);
MathLayout make_radical(const MathContext& ctx, MathLayout&& radicand,
                        std::optional<MathLayout>&& degree, float size);
MathLayout make_delim(const MathContext& ctx, MathLayout&& body, uint32_t left, uint32_t right,
                      float size);
// A delimiter at least `target` points tall where the font allows, centred
// on the axis: the first variant that reaches it, else an assembly built to
// it, else the largest variant.
MathLayout stretchy_delim(const MathContext& ctx, uint32_t c, float target, float size);
// The size a \left or \right delimiter needs for a `span` of content.
float delimiter_size(float span, float size);

enum class Accent { Hat, Check, Tilde, Acute, Grave, Dot, Ddot, Breve, Bar, Vec, WideHat,
                    WideTilde, Overline, Dddot, Ring };
MathLayout make_accent(MathLayout&& base, Accent kind, float size);

enum class GridKind { Plain, Paren, Bracket, Brace, Vert, DoubleVert, Cases };
MathLayout make_grid(const MathContext& ctx, std::vector<std::vector<MathLayout>>&& rows,
                     GridKind kind, float size);

void apply_color(MathLayout& box, Color c);
void color_box(MathLayout& box, Color c, float size);

// Script sizes: a level-0 list's scripts, and a level-1 list's.
float script_size(const MathContext& ctx, float size, int level);

// The whole string: text and math segments laid out left to right. Unknown
// command names are appended to `unknown` when given.
MathLayout build_layout(const MathFaces& faces, std::string_view text, float size,
                        std::vector<std::string>* unknown = nullptr);

// Scene nodes for a finished box with its baseline origin at (x, y).
std::vector<Node> math_nodes(MathLayout&& box, double x, double y, Color color);

}  // namespace tarnwick
