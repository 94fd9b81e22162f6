// Groups and editing contexts: the handlers read and resolve their ids, the document edits check
// liveness, session scope and the tree rules and record the one undo action.
#include "api/commands/structure.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "api/commands/entity.hpp"
#include "api/ids.hpp"
#include "api/params.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/grouping.hpp"

namespace zuv::api::commands {
namespace structure {
namespace {

// Turns JSON params into calls on the kernel's grouping and session functions. A handler reads its
// params first, then resolves any public ids, and only then asks the kernel for the edit, so
// malformed params or an unknown id return before the document is touched. What the kernel turns
// down goes back through doc_refusal. The handlers keep no state of their own, and
// register_structure binds them to their wire names.
struct IdParams {
  std::string id;
  static constexpr std::string_view record_name = "IdParams";
  static constexpr auto fields() { return std::tuple{params::field("id", &IdParams::id)}; }
};

/// No fields: an empty object or an empty array.
struct ExitParams {
  static constexpr std::string_view record_name = "ExitParams";
  static constexpr auto fields() { return std::tuple{}; }
};

}  // namespace

CmdResult group_create(Ctx& ctx, const Json& params) {
  auto members = entity::read_members(ctx, params);
  if (!members) return std::unexpected(members.error());
  auto group = kernel::group_nodes(ctx.doc, *members);
  if (!group) return doc_refusal(group.error());
  // Clients work with public ids, so the kernel's group id is wrapped as an EntityRef and
  // translated before it goes into the reply.
  auto id = public_of_or_internal(ctx.doc, kernel::EntityRef{*group});
  if (!id) return std::unexpected(id.error());
  return Json{{"group", std::move(*id)}};
}

CmdResult group_explode(Ctx& ctx, const Json& params) {
  auto p = params::read_params<IdParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto entity = ctx.ids().resolve(p->id);
  // get_if returns a pointer into entity, so entity has to outlive group. An id that does not
  // resolve and an id of another kind both leave null here and get the same unknown_entity reply.
  const auto* group = entity ? std::get_if<kernel::GroupId>(&*entity) : nullptr;
  if (group == nullptr) return std::unexpected(unknown_entity(p->id));
  if (auto r = kernel::explode_group(ctx.doc, *group); !r) return doc_refusal(r.error());
  return Json::object();
}

CmdResult context_enter(Ctx& ctx, const Json& params) {
  auto p = params::read_params<IdParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto entity = ctx.ids().resolve(p->id);
  // An instance id opens an explode session and returns here. Any other id falls through to the
  // group test below, so one that is neither is answered as unknown_entity.
  if (const auto* inst = entity ? std::get_if<kernel::InstanceId>(&*entity) : nullptr) {
    if (auto r = kernel::open_explode_session(ctx.doc, *inst); !r) return doc_refusal(r.error());
    return Json::object();
  }
  const auto* group = entity ? std::get_if<kernel::GroupId>(&*entity) : nullptr;
  if (group == nullptr) return std::unexpected(unknown_entity(p->id));
  if (auto r = kernel::enter_group(ctx.doc, *group); !r) return doc_refusal(r.error());
  return Json::object();
}

CmdResult context_exit(Ctx& ctx, const Json& params) {
  // The record has nothing to use afterwards; it is read for its error, so params that do not fit
  // return before a session is closed.
  auto p = params::read_params<ExitParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (auto r = kernel::exit_session(ctx.doc); !r) return doc_refusal(r.error());
  return Json::object();
}

}  // namespace structure

void register_structure(HandlerTable& table) {
  table.add("zuv.group.create", structure::group_create);
  table.add("zuv.group.explode", structure::group_explode);
  table.add("zuv.context.enter", structure::context_enter);
  table.add("zuv.context.exit", structure::context_exit);
}

}  // namespace zuv::api::commands
