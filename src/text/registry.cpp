/*
 * Holds the process-wide font choices and resolves faces from them. The state is three pieces,
 * each behind its own mutex: the preferred sans-serif families, a per-style cache of resolved body
 * faces, and the math fontset flag. Body faces come from the host font database, with built-in
 * Liberation Sans as the last resort. Math and symbol faces are built-in buffers copied once.
 * Setting the family list drops the body cache.
 */
#include "text/registry.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "text/builtin_fonts.h"
#include "text/font_db.h"

namespace tarnwick {

namespace {

// Orders styles by (bold, italic) so FaceStyle can key a std::map: regular, then italic, then
// bold, then bold italic.
struct StyleLess {
  bool operator()(const FaceStyle& a, const FaceStyle& b) const {
    return std::pair(a.bold, a.italic) < std::pair(b.bold, b.italic);
  }
};

// Process-wide state; each piece behind its own mutex.
std::mutex SANS_SERIF_MUTEX;
std::optional<std::vector<std::string>> SANS_SERIF;

std::mutex BODY_CACHE_MUTEX;
std::optional<std::map<FaceStyle, ResolvedFace, StyleLess>> BODY_CACHE;

std::mutex MATH_FONTSET_MUTEX;
bool MATH_FONTSET = false;  // true: "stix"

constexpr FaceStyle CANONICAL[4] = {{false, false}, {true, false}, {false, true}, {true, true}};

std::vector<std::string> family_list() {
  std::lock_guard lock(SANS_SERIF_MUTEX);
  return SANS_SERIF ? *SANS_SERIF : default_sans_serif();
}

BuiltinFont liberation_for(bool bold, bool italic) {
  if (bold) return italic ? BuiltinFont::LiberationBoldItalic : BuiltinFont::LiberationBold;
  return italic ? BuiltinFont::LiberationItalic : BuiltinFont::LiberationRegular;
}

const char* last_resort_name(bool bold, bool italic) {
  if (bold) return italic ? "LiberationSans-BoldItalic" : "LiberationSans-Bold";
  return italic ? "LiberationSans-Italic" : "LiberationSans-Regular";
}

// Each built-in face is copied into its buffer once, on first use.
const FontData& builtin_cell(BuiltinFont which) {
  // Each case uses a function-local static, so each buffer is copied only on the first call for
  // that face. Any value other than the two math faces yields the DejaVu symbol face.
  switch (which) {
    case BuiltinFont::FiraMath: {
      static const FontData FIRA{copy_bytes(builtin_font_bytes(BuiltinFont::FiraMath)), 0};
      return FIRA;
    }
    case BuiltinFont::StixMath: {
      static const FontData STIX{copy_bytes(builtin_font_bytes(BuiltinFont::StixMath)), 0};
      return STIX;
    }
    default: {
      static const FontData DEJAVU{copy_bytes(builtin_font_bytes(BuiltinFont::DejaVuSymbols)),
                                   0};
      return DEJAVU;
    }
  }
}

bool stix_selected() {
  std::lock_guard lock(MATH_FONTSET_MUTEX);
  return MATH_FONTSET;
}

}  // namespace

std::vector<std::string> default_sans_serif() { return {"Arial", "Helvetica", "Liberation Sans"}; }

std::vector<std::string> get_sans_serif() { return family_list(); }

void set_sans_serif(std::vector<std::string> families) {
  {
    std::lock_guard lock(SANS_SERIF_MUTEX);
    if (families.empty()) {
      SANS_SERIF.reset();
    } else {
      SANS_SERIF = std::move(families);
    }
  }
  // The sans-serif lock is released before the body cache lock is taken, so this function never
  // holds both. Faces resolved under the old list are thrown away.
  std::lock_guard lock(BODY_CACHE_MUTEX);
  BODY_CACHE.reset();
}

std::string get_mathtext_fontset() { return stix_selected() ? "stix" : "sans"; }

std::optional<Error> set_mathtext_fontset(std::string_view name) {
  if (name != "sans" && name != "stix") {
    // The name is quoted with backslash escapes so that odd input stays
    // readable in the message.
    std::string quoted = "\"";
    for (size_t i = 0; i < name.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(name[i]);
      uint32_t cp = c;
      // Decode C1 controls (U+0080-009F, two UTF-8 bytes C2 80-9F).
      if (c == 0xC2 && i + 1 < name.size()) {
        const unsigned char n = static_cast<unsigned char>(name[i + 1]);
        if (n >= 0x80 && n <= 0x9F) {
          cp = n;
          ++i;
        }
      }
      char buf[16];
      if (cp == '"') {
        quoted += "\\\"";
      } else if (cp == '\\') {
        quoted += "\\\\";
      } else if (cp == '\n') {
        quoted += "\\n";
      } else if (cp == '\r') {
        quoted += "\\r";
      } else if (cp == '\t') {
        quoted += "\\t";
      } else if (cp == 0) {
        quoted += "\\0";
      } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F && cp != c)) {
        std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
        quoted += buf;
      } else {
        quoted += char(c);
      }
    }
    quoted += "\"";
    return Error{ErrorKind::Value,
                 "unknown mathtext fontset " + quoted + "; expected 'sans' or 'stix'"};
  }
  std::lock_guard lock(MATH_FONTSET_MUTEX);
  MATH_FONTSET = name == "stix";
  return std::nullopt;
}

ResolvedFace resolve_from_host(const std::vector<std::string>& families, bool bold,
                               bool italic) {
  const FontDb& db = font_db();
  for (const std::string& family : families) {
    const DbFace* face =
        db.query(family, bold ? 700 : 400, italic ? FontStyle::Italic : FontStyle::Normal);
    if (!face) continue;
    SharedBytes bytes = load_face_bytes(*face);
    if (!bytes) continue;  // unreadable now: try the next family
    // Reports the face's own main family when it lists one, else the family name that matched.
    return ResolvedFace{face->families.empty() ? family : face->families.front(),
                        face->postscript_name, FontData{std::move(bytes), face->index}};
  }
  // Reached only when no listed family both exists and loads. Each call copies the built-in bytes
  // into a new buffer.
  return ResolvedFace{"Liberation Sans", last_resort_name(bold, italic),
                      FontData{copy_bytes(builtin_font_bytes(liberation_for(bold, italic))), 0}};
}

ResolvedFace resolve_body(bool bold, bool italic) {
  std::lock_guard lock(BODY_CACHE_MUTEX);
  if (!BODY_CACHE) BODY_CACHE.emplace();
  const FaceStyle key{bold, italic};
  auto it = BODY_CACHE->find(key);
  if (it != BODY_CACHE->end()) return it->second;
  // The whole lookup runs under the cache lock, so concurrent callers for one style resolve it
  // once. family_list takes the sans-serif lock inside, in the documented order.
  ResolvedFace r = resolve_from_host(family_list(), bold, italic);
  BODY_CACHE->emplace(key, r);
  return r;
}

std::array<FontData, 4> body_faces() {
  std::lock_guard lock(BODY_CACHE_MUTEX);
  if (!BODY_CACHE) BODY_CACHE.emplace();
  bool complete = true;
  // Takes the lock once, fills only the missing styles and reads the family list a single time, so
  // all newly filled styles come from the same list.
  for (const FaceStyle& s : CANONICAL) complete = complete && BODY_CACHE->count(s);
  if (!complete) {
    const std::vector<std::string> families = family_list();
    for (const FaceStyle& s : CANONICAL)
      if (!BODY_CACHE->count(s))
        BODY_CACHE->emplace(s, resolve_from_host(families, s.bold, s.italic));
  }
  std::array<FontData, 4> out;
  for (size_t i = 0; i < 4; ++i) out[i] = BODY_CACHE->at(CANONICAL[i]).face;
  return out;
}

FaceStyle selector_style(std::string_view s) {
  // Plain case-sensitive substring search: "semibold" counts as bold, but "Bold" does not.
  return {s.find("bold") != std::string_view::npos,
          s.find("italic") != std::string_view::npos ||
              s.find("oblique") != std::string_view::npos};
}

FontData font_for_kind(std::string_view selector) {
  if (selector == "math") return math_font();
  const FaceStyle st = selector_style(selector);
  return resolve_body(st.bold, st.italic).face;
}

FontData fira_math_font() { return builtin_cell(BuiltinFont::FiraMath); }
FontData stix_math_font() { return builtin_cell(BuiltinFont::StixMath); }
FontData math_symbol_font() { return builtin_cell(BuiltinFont::DejaVuSymbols); }

FontData math_font() { return stix_selected() ? stix_math_font() : fira_math_font(); }

const std::vector<FontData>& fallback_faces() {
  static const std::vector<FontData> FALLBACK_FACES = [] {
    // Captured once, with the fontset in force at the first call; later set_mathtext_fontset calls
    // do not change this list. Families that are absent or unreadable are skipped, and the rest
    // keep this order.
    std::vector<FontData> list{math_font()};
    const FontDb& db = font_db();
    for (const char* family :
         {"DejaVu Sans", "Noto Sans Symbols 2", "Noto Sans Symbols", "Noto Sans Math",
          "Segoe UI Symbol", "Symbola", "FreeSerif", "Noto Sans CJK JP", "Noto Sans",
          "Arial Unicode MS"}) {
      const DbFace* face = db.query(family, 400, FontStyle::Normal);
      if (!face) continue;
      if (SharedBytes bytes = load_face_bytes(*face))
        list.push_back(FontData{std::move(bytes), face->index});
    }
    return list;
  }();
  return FALLBACK_FACES;
}

MathFaces math_fonts(const FontData& math, const std::array<FontData, 4>& body,
                     std::string_view font) {
  const bool stix = stix_selected();
  const std::vector<FontData>& fallback = fallback_faces();
  const FontData& symbol = builtin_cell(BuiltinFont::DejaVuSymbols);
  const FontData* secondary = stix ? nullptr : &builtin_cell(BuiltinFont::StixMath);
  const FaceStyle st = selector_style(font);
  // Reorders from canonical order: body[2] is italic and body[1] is bold, so the fields receive
  // regular, italic, bold, bold italic. The references point into `body`, `math` and static
  // storage, so `body` and `math` must outlive the result.
  return MathFaces{body[0], body[2],   body[1], body[3], fallback, symbol,
                   secondary, math, st.bold, st.italic, stix};
}

}  // namespace tarnwick
