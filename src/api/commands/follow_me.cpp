// Follow-me: reads the profile and path shapes, resolves them, refuses faces inside component
// definitions and hands the sweep to the document.
#include "api/commands/follow_me.hpp"

#include <span>
#include <string>
#include <tuple>

#include "api/ids.hpp"
#include "api/locate.hpp"
#include "api/output_guard.hpp"
#include "api/params.hpp"
#include "kernel/base/error.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/solid_ops.hpp"

namespace zuv::api::commands {
namespace follow_me {
namespace {

// Sweeps a profile along a path and answers with the public id of the resulting object. Both
// parameters stay raw JSON in the record because each accepts more than one shape, which the
// handler tells apart by type and key. The path is turned into a kernel path value first; the
// profile then selects either the region sweep or the face sweep, and both leave their outcome in
// the same variable. Faces from either parameter pass through one helper that turns away members
// of component definitions. The object made is checked once more before its id is returned.
struct FollowMeParams {
  Json profile;
  Json path;
  static constexpr std::string_view record_name = "P";
  static constexpr auto fields() {
    using P = FollowMeParams;
    return std::tuple{params::field("profile", &P::profile), params::field("path", &P::path)};
  }
};

CmdError in_component() {
  return CmdError::refused(Refusal::api(
      "follow_me_in_component_unsupported",
      "Follow Me on a face inside a component definition isn't supported yet \u2014 sweep a world object's face "
      "instead, or explode the instance first."));
}

// A located face of a world object; faces of definition members are refused.
std::expected<locate::FaceRef, CmdError> world_face(Ctx& ctx, const Json& locator) {
  // Resolution errors pass through unchanged. Only a record that exists and has an owner is
  // refused here; a face whose record isn't found is returned as resolved, which leaves the sweep
  // to deal with it.
  auto face = locate::resolve_face(ctx, locator);
  if (!face) return std::unexpected(face.error());
  const kernel::ObjectRecord* rec = kernel::object_record(ctx.doc, face->first);
  if (rec != nullptr && rec->owner()) return std::unexpected(in_component());
  return *face;
}

// Keys are tried in the order face, curve, edges, and the first one present decides the message.
// For example, {"curve": …, "edges": …} is refused for the sibling key of path.curve and never
// reaches the edges branch.
std::expected<kernel::FollowMePath, CmdError> read_path(Ctx& ctx, const Json& path) {
  if (!path.is_object()) return params_error("path needs an object");
  if (path.contains("face")) {
    if (path.size() != 1) return params_error("path.face takes no sibling keys");
    auto face = world_face(ctx, path.at("face"));
    if (!face) return std::unexpected(face.error());
    return kernel::ObjectFaceLoopPath{face->first, face->second};
  }
  if (path.contains("curve")) {
    if (path.size() != 1) return params_error("path.curve takes no sibling keys");
    const Json& id = path.at("curve");
    if (!id.is_string()) return params_error("path.curve must be a string");
    const std::string text = id.get<std::string>();
    const auto found = ctx.ids().resolve_curve(text);
    if (!found) return std::unexpected(unknown_entity(text));
    // Live and not consumed; read without taking a private copy.
    const kernel::Sketch* sketch = ctx.doc.live_sketch(found->first);
    // An id can still resolve to a curve whose sketch is no longer live. That case gets the same
    // unknown-entity answer as an id that resolves to nothing.
    if (sketch == nullptr) return std::unexpected(unknown_entity(text));
    // The curve is expanded to its sketch edges here, so the sweep receives the edges and not the
    // curve id.
    return kernel::SketchEdgesPath{found->first, sketch->curve_edges(found->second)};
  }
  // This key is recognised so that the caller learns the shape is unimplemented and which
  // alternatives exist, instead of getting the general params error below.
  if (path.contains("edges"))
    return refuse(
        Refusal::api("unimplemented",
                     "an explicit solid-edge-chain path lands after v0 \u2014 use path.face (a face's boundary "
                     "loop) or path.curve (a sketch curve)"));
  return params_error("path needs \"edges\", \"face\", or \"curve\"");
}

}  // namespace

CmdResult follow_me(Ctx& ctx, const Json& params) {
  auto p = params::read_params<FollowMeParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto path = read_path(ctx, p->path);
  if (!path) return std::unexpected(path.error());

  // The initial error is only a placeholder, needed because the variable is declared before the
  // branches. Each branch either assigns the sweep's result or returns, so a new profile shape
  // must do the same or this error will be reported.
  std::expected<std::pair<kernel::ObjectId, kernel::DocChange>, kernel::DocumentError> made =
      std::unexpected(kernel::DocErrorKind::UnknownObject);
  if (p->profile.is_string()) {
    const std::string text = p->profile.get<std::string>();
    const auto found = ctx.ids().resolve_region(text);
    if (!found) return std::unexpected(unknown_entity(text));
    made = kernel::follow_me(ctx.doc, found->first, found->second, *path);
  } else if (p->profile.is_object()) {
    // The missing key is tested before the count, so {} is told that it needs "face", while
    // {"face": …, "x": 1} is told about the sibling key.
    if (!p->profile.contains("face")) return params_error("profile object needs \"face\"");
    if (p->profile.size() != 1) return params_error("profile.face takes no sibling keys");
    auto face = world_face(ctx, p->profile.at("face"));
    if (!face) return std::unexpected(face.error());
    made = kernel::follow_me_face(ctx.doc, face->first, face->second, *path);
  } else {
    return params_error("profile needs a region id or {\"face\": <locator>}");
  }
  if (!made) return doc_refusal(made.error(), GroupedEdit::follow_me);
  // This needs the finished object, so it can run only after the sweep. The span covers just the
  // one object id that the sweep returned.
  if (auto refused = refuse_unheld_made(ctx.doc, std::span(&made->first, 1)))
    return std::unexpected(std::move(*refused));
  const auto sid = ctx.doc.sid_of(kernel::EntityRef{made->first});
  ZUV_INVARIANT(sid.has_value(), "an entity this command just touched always carries a stable id");
  return Json{{"object_id", public_id(kernel::EntityKind::Object, *sid)}};
}

}  // namespace follow_me

void register_follow_me(HandlerTable& table) { table.add("zuv.solid.follow_me", follow_me::follow_me); }

}  // namespace zuv::api::commands
