// Names of nodes and component definitions: renaming them, and the label a node is shown under.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "kernel/document/document.hpp"

namespace zuv::kernel {

/// Renames a node, recording `SetNodeMeta` unless the name is unchanged.
[[nodiscard]] std::expected<DocChange, DocumentError> set_node_name(Document& doc, const NodeId& n,
                                                                    std::optional<std::string> name);
/// Renames a component definition, recording `RenamedComponent` unless unchanged.
[[nodiscard]] std::expected<DocChange, DocumentError> set_component_name(Document& doc, ComponentId c,
                                                                         std::optional<std::string> name);
/// The node's name, or "Object" / "Group" / the definition's name / "Component".
[[nodiscard]] std::string node_label(const Document& doc, const NodeId& n);

}  // namespace zuv::kernel
