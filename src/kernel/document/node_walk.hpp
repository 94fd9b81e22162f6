// Depth-first walks over nested member lists (groups in groups) without recursion: a file or a
// long session can nest groups deeper than the call stack allows.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kernel/model/doc_refs.hpp"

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

/// Copies the group tree under `root` depth first in member order, each copy made when its source
/// is reached, so the copies take their keys in preorder. `open(g, into)` copies group `g` under
/// the copy `into` (`parent` for the root) and answers the copy's key; `members(g)` gives the
/// source's member list (read once, when `g` is opened); `leaf(n, into)` copies an object or
/// instance member under `into` and answers the copy; `close(copy, copies)` stores the copies of
/// a group's members, in member order, once they are all made. Members failing `live` are
/// skipped. `open` and `leaf` answer `std::expected`; the first failure ends the walk with its
/// error and leaves what was made before it. Answers the root's copy.
template <class Open, class Members, class Leaf, class Close, class Live>
auto copy_group_tree(GroupId root, std::optional<GroupId> parent, Open&& open, Members&& members, Leaf&& leaf,
                     Close&& close, Live&& live)
    -> std::expected<GroupId, typename std::invoke_result_t<Leaf&, const NodeId&, GroupId>::error_type> {
  struct Level {
    std::vector<NodeId> members;  ///< of the source group
    std::size_t next = 0;
    GroupId copy;
    std::vector<NodeId> copies;
  };
  std::vector<Level> path;
  const auto enter = [&](GroupId source, std::optional<GroupId> into) {
    auto made = open(source, into);
    if (made) path.push_back(Level{members(source), 0, *made, {}});
    return made;
  };
  if (auto made = enter(root, parent); !made) return std::unexpected(made.error());
  for (;;) {
    Level& top = path.back();
    if (top.next == top.members.size()) {
      const GroupId done = top.copy;
      close(done, std::move(top.copies));
      path.pop_back();
      if (path.empty()) return done;
      path.back().copies.emplace_back(done);
      continue;
    }
    const NodeId m = top.members[top.next++];
    if (!live(m)) continue;
    const GroupId into = top.copy;  // `top` dangles once a level is pushed
    if (const auto* g = std::get_if<GroupId>(&m)) {
      if (auto made = enter(*g, into); !made) return std::unexpected(made.error());
      continue;
    }
    auto copy = leaf(m, into);
    if (!copy) return std::unexpected(copy.error());
    path.back().copies.push_back(*copy);
  }
}

}  // namespace zuv::kernel
