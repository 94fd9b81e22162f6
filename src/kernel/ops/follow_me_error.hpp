// FollowMeError: why a follow-me sweep (or the resolution of its path) refused.
#pragma once

#include <span>

#include "kernel/base/error.hpp"

namespace zuv::kernel {

/// Variants in their fixed order; the first three come from resolving a document path.
enum class FollowMeError {
  EmptyPath,
  UnknownPathEdge,
  PathBranches,
  PathDisconnected,
  PathSegmentTooShort,
  ProfileNotPerpendicular,
  PathDetachedFromProfile,
  PathReverses,
  PathTooTight,
  // Comes from two places: recognise_revolve, when profile points lie beyond tolerance on both
  // sides of the axis and the outline is not a circle centred on it, and split_profile_for_pole,
  // when the half it cuts has fewer than three distinct points or makes no profile.
  ProfileCrossesAxis,
  PartialSweepOnPole,
  SweepSelfIntersects,
  SweepDegenerate,
};
// Entries stand in enumerator order, thirteen of each, so an entry's index equals the enumerator's
// value: ProfileCrossesAxis is 9 and its text is entry 9. A new variant needs its text at the same
// position.
inline constexpr ErrorText kFollowMeErrorTexts[] = {
    {"EmptyPath", "follow-me path has no segments"},
    {"UnknownPathEdge", "a path edge handle is stale or from another sketch"},
    {"PathBranches", "path edges branch; the path must be a single chain"},
    {"PathDisconnected", "path edges form more than one chain"},
    {"PathSegmentTooShort", "consecutive path points are within tol::POINT_MERGE"},
    {"ProfileNotPerpendicular", "profile plane is not perpendicular to the path where the sweep starts"},
    {"PathDetachedFromProfile", "path does not start on (or cross) the profile plane"},
    {"PathReverses", "adjacent path segments double back on each other (at or beyond the miter limit)"},
    {"PathTooTight", "path bends tighter than the profile is wide; the sweep would fold into itself"},
    {"ProfileCrossesAxis",
     "profile crosses the lathe axis and cannot be revolved into one solid; revolve a one-sided profile instead"},
    {"PartialSweepOnPole",
     "a partial sweep cannot cut open a pole-closing lathe; sweep the full revolution or move the profile off the "
     "axis"},
    {"SweepSelfIntersects", "swept solid would intersect itself"},
    {"SweepDegenerate", "sweep produced degenerate or invalid geometry"},
};
// The argument carries no information; its type alone selects this overload.
constexpr std::span<const ErrorText> error_texts(FollowMeError) { return kFollowMeErrorTexts; }

}  // namespace zuv::kernel
