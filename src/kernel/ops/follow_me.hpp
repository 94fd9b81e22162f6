// Follow-me sweeps: a planar profile dragged along a path of straight segments (open with caps,
// or closed) into a new solid, with mitred corners, revolves with poles, cylinder claims on swept
// arcs and soft creases between their facets.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "kernel/geom/profile.hpp"
#include "kernel/ops/follow_me_error.hpp"
#include "kernel/ops/sweep_path.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

/// Sweeps `profile` along the path (`closed`: the last point joins the first; `circles`: the
/// optional circle of each segment). Closed paths try their anchors nearest the profile first
/// (at most 64) and answer the first mitre or fold failure when none sweeps; a profile that is
/// not perpendicular to the path is stood up on the path's nearest segment and tried again. The
/// result is a validated, watertight solid that does not touch itself, or a `FollowMeError`.
/// Pure: reads its inputs only.
[[nodiscard]] std::expected<Object, FollowMeError> from_follow_me(const Profile& profile,
                                                                  std::span<const Point3> points, bool closed,
                                                                  const PathCircles& circles);

/// The box of a sweep's profile (outer ring and holes) and path points: where the sweep works,
/// which tells whether it runs in a frame near the origin (`LocalFrame::around`).
[[nodiscard]] Aabb3 sweep_box(const Profile& profile, std::span<const Point3> points);

/// One sweep attempt: `attempt` picks the anchor of a closed path (an open path accepts only 0).
/// Faces come as start cap, end cap (open paths only), then walls segment by segment, profile
/// edge by profile edge (outer ring, then holes); vertices station by station, except that the
/// points on a lathe axis come first, one vertex each.
[[nodiscard]] std::expected<Object, FollowMeError> from_follow_me_impl(const Profile& profile,
                                                                       std::span<const Point3> points, bool closed,
                                                                       const PathCircles& circles, std::size_t attempt);

/// Whether a planar face with these corner points and plane really is a facet of `claim`: a
/// radius above 1e-9, a unit axis running along the plane, the axis within one radius of the
/// plane and every point at the radius from the axis (all within 1e-9).
[[nodiscard]] bool cylinder_claim_holds(std::span<const Point3> points, const Plane& plane, const SurfaceRef& claim);

/// Flags soft the edge joining each pair of vertices (numbered in slot order). Pairs out of range
/// or without an edge between them are ignored.
void mark_soft_edges(Object& object, std::span<const std::pair<std::size_t, std::size_t>> pairs);

}  // namespace zuv::kernel
