// Frames of the open editing sessions: a group opened in place, or a component definition
// exploded into the world until it is closed.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "kernel/base/ids.hpp"
#include "kernel/geom/transform.hpp"
#include "kernel/model/doc_refs.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/topo/topo.hpp"

namespace zuv::kernel {

/// An open group editing session: the group's members at entry, the group, and the undo depth
/// once the record that opened it was pushed.
struct GroupFrame {
  std::vector<NodeId> members;
  GroupId group;
  std::size_t undo_depth = 0;
};
/// The state of one open component editing session: the definition's parts moved into the world
/// through the opened instance's pose, with what closing needs to fold them back.
struct ExplodeSession {
  std::vector<ObjectId> objects;       ///< the definition's live objects at opening
  std::vector<SketchId> sketches;      ///< its sketches at opening
  std::vector<InstanceId> placements;  ///< its world instances, hidden while open
  std::vector<GroupId> groups;         ///< its live groups at opening
  std::vector<InstanceId> nested;      ///< its live nested instances at opening
  InstanceId instance;
  ComponentId definition;
  Transform pose;
  Transform inverse;
  std::map<ObjectId, std::shared_ptr<const Object>> object_snapshots;
  std::map<SketchId, std::shared_ptr<const Sketch>> sketch_snapshots;
  std::map<InstanceId, Transform> nested_poses;
  /// Parts an undo of the session's close carried into the world again: the solid each came back
  /// to the definition as, and the solid the pose made of it. A part that still holds the latter
  /// goes back as the former, so a redo of the close gives the very solid the close gave.
  struct CarriedOut {
    std::shared_ptr<const Object> returned;
    std::shared_ptr<const Object> world;
  };
  std::map<ObjectId, CarriedOut> carried_out;
  std::size_t undo_depth = 0;
};

/// An open component editing session; its state is an immutable shared value.
struct ComponentFrame {
  std::shared_ptr<const ExplodeSession> session;
};
using SessionFrame = std::variant<GroupFrame, ComponentFrame>;

}  // namespace zuv::kernel
