// The path argument of the document's follow-me edits and its resolved form.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "kernel/base/ids.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/sketch/sketch.hpp"

namespace zuv::kernel {

/// A chain or loop of sketch edges (any order; repeats count once).
struct SketchEdgesPath {
  SketchId sketch;
  std::vector<SketchEdgeId> edges;
};
/// The outer loop of a face of a world object.
struct ObjectFaceLoopPath {
  ObjectId object;
  FaceId face;
};
/// The outer loop of a face of an object inside a component definition, seen through the pose
/// of one of its instances.
struct InstanceFaceLoopPath {
  InstanceId instance;
  ObjectId object;
  FaceId face;
};
using FollowMePath = std::variant<SketchEdgesPath, ObjectFaceLoopPath, InstanceFaceLoopPath>;

/// A path as the sweep takes it: points in order (no repeated first point when closed), and the
/// circle each segment was drawn from, where one is known.
struct ResolvedFollowMePath {
  std::vector<Point3> points;
  bool closed = false;
  std::vector<std::optional<CurveGeom>> circles;
};

}  // namespace zuv::kernel
