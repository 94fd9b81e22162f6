// Geometric guards of push/pull: a result may pass the topology validator and still cut through
// itself, touch itself at a foreign point, or sweep over material. All of them only read.
#pragma once

#include <set>
#include <span>
#include <vector>

#include "kernel/ops/push_pull_step.hpp"

namespace zuv::kernel::ops {

/// Plane and rings of one face, for the parity ray test.
struct FaceGeom {
  Plane plane;
  std::vector<Point3> outer;
  std::vector<std::vector<Point3>> holes;
};

/// Geometry of a live face.
FaceGeom face_geom(const Object& object, FaceId face);

/// Checks a wall-building push/pull: no degenerate edge, every touched face sound, no improper
/// contact of a touched face with any face, and no vertex inside the slab swept by the face's
/// footprint before or after the move. `old_plane`, `old_outer` and `old_holes` describe the
/// face before the push. `NonManifoldResult` on any violation.
[[nodiscard]] PushPullResult<void> validate_sweep_result(const Object& object, FaceId face, const Plane& old_plane,
                                                         std::span<const Point3> old_outer,
                                                         std::span<const std::vector<Point3>> old_holes,
                                                         double distance, std::span<const FaceId> walls);

/// The two faces meet somewhere other than along their shared vertices and edges.
bool faces_improperly_contact(const Object& object, FaceId f1, FaceId f2);

/// No face of `touched` improperly contacts any other live face (each pair tested once). Pairs
/// whose bounding boxes are apart are skipped: they cannot meet.
bool any_improper_contact(const Object& object, const std::set<FaceId>& touched);

/// After an offset of the faces `touched`, every vertex of every other shell must lie inside the
/// changed shells exactly when it did before. `NonManifoldResult` otherwise.
[[nodiscard]] PushPullResult<void> offset_engulfment_guard(const Object& before, const Object& after,
                                                           const std::set<FaceId>& touched);

/// Parity ray test of `p` against the faces: the first of four fixed directions whose cast is
/// unambiguous decides; when all are ambiguous, the first direction's parity.
bool point_in_shell_faces(std::span<const FaceGeom> faces, const Point3& p);

struct RayCast {
  std::size_t crossings = 0;
  bool ambiguous = false;  ///< the ray grazed an edge or ran inside a face's plane
};
RayCast shell_face_ray_cast(std::span<const FaceGeom> faces, const Point3& origin, const Vec3& dir);

}  // namespace zuv::kernel::ops
