// Offsetting a region's outline into its own sketch: the offset rings are checked as a profile,
// then drawn on a copy run by run, one curve chain per run of edges that claim one circle.
#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "kernel/geom/offset.hpp"
#include "kernel/sketch/sketch.hpp"

namespace zuv::kernel {
namespace {

SketchError from_offset(offset::OffsetError e) {
  return e == offset::OffsetError::TooSmall ? SketchErrorKind::OffsetTooSmall : SketchErrorKind::OffsetCollapsed;
}

/// The claims of a ring, padded with none up to one per edge.
std::vector<std::optional<CurveGeom>> padded_claims(const std::vector<std::optional<CurveGeom>>& claims,
                                                    std::size_t n) {
  std::vector<std::optional<CurveGeom>> out(claims.begin(), claims.begin() + std::min(claims.size(), n));
  out.resize(n);
  return out;
}

/// Draws one offset ring on `sketch`: starting where the claim changes, so that an arc whose
/// facets straddle the ring's first point still becomes a single curve chain.
std::expected<void, SketchError> draw_loop(Sketch& sketch, const offset::OffsetLoop& loop, RegionOffsetAdded& out) {
  const std::size_t n = loop.points.size();
  std::size_t start = 0;
  while (start < n && loop.curves[start] == loop.curves[(start + n - 1) % n]) ++start;
  if (start == n) start = 0;
  sketch.current_curve.reset();
  std::size_t done = 0;
  while (done < n) {
    const std::size_t first = (start + done) % n;
    const std::optional<CurveGeom>& claim = loop.curves[first];
    if (claim) {
      auto curve = sketch.begin_curve_with_kind(claim->center, claim->radius, CurveKind::Circle);
      if (!curve) return std::unexpected(SketchErrorKind::OffsetCollapsed);
      out.curves.push_back(*curve);
    }
    do {
      const std::size_t i = (start + done) % n;
      auto added = sketch.add_segment_inner(loop.points[i], loop.points[(i + 1) % n]);
      if (!added) return std::unexpected(SketchErrorKind::OffsetCollapsed);
      out.edges.insert(out.edges.end(), added->new_edges.begin(), added->new_edges.end());
      ++done;
    } while (done < n && loop.curves[(start + done) % n] == claim);
    sketch.current_curve.reset();
  }
  return {};
}

}  // namespace

std::expected<RegionOffsetAdded, SketchError> Sketch::offset_region(SketchRegionId region, double distance) {
  auto prof = profile(region);
  if (!prof) return std::unexpected(prof.error());

  offset::ProfileOffset moved;
  auto outer = offset::offset_loop(prof->outer, padded_claims(prof->outer_curves, prof->outer.size()),
                                   prof->plane.normal, distance);
  if (!outer) return std::unexpected(from_offset(outer.error()));
  moved.outer = std::move(*outer);
  for (std::size_t h = 0; h < prof->holes.size(); ++h) {
    const auto& ring = prof->holes[h];
    static const std::vector<std::optional<CurveGeom>> none;
    const auto& claims = h < prof->holes_curves.size() ? prof->holes_curves[h] : none;
    auto hole = offset::offset_loop(ring, padded_claims(claims, ring.size()), prof->plane.normal, distance);
    if (!hole) return std::unexpected(from_offset(hole.error()));
    moved.holes.push_back(std::move(*hole));
  }

  std::vector<std::vector<Point3>> hole_points;
  hole_points.reserve(moved.holes.size());
  for (const auto& h : moved.holes) hole_points.push_back(h.points);
  if (!Profile::make(plane, moved.outer.points, std::move(hole_points))) {
    return std::unexpected(SketchErrorKind::OffsetCollapsed);
  }

  Sketch copy = *this;
  const std::vector<SketchRegionId> before = regions.key_list();
  RegionOffsetAdded out;
  if (auto drawn = draw_loop(copy, moved.outer, out); !drawn) return std::unexpected(drawn.error());
  for (const auto& h : moved.holes) {
    if (auto drawn = draw_loop(copy, h, out); !drawn) return std::unexpected(drawn.error());
  }

  const std::set<SketchRegionId> was(before.begin(), before.end());
  const std::vector<SketchRegionId> after_list = copy.regions.key_list();
  const std::set<SketchRegionId> now(after_list.begin(), after_list.end());
  std::ranges::set_difference(now, was, std::back_inserter(out.regions_added));
  std::ranges::set_difference(was, now, std::back_inserter(out.regions_removed));
  *this = std::move(copy);
  return out;
}

}  // namespace zuv::kernel
