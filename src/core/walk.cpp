#include "core/walk.h"

#include <utility>

namespace tarnwick {

// Groups with children are moved off their list onto a work list, and each
// one's children are taken out before it dies: every destructor then meets
// at most empty groups below it. Should the work list fail to grow, the
// remaining nodes die by ordinary (recursive) destruction.
void dismantle_nodes(std::vector<Node>& nodes) noexcept {
  std::vector<Node> pending;
  auto collect = [&](std::vector<Node>& list) {
    for (Node& n : list) {
      const auto* g = std::get_if<Group>(&n.v);
      if (!g || g->children.empty()) continue;
      try {
        pending.push_back(std::move(n));
      } catch (...) {
        return;
      }
    }
  };
  collect(nodes);
  nodes.clear();
  while (!pending.empty()) {
    std::vector<Node> children = std::move(std::get<Group>(pending.back().v).children);
    pending.pop_back();
    collect(children);
  }
}

}  // namespace tarnwick
