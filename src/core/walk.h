// Depth-first walk over a scene's node tree in paint order, with an explicit
// stack instead of recursion: scenes come from user code and may nest groups
// hundreds of thousands deep, far beyond what the C stack holds.
//
// Every back end that reads the tree (raster, SVG, PDF, work estimates)
// walks it with walk_nodes. The visitor is any object with three members:
//
//   bool enter(const Group& g);  // before g's children; return false to skip
//                                // them (leave(g) is then not called)
//   void leave(const Group& g);  // after g's last child
//   void visit(const Node& n);   // every node that is not a group
//
// Calls come in paint order: enter(g), g's children (each in turn), leave(g).
// Per-group state (transforms, masks, layers) belongs on the visitor's own
// stack: push in enter, pop in leave. The walk keeps only pointers into the
// tree, so the tree must not change while it is walked.
#pragma once

#include <variant>
#include <vector>

#include "core/scene.h"

namespace tarnwick {

template <typename Visitor>
void walk_nodes(const std::vector<Node>& nodes, Visitor& visitor) {
  struct Frame {
    const Node* next;
    const Node* end;
    const Group* group;  // null for the root list
  };
  std::vector<Frame> stack;
  stack.push_back({nodes.data(), nodes.data() + nodes.size(), nullptr});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      const Group* g = top.group;
      stack.pop_back();
      if (g) visitor.leave(*g);
      continue;
    }
    const Node& node = *top.next++;
    if (const auto* g = std::get_if<Group>(&node.v)) {
      // `top` may dangle after the push; it is not used again.
      if (visitor.enter(*g))
        stack.push_back({g->children.data(), g->children.data() + g->children.size(), g});
    } else {
      visitor.visit(node);
    }
  }
}

// Walks one node: a group with its subtree, or a single leaf.
template <typename Visitor>
void walk_node(const Node& node, Visitor& visitor) {
  if (const auto* g = std::get_if<Group>(&node.v)) {
    if (!visitor.enter(*g)) return;
    walk_nodes(g->children, visitor);
    visitor.leave(*g);
  } else {
    visitor.visit(node);
  }
}

}  // namespace tarnwick
