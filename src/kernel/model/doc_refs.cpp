// References into the document: conversions and debug texts.
#include "kernel/model/doc_refs.hpp"

namespace zuv::kernel {

// Converts between scene-tree nodes and entity references by the id type held, and renders both as
// text. Every node has an entity reference, but node_of returns nothing for sketches, components,
// guides, materials and tags.
EntityRef entity_of(const NodeId& n) {
  switch (n.index()) {
    case 0: return std::get<ObjectId>(n);
    case 1: return std::get<GroupId>(n);
    default: return std::get<InstanceId>(n);
  }
}

std::optional<NodeId> node_of(const EntityRef& e) {
  if (const auto* o = std::get_if<ObjectId>(&e)) return NodeId{*o};
  if (const auto* g = std::get_if<GroupId>(&e)) return NodeId{*g};
  if (const auto* i = std::get_if<InstanceId>(&e)) return NodeId{*i};
  return std::nullopt;
}

std::string debug(const NodeId& n) {
  switch (n.index()) {
    case 0: return "Object(" + std::get<ObjectId>(n).debug() + ")";
    case 1: return "Group(" + std::get<GroupId>(n).debug() + ")";
    default: return "Instance(" + std::get<InstanceId>(n).debug() + ")";
  }
}

std::string debug(const EntityRef& e) {
  // Looked up by variant index, so the order must match the alternatives of EntityRef; tags, index
  // 7, have no entry and must return before the lookup.
  static constexpr const char* kNames[] = {"Object", "Sketch", "Group", "Component", "Instance", "Guide", "Material"};
  if (const auto* t = std::get_if<TagPath>(&e)) {
    std::string s = "Tag([";
    for (std::size_t i = 0; i < t->size(); ++i) {
      if (i) s += ", ";
      s += "\"" + (*t)[i] + "\"";
    }
    return s + "])";
  }
  return std::visit(
      [&](const auto& k) -> std::string {
        // The test lets the visitor compile for TagPath, a vector without debug(); tags have
        // already returned above.
        if constexpr (requires { k.debug(); })
          return std::string(kNames[e.index()]) + "(" + k.debug() + ")";
        else
          return {};
      },
      e);
}

}  // namespace zuv::kernel
