// Names and messages of the sticky face-edit errors.
#include "kernel/ops/sticky_error.hpp"

#include <string>

#include "kernel/base/error.hpp"

namespace zuv::kernel::ops {

namespace {

// One entry per kind, in declaration order; "{}" is the data field.
constexpr ErrorText kStickyErrorTexts[] = {
    {"UnknownFace", "no such face in this object"},
    {"UnknownEdge", "no such edge in this object"},
    {"PathTooShort", "cut path needs at least two points"},
    {"EndpointNotOnBoundary", "path endpoint {} is not on the face boundary"},
    {"PointNotOnFace", "path point {} is not on the face"},
    {"PathNotSimple", "cut path crosses itself or grazes the boundary"},
    {"FacesNotCoplanar", "faces are not coplanar; dissolving the edge would bend them"},
    {"BoundaryEdge", "cannot merge across a boundary edge"},
    {"SameFaceOnBothSides", "edge has the same face on both sides"},
    {"SharedChainDisconnected", "faces share more than one separate run of edges; merging them is not supported"},
    {"SharedChainCoversBoundary", "faces share an entire outer boundary; dissolve the sub-face instead"},
    {"LoopNotStrictlyInside", "loop vertex {} is not strictly inside the face"},
    {"LoopSelfIntersects", "loop crosses itself"},
    {"CurveClaimOffLoop", "analytic circle claim does not match the loop vertices"},
    {"NotAnInnerFace", "face is not an imprinted sub-face"},
    {"WouldCorrupt", "operation would produce invalid topology"},
};
// The kind's value is the row number, so the 16 rows must match WouldCorrupt = 15 plus one. This
// catches a missing row but not two rows in the wrong order.
static_assert(std::size(kStickyErrorTexts) == static_cast<std::size_t>(StickyErrorKind::WouldCorrupt) + 1);

// Null marks a kind without data. A kind given a name here must have "{}" in its table text, as
// message() replaces it without checking that it was found.
const char* field_name(StickyErrorKind k) {
  switch (k) {
    case StickyErrorKind::EndpointNotOnBoundary: return "which";
    case StickyErrorKind::PointNotOnFace:
    case StickyErrorKind::LoopNotStrictlyInside: return "index";
    default: return nullptr;
  }
}

}  // namespace

std::string_view error_name(const StickyError& e) { return kStickyErrorTexts[static_cast<std::size_t>(e.kind)].name; }

// Copies the fixed text, then swaps the two characters "{}" for the number: kind PointNotOnFace
// with value 2 gives "path point 2 is not on the face".
std::string StickyError::message() const {
  std::string text(kStickyErrorTexts[static_cast<std::size_t>(kind)].message);
  if (field_name(kind) != nullptr) {
    const auto at = text.find("{}");
    text.replace(at, 2, std::to_string(value));
  }
  return text;
}

std::string StickyError::debug() const {
  std::string out(error_name(*this));
  // Kinds without a field print the bare name even if `value` was set; PointNotOnFace with 2
  // prints "PointNotOnFace { index: 2 }".
  if (const char* field = field_name(kind)) out += std::string(" { ") + field + ": " + std::to_string(value) + " }";
  return out;
}

}  // namespace zuv::kernel::ops
