// The system font database: the host's faces listed through fontconfig (or
// the usual font folders when no configuration loads), then the built-in
// Liberation Sans faces held in memory. Queries match one family name
// exactly; there is never a substitution of another family.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/scene.h"

namespace tarnwick {

enum class FontStyle : uint8_t { Normal, Italic, Oblique };

struct DbFace {
  std::vector<std::string> families;  // first one is the face's main family
  std::string postscript_name;
  uint16_t weight = 400;   // OpenType scale, 100..1000
  uint16_t stretch = 100;  // percent of normal width
  FontStyle style = FontStyle::Normal;
  std::string path;                  // file-backed face when not empty
  uint32_t index = 0;                // face index within the file
  std::span<const uint8_t> memory;   // in-memory face otherwise (static data)
};

class FontDb {
 public:
  void add(DbFace face) { faces_.push_back(std::move(face)); }
  const std::vector<DbFace>& faces() const { return faces_; }

  // The face of `family` that best matches weight and style at normal
  // stretch (CSS font-matching order), or nullptr when no face carries that
  // family name. A family without an italic face answers with its upright
  // one. Among equal candidates the one added first wins.
  const DbFace* query(std::string_view family, uint16_t weight, FontStyle style) const;

 private:
  std::vector<DbFace> faces_;
};

// Appends the host's faces: from the fontconfig configuration (honouring
// FONTCONFIG_FILE), else from /usr/share/fonts/, /usr/local/share/fonts/,
// $HOME/.fonts and $HOME/.local/share/fonts.
void scan_host_fonts(FontDb& db);

// Appends the four built-in Liberation Sans faces (regular, bold, italic,
// bold italic).
void add_builtin_faces(FontDb& db);

// The process-wide database, scanned once on first use.
const FontDb& font_db();

// The whole font file of a face in a new shared buffer, checked to hold a
// face HarfBuzz can open at the face's index; nullptr when the file cannot
// be read or does not parse. File-backed faces are mapped, copied, unmapped.
SharedBytes load_face_bytes(const DbFace& face);

// A new shared buffer holding a copy of `bytes`.
SharedBytes copy_bytes(std::span<const uint8_t> bytes);

}  // namespace tarnwick
