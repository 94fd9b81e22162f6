// Tag commands: registering a path, showing or hiding it, putting it on or taking it off a node,
// and deleting or renaming it with every path under it.
#include "api/commands/tag.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/commands/entity.hpp"
#include "api/ids.hpp"
#include "api/params.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/tags.hpp"

namespace zuv::api::commands {
namespace style {
namespace {

// Reads tag requests, checks their paths and passes them to the kernel's tag functions. A path is
// a list of segments, and each handler runs validate_tag_path on the paths it was given before it
// reads or changes the document. Delete and rename also ask the kernel whether the path is known
// and answer unknown_tag if not. Create and set_visible share one kernel call, set_tag_hidden, and
// differ in the default and the reply.
struct TagCreateParams {
  std::vector<std::string> path;
  std::optional<bool> hidden;
  static constexpr std::string_view record_name = "TagCreateParams";
  static constexpr auto fields() {
    using P = TagCreateParams;
    return std::tuple{params::field("path", &P::path), params::field("hidden", &P::hidden)};
  }
};

struct TagAssignParams {
  std::string id;
  std::vector<std::string> path;
  bool remove = false;
  static constexpr std::string_view record_name = "TagAssignParams";
  static constexpr auto fields() {
    using P = TagAssignParams;
    // remove goes through with_default, so a request without it keeps the member's initial false
    // and the tag is put on, not taken off.
    return std::tuple{params::field("id", &P::id), params::field("path", &P::path),
                      params::with_default("remove", &P::remove)};
  }
};

struct TagSetVisibleParams {
  std::vector<std::string> path;
  // The initial true is not a default offered to clients: visible is listed with field, not
  // with_default as remove is in TagAssignParams.
  bool visible = true;
  static constexpr std::string_view record_name = "TagSetVisibleParams";
  static constexpr auto fields() {
    using P = TagSetVisibleParams;
    return std::tuple{params::field("path", &P::path), params::field("visible", &P::visible)};
  }
};

struct TagPathParams {
  std::vector<std::string> path;
  static constexpr std::string_view record_name = "TagPathParams";
  static constexpr auto fields() { return std::tuple{params::field("path", &TagPathParams::path)}; }
};

struct TagRenameParams {
  std::vector<std::string> path;
  std::vector<std::string> new_path;
  static constexpr std::string_view record_name = "TagRenameParams";
  static constexpr auto fields() {
    using P = TagRenameParams;
    return std::tuple{params::field("path", &P::path), params::field("new_path", &P::new_path)};
  }
};

// Joins the segments with slashes for the message, so the path ["walls", "outer"] is shown as
// 'walls/outer'. The refusal carries an empty object as its detail.
std::unexpected<CmdError> unknown_tag(const kernel::TagPath& path) {
  return refuse(Refusal::api("unknown_tag", fmt::format("No tag is registered at or under '{}'.", fmt::join(path, "/")))
                    .with_detail(Json::object()));
}

}  // namespace

std::expected<void, CmdError> validate_tag_path(const std::vector<std::string>& path) {
  // any_of is false for an empty range, so the empty path needs its own test. [] and ["walls", ""]
  // are both turned down, while ["walls", "outer"] passes.
  if (path.empty() || std::any_of(path.begin(), path.end(), [](const std::string& s) { return s.empty(); }))
    return params_error("tag path must be a non-empty list of non-empty segments");
  return {};
}

CmdResult tag_create(Ctx& ctx, const Json& params) {
  auto p = params::read_params<TagCreateParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (auto ok = validate_tag_path(p->path); !ok) return std::unexpected(ok.error());
  // Leaving hidden out passes false, so a create on a path that is already hidden asks for it to
  // be shown.
  kernel::set_tag_hidden(ctx.doc, p->path, p->hidden.value_or(false));
  // The path itself serves as the entity reference. Its public id is asked for after the call
  // above, which is the step that registers the path.
  auto pid = public_of_or_internal(ctx.doc, kernel::EntityRef{p->path});
  if (!pid) return std::unexpected(pid.error());
  return Json{{"tag", *pid}};
}

CmdResult tag_assign(Ctx& ctx, const Json& params) {
  auto p = params::read_params<TagAssignParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // The path is checked before the id is resolved, so a request wrong in both gets the params
  // error.
  if (auto ok = validate_tag_path(p->path); !ok) return std::unexpected(ok.error());
  auto node = entity::resolve_node(ctx, p->id);
  if (!node) return std::unexpected(node.error());
  if (auto r = kernel::assign_tag(ctx.doc, *node, p->path, p->remove); !r) return doc_refusal(r.error());
  return Json::object();
}

CmdResult tag_set_visible(Ctx& ctx, const Json& params) {
  auto p = params::read_params<TagSetVisibleParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (auto ok = validate_tag_path(p->path); !ok) return std::unexpected(ok.error());
  // The wire says visible and the kernel stores hidden, hence the negation: visible false becomes
  // hidden true.
  kernel::set_tag_hidden(ctx.doc, p->path, !p->visible);
  return Json::object();
}

CmdResult tag_delete(Ctx& ctx, const Json& params) {
  auto p = params::read_params<TagPathParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (auto ok = validate_tag_path(p->path); !ok) return std::unexpected(ok.error());
  // The result of delete_tag below is dropped, so this test is what tells a client that nothing is
  // registered at or under the path.
  if (!kernel::tag_registered_under(ctx.doc, p->path)) return unknown_tag(p->path);
  (void)kernel::delete_tag(ctx.doc, p->path);
  return Json::object();
}

CmdResult tag_rename(Ctx& ctx, const Json& params) {
  auto p = params::read_params<TagRenameParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (auto ok = validate_tag_path(p->path); !ok) return std::unexpected(ok.error());
  // Both paths are validated before the document is consulted, so a bad new_path is reported even
  // when the old path is unknown.
  if (auto ok = validate_tag_path(p->new_path); !ok) return std::unexpected(ok.error());
  // This asks tag_in_use_under where tag_delete asks tag_registered_under. The two can differ,
  // because tag_assign puts a path on a node without registering it.
  if (!kernel::tag_in_use_under(ctx.doc, p->path)) return unknown_tag(p->path);
  if (auto r = kernel::rename_tag(ctx.doc, p->path, p->new_path); !r) return doc_refusal(r.error());
  return Json::object();
}

}  // namespace style

void register_tag(HandlerTable& table) {
  table.add("zuv.tag.create", style::tag_create);
  table.add("zuv.tag.assign", style::tag_assign);
  table.add("zuv.tag.set_visible", style::tag_set_visible);
  table.add("zuv.tag.delete", style::tag_delete);
  table.add("zuv.tag.rename", style::tag_rename);
}

}  // namespace zuv::api::commands
