// Validated planar outlines (outer ring with holes) that the solid builders consume.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "kernel/base/error.hpp"
#include "kernel/geom/math.hpp"

namespace zuv::kernel {

/// Why `Profile::make` refused, in the order the checks run.
enum class ProfileError { TooFewPoints, OffPlane, DegenerateEdge, SelfIntersecting, Winding, HoleContainment };
inline constexpr ErrorText kProfileErrorTexts[] = {
    {"TooFewPoints", "a profile ring has fewer than 3 points"},
    {"OffPlane", "a profile point lies off the profile plane"},
    {"DegenerateEdge", "a profile ring has two consecutive coincident points"},
    {"SelfIntersecting", "a profile ring is not simple or touches another ring"},
    {"Winding", "the outer ring is not counter-clockwise or a hole is not clockwise"},
    {"HoleContainment", "a hole is not inside the outer ring or holes nest"},
};
constexpr std::span<const ErrorText> error_texts(ProfileError) { return kProfileErrorTexts; }

/// One outer ring (counter-clockwise about the plane normal) and hole rings (clockwise), all
/// on `plane`, with an optional circle claim per edge (entry i: edge from point i to i+1, the
/// last entry for the closing edge). Every profile has passed `Profile::make`.
struct Profile {
  std::vector<Point3> outer;
  std::vector<std::vector<Point3>> holes;
  /// Empty when no attribution was set.
  std::vector<std::optional<CurveGeom>> outer_curves;
  std::vector<std::vector<std::optional<CurveGeom>>> holes_curves;
  Plane plane;

  /// The single gate: checks, in this order, too few points, points off the plane (1e-9),
  /// coincident consecutive points, rings not simple or touching, winding, hole containment.
  /// Keeps the rings as given; the curve attribution starts empty.
  [[nodiscard]] static std::expected<Profile, ProfileError> make(const Plane& plane, std::vector<Point3> outer,
                                                                 std::vector<std::vector<Point3>> holes);

  /// Replaces both attribution lists (lengths are the caller's business).
  void set_curve_attribution(std::vector<std::optional<CurveGeom>> outer_curves,
                             std::vector<std::vector<std::optional<CurveGeom>>> holes_curves);

  friend bool operator==(const Profile&, const Profile&) = default;
};

/// Whether two cyclically consecutive points (last and first included) are within 1e-9.
[[nodiscard]] bool profile_check_degenerate(std::span<const Point3> ring);

}  // namespace zuv::kernel
