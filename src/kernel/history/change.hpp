// DocChange: which entities an edit, an undo or a redo created, changed or removed.
#pragma once

#include <optional>
#include <vector>

#include "kernel/model/doc_refs.hpp"
#include "kernel/base/ids.hpp"

namespace zuv::kernel {

/// Six key lists, in this order. A list keeps the order its keys were added in; a key may be
/// dead by the time the change is read.
struct DocChange {
  std::vector<ObjectId> objects;
  std::vector<SketchId> sketches;
  std::vector<GroupId> groups;
  std::vector<InstanceId> instances;
  std::vector<ComponentId> components;
  std::vector<GuideId> guides;

  [[nodiscard]] bool empty() const {
    return objects.empty() && sketches.empty() && groups.empty() && instances.empty() && components.empty() &&
           guides.empty();
  }
  friend bool operator==(const DocChange&, const DocChange&) = default;
};

/// The owner pair some builders return: definitions, then the instances that place them.
struct OwnerPair {
  std::vector<ComponentId> components;
  std::vector<InstanceId> instances;
};

/// Appends each key of `other` to the list of the same name in `into` unless that list already
/// holds it; first appearances keep their positions.
void merge_doc_change(DocChange& into, DocChange other);

/// Splits nodes by kind into objects, groups and instances, appending in input order.
void append_nodes(DocChange& c, const std::vector<NodeId>& nodes);

/// Nodes split by kind; `groups` begins with `group` when present.
[[nodiscard]] DocChange delete_change(std::optional<GroupId> group, const std::vector<NodeId>& nodes);
/// Nodes split by kind; `groups` begins with `group`, then `second` when present.
[[nodiscard]] DocChange group_change(GroupId group, std::optional<GroupId> second, const std::vector<NodeId>& nodes);
/// Operand nodes split by kind, then the result objects appended to `objects`, then the group.
[[nodiscard]] DocChange boolean_nodes_change(const std::vector<NodeId>& operands, const std::vector<ObjectId>& results,
                                             std::optional<GroupId> group);
/// objects = members, groups = member groups then `group`, instances = member instances then
/// `instance`, components = [def].
[[nodiscard]] DocChange made_component_change(ComponentId def, InstanceId instance, std::optional<GroupId> group,
                                              const std::vector<ObjectId>& objects, const std::vector<GroupId>& groups,
                                              const std::vector<InstanceId>& instances);

}  // namespace zuv::kernel
