/*
 * Gathers the distinct font buffers that text runs draw with, keyed by buffer identity, so outputs
 * can look up each face's position.
 */
#include "text/font_set.h"

#include "core/walk.h"

namespace tarnwick {

std::optional<size_t> FontSet::find(const FontData& font) const {
  const auto it = index.find(font.id());
  if (it == index.end()) return std::nullopt;
  return it->second;
}

FontSet collect_fonts(const std::vector<Node>& nodes) {
  struct Collector {
    FontSet set;
    bool enter(const Group&) { return true; }
    void leave(const Group&) {}
    void visit(const Node& node) {
      const auto* t = std::get_if<TextNode>(&node.v);
      if (!t) return;
      for (const GlyphRun& run : t->runs) {
        if (run.glyphs.empty() || !run.font.bytes) continue;
        // The emplace succeeds only for a buffer not yet seen, so each face is appended once, at
        // the index just mapped to it.
        if (set.index.emplace(run.font.id(), set.faces.size()).second) set.faces.push_back(run.font);
      }
    }
  } collector;
  walk_nodes(nodes, collector);
  return std::move(collector.set);
}

}  // namespace tarnwick
