// Look-up of the first edge joining two vertices, built once per operation.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "kernel/sketch/sketch.hpp"

namespace zuv::kernel {

/// For every unordered pair of vertex keys, the first live edge in slot order joining them:
/// the answer `Sketch::edge_between` gives, in constant time. Valid until the edges change.
class EdgePairIndex {
 public:
  explicit EdgePairIndex(const Sketch& sketch) {
    map_.reserve(sketch.edges.size() * 2);
    for (const auto& [key, e] : sketch.edges) map_.try_emplace(pair_key(e.from, e.to), key);
  }
  [[nodiscard]] std::optional<SketchEdgeId> find(SketchVertexId a, SketchVertexId b) const {
    auto it = map_.find(pair_key(a, b));
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

 private:
  struct PairKey {
    SketchVertexId lo;
    SketchVertexId hi;
    friend bool operator==(const PairKey&, const PairKey&) = default;
  };
  struct PairHash {
    std::size_t operator()(const PairKey& k) const noexcept {
      std::uint64_t h = (std::uint64_t{k.lo.index} << 32) ^ k.lo.version;
      h = h * 0x9E3779B97F4A7C15ull ^ ((std::uint64_t{k.hi.index} << 32) ^ k.hi.version);
      return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull);
    }
  };
  static PairKey pair_key(SketchVertexId a, SketchVertexId b) { return a < b ? PairKey{a, b} : PairKey{b, a}; }

  std::unordered_map<PairKey, SketchEdgeId, PairHash> map_;
};

}  // namespace zuv::kernel
