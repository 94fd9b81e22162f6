// The record of one group: its ordered members, name, tags, parent group and owning definition.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kernel/base/ids.hpp"
#include "kernel/model/doc_refs.hpp"

namespace zuv::kernel {

struct GroupRecord {
  std::vector<NodeId> members;
  std::optional<std::string> name;
  std::vector<TagPath> tags;
  std::optional<GroupId> parent;
  std::optional<ComponentId> owner;  ///< the definition that holds the group; none in the world
  bool deleted = false;
  friend bool operator==(const GroupRecord&, const GroupRecord&) = default;
};

}  // namespace zuv::kernel
