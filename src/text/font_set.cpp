#include "text/font_set.h"

namespace tarnwick {

std::optional<size_t> FontSet::find(const FontData& font) const {
  const auto it = index.find(font.id());
  if (it == index.end()) return std::nullopt;
  return it->second;
}

FontSet collect_fonts(const std::vector<Node>& nodes) {
  FontSet set;
  // Text nodes only need visiting, in paint order; the group stack keeps
  // each list's next position, so nesting depth costs no C stack.
  struct Frame {
    const Node* next;
    const Node* end;
  };
  std::vector<Frame> stack{{nodes.data(), nodes.data() + nodes.size()}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      continue;
    }
    const Node& node = *top.next++;
    if (const auto* g = std::get_if<Group>(&node.v)) {
      stack.push_back({g->children.data(), g->children.data() + g->children.size()});
    } else if (const auto* t = std::get_if<TextNode>(&node.v)) {
      for (const GlyphRun& run : t->runs) {
        if (run.glyphs.empty() || !run.font.bytes) continue;
        if (set.index.emplace(run.font.id(), set.faces.size()).second) set.faces.push_back(run.font);
      }
    }
  }
  return set;
}

}  // namespace tarnwick
