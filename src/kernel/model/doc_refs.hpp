// References into the document: scene-tree nodes, entities that carry stable ids, attribute targets.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kernel/base/ids.hpp"

namespace zuv::kernel {

/// A tag path: a list of segments. Paths order segment by segment, each segment by its bytes,
/// a path before every longer path that extends it (std::vector<std::string> order).
using TagPath = std::vector<std::string>;

/// Whether `path` is at or under `prefix`: at least as long, and its first segments equal the
/// prefix's, byte for byte (no wildcard: ["AB"] is not under ["A"]).
[[nodiscard]] inline bool tag_at_or_under(const TagPath& path, const TagPath& prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (path[i] != prefix[i]) return false;
  return true;
}

/// A node of the scene tree: Object = 0, Group = 1, Instance = 2. Equal when kind, slot index and
/// version are equal; ordered by kind, then key.
using NodeId = std::variant<ObjectId, GroupId, InstanceId>;

/// Anything that carries a stable id: Object = 0, Sketch = 1, Group = 2, Component = 3,
/// Instance = 4, Guide = 5, Material = 6, Tag = 7. Ordered by kind, then key (slot index, then
/// version), tags by path. A node of kind k corresponds to the reference of index 2k.
using EntityRef = std::variant<ObjectId, SketchId, GroupId, ComponentId, InstanceId, GuideId, MaterialId, TagPath>;

/// Index of each `EntityRef` alternative.
enum class EntityKind : std::uint8_t {
  Object = 0,
  Sketch = 1,
  Group = 2,
  Component = 3,
  Instance = 4,
  Guide = 5,
  Material = 6,
  Tag = 7
};

/// The entity reference of a node (Object → 0, Group → 2, Instance → 4).
[[nodiscard]] EntityRef entity_of(const NodeId& n);
/// The node an entity reference names, when it names an object, group or instance.
[[nodiscard]] std::optional<NodeId> node_of(const EntityRef& e);

/// Where attributes live: the whole document, or one entity. The document orders first.
struct AttrTarget {
  std::optional<EntityRef> entity;  ///< none: the whole document

  [[nodiscard]] static AttrTarget document() { return {}; }
  [[nodiscard]] static AttrTarget of(EntityRef e) { return AttrTarget{std::move(e)}; }
  [[nodiscard]] bool is_document() const { return !entity.has_value(); }

  friend bool operator==(const AttrTarget&, const AttrTarget&) = default;
  friend auto operator<=>(const AttrTarget& a, const AttrTarget& b) {
    if (a.entity.has_value() != b.entity.has_value())
      return a.entity.has_value() ? std::weak_ordering::greater : std::weak_ordering::less;
    if (!a.entity) return std::weak_ordering::equivalent;
    if (*a.entity < *b.entity) return std::weak_ordering::less;
    if (*b.entity < *a.entity) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
};

/// "Object(ObjectId(1v1))", "Tag([\"A\", \"B\"])" and so on, for messages and test output.
[[nodiscard]] std::string debug(const NodeId& n);
[[nodiscard]] std::string debug(const EntityRef& e);

}  // namespace zuv::kernel
