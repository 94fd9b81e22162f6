// The plane refit the steps of a push/pull end with.
#include "kernel/ops/push_pull_step.hpp"

#include "kernel/geom/geom2d.hpp"

namespace zuv::kernel::ops {

// Assigns the plane only after every test has passed, so a refused refit keeps the old one.
PushPullResult<void> refit_face_plane(Object& object, FaceId face) {
  Face& f = object.faces.at_mut(face);
  const std::vector<Point3> outer = object.loop_positions(f.outer_loop);
  if (!geom2d::polygon_is_simple(outer)) return fail(PushPullError::NonManifoldResult);
  const auto plane = Plane::from_polygon(outer);
  // The new normal must point to the same side as the old one. Writing the comparison negated also
  // refuses a NaN dot product.
  if (!plane || !(plane->normal.dot(f.plane.normal) > 0.0)) return fail(PushPullError::NonManifoldResult);
  for (LoopLink l : f.holes()) {
    const std::vector<Point3> hole = object.loop_positions(l);
    // Contact is tested before containment: a hole can have all its points inside a concave outer
    // ring while one of its edges still crosses it.
    if (geom2d::boundaries_contact(hole, outer)) return fail(PushPullError::NonManifoldResult);
    for (const Point3& p : hole) {
      if (!geom2d::point_inside_polygon(p, outer, plane->normal)) return fail(PushPullError::NonManifoldResult);
    }
  }
  f.plane = *plane;
  return {};
}

}  // namespace zuv::kernel::ops
