// The faces a scene draws text with, for the vector outputs that embed
// them: one entry per distinct font buffer, however many runs share it.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/scene.h"

namespace tarnwick {

struct FontSet {
  std::vector<FontData> faces;  // in order of first use
  std::unordered_map<const void*, size_t> index;  // buffer identity -> position in faces

  std::optional<size_t> find(const FontData& font) const;
};

// Walks the tree depth first in paint order (children of groups in order,
// runs in order). A run without glyphs draws nothing, so its face is not
// collected unless a run with glyphs uses it too.
FontSet collect_fonts(const std::vector<Node>& nodes);

}  // namespace tarnwick
