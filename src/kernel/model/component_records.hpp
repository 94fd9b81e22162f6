// Records of components: a definition's members and name, and an instance placing one by a pose.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kernel/base/ids.hpp"
#include "kernel/geom/transform.hpp"
#include "kernel/model/doc_refs.hpp"

namespace zuv::kernel {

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

}  // namespace zuv::kernel
