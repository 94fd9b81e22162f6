// Revolves: recognising a follow-me along one full circle whose axis lies in the profile plane,
// cutting a circle centred on the axis in half, and the poles where the profile touches the axis.
#pragma once

#include <expected>
#include <optional>
#include <span>

#include "kernel/geom/profile.hpp"
#include "kernel/ops/follow_me_error.hpp"
#include "kernel/ops/sweep_path.hpp"

namespace zuv::kernel {

/// The lathe axis: the path circle's centre and the unit normal of the path polygon.
struct PoleAxis {
  Point3 point;
  Vec3 direction;

  /// Perpendicular distance of `q` from the axis line.
  [[nodiscard]] double distance(const Point3& q) const;
};

/// What revolve recognition decided for one attempt.
struct Revolve {
  PoleAxis axis;
  /// The half profile that replaces a circle straddling the axis; none keeps the given profile.
  std::optional<Profile> half;
};

/// Recognises a revolve: a closed path of at least 3 points whose every segment is an arc of one
/// circle, the profile plane containing that circle's axis. None for an ordinary sweep. A profile
/// with points strictly on both sides of the axis must be a whole circle centred on it (its half
/// on the radial side axis × normal is kept); otherwise `ProfileCrossesAxis`.
[[nodiscard]] std::expected<std::optional<Revolve>, FollowMeError> recognise_revolve(const Profile& profile,
                                                                                     std::span<const Point3> points,
                                                                                     const PathCircles& circles);

/// The half of a circle profile centred on the axis where the radial coordinate along
/// unit(axis × normal) is at least −1e-9; the cut along the axis carries no circle.
/// `ProfileCrossesAxis` when the half is degenerate.
[[nodiscard]] std::expected<Profile, FollowMeError> split_profile_for_pole(const Profile& profile, const PoleAxis& axis,
                                                                           const CurveGeom& circle);

}  // namespace zuv::kernel
