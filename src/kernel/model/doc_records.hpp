// Record types of the document's stores: objects, groups, definitions, instances, materials,
// guides, annotations, and the saved view state (camera, section plane, scenes, session frames).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "kernel/base/cow_slotmap.hpp"
#include "kernel/model/doc_refs.hpp"
#include "kernel/base/ids.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/topo/topo.hpp"
#include "kernel/geom/transform.hpp"

namespace zuv::kernel {

class History;

/// An object placed in the world, with an optional parent group.
struct WorldPlacement {
  std::optional<GroupId> parent;
  friend bool operator==(const WorldPlacement&, const WorldPlacement&) = default;
};
/// An object inside a component definition, with an optional parent group of that definition.
struct DefPlacement {
  ComponentId def;
  std::optional<GroupId> parent;
  friend bool operator==(const DefPlacement&, const DefPlacement&) = default;
};
using Placement = std::variant<WorldPlacement, DefPlacement>;

/// One solid or open surface placed in the document. The solid and its kernel history are
/// immutable shared values: copying a record copies two pointers, and an edit swaps in a new
/// value (`Document::object_mut`, `Document::set_object`).
struct ObjectRecord {
  std::shared_ptr<const Object> object;
  std::shared_ptr<const History> history;  ///< null: an empty history
  std::optional<std::string> name;
  std::vector<TagPath> tags;
  Placement placement = WorldPlacement{};
  bool deleted = false;

  [[nodiscard]] bool in_world() const { return std::holds_alternative<WorldPlacement>(placement); }
  /// The parent group of either placement.
  [[nodiscard]] std::optional<GroupId> parent() const;
  /// The owning definition, for an object inside one.
  [[nodiscard]] std::optional<ComponentId> owner() const;
};

struct GroupRecord {
  std::vector<NodeId> members;
  std::optional<std::string> name;
  std::vector<TagPath> tags;
  std::optional<GroupId> parent;
  std::optional<ComponentId> owner;  ///< the definition that holds the group; none in the world
  bool deleted = false;
  friend bool operator==(const GroupRecord&, const GroupRecord&) = default;
};

struct ComponentDef {
  std::vector<NodeId> members;
  std::optional<std::string> name;
  bool deleted = false;
  friend bool operator==(const ComponentDef&, const ComponentDef&) = default;
};

struct InstanceRecord {
  std::optional<std::string> name;
  std::vector<TagPath> tags;
  ComponentId def;
  Transform pose;
  std::optional<GroupId> parent;
  std::optional<ComponentId> owner;  ///< the definition the instance sits in; none in the world
  bool deleted = false;
  friend bool operator==(const InstanceRecord&, const InstanceRecord&) = default;
};

enum class ImageFormat : std::uint8_t { Png, Jpg };

struct Texture {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  ///< the image bytes as stored (shared, immutable)
  ImageFormat format = ImageFormat::Png;
  std::array<double, 2> size{1.0, 1.0};  ///< world size in metres
};

struct Rgba {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Material {
  std::string name;
  std::optional<Texture> texture;
  Rgba color;
};

/// The material palette of a document; copies share it in chunks until written.
using MaterialStore = CowSlotMap<MaterialId, Material>;

struct GuideLine {
  Point3 origin;
  Vec3 direction;  ///< unit
  friend bool operator==(const GuideLine&, const GuideLine&) = default;
};
struct GuidePoint {
  Point3 position;
  friend bool operator==(const GuidePoint&, const GuidePoint&) = default;
};
/// Line = 0, Point = 1.
using Guide = std::variant<GuideLine, GuidePoint>;

struct GuideRecord {
  Guide guide;
  bool deleted = false;
  friend bool operator==(const GuideRecord&, const GuideRecord&) = default;
};

/// A point an annotation measures from, optionally following a node.
struct Anchor {
  Point3 point;
  std::optional<NodeId> node;
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

struct LinearDimension {
  Anchor a, b;
  Vec3 offset;
  Plane plane;
  std::optional<std::string> text_override;
  friend bool operator==(const LinearDimension&, const LinearDimension&) = default;
};

enum class RadialKind : std::uint8_t { Radius, Diameter };

/// The circle a radial dimension measures.
struct CapturedCurve {
  Plane plane;
  Point3 center;
  double radius = 0.0;
  friend bool operator==(const CapturedCurve&, const CapturedCurve&) = default;
};

struct RadialDimension {
  Anchor a;
  RadialKind radial_kind = RadialKind::Radius;
  CapturedCurve curve;
  Vec3 leader_dir;
  std::optional<std::string> text_override;
  friend bool operator==(const RadialDimension&, const RadialDimension&) = default;
};

struct LeaderNote {
  Anchor a;
  Vec3 offset;
  std::string text;
  friend bool operator==(const LeaderNote&, const LeaderNote&) = default;
};

/// Linear = 0, Radial = 1, Leader = 2.
using Annotation = std::variant<LinearDimension, RadialDimension, LeaderNote>;

struct AnnotationRecord {
  Annotation annotation;
  bool deleted = false;
  bool detached = false;
  friend bool operator==(const AnnotationRecord&, const AnnotationRecord&) = default;
};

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
  std::size_t undo_depth = 0;
};

/// An open component editing session; its state is an immutable shared value.
struct ComponentFrame {
  std::shared_ptr<const ExplodeSession> session;
};
using SessionFrame = std::variant<GroupFrame, ComponentFrame>;

}  // namespace zuv::kernel
