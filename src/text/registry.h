// Face resolution: which face is the body font (per style), which is the
// math font, and which faces stand in for characters a face lacks. All
// state is process-wide, created on first use and safe to use from any
// thread. Lock order: the body cache before the sans-serif list.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/scene.h"
#include "core/status.h"

namespace tarnwick {

struct FaceStyle {
  bool bold = false;
  bool italic = false;
  bool operator==(const FaceStyle&) const = default;
};

struct ResolvedFace {
  std::string family;
  std::string postscript_name;
  FontData face;
};

// "Arial", "Helvetica", "Liberation Sans".
std::vector<std::string> default_sans_serif();
// The configured list, or the default list when unset.
std::vector<std::string> get_sans_serif();
// An empty list unsets the configuration. Either way the body cache is
// dropped, so later resolutions load fresh buffers.
void set_sans_serif(std::vector<std::string> families);

// "sans" or "stix".
std::string get_mathtext_fontset();
// Anything but "sans" or "stix" is refused with the state unchanged.
std::optional<Error> set_mathtext_fontset(std::string_view name);

// Cached resolution of one body style against the preferred families, with
// the built-in Liberation Sans face as last resort. Never fails.
ResolvedFace resolve_body(bool bold, bool italic);
// Uncached: the first family of `families` the database has, else the
// built-in last resort.
ResolvedFace resolve_from_host(const std::vector<std::string>& families, bool bold, bool italic);
// Regular, bold, italic, bold italic.
std::array<FontData, 4> body_faces();

// Selector rule shared by the text and math methods: "bold" anywhere in
// the string asks for bold, "italic" or "oblique" for italic.
FaceStyle selector_style(std::string_view selector);
// "math" gives math_font(); anything else the body face of its style.
FontData font_for_kind(std::string_view selector);

FontData fira_math_font();
FontData stix_math_font();
FontData math_symbol_font();  // the DejaVu Sans symbol subset
// STIX Two Math under "stix", else Fira Math.
FontData math_font();
// Built once per process: the math face of that moment, then the installed
// symbol and wide-coverage families that exist.
const std::vector<FontData>& fallback_faces();

// The faces one math layout call works with. Borrows everything.
struct MathFaces {
  const FontData& body_regular;
  const FontData& body_italic;
  const FontData& body_bold;
  const FontData& body_bold_italic;
  std::span<const FontData> fallback;
  const FontData& symbol;
  const FontData* secondary;  // STIX Two Math under "sans", absent under "stix"
  const FontData& math;
  bool bold = false;
  bool italic = false;
  bool stix = false;
};

// `body` in canonical order (regular, bold, italic, bold italic), as
// body_faces() returns it; `math` as math_font() returned it.
MathFaces math_fonts(const FontData& math, const std::array<FontData, 4>& body,
                     std::string_view font);

}  // namespace tarnwick
