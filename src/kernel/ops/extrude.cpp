// Extrusion of a planar profile into a prism solid.
#include "kernel/ops/extrude.hpp"

#include <algorithm>
#include <cmath>

namespace zuv::kernel {

namespace {

// One face of the prism before it is handed to the builder.
struct FaceDesc {
  IndexRing outer;
  std::vector<IndexRing> holes;
  Plane plane;
  std::optional<SurfaceRef> surface;
};

std::optional<Plane> plane_of(const std::vector<Point3>& points, const IndexRing& ring) {
  std::vector<Point3> pts;
  pts.reserve(ring.size());
  for (std::size_t i : ring) pts.push_back(points[i]);
  auto p = Plane::from_polygon(pts);
  if (!p) return std::nullopt;
  return *p;
}

// The cylinder claim of the wall on edge i of a ring, when its attribution names a circle.
std::optional<SurfaceRef> wall_claim(const std::vector<std::optional<CurveGeom>>& curves, std::size_t i,
                                     const Vec3& normal) {
  if (i >= curves.size() || !curves[i]) return std::nullopt;
  return SurfaceRef{curves[i]->center, normal, curves[i]->radius};
}

}  // namespace

std::expected<Object, ExtrudeError> from_extrusion(const Profile& profile, double distance) {
  // A NaN distance passes this test and fails below as degenerate geometry.
  if (std::fabs(distance) < tol::POINT_MERGE) return std::unexpected(ExtrudeError::DistanceTooSmall);

  const std::size_t n = profile.outer.size();
  std::vector<std::size_t> hole_start;
  std::size_t u = n;
  for (const auto& h : profile.holes) {
    hole_start.push_back(u);
    u += h.size();
  }

  std::vector<Point3> points;
  points.reserve(2 * u);
  points.insert(points.end(), profile.outer.begin(), profile.outer.end());
  for (const auto& h : profile.holes) points.insert(points.end(), h.begin(), h.end());
  const Vec3 shift = profile.plane.normal * distance;
  for (std::size_t i = 0; i < u; ++i) points.push_back(points[i] + shift);

  std::vector<FaceDesc> faces;
  faces.reserve(2 + u);

  // Bottom cap: every ring reversed.
  {
    FaceDesc f;
    for (std::size_t i = n; i-- > 0;) f.outer.push_back(i);
    for (std::size_t k = 0; k < profile.holes.size(); ++k) {
      IndexRing ring;
      for (std::size_t l = profile.holes[k].size(); l-- > 0;) ring.push_back(hole_start[k] + l);
      f.holes.push_back(std::move(ring));
    }
    auto p = plane_of(points, f.outer);
    if (!p) return std::unexpected(ExtrudeError::DegenerateGeometry);
    f.plane = *p;
    faces.push_back(std::move(f));
  }
  // Top cap: every ring in order, lifted.
  {
    FaceDesc f;
    for (std::size_t i = 0; i < n; ++i) f.outer.push_back(u + i);
    for (std::size_t k = 0; k < profile.holes.size(); ++k) {
      IndexRing ring;
      for (std::size_t l = 0; l < profile.holes[k].size(); ++l) ring.push_back(u + hole_start[k] + l);
      f.holes.push_back(std::move(ring));
    }
    auto p = plane_of(points, f.outer);
    if (!p) return std::unexpected(ExtrudeError::DegenerateGeometry);
    f.plane = *p;
    faces.push_back(std::move(f));
  }
  // Walls of one ring starting at point index `start` with `len` points.
  auto walls = [&](std::size_t start, std::size_t len, const std::vector<std::optional<CurveGeom>>& curves) {
    for (std::size_t l = 0; l < len; ++l) {
      const std::size_t next = l + 1 == len ? 0 : l + 1;
      FaceDesc f;
      f.outer = {start + l, start + next, u + start + next, u + start + l};
      auto p = plane_of(points, f.outer);
      if (!p) return false;
      f.plane = *p;
      f.surface = wall_claim(curves, l, profile.plane.normal);
      faces.push_back(std::move(f));
    }
    return true;
  };
  if (!walls(0, n, profile.outer_curves)) return std::unexpected(ExtrudeError::DegenerateGeometry);
  static const std::vector<std::optional<CurveGeom>> kNoCurves;
  for (std::size_t k = 0; k < profile.holes.size(); ++k) {
    const auto& curves = k < profile.holes_curves.size() ? profile.holes_curves[k] : kNoCurves;
    if (!walls(hole_start[k], profile.holes[k].size(), curves))
      return std::unexpected(ExtrudeError::DegenerateGeometry);
  }

  // Against the normal every face turns inside out; claims keep their axis.
  if (distance < 0) {
    for (auto& f : faces) {
      std::reverse(f.outer.begin(), f.outer.end());
      for (auto& h : f.holes) std::reverse(h.begin(), h.end());
      auto p = plane_of(points, f.outer);
      if (!p) return std::unexpected(ExtrudeError::DegenerateGeometry);
      f.plane = *p;
    }
  }

  std::vector<FaceInput> inputs;
  inputs.reserve(faces.size());
  for (auto& f : faces)
    inputs.push_back(FaceInput{std::move(f.outer), std::move(f.holes), f.plane, std::nullopt, std::nullopt, f.surface});
  Object obj = Object::from_faces_with_holes(points, inputs);
  if (!obj.validate()) return std::unexpected(ExtrudeError::DegenerateGeometry);
  return obj;
}

}  // namespace zuv::kernel
