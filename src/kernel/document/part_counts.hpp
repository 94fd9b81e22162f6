// The definition graph's derived numbers that the component limits read: each live definition's
// placement count and depth, whether any definition reaches itself, and the parts the world
// renders through instances. Kept by the document as a cache that follows its undo history.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "kernel/base/ids.hpp"
#include "kernel/history/action_stack.hpp"

namespace zuv::kernel {

/// The budget of rendered component parts.
inline constexpr std::uint64_t kMaxExpandedParts = 1'000'000;
/// Saturation value of every part count: one past the budget.
inline constexpr std::uint64_t kPartCountCap = kMaxExpandedParts + 1;
/// Deepest nesting of definitions; 65 stands for too deep or cyclic.
inline constexpr std::uint32_t kMaxDefinitionDepth = 64;
inline constexpr std::uint32_t kDepthCap = kMaxDefinitionDepth + 1;

/// Memo of placement counts (or depths) shared by the counts of one check.
using DefCountMemo = std::map<ComponentId, std::uint64_t>;

/// Counts of one document state.
struct PartCounts {
  std::map<ComponentId, std::uint64_t> counts;  ///< every live definition, capped at `kPartCountCap`
  std::uint64_t world_total = 0;                ///< over live world instances, capped at `kPartCountCap`
  std::uint64_t largest = 0;                    ///< the largest definition count
  std::uint32_t deepest = 0;                    ///< the largest definition depth (capped at `kDepthCap`)
  bool cycle = false;                           ///< some live definition reaches itself

  // The state these numbers describe: the undo record on top, the stack's length, the store
  // sizes and the number of open sessions. Every edit records, so a state with the same top
  // record at the same depth, the same store sizes and as many sessions is the same model
  // (closing the sessions of a copy for saving records nothing, but changes the count); newer
  // records are folded in by `Document::part_counts`.
  ActionPtr undo_top;
  std::size_t undo_size = 0;
  std::array<std::size_t, 4> store_sizes{};
  std::size_t open_sessions = 0;
};

}  // namespace zuv::kernel
