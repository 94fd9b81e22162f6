// Push-through: the depth test and the prism subtraction.
#include "kernel/ops/push_through.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "kernel/geom/geom2d.hpp"
#include "kernel/ops/boolean.hpp"
#include "kernel/ops/extrude.hpp"
#include "kernel/ops/face_merge.hpp"
#include "kernel/topo/profile_from_face.hpp"

namespace zuv::kernel::ops {

namespace {

// Tests vertices only, so it is asked in both directions by through_depth.
bool any_inside(const std::vector<Point3>& points, const std::vector<Point3>& ring, const Vec3& n) {
  for (const Point3& p : points)
    if (geom2d::point_inside_polygon(p, ring, n)) return true;
  return false;
}

}  // namespace

double through_depth(const Object& object, FaceId face) {
  const Face& f = object.faces.at(face);
  const Vec3 n = f.plane.normal;
  const double d = f.plane.d;
  const std::vector<Point3> ring = object.loop_positions(f.outer_loop);
  double depth = std::numeric_limits<double>::infinity();
  for (const auto& [key, g] : object.faces) {
    // Keeps only faces turned against the pushed one, such as the far side of a box. The negated
    // form also skips a face whose normal holds a NaN.
    if (key == face || !(n.dot(g.plane.normal) < -tol::POINT_MERGE)) continue;
    const std::vector<Point3> other = object.loop_positions(g.outer_loop);
    // A small face in front of a large one has its points inside the large ring but not the
    // reverse, so one direction alone would miss half the cases.
    if (!any_inside(ring, other, n) && !any_inside(other, ring, n)) continue;
    for (const Point3& p : other) {
      const double h = n.dot(p.to_vec()) - d;
      // h is negative behind the face. A slanted back with points 2 and 5 behind yields 2, so the
      // depth marks where the push first reaches the back, not where it has cleared it.
      if (h < -tol::POINT_MERGE && -h < depth) depth = -h;
    }
  }
  return depth;
}

bool pushes_through(const Object& object, FaceId face, double distance) {
  if (object.watertight != WatertightState::Watertight || !(distance < 0.0)) return false;
  const Face* f = object.faces.get(face);
  if (f == nullptr || f->surface()) return false;
  const double depth = through_depth(object, face);
  // An infinite depth means no opposing face was found, so nothing can be pierced. For a depth of
  // 2, a distance of -2 goes through and -1.9 does not.
  return std::isfinite(depth) && depth - tol::POINT_MERGE <= -distance;
}

PushPullResult<Object> push_through(const Object& object, FaceId face, double distance) {
  if (object.watertight != WatertightState::Watertight) return std::unexpected(PushPullError::ObjectNotSolid);
  if (!object.faces.contains(face)) return std::unexpected(PushPullError::UnknownFace);
  if (!std::isfinite(distance) || std::fabs(distance) < tol::POINT_MERGE)
    return std::unexpected(PushPullError::DistanceTooSmall);
  const auto profile = profile_from_face(object, face);
  if (!profile) return std::unexpected(PushPullError::NonManifoldResult);
  const auto prism = from_extrusion(*profile, distance);
  if (!prism) return std::unexpected(PushPullError::NonManifoldResult);
  auto cut = boolean::execute(boolean::kSubtract, object, *prism, Transform::identity());
  if (!cut) {
    // An empty difference means the prism consumed the entire solid, which gets its own refusal;
    // the other boolean failures share one.
    return std::unexpected(cut.error().kind == BooleanErrorKind::EmptyResult ? PushPullError::WouldVanish
                                                                             : PushPullError::NonManifoldResult);
  }
  // Seams the object already had between coplanar faces survive; splits the cut made are merged.
  const std::vector<Seam> seams = coplanar_edge_segments(object);
  // The seams are collected from the input object, not from the cut, so that the merge can tell
  // older edges from the cut's own splits.
  merge_coplanar_faces(*cut, seams, SweepInput::Valid);
  if (!cut->validate()) return std::unexpected(PushPullError::NonManifoldResult);
  return std::move(*cut);
}

}  // namespace zuv::kernel::ops
