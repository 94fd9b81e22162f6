// Rename and delete: one entity named by a public id, every kind answered by its own rule.
#include "api/commands/entity.hpp"

#include <optional>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "api/ids.hpp"
#include "api/params.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/guides.hpp"
#include "kernel/document/naming.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "kernel/document/tags.hpp"

namespace zuv::api::commands {
namespace entity {
namespace {

// `fields()` ties each JSON key to the member it fills, so a new parameter needs both a member and
// an entry there. An absent `name` stays nullopt and is passed on as such, which clears the name.
struct RenameParams {
  std::string id;
  std::optional<std::string> name;
  static constexpr std::string_view record_name = "RenameParams";
  static constexpr auto fields() {
    return std::tuple{params::field("id", &RenameParams::id), params::field("name", &RenameParams::name)};
  }
};

struct DeleteParams {
  std::string id;
  static constexpr std::string_view record_name = "DeleteParams";
  static constexpr auto fields() { return std::tuple{params::field("id", &DeleteParams::id)}; }
};

// Removes one edge inside a sketch gesture, so the change is recorded as a single action. A failed
// begin returns before the sketch is touched.
CmdResult delete_sketch_edge(Ctx& ctx, kernel::SketchId sketch, kernel::SketchEdgeId edge) {
  kernel::Document& doc = ctx.doc;
  if (auto began = kernel::begin_sketch_gesture(doc, sketch); !began) return doc_refusal(began.error());
  kernel::Sketch* sk = doc.sketch_mut(sketch);
  if (sk == nullptr) return internal_error("sketch vanished mid-gesture");
  // The gesture closes (and records its one action) whether or not the edge went.
  auto removed = sk->remove_edge(edge);
  // The outcome is kept rather than returned at once, because the gesture must be closed before
  // either error is reported. If both the removal and the closing fail, the caller sees the
  // removal's error.
  auto ended = kernel::end_sketch_gesture(doc, sketch);
  if (!removed) return doc_refusal(kernel::DocumentError::sketch(removed.error()));
  if (!ended) return doc_refusal(ended.error());
  return Json::object();
}

struct MembersParams {
  std::vector<std::string> members;
  static constexpr std::string_view record_name = "MembersParams";
  static constexpr auto fields() { return std::tuple{params::field("members", &MembersParams::members)}; }
};

}  // namespace

// Ids are resolved one by one with `resolve_node` and nothing is filtered: an empty list gives an
// empty vector, and an id given twice yields its node twice.
std::expected<std::vector<kernel::NodeId>, CmdError> read_members(Ctx& ctx, const Json& params) {
  auto p = params::read_params<MembersParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  std::vector<kernel::NodeId> members;
  members.reserve(p->members.size());
  for (const std::string& id : p->members) {
    auto node = resolve_node(ctx, id);
    if (!node) return std::unexpected(node.error());
    members.push_back(*node);
  }
  return members;
}

std::expected<kernel::NodeId, CmdError> resolve_node(Ctx& ctx, std::string_view id) {
  auto entity = ctx.ids().resolve(id);
  if (!entity) return std::unexpected(unknown_entity(id));
  // Narrows the entity to a node. A sketch id resolves above but stops here, with the same error
  // as an id that names nothing.
  auto node = kernel::node_of(*entity);
  if (!node) return std::unexpected(unknown_entity(id));
  return *node;
}

// Resolves the id itself instead of calling `resolve_node`, which would turn away component
// definitions because they are not nodes.
CmdResult rename(Ctx& ctx, const Json& params) {
  auto p = params::read_params<RenameParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto entity = ctx.ids().resolve(p->id);
  if (!entity) return std::unexpected(unknown_entity(p->id));
  if (auto node = kernel::node_of(*entity)) {
    // The name is moved out here and again in the component branch. That is sound only because
    // this branch returns on both outcomes.
    if (auto r = kernel::set_node_name(ctx.doc, *node, std::move(p->name)); !r) return doc_refusal(r.error());
    return Json::object();
  }
  if (const auto* def = std::get_if<kernel::ComponentId>(&*entity)) {
    if (auto r = kernel::set_component_name(ctx.doc, *def, std::move(p->name)); !r) return doc_refusal(r.error());
    return Json::object();
  }
  // Reached by ids that do resolve but to another kind, such as a sketch or a guide, so the answer
  // differs from `unknown_entity`.
  return refuse(Refusal::api("rename_unsupported",
                             "Only objects, groups, instances, and component definitions can be renamed today."));
}

// Tries nodes first, then picks the rule by entity kind. Guides and tags are deleted here too.
CmdResult remove(Ctx& ctx, const Json& params) {
  auto p = params::read_params<DeleteParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto entity = ctx.ids().resolve(p->id);
  if (!entity) {
    // Edge ids are looked up separately, and only once the id has failed to resolve as an entity.
    if (auto edge = ctx.ids().resolve_edge(p->id)) return delete_sketch_edge(ctx, edge->first, edge->second);
    return std::unexpected(unknown_entity(p->id));
  }
  if (auto node = kernel::node_of(*entity)) {
    if (auto r = kernel::delete_node(ctx.doc, *node); !r) return doc_refusal(r.error());
    return Json::object();
  }
  // Casting the variant's index relies on `EntityKind` listing its values in the order of the
  // variant's alternatives. If the two drift apart, the wrong case runs and its `std::get` throws.
  switch (static_cast<kernel::EntityKind>(entity->index())) {
    case kernel::EntityKind::Sketch:
      if (auto r = kernel::delete_sketch(ctx.doc, std::get<kernel::SketchId>(*entity)); !r)
        return doc_refusal(r.error());
      return Json::object();
    case kernel::EntityKind::Component:
      return refuse(Refusal::api("delete_unsupported",
                                 "A component definition cannot be deleted directly — it dies with its last instance. "
                                 "Delete or explode its instances instead."));
    case kernel::EntityKind::Material:
      return refuse(
          Refusal::api("delete_unsupported",
                       "Materials cannot be deleted from the palette today — the kernel has no material delete."));
    case kernel::EntityKind::Guide:
      if (auto r = kernel::remove_guide(ctx.doc, std::get<kernel::GuideId>(*entity)); !r) return doc_refusal(r.error());
      return Json::object();
    // The result of `delete_tag` is discarded, so this case answers {} whatever the call reports.
    case kernel::EntityKind::Tag:
      (void)kernel::delete_tag(ctx.doc, std::get<kernel::TagPath>(*entity));
      return Json::object();
    // Node kinds have already returned above; a kind without a case gets `unknown_entity`.
    default: break;
  }
  return std::unexpected(unknown_entity(p->id));
}

}  // namespace entity

// Binds the public command names to their handlers. The last three are defined in
// entity_transform.cpp.
void register_entity(HandlerTable& table) {
  table.add("zuv.entity.rename", entity::rename);
  table.add("zuv.entity.delete", entity::remove);
  table.add("zuv.entity.move", entity::move_);
  table.add("zuv.entity.rotate", entity::rotate);
  table.add("zuv.entity.scale", entity::scale);
}

}  // namespace zuv::api::commands
