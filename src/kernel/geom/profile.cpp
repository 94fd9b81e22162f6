// Profile validation: an outer ring with holes on one plane.
#include "kernel/geom/profile.hpp"

#include <cmath>
#include <utility>

#include "kernel/geom/geom2d.hpp"

namespace zuv::kernel {

// Decides whether an outer ring and its holes form a usable planar outline, and builds a Profile
// only when every check passes. Profile::make runs its checks from cheap to structural, each over
// all rings before the next begins, and the later ones lean on the earlier. Circle claims are
// attached afterwards in a separate step.
bool profile_check_degenerate(std::span<const Point3> ring) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The modulo includes the closing edge. A lone point is compared with itself and counts as
    // degenerate; an empty ring does not.
    if (distance_squared(ring[i], ring[(i + 1) % n]) <= tol::POINT_MERGE_SQ) return true;
  }
  return false;
}

namespace {

bool any_inside(std::span<const Point3> points, std::span<const Point3> ring, const Vec3& normal) {
  for (const Point3& p : points) {
    if (geom2d::point_inside_polygon(p, ring, normal)) return true;
  }
  return false;
}

bool all_inside(std::span<const Point3> points, std::span<const Point3> ring, const Vec3& normal) {
  for (const Point3& p : points) {
    if (!geom2d::point_inside_polygon(p, ring, normal)) return false;
  }
  return true;
}

}  // namespace

std::expected<Profile, ProfileError> Profile::make(const Plane& plane, std::vector<Point3> outer,
                                                   std::vector<std::vector<Point3>> holes) {
  // The order decides which error is reported: an off-plane outer ring with a two-point hole
  // yields TooFewPoints.
  if (outer.size() < 3) return std::unexpected(ProfileError::TooFewPoints);
  for (const auto& h : holes) {
    if (h.size() < 3) return std::unexpected(ProfileError::TooFewPoints);
  }

  auto off = [&](const Point3& p) { return !plane.holds(p); };
  for (const Point3& p : outer) {
    if (off(p)) return std::unexpected(ProfileError::OffPlane);
  }
  for (const auto& h : holes) {
    for (const Point3& p : h) {
      if (off(p)) return std::unexpected(ProfileError::OffPlane);
    }
  }

  if (profile_check_degenerate(outer)) return std::unexpected(ProfileError::DegenerateEdge);
  for (const auto& h : holes) {
    if (profile_check_degenerate(h)) return std::unexpected(ProfileError::DegenerateEdge);
  }

  if (!geom2d::polygon_is_simple(outer)) return std::unexpected(ProfileError::SelfIntersecting);
  for (const auto& h : holes) {
    if (!geom2d::polygon_is_simple(h)) return std::unexpected(ProfileError::SelfIntersecting);
  }
  {
    std::vector<std::span<const Point3>> rings;
    rings.reserve(holes.size() + 1);
    rings.emplace_back(outer);
    for (const auto& h : holes) rings.emplace_back(h);
    for (std::size_t i = 0; i < rings.size(); ++i) {
      for (std::size_t j = i + 1; j < rings.size(); ++j) {
        // Holes are also paired with each other. Once no boundaries touch, two rings are either
        // nested or apart, which is why the containment checks below can work from vertices alone.
        if (geom2d::boundaries_contact(rings[i], rings[j])) return std::unexpected(ProfileError::SelfIntersecting);
      }
    }
  }

  const Vec3& n = plane.normal;
  // Negated so that zero and NaN areas are refused too.
  if (!(geom2d::signed_area_on_plane(outer, n) > 0.0)) return std::unexpected(ProfileError::Winding);
  for (const auto& h : holes) {
    if (!(geom2d::signed_area_on_plane(h, n) < 0.0)) return std::unexpected(ProfileError::Winding);
  }

  for (const auto& h : holes) {
    if (!all_inside(h, outer, n) || any_inside(outer, h, n)) return std::unexpected(ProfileError::HoleContainment);
  }
  for (std::size_t i = 0; i < holes.size(); ++i) {
    for (std::size_t j = i + 1; j < holes.size(); ++j) {
      // Tested both ways, since either hole may be the one enclosing the other.
      if (any_inside(holes[j], holes[i], n) || any_inside(holes[i], holes[j], n)) {
        return std::unexpected(ProfileError::HoleContainment);
      }
    }
  }

  Profile p;
  p.outer = std::move(outer);
  p.holes = std::move(holes);
  p.plane = plane;
  return p;
}

void Profile::set_curve_attribution(std::vector<std::optional<CurveGeom>> outer_c,
                                    std::vector<std::vector<std::optional<CurveGeom>>> holes_c) {
  // Nothing is checked here, but offset_loop needs at least one entry per ring point, so a shorter
  // list breaks its invariant.
  outer_curves = std::move(outer_c);
  holes_curves = std::move(holes_c);
}

}  // namespace zuv::kernel
