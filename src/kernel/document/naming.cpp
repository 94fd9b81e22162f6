// Names of nodes and component definitions: renaming them, and the label a node is shown under.
#include "kernel/document/naming.hpp"
#include "kernel/history/actions.hpp"

#include <utility>

namespace zuv::kernel {

// Renames through `node_meta`, which fails with the error of the node's kind when it is not live,
// so the write below meets a record that exists. An equal name returns the same change without
// touching the undo stack.
std::expected<DocChange, DocumentError> set_node_name(Document& doc, const NodeId& n, std::optional<std::string> name) {
  auto meta = doc.node_meta(n);
  if (!meta) return std::unexpected(meta.error());
  if (meta->name == name) return doc.node_change(n);
  // `apply_node_meta` overwrites name and tags together, so the current tags ride along; `name` is
  // copied here because the record below moves from it.
  action::NodeMeta after{name, meta->tags};
  doc.apply_node_meta(n, after);
  doc.record(DocAction{action::SetNodeMeta{meta->tags, meta->tags, std::move(meta->name), std::move(name), n}});
  return doc.node_change(n);
}

std::expected<DocChange, DocumentError> set_component_name(Document& doc, ComponentId c,
                                                           std::optional<std::string> name) {
  auto* r = DocumentEdit::of(doc).components.get_mut(c);
  if (!r || r->deleted) return std::unexpected(DocErrorKind::UnknownComponent);
  if (r->name == name) return doc.component_change(c);
  // Passing `name` as an lvalue copies it into the record, leaving it intact for the move into the
  // action.
  auto before = std::exchange(r->name, name);
  doc.record(DocAction{action::RenamedComponent{std::move(before), std::move(name), c}});
  return doc.component_change(c);
}

std::string node_label(const Document& doc, const NodeId& n) {
  if (doc.node_live(n)) {
    auto meta = doc.node_meta(n);
    if (meta && meta->name) return *meta->name;
  }
  // Reached by unnamed and by deleted nodes. Objects and groups return here, so
  // `std::get<InstanceId>` below cannot throw; a deleted instance can still show its definition's
  // name.
  switch (n.index()) {
    case 0: return "Object";
    case 1: return "Group";
    default: break;
  }
  if (const auto* r = doc.stores().instances.get(std::get<InstanceId>(n))) {
    const auto* def = doc.stores().components.get(r->def);
    if (def && !def->deleted && def->name) return *def->name;
  }
  return "Component";
}

}  // namespace zuv::kernel
