// The error of the "sticky" face edits: splitting, merging, imprinting and dissolving sub-faces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zuv::kernel::ops {

enum class StickyErrorKind : std::uint8_t {
  UnknownFace,
  UnknownEdge,
  PathTooShort,
  EndpointNotOnBoundary,
  PointNotOnFace,
  PathNotSimple,
  FacesNotCoplanar,
  BoundaryEdge,
  SameFaceOnBothSides,
  SharedChainDisconnected,
  SharedChainCoversBoundary,
  LoopNotStrictlyInside,
  LoopSelfIntersects,
  CurveClaimOffLoop,
  NotAnInnerFace,
  WouldCorrupt,
};

/// A refused face edit. `EndpointNotOnBoundary` carries `which` (0: first path point, 1: last);
/// `PointNotOnFace` and `LoopNotStrictlyInside` carry `index` (position in the path or loop).
/// Both live in `value`.
struct StickyError {
  StickyErrorKind kind;
  std::size_t value = 0;

  StickyError(StickyErrorKind k, std::size_t v = 0) : kind(k), value(v) {}  // NOLINT: implicit on purpose

  /// The fixed message with its field filled, e.g. "path endpoint 1 is not on the face boundary".
  [[nodiscard]] std::string message() const;
  /// The name, with "{ which: 1 }" or "{ index: 2 }" for the data variants.
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const StickyError&, const StickyError&) = default;
};

/// The variant's name, e.g. "PathNotSimple".
[[nodiscard]] std::string_view error_name(const StickyError& e);
[[nodiscard]] inline std::string error_message(const StickyError& e) { return e.message(); }
[[nodiscard]] inline std::string error_debug(const StickyError& e) { return e.debug(); }

template <class T>
using StickyResult = std::expected<T, StickyError>;

/// The failed result of a face edit.
inline std::unexpected<StickyError> fail(StickyErrorKind k, std::size_t v = 0) {
  return std::unexpected(StickyError(k, v));
}

}  // namespace zuv::kernel::ops
