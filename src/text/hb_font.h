// HarfBuzz fonts over FontData buffers, at a scale of one unit per font unit
// (unhinted, y up). Opening is cached per face buffer, so shaping a short
// label or drawing a run does not re-parse the face's tables.
#pragma once

#include <hb.h>

#include "core/scene.h"

namespace tarnwick {

class HbFont {
 public:
  HbFont() = default;
  explicit HbFont(hb_font_t* font) : font_(font) {}  // adopts one reference
  HbFont(const HbFont& o) : font_(o.font_ ? hb_font_reference(o.font_) : nullptr) {}
  HbFont(HbFont&& o) noexcept : font_(o.font_) { o.font_ = nullptr; }
  HbFont& operator=(HbFont o) noexcept {
    std::swap(font_, o.font_);
    return *this;
  }
  ~HbFont() {
    if (font_) hb_font_destroy(font_);
  }
  hb_font_t* get() const { return font_; }
  hb_face_t* face() const { return hb_font_get_face(font_); }
  unsigned upem() const { return hb_face_get_upem(face()); }

 private:
  hb_font_t* font_ = nullptr;
};

// The font for a face handed out by the registry. The registry checks every
// face it loads, so a face that does not parse is font data the caller
// brought: throws InputError("invalid font data"), a ValueError in Python.
HbFont open_font(const FontData& face);

// True when the face's character map sends `cp` to a glyph other than 0.
bool maps_char(const HbFont& font, uint32_t cp);

}  // namespace tarnwick
