// Freeing a large JSON value without taking memory to do it.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

namespace zuv::kernel {

/// Frees the arrays and objects of `value` (a value of the JSON library, ordered or not) from the
/// innermost out, leaving it null, without taking any memory. The library's own destructor first
/// moves every member of the container it frees into a list of its own: for a value of a hundred
/// thousand members that list takes as much room again (three times as much while it grows), and
/// when the system will not give it, the destructor, which cannot fail, ends the process. Here
/// the walk goes down the last members to one that holds nothing more (a scalar or an empty
/// container) and frees it where it lies, its parent then being the next to look at. The parents
/// of the deepest 256 levels are kept at hand; a value nested deeper has them found again from
/// the top, a walk down the last members, each time the freeing climbs past them.
template <class Json>
void free_json(Json& value) noexcept {
  constexpr std::size_t kKept = 256;
  std::array<Json*, kKept> parents{};  // the parent at depth d (d + 1 levels down) is parents[d % kKept]
  std::size_t lowest_kept = 0;         // the shallowest depth whose parent is still kept
  std::size_t depth = 0;               // levels between `value` and `at`
  const auto last_member = [](Json& container) -> Json& {
    return container.is_array() ? container.back() : std::prev(container.end()).value();
  };
  Json* at = &value;
  for (;;) {
    if (at->is_structured() && !at->empty()) {
      parents[depth % kKept] = at;
      if (depth + 1 > lowest_kept + kKept) lowest_kept = depth + 1 - kKept;
      ++depth;
      at = &last_member(*at);
      continue;
    }
    if (depth == 0) break;
    --depth;
    if (depth < lowest_kept) {
      // Found again from the top: the last members down to this depth, the deepest kept.
      lowest_kept = depth + 1 > kKept ? depth + 1 - kKept : 0;
      Json* walk = &value;
      for (std::size_t d = 0; d <= depth; ++d) {
        if (d >= lowest_kept) parents[d % kKept] = walk;
        walk = &last_member(*walk);
      }
    }
    Json& parent = *parents[depth % kKept];
    // `at` is the parent's last member and holds nothing more: freeing it takes no memory.
    if (parent.is_array()) {
      parent.erase(parent.size() - 1);
    } else {
      parent.erase(std::prev(parent.end()));
    }
    at = &parent;
  }
  value = nullptr;
}

}  // namespace zuv::kernel
