// Component definitions of a document and their placements: the definition graph and the
// expansion budget (components.cpp), making, placing, uniquing and exploding components
// (component_edits.cpp).
//
// Counts saturate at 1,000,001 and depths at 65 (too deep or cyclic); stale or deleted
// definitions count as absent (no children, count 0, depth 1).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/part_counts.hpp"

namespace zuv::kernel {

// ---- Records ---------------------------------------------------------------------------------

/// The definition record, deleted ones included; null for a stale key.
[[nodiscard]] const ComponentDef* component_record(const Document& doc, ComponentId def);
/// The instance record, deleted ones included; null for a stale key.
[[nodiscard]] const InstanceRecord* instance_record(const Document& doc, InstanceId instance);

// ---- The definition graph and the expansion budget (components.cpp) ----------------------------

/// The definition of every live instance in `def`'s member tree, in walk order, one entry per
/// instance; empty for a definition that is not live.
[[nodiscard]] std::vector<ComponentId> def_child_defs(const Document& doc, ComponentId def);
/// 1 without children, else 1 + the deepest child, capped at 65.
[[nodiscard]] std::uint32_t def_depth(const Document& doc, ComponentId def);
/// The objects one placement of `def` renders, filling the shared memo.
[[nodiscard]] std::uint64_t def_placement_count_memo(const Document& doc, ComponentId def, DefCountMemo& memo);
/// 0 when no live definition places `def`, else 1 + the highest placing definition, capped at 65.
[[nodiscard]] std::uint32_t def_height(const Document& doc, ComponentId def);
/// The parts live world instances render, capped at 1,000,001 (from the kept counts).
[[nodiscard]] std::uint64_t expanded_total(const Document& doc);
/// The product of the fold factors of the component frames (1 without any).
[[nodiscard]] std::uint64_t session_fold_multiplier(const Document& doc);
/// Over the component frames: the definition's count times its fold factor, capped.
[[nodiscard]] std::uint64_t expanded_on_loan(const Document& doc);
/// The definitions of the component frames, outermost first.
[[nodiscard]] std::vector<ComponentId> defs_on_loan(const Document& doc);
/// Every live instance whose definition is exactly `def`, whatever its owner, in slot order.
[[nodiscard]] std::vector<InstanceId> instances_of(const Document& doc, ComponentId def);
/// Writes the deleted flag of every node of `def`'s member tree (groups descended, nested
/// definitions not entered); the definition's own flag is untouched. A stale key stops.
void set_def_subtree_hidden(Document& doc, ComponentId def, bool flag);
/// Names of the live definitions that have one, in slot order.
[[nodiscard]] std::vector<std::string> live_component_names(const Document& doc);
/// "Component n" with the smallest n >= 1 no live definition bears.
[[nodiscard]] std::string default_component_name(const Document& doc);
/// "name Copy", or "name Copy n" with the smallest free n >= 2.
[[nodiscard]] std::string copy_component_name(const Document& doc, const std::string& name);
/// The check a transaction makes before it commits, so that every document the tool holds
/// saves and opens again: no live definition reaches itself (`ComponentCycle`), none nests
/// deeper than 64 (`ComponentDepthExceeded`), none renders more than 1,000,000 parts and the
/// world renders at most 1,000,000 parts through instances (`ComponentExpansionExceeded`).
/// With a component session open the document is judged as saving sees it, every session closed.
[[nodiscard]] std::expected<void, DocumentError> check_component_limits(const Document& doc);

// ---- Component placements (used to widen changes) ----------------------------------------------

/// Whether definition `a` places `b` through its subtree's instances (directly or nested).
[[nodiscard]] bool def_reaches(const Document& doc, ComponentId a, ComponentId b);
/// World instances (not inside a definition) placing `def` directly or through nesting, in
/// slot order; empty when `def` is stale or deleted.
[[nodiscard]] std::vector<InstanceId> placing_instances(const Document& doc, ComponentId def);
/// Every object one placement of `def` renders, with its transform relative to that
/// placement, depth first in member order; nesting deeper than 64 levels renders nothing.
[[nodiscard]] std::vector<std::pair<ObjectId, Transform>> expanded_def_placements(const Document& doc, ComponentId def);

// ---- Making, placing, uniquing and exploding components (component_edits.cpp) ------------------

/// A selection of sibling world nodes becomes a new definition placed once, at the identity,
/// where the earliest member stood. Records `MadeComponent`.
[[nodiscard]] std::expected<std::pair<std::pair<ComponentId, InstanceId>, DocChange>, DocumentError> make_component(
    Document& doc, const std::vector<NodeId>& members);
/// A new world instance of `def` at `pose`. Records `PlacedInstance`.
[[nodiscard]] std::expected<std::pair<InstanceId, DocChange>, DocumentError> place_instance(Document& doc,
                                                                                            ComponentId def,
                                                                                            const Transform& pose);
/// The instance gets a private deep copy of its definition. Records `MadeUnique`.
[[nodiscard]] std::expected<std::pair<ComponentId, DocChange>, DocumentError> make_unique(Document& doc,
                                                                                          InstanceId instance);
/// The instance is replaced by world copies of its definition's contents through its pose.
/// Records `ExplodedInstance`; the change lists the created objects first, in creation order.
[[nodiscard]] std::expected<DocChange, DocumentError> explode_instance(Document& doc, InstanceId instance);
/// A copy of a definition's group tree for `owner`, under `parent`: same names, tags,
/// attributes, hidden state and solids (shared); instances keep their poses. Records nothing.
GroupId unique_copy_group(Document& doc, GroupId group, ComponentId owner, std::optional<GroupId> parent);
/// A world copy of a definition's group tree through `t`, under `parent`, appending what it
/// made to `created`; a refused object transform returns `Transform`. Records nothing.
[[nodiscard]] std::expected<GroupId, DocumentError> explode_copy_group(Document& doc, GroupId group, const Transform& t,
                                                                       std::optional<GroupId> parent,
                                                                       CreatedNodes& created);

}  // namespace zuv::kernel
