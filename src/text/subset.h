// Cut-down copies of a face for the documents that embed it: the PDF writer
// keeps the glyphs it draws by id, the SVG writer the characters a browser
// shapes again.
#pragma once

#include <hb.h>

#include <cstdint>
#include <vector>

namespace tarnwick {

struct FaceSubset {
  std::vector<uint32_t> glyphs;  // kept by id
  // Kept with their character map entries and every glyph that shaping them
  // with the default features can reach (the substitution closure).
  std::vector<uint32_t> chars;
  bool retain_gids = false;  // glyph ids stay as they are (a document that draws by id)
  // The missing-glyph box keeps its outline (a document whose reader draws it
  // for characters no face has).
  bool notdef_outline = false;
  std::vector<hb_tag_t> drop_tables;  // left out as well; hinting always is
};

// The subset face's file. Throws std::runtime_error("invalid font data: the
// face cannot be subset") when HarfBuzz refuses the face.
std::vector<uint8_t> subset_face(hb_face_t* face, const FaceSubset& what);

// True when the face has the table (a non-empty one).
bool face_has_table(hb_face_t* face, hb_tag_t tag);

}  // namespace tarnwick
