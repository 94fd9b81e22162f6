// What reading a .skp file had to work around, in a form the importer turns into warnings.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace zuv::tarvik {

struct Degenerate {};
struct LowConfidence {
  std::size_t satisfied = 0, constraints = 0;
};
/// Why a stretch read by the geometry scan was rejected.
using RunFilterReason = std::variant<Degenerate, LowConfidence>;

namespace diag {
/// The reader stalled at `at` and found a new object header at `resumed_at`; `class_` is the
/// stall's reason (a bracketed reason or a class without a reader).
struct Resync {
  std::size_t at = 0, resumed_at = 0;
  std::string class_;
};
/// The reader ran out of data at `at`.
struct Truncated {
  std::size_t at = 0;
};
struct RunFiltered {
  std::size_t start = 0;
  RunFilterReason reason;
};
/// A run begins at `at` without a valid list count in front of it.
struct HeuristicFraming {
  std::size_t at = 0;
};
/// No list frame exists in the file; the scan started at the anchor `at`.
struct HeuristicAnchor {
  std::size_t at = 0;
};
/// Placements were linked to `definitions` definitions by order, not by declaration.
struct HeuristicLinkage {
  std::size_t definitions = 0;
};
/// The structured walk completed with this calibrated base.
struct ContinuousWalk {
  std::size_t base = 0;
};
/// The structured walk gave up; the model comes from the fallback parse.
struct ContinuousFallback {
  std::string stage;
  std::size_t at = 0;
  std::string detail;
};
/// A reserved slot was adopted for the class a reader expected.
struct PadSlotBound {
  std::size_t slot = 0;
  std::string class_;
};
struct MaterialLinkFallback {
  std::size_t declared = 0, extracted = 0;
};
struct UnresolvedSharedTexture {
  std::size_t count = 0;
};
/// Unfolding placements into the model tree stopped at `limit` nodes (a file can place
/// definitions inside each other so that the tree would grow exponentially).
struct NodeLimit {
  std::size_t limit = 0;
};
}  // namespace diag

/// The alternatives keep their fixed order.
using Diagnostic =
    std::variant<diag::Resync, diag::Truncated, diag::RunFiltered, diag::HeuristicFraming, diag::HeuristicAnchor,
                 diag::HeuristicLinkage, diag::ContinuousWalk, diag::ContinuousFallback, diag::PadSlotBound,
                 diag::MaterialLinkFallback, diag::UnresolvedSharedTexture, diag::NodeLimit>;

/// Text form, e.g. "Truncated { at: 5120 }" or
/// "RunFiltered { start: 77, reason: LowConfidence { satisfied: 2, constraints: 9 } }".
std::string to_string(const Diagnostic& d);
std::string to_string(const RunFilterReason& r);

/// Whether the diagnostic reports a malformed section (`Resync` or `Truncated`).
bool is_malformed_section(const Diagnostic& d);

}  // namespace zuv::tarvik
