// Disjoint sets over the indices 0..n−1.
#pragma once

#include <cstddef>
#include <numeric>
#include <vector>

namespace zuv::kernel {

/// Union-find with path halving and no rank: `unite(a, b)` hangs a's root under b's, so the root
/// that stands for a set follows from the order of the unions alone (callers number sets by it).
class UnionFind {
 public:
  explicit UnionFind(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }

  /// The root of `i`'s set; `i` < n.
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }

  /// Joins the sets of `a` and `b` under b's root.
  void unite(std::size_t a, std::size_t b) {
    const std::size_t ra = find(a), rb = find(b);
    if (ra != rb) parent_[ra] = rb;
  }

 private:
  std::vector<std::size_t> parent_;
};

}  // namespace zuv::kernel
