// Depth-first walks over nested member lists (groups in groups) without recursion: a file or a
// long session can nest groups deeper than the call stack allows.
#pragma once

#include <vector>

namespace zuv::kernel {

/// Calls `visit(n)` for every node of `nodes` and of the member lists it returns, in depth-first
/// preorder with members in order. `visit` returns the members to walk below `n`, or null for
/// none; a returned list must stay unchanged until the walk has finished with it.
template <class Node, class Visit>
void walk_preorder(const std::vector<Node>& nodes, Visit&& visit) {
  struct Level {
    typename std::vector<Node>::const_iterator at, end;
  };
  std::vector<Level> stack{Level{nodes.begin(), nodes.end()}};
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.at == top.end) {
      stack.pop_back();
      continue;
    }
    const Node& n = *top.at++;
    if (const std::vector<Node>* below = visit(n)) stack.push_back(Level{below->begin(), below->end()});
  }
}

}  // namespace zuv::kernel
