// The saved view state: camera, section plane, display flags, and scenes capturing any of them
// with hidden nodes and tags.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "kernel/base/ids.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/model/doc_refs.hpp"

namespace zuv::kernel {

enum class Projection : std::uint8_t { Perspective, Parallel };

struct CameraState {
  Point3 eye;
  Point3 target;
  Vec3 up{0.0, 0.0, 1.0};
  double fov_deg = 35.0;
  Projection projection = Projection::Perspective;
  friend bool operator==(const CameraState&, const CameraState&) = default;
};

struct SectionPlane {
  Point3 origin;
  Vec3 normal{0.0, 0.0, 1.0};
  bool active = false;
  friend bool operator==(const SectionPlane&, const SectionPlane&) = default;
};

struct DisplayFlags {
  bool grid = true, axes = true, guides = true;
  friend bool operator==(const DisplayFlags&, const DisplayFlags&) = default;
};

/// A scene's section state: not captured, captured with no plane, or a captured plane.
struct SectionNotCaptured {
  friend bool operator==(const SectionNotCaptured&, const SectionNotCaptured&) = default;
};
struct SectionNone {
  friend bool operator==(const SectionNone&, const SectionNone&) = default;
};
using SceneSection = std::variant<SectionNotCaptured, SectionNone, SectionPlane>;

struct Scene {
  std::uint64_t sid = 0;
  std::string name;
  std::string description;
  std::optional<std::set<std::uint64_t>> hidden_nodes;
  std::optional<std::set<std::uint64_t>> hidden_tags;
  std::optional<CameraState> camera;
  SceneSection section = SectionNotCaptured{};
  std::optional<DisplayFlags> display;
  friend bool operator==(const Scene&, const Scene&) = default;
};

/// Leaves of the scene tree that a hidden state hides: objects and instances, each ascending
/// without repeats.
struct HiddenLeafIds {
  std::vector<ObjectId> objects;
  std::vector<InstanceId> instances;
  friend bool operator==(const HiddenLeafIds&, const HiddenLeafIds&) = default;
};

/// A scene mapped onto the current document. The node and tag lists are present exactly when the
/// scene captured them; the hidden leaves are present when either was captured (the document's
/// current state standing in for the part that was not).
struct ResolvedScene {
  std::optional<std::vector<NodeId>> hidden_nodes;
  std::optional<std::vector<TagPath>> hidden_tags;
  std::optional<HiddenLeafIds> hidden_leaves;
  std::optional<CameraState> camera;
  SceneSection section = SectionNotCaptured{};
  std::optional<DisplayFlags> display;
};

}  // namespace zuv::kernel
