// Component commands: each reads and resolves its ids, and the document edit makes the checks,
// the change and the one undo action.
#include "api/commands/component.hpp"

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "api/commands/entity.hpp"
#include "api/entry_limit.hpp"
#include "api/ids.hpp"
#include "api/locate.hpp"
#include "api/output_guard.hpp"
#include "api/params.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/components.hpp"

namespace zuv::api::commands {
namespace component {
namespace {

// Handles component definitions and their instances by resolving public ids to typed kernel ids,
// calling one document edit and naming the results by public id. Checks that can be made from
// existing records, such as the entry limit, run before the edit. Checks that need the new
// entities, such as reach, run after it and before the reply is built. The helpers for ids, poses
// and object counts are shared so that the handlers refuse the same input in the same way.
struct PlaceParams {
  std::string component;
  std::optional<Json> pose;
  static constexpr std::string_view record_name = "PlaceParams";
  static constexpr auto fields() {
    return std::tuple{params::field("component", &PlaceParams::component), params::field("pose", &PlaceParams::pose)};
  }
};

struct InstanceParams {
  std::string instance;
  static constexpr std::string_view record_name = "InstanceParams";
  static constexpr auto fields() { return std::tuple{params::field("instance", &InstanceParams::instance)}; }
};

std::expected<std::string, CmdError> public_id(Ctx& ctx, const kernel::EntityRef& e) {
  return public_of_or_internal(ctx.doc, e);
}

// An id that does not resolve and an id of another kind of entity get the same unknown_entity
// refusal, so callers can rely on holding an instance id. Whether the instance is still live is
// not tested here.
std::expected<kernel::InstanceId, CmdError> resolve_instance(Ctx& ctx, const std::string& id) {
  auto entity = ctx.ids().resolve(id);
  const auto* inst = entity ? std::get_if<kernel::InstanceId>(&*entity) : nullptr;
  if (inst == nullptr) return std::unexpected(unknown_entity(id));
  return *inst;
}

}  // namespace

std::expected<kernel::Transform, CmdError> parse_pose(const Json& pose) {
  // Null stands for the identity, which is also how an omitted pose arrives from `place`.
  if (pose.is_null()) return kernel::Transform::identity();
  if (pose.is_array()) {
    // The fourth row of the matrix is implied and must not be sent. For example [1,0,0,5, 0,1,0,6,
    // 0,0,1,7] has an identity linear part and moves by (5,6,7), because every fourth number
    // belongs to the translation.
    if (pose.size() != 12) return params_error("pose array must hold 12 row-major affine numbers");
    std::array<double, 12> v{};
    for (std::size_t i = 0; i < 12; ++i) {
      // The type is tested before the read because get<double>() throws on a value such as a
      // string.
      if (!pose[i].is_number()) return params_error("pose components must be finite numbers");
      v[i] = pose[i].get<double>();
      // A NaN or an infinity would spread into whatever the transform is applied to.
      if (!std::isfinite(v[i])) return params_error("pose components must be finite numbers");
    }
    // Row-major affine rows [r00 r01 r02 tx | r10 r11 r12 ty | r20 r21 r22 tz].
    return kernel::Transform{{v[0], v[1], v[2], v[4], v[5], v[6], v[8], v[9], v[10]}, {v[3], v[7], v[11]}};
  }
  // Other keys beside "translation" are ignored, so an object can move an instance but not rotate
  // or scale it.
  if (pose.is_object() && pose.contains("translation")) {
    auto p = locate::parse_xyz(pose.at("translation"));
    if (!p) return std::unexpected(p.error());
    return kernel::Transform::translation(kernel::Vec3{p->x, p->y, p->z});
  }
  return params_error("pose must be a 12-number affine array or {\"translation\": [x,y,z]}");
}

CmdResult create(Ctx& ctx, const Json& params) {
  auto members = entity::read_members(ctx, params);
  if (!members) return std::unexpected(members.error());
  auto made = kernel::make_component(ctx.doc, *members);
  if (!made) return doc_refusal(made.error());
  // The edit returns the new definition and its first instance together; both need a public id for
  // the reply.
  const auto [def, inst] = made->first;
  auto def_id = public_id(ctx, kernel::EntityRef{def});
  if (!def_id) return std::unexpected(def_id.error());
  auto inst_id = public_id(ctx, kernel::EntityRef{inst});
  if (!inst_id) return std::unexpected(inst_id.error());
  return Json{{"component", std::move(*def_id)}, {"instance", std::move(*inst_id)}};
}

CmdResult place(Ctx& ctx, const Json& params) {
  auto p = params::read_params<PlaceParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // The component is resolved before the pose is parsed, so an unknown component is reported first
  // when both are wrong.
  auto entity = ctx.ids().resolve(p->component);
  const auto* def = entity ? std::get_if<kernel::ComponentId>(&*entity) : nullptr;
  if (def == nullptr) return std::unexpected(unknown_entity(p->component));
  // A missing pose becomes a null value here, leaving parse_pose with a single case for "no pose".
  auto pose = parse_pose(p->pose ? *p->pose : Json());
  if (!pose) return std::unexpected(pose.error());
  auto placed = kernel::place_instance(ctx.doc, *def, *pose);
  if (!placed) return doc_refusal(placed.error());
  // Runs after the placement because the check takes the ids of instances in the document; the
  // span is a view of the one just made.
  if (auto refused = refuse_instances_out_of_reach(ctx.doc, std::span(&placed->first, 1)))
    return std::unexpected(std::move(*refused));
  auto id = public_id(ctx, kernel::EntityRef{placed->first});
  if (!id) return std::unexpected(id.error());
  return Json{{"instance", std::move(*id)}};
}

namespace {

/// Objects a copy of the instance's definition contents adds (its groups descended, nested
/// instances shared); none for an instance that is not live, which the document refuses.
std::uint64_t definition_objects(const kernel::Document& doc, kernel::InstanceId inst) {
  const auto* ir = kernel::instance_record(doc, inst);
  // Counting nothing lets the limit check pass, so the client gets the document's own refusal for
  // a dead instance instead of one about limits.
  if (ir == nullptr || ir->deleted) return 0;
  const auto* def = kernel::component_record(doc, ir->def);
  if (def == nullptr || def->deleted) return 0;
  // A definition holding one object and a group of two objects counts as 3.
  return objects_under(doc, def->members);
}

}  // namespace

CmdResult make_unique(Ctx& ctx, const Json& params) {
  auto p = params::read_params<InstanceParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto inst = resolve_instance(ctx, p->instance);
  if (!inst) return std::unexpected(inst.error());
  // A private copy adds the definition's objects to the document once more, so the limit is tested
  // against that number before anything is copied.
  if (auto refused = refuse_entries_past_limit(ctx.doc, definition_objects(ctx.doc, *inst)))
    return std::unexpected(std::move(*refused));
  auto made = kernel::make_unique(ctx.doc, *inst);
  if (!made) return doc_refusal(made.error());
  auto id = public_id(ctx, kernel::EntityRef{made->first});
  if (!id) return std::unexpected(id.error());
  return Json{{"component", std::move(*id)}};
}

CmdResult explode(Ctx& ctx, const Json& params) {
  auto p = params::read_params<InstanceParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto inst = resolve_instance(ctx, p->instance);
  if (!inst) return std::unexpected(inst.error());
  // Exploding makes world copies of the definition's contents, so it is held to the same count as
  // make_unique, again before the edit.
  if (auto refused = refuse_entries_past_limit(ctx.doc, definition_objects(ctx.doc, *inst)))
    return std::unexpected(std::move(*refused));
  auto change = kernel::explode_instance(ctx.doc, *inst);
  if (!change) return doc_refusal(change.error());
  // This check needs the finished objects, so it can only follow the edit.
  if (auto refused = refuse_unreopenable(ctx.doc, change->objects, false)) return std::unexpected(std::move(*refused));
  // Starts as an array so that an explosion yielding no objects answers [] and not null.
  Json objects = Json::array();
  for (kernel::ObjectId o : change->objects) {
    auto id = public_id(ctx, kernel::EntityRef{o});
    if (!id) return std::unexpected(id.error());
    objects.push_back(std::move(*id));
  }
  return Json{{"objects", std::move(objects)}};
}

}  // namespace component

void register_component(HandlerTable& table) {
  table.add("zuv.component.create", component::create);
  table.add("zuv.component.place", component::place);
  table.add("zuv.component.make_unique", component::make_unique);
  table.add("zuv.component.explode", component::explode);
}

}  // namespace zuv::api::commands
