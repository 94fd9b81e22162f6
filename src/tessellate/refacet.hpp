// Export re-faceting: a solid's faces as triangles, with the curved walls (strips of faces that
// claim one cylinder) rebuilt at a uniform number of segments per turn and the flat faces that
// meet them spliced so the mesh stays closed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "kernel/base/ids.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/topo/topo.hpp"
#include "tessellate/tessellate.hpp"

namespace zuv::tessellate::refacet {

enum class RimLevel { Bottom, Top };

/// One ruling of a rebuilt wall. A point with a vertex id is that vertex's exact position.
struct Station {
  double angle = 0.0;  ///< radians from `basis_u` towards `basis_v`
  kernel::Point3 bottom;
  kernel::Point3 top;
  std::optional<kernel::VertexId> bottom_vertex;
  std::optional<kernel::VertexId> top_vertex;
};

/// One strip of wall faces between two rims of a cylinder.
struct Band {
  std::vector<kernel::FaceId> faces;
  std::vector<kernel::VertexId> bottom;  ///< corners: n + 1 for an open chain of n quads, n for a ring
  std::vector<kernel::VertexId> top;
  std::vector<double> angles;  ///< one per corner, unwrapped
  std::vector<Station> stations;
  kernel::Point3 axis_point;
  kernel::Vec3 axis;
  double radius = 0.0;
  kernel::Vec3 basis_u;
  kernel::Vec3 basis_v;
  double z_low = 0.0;
  double z_high = 0.0;
  std::set<kernel::EdgeId> edges;  ///< every side, absorbed and rim edge of the strip
  std::map<kernel::EdgeId, std::pair<RimLevel, std::size_t>> rim_edges;  ///< rim edge → level, segment
  bool closed = false;
  bool outward = false;
};

/// The bands of one group of faces that share the cylinder `claim`, or nothing when any face or
/// neighbourhood breaks the strict strip pattern (the group then keeps its modelled facets).
std::optional<std::vector<Band>> build_group_bands(const kernel::Object& object, const kernel::SurfaceRef& claim,
                                                   std::span<const kernel::FaceId> faces);

/// Triangles (nine coordinates each, object coordinates in metres) and the face of each.
struct Triangles {
  std::vector<double> positions;
  std::vector<kernel::FaceId> faces;
};

/// Every live face as triangles; with `segments_per_turn` ≠ 0 (clamped to 8..512) and a
/// watertight object, cylinder walls are rebuilt at that resolution. Fails on the first face
/// that cannot be triangulated.
[[nodiscard]] std::expected<Triangles, TessellateError> export_triangles_with_faces(const kernel::Object& object,
                                                                                    std::uint32_t segments_per_turn);
/// The same computation, triangles only.
[[nodiscard]] std::expected<std::vector<double>, TessellateError> export_triangles(const kernel::Object& object,
                                                                                   std::uint32_t segments_per_turn);
/// The triangles of `export_triangles` handed to `fn` one at a time, in the same order, without
/// holding them all; stops at the first face that cannot be triangulated (after handing out the
/// triangles before it).
[[nodiscard]] std::expected<void, TessellateError> visit_export_triangles(
    const kernel::Object& object, std::uint32_t segments_per_turn,
    const std::function<void(std::span<const double, 9>)>& fn);

// 2D helpers on (x, y) pairs.
struct Xy {
  double x = 0.0;
  double y = 0.0;
};
/// Proper crossing of a–b and c–d (touching or collinear pairs are no crossing).
bool seg_cross(Xy a, Xy b, Xy c, Xy d);
/// Some edge of ring `a` properly crosses some edge of ring `b` (rings closed).
bool rings_cross(std::span<const Xy> a, std::span<const Xy> b);
/// Even-odd test of (x, y) against a closed ring.
bool point_in_polygon_2d(std::span<const Xy> ring, double x, double y);
/// Appends a, b, c (or a, c, b when `flip`) as nine coordinates.
void push_triangle(std::vector<double>& out, const kernel::Point3& a, const kernel::Point3& b, const kernel::Point3& c,
                   bool flip);

}  // namespace zuv::tessellate::refacet
