/*
 * Builds a process-wide font catalogue from fontconfig's listing plus the four Liberation faces
 * compiled in, and picks a face by family, weight and style. Fontconfig patterns and in-memory
 * faces are each turned into a DbFace. query narrows a family's faces by width, then style, then
 * weight, in CSS font-matching order. load_face_bytes then yields the chosen face's bytes, read
 * from its file or copied from memory, but only after HarfBuzz has opened the face.
 */
#include "text/font_db.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "text/builtin_fonts.h"

namespace tarnwick {

namespace {

// Nearest candidate value to `want` in CSS font-matching order; `values`
// is not empty.
uint16_t pick_weight(const std::vector<uint16_t>& values, uint16_t want) {
  auto has = [&](uint16_t w) { return std::find(values.begin(), values.end(), w) != values.end(); };
  if (has(want)) return want;
  // Example: with values {300, 700} and want 400, there is no heavier weight up to 500, so lighter
  // 300 wins. With {500, 600} and want 450, 500 wins.
  std::optional<uint16_t> lighter, heavier, heavier_upto_500, heavier_above_500;
  for (uint16_t w : values) {
    if (w < want && (!lighter || w > *lighter)) lighter = w;
    if (w > want && (!heavier || w < *heavier)) heavier = w;
    if (w > want && w <= 500 && (!heavier_upto_500 || w < *heavier_upto_500)) heavier_upto_500 = w;
    if (w > 500 && w > want && (!heavier_above_500 || w < *heavier_above_500))
      heavier_above_500 = w;
  }
  // Wants from 400 to 500 try heavier weights up to 500, then lighter ones, then heavier ones
  // above 500. Because want is absent and values is not empty, at least one side exists here.
  if (want >= 400 && want <= 500) {
    if (heavier_upto_500) return *heavier_upto_500;
    if (lighter) return *lighter;
    return *heavier_above_500;
  }
  // Light wants look lighter first and heavy wants look heavier first, each falling back to the
  // other side.
  if (want < 400) return lighter ? *lighter : *heavier;
  return heavier ? *heavier : *lighter;
}

// Normal width is wanted: exact, else the nearest narrower, else the
// nearest wider.
uint16_t pick_stretch(const std::vector<uint16_t>& values) {
  std::optional<uint16_t> narrower, wider;
  for (uint16_t s : values) {
    // Example: widths {75, 125} give 75, and {125, 150} give 125.
    if (s == 100) return 100;
    if (s < 100 && (!narrower || s > *narrower)) narrower = s;
    if (s > 100 && (!wider || s < *wider)) wider = s;
  }
  return narrower ? *narrower : *wider;
}

FontStyle pick_style(const std::vector<FontStyle>& values, FontStyle want) {
  const FontStyle italic_order[] = {FontStyle::Italic, FontStyle::Oblique, FontStyle::Normal};
  const FontStyle normal_order[] = {FontStyle::Normal, FontStyle::Oblique, FontStyle::Italic};
  // Normal wants try Normal, Oblique, Italic; Italic wants try Italic, Oblique, Normal; Oblique
  // wants swap the first two of the italic order.
  const FontStyle* order = want == FontStyle::Normal ? normal_order : italic_order;
  if (want == FontStyle::Oblique) {
    static const FontStyle oblique_order[] = {FontStyle::Oblique, FontStyle::Italic,
                                              FontStyle::Normal};
    order = oblique_order;
  }
  for (int i = 0; i < 3; ++i)
    if (std::find(values.begin(), values.end(), order[i]) != values.end()) return order[i];
  return values.front();
}

uint16_t clamp_weight(double w) {
  // Non-finite weights become 400; the rest round and clamp, e.g. 1200.4 gives 1000 and 0.2 gives
  // 1.
  if (!std::isfinite(w)) return 400;
  return uint16_t(std::clamp(std::lround(w), 1L, 1000L));
}

// A fontconfig value that may be a number or a range (variable fonts). A
// range gives `prefer` when it covers it, else its lower end.
std::optional<double> fc_number(FcPattern* p, const char* object, double prefer) {
  FcValue v;
  if (FcPatternGet(p, object, 0, &v) != FcResultMatch) return std::nullopt;
  switch (v.type) {
    case FcTypeInteger:
      return double(v.u.i);
    case FcTypeDouble:
      return v.u.d;
    case FcTypeRange: {
      double lo = 0, hi = 0;
      if (!FcRangeGetDouble(v.u.r, &lo, &hi)) return std::nullopt;
      // Example: for weight, prefer is fontconfig's regular value, so a variable range covering it
      // yields regular, while a range starting above it yields its lower end.
      return (prefer >= lo && prefer <= hi) ? prefer : lo;
    }
    default:
      return std::nullopt;
  }
}

void add_from_fontset(FontDb& db, FcFontSet* fs) {
  if (!fs) return;
  for (int i = 0; i < fs->nfont; ++i) {
    FcPattern* p = fs->fonts[i];
    FcChar8* file = nullptr;
    // Patterns without a file path are skipped.
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
    // Only formats the shaper can open; bitmap and Type 1 fonts are left out.
    FcChar8* format = nullptr;
    // A pattern that names no format is kept.
    if (FcPatternGetString(p, FC_FONTFORMAT, 0, &format) == FcResultMatch && format) {
      std::string_view f = reinterpret_cast<const char*>(format);
      if (f != "TrueType" && f != "CFF") continue;
    }
    int index = 0;
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    // Named instances of variable fonts repeat their file's default face.
    if (index < 0 || (index >> 16) != 0) continue;
    DbFace face;
    FcChar8* s = nullptr;
    // Collects every family name the pattern lists, in order, until fontconfig reports no further
    // entry.
    for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &s) == FcResultMatch; ++k)
      face.families.emplace_back(reinterpret_cast<const char*>(s));
    if (face.families.empty()) continue;
    if (FcPatternGetString(p, FC_POSTSCRIPT_NAME, 0, &s) == FcResultMatch && s)
      face.postscript_name = reinterpret_cast<const char*>(s);
    // Converts fontconfig's weight scale to the OpenType 1-1000 scale, e.g. FC_WEIGHT_REGULAR
    // becomes 400. A missing weight, slant or width leaves the face's default.
    if (auto w = fc_number(p, FC_WEIGHT, FC_WEIGHT_REGULAR))
      face.weight = clamp_weight(FcWeightToOpenTypeDouble(*w));
    if (auto sl = fc_number(p, FC_SLANT, FC_SLANT_ROMAN)) {
      const int slant = int(*sl);
      // Uses fontconfig slant values: 110 and above is oblique, 100 to 109 is italic, and below
      // that is normal.
      face.style = slant >= FC_SLANT_OBLIQUE  ? FontStyle::Oblique
                   : slant >= FC_SLANT_ITALIC ? FontStyle::Italic
                                              : FontStyle::Normal;
    }
    if (auto wd = fc_number(p, FC_WIDTH, FC_WIDTH_NORMAL))
      face.stretch = uint16_t(std::clamp(std::lround(*wd), 1L, 1000L));
    face.path = reinterpret_cast<const char*>(file);
    face.index = uint32_t(index);
    db.add(std::move(face));
  }
}

void list_config(FontDb& db, FcConfig* config) {
  // An empty pattern matches every font; the object set limits each result to the properties read
  // in add_from_fontset.
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT,
                                          FC_WIDTH, FC_FILE, FC_INDEX, FC_FONTFORMAT, nullptr);
  if (pattern && objects) {
    FcFontSet* fs = FcFontList(config, pattern, objects);
    add_from_fontset(db, fs);
    if (fs) FcFontSetDestroy(fs);
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
}

std::string name_entry(hb_face_t* face, hb_ot_name_id_t id) {
  // The first call, with no buffer, returns the entry's length; zero means the face has no such
  // name. The second call fills len+1 bytes to leave room for the terminator, and size comes back
  // as the count written.
  unsigned len = hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, nullptr, nullptr);
  if (len == 0) return {};
  std::string s(len, '\0');
  unsigned size = len + 1;
  std::vector<char> buf(size);
  hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, &size, buf.data());
  return std::string(buf.data(), size);
}

// Reads family, PostScript name, weight, width and slant from a face's own
// tables (for faces that did not come through fontconfig).
DbFace describe_memory_face(std::span<const uint8_t> bytes) {
  DbFace d;
  // The blob wraps the bytes read-only with no destroy callback, so the bytes must outlive it; the
  // built-in fonts stay valid for the whole process.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()),
                                   unsigned(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                   nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  // The typographic family is preferred, and the legacy family name is used only when it is
  // absent.
  std::string family = name_entry(face, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
  if (family.empty()) family = name_entry(face, HB_OT_NAME_ID_FONT_FAMILY);
  if (!family.empty()) d.families.push_back(family);
  d.postscript_name = name_entry(face, HB_OT_NAME_ID_POSTSCRIPT_NAME);
  d.weight = clamp_weight(hb_style_get_value(font, HB_STYLE_TAG_WEIGHT));
  d.stretch = uint16_t(std::clamp(std::lround(hb_style_get_value(font, HB_STYLE_TAG_WIDTH)),
                                  1L, 1000L));
  // An italic value above 0.5 means italic; otherwise any nonzero slant angle means oblique.
  d.style = hb_style_get_value(font, HB_STYLE_TAG_ITALIC) > 0.5f ? FontStyle::Italic
            : hb_style_get_value(font, HB_STYLE_TAG_SLANT_ANGLE) != 0.0f ? FontStyle::Oblique
                                                                          : FontStyle::Normal;
  // The face keeps only a span, and load_face_bytes later copies from it.
  d.memory = bytes;
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return d;
}

bool face_parses(const std::vector<uint8_t>& bytes, uint32_t index) {
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()),
                                   unsigned(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                   nullptr);
  // The index must be below the face count of the collection, and the face must have glyphs and a
  // nonzero units-per-em, or it is rejected.
  bool ok = index < hb_face_count(blob);
  if (ok) {
    hb_face_t* face = hb_face_create(blob, index);
    ok = hb_face_get_glyph_count(face) > 0 && hb_face_get_upem(face) > 0;
    hb_face_destroy(face);
  }
  hb_blob_destroy(blob);
  return ok;
}

// The whole file through a read-only mapping; nullptr when anything fails.
std::shared_ptr<std::vector<uint8_t>> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::shared_ptr<std::vector<uint8_t>> out;
  struct stat st;
  // Accepts only regular, non-empty files under 2^31 bytes, which keeps sizes within the unsigned
  // length later passed to hb_blob_create.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      uint64_t(st.st_size) < (uint64_t(1) << 31)) {
    const size_t size = size_t(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      // The mapping is copied into an owned vector and then unmapped, so the result does not
      // depend on the file. A failed allocation yields nullptr.
      try {
        auto* begin = static_cast<const uint8_t*>(map);
        out = std::make_shared<std::vector<uint8_t>>(begin, begin + size);
      } catch (const std::bad_alloc&) {
        out.reset();
      }
      ::munmap(map, size);
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

// Family names compare exactly, case included, against every name a face lists.
const DbFace* FontDb::query(std::string_view family, uint16_t weight, FontStyle style) const {
  std::vector<const DbFace*> cand;
  for (const DbFace& f : faces_)
    if (std::find(f.families.begin(), f.families.end(), family) != f.families.end())
      cand.push_back(&f);
  if (cand.empty()) return nullptr;

  std::vector<uint16_t> stretches;
  for (auto* f : cand) stretches.push_back(f->stretch);
  // Width is settled first, for all styles and weights: faces at 75 and 125 leave only the 75
  // ones.
  const uint16_t stretch = pick_stretch(stretches);
  std::erase_if(cand, [&](const DbFace* f) { return f->stretch != stretch; });

  std::vector<FontStyle> styles;
  for (auto* f : cand) styles.push_back(f->style);
  const FontStyle st = pick_style(styles, style);
  std::erase_if(cand, [&](const DbFace* f) { return f->style != st; });

  std::vector<uint16_t> weights;
  for (auto* f : cand) weights.push_back(f->weight);
  const uint16_t w = pick_weight(weights, weight);
  // Among the survivors, returns the first with the chosen weight, in faces_ order.
  for (auto* f : cand)
    if (f->weight == w) return f;
  return nullptr;
}

void scan_host_fonts(FontDb& db) {
  // The configuration named by FONTCONFIG_FILE, else the default one.
  FcConfig* config = FcConfigCreate();
  // Loading and building must both succeed. Otherwise this configuration is destroyed and the
  // folder scan below runs on a fresh one.
  if (config && FcConfigParseAndLoad(config, nullptr, FcTrue) && FcConfigBuildFonts(config)) {
    list_config(db, config);
    FcConfigDestroy(config);
    return;
  }
  if (config) FcConfigDestroy(config);
  // No usable configuration: scan the usual folders directly.
  config = FcConfigCreate();
  if (!config) return;
  // Only folders that exist are added, and the two HOME-relative ones only when HOME is set.
  std::vector<std::string> dirs = {"/usr/share/fonts/", "/usr/local/share/fonts/"};
  if (const char* home = std::getenv("HOME")) {
    dirs.push_back(std::string(home) + "/.fonts");
    dirs.push_back(std::string(home) + "/.local/share/fonts");
  }
  for (const std::string& dir : dirs) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(dir.c_str()));
  }
  list_config(db, config);
  FcConfigDestroy(config);
}

void add_builtin_faces(FontDb& db) {
  // Only the four Liberation faces become matchable; the math and symbol fonts are not added to
  // the catalogue.
  for (BuiltinFont f : {BuiltinFont::LiberationRegular, BuiltinFont::LiberationBold,
                        BuiltinFont::LiberationItalic, BuiltinFont::LiberationBoldItalic})
    db.add(describe_memory_face(builtin_font_bytes(f)));
}

const FontDb& font_db() {
  // Built once, on the first call, with host fonts scanned before the built-in faces are added.
  // Initialising a function-local static in C++ is thread-safe.
  static const FontDb DB = [] {
    FontDb db;
    scan_host_fonts(db);
    add_builtin_faces(db);
    return db;
  }();
  return DB;
}

// The shared vector owns its copy, so it outlives the span it came from.
SharedBytes copy_bytes(std::span<const uint8_t> bytes) {
  return std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
}

SharedBytes load_face_bytes(const DbFace& face) {
  std::shared_ptr<std::vector<uint8_t>> bytes;
  // A face without a path is in memory, and its bytes are copied into a new vector.
  if (face.path.empty()) {
    bytes = std::make_shared<std::vector<uint8_t>>(face.memory.begin(), face.memory.end());
  } else {
    bytes = read_file(face.path);
  }
  // Returns nullptr when the file cannot be read or the face does not parse at its index.
  if (!bytes || !face_parses(*bytes, face.index)) return nullptr;
  return bytes;
}

}  // namespace tarnwick
