// Appending to a list that holds each value once, in the order first appended.
#pragma once

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

namespace zuv::kernel {

/// Appends `v` unless `out` already holds it. Linear in `out`: for short lists.
template <class T>
void append_once(std::vector<T>& out, std::type_identity_t<T> v) {
  if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
}

/// Appends `v` unless `seen` already holds it; `seen` is what `out` holds, for long lists.
template <class T>
void append_once(std::vector<T>& out, std::set<T>& seen, std::type_identity_t<T> v) {
  if (seen.insert(v).second) out.push_back(std::move(v));
}

}  // namespace zuv::kernel
