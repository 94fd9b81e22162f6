// Scene commands: saved views of the document (hidden nodes and tags, camera, section plane,
// display toggles) listed, added, re-captured, renamed, described, removed, reordered and
// applied. None records an undo entry.
#include "api/commands/scenes.hpp"

#include <cmath>
#include <tuple>

#include "api/commands/camera.hpp"
#include "api/commands/query.hpp"
#include "api/host.hpp"
#include "api/ids.hpp"
#include "api/params.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/scenes.hpp"

namespace zuv::api::commands {
namespace scenes {
namespace {

// Turns scene requests into kernel scene operations and scene state back into JSON. Each command
// reads its params record, and those that target a scene then convert its id to a numeric sid, so
// a bad request is refused before the document is touched. Add and update also settle what to
// capture and which camera to use before calling the kernel. Kernel errors come back as document
// refusals. The JSON helpers for cameras and sections are shared by listing and applying, so both
// write these values in the same form.
struct PropsParams {
  bool camera = true;
  bool hidden_nodes = true;
  bool hidden_tags = true;
  bool section = true;
  bool display = true;
  static constexpr std::string_view record_name = "PropsParams";
  static constexpr auto fields() {
    using P = PropsParams;
    return std::tuple{params::with_default("camera", &P::camera),
                      params::with_default("hidden_nodes", &P::hidden_nodes),
                      params::with_default("hidden_tags", &P::hidden_tags),
                      params::with_default("section", &P::section), params::with_default("display", &P::display)};
  }
  // The values are passed by position and all are bool, so a swapped pair would still compile.
  // Keep this order in step with kernel::SceneCapture.
  kernel::SceneCapture capture() const { return {camera, hidden_nodes, hidden_tags, section, display}; }
};

struct DisplayParams {
  bool grid = true;
  bool axes = true;
  bool guides = true;
  static constexpr std::string_view record_name = "DisplayParams";
  static constexpr auto fields() {
    using P = DisplayParams;
    return std::tuple{params::field("grid", &P::grid), params::field("axes", &P::axes),
                      params::field("guides", &P::guides)};
  }
  // Also positional: grid, axes, guides. The JSON written by scene_json is keyed by name and does
  // not depend on this order.
  kernel::DisplayFlags flags() const { return {grid, axes, guides}; }
};

// Every member is optional, so an empty request is readable. The after member holds a scene id in
// its public form and is resolved to a sid before use.
struct AddParams {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<camera::RawCamera> camera;
  std::optional<DisplayParams> display;
  std::optional<PropsParams> properties;
  std::optional<std::string> after;
  static constexpr std::string_view record_name = "AddParams";
  static constexpr auto fields() {
    using P = AddParams;
    return std::tuple{params::field("name", &P::name),
                      params::field("description", &P::description),
                      params::field("camera", &P::camera),
                      params::field("display", &P::display),
                      params::field("properties", &P::properties),
                      params::field("after", &P::after)};
  }
};

struct UpdateParams {
  std::string id;
  // When absent, the scene is re-captured with the properties it already holds; when present, it
  // replaces that set entirely.
  std::optional<PropsParams> properties;
  std::optional<camera::RawCamera> camera;
  std::optional<DisplayParams> display;
  static constexpr std::string_view record_name = "UpdateParams";
  static constexpr auto fields() {
    using P = UpdateParams;
    return std::tuple{params::field("id", &P::id), params::field("properties", &P::properties),
                      params::field("camera", &P::camera), params::field("display", &P::display)};
  }
};

// The rename, describe, reorder, remove and apply records all read as "struct P".
struct RenameP {
  std::string id;
  std::string name;
  static constexpr std::string_view record_name = "P";
  static constexpr auto fields() {
    return std::tuple{params::field("id", &RenameP::id), params::field("name", &RenameP::name)};
  }
};
struct DescribeP {
  std::string id;
  std::string description;
  static constexpr std::string_view record_name = "P";
  static constexpr auto fields() {
    return std::tuple{params::field("id", &DescribeP::id), params::field("description", &DescribeP::description)};
  }
};
struct ReorderP {
  std::string id;
  std::uint64_t index = 0;
  static constexpr std::string_view record_name = "P";
  static constexpr auto fields() {
    return std::tuple{params::field("id", &ReorderP::id), params::field("index", &ReorderP::index)};
  }
};
struct IdP {
  std::string id;
  static constexpr std::string_view record_name = "P";
  static constexpr auto fields() { return std::tuple{params::field("id", &IdP::id)}; }
};
// Reading a request against a record without fields still sends it through the params reader, so
// list reports that reader's errors as the other commands do.
struct Empty {
  static constexpr std::string_view record_name = "Empty";
  static constexpr auto fields() { return std::tuple{}; }
};

// Gives update the same refusal form as a kernel error when it looks the scene up itself and finds
// nothing.
std::unexpected<CmdError> unknown_scene() { return doc_refusal(kernel::DocErrorKind::UnknownScene); }

// An explicit camera is read (and refused when malformed) whether or not it is captured; without
// one, the document's saved camera when the camera is captured.
std::expected<std::optional<kernel::CameraState>, CmdError> resolve_capture_camera(
    const kernel::Document& doc, const std::optional<camera::RawCamera>& raw, bool capture) {
  // An explicit camera wins over the document's saved one. It is returned even when capture is
  // false, since the capture set travels to the kernel separately.
  if (raw) {
    auto request = camera::parse_camera_or_view(raw, std::nullopt);
    if (!request) return std::unexpected(request.error());
    // Only a camera was passed to the parser, with no view, so the request is read as an explicit
    // camera.
    const host::ExplicitCamera& c = *request->camera;
    kernel::CameraState out;
    out.eye = c.eye;
    out.target = c.target;
    // An omitted up vector becomes +Z and an omitted field of view 35 degrees, because the kernel
    // state needs a concrete value for both.
    out.up = c.up.value_or(kernel::Vec3{0.0, 0.0, 1.0});
    out.fov_deg = c.fov_deg.value_or(35.0);
    out.projection =
        c.projection == host::Projection::Parallel ? kernel::Projection::Parallel : kernel::Projection::Perspective;
    return out;
  }
  if (capture && kernel::document_camera(doc)) return kernel::document_camera(doc);
  // A successful result holding no camera, not an error: either the camera is not captured or the
  // document has none saved.
  return std::nullopt;
}

// Keeps "no display given" distinct from flags that are all false; the kernel call receives the
// empty optional in the first case.
std::optional<kernel::DisplayFlags> display_flags(const std::optional<DisplayParams>& display) {
  return display ? std::optional(display->flags()) : std::nullopt;
}

Json scene_json(const kernel::Scene& s) {
  // The properties are derived from what the scene stores, so the reported booleans follow its
  // content instead of a separate list.
  const kernel::SceneCapture held = kernel::SceneCapture::held_by(s);
  Json out{{"description", s.description},
           {"id", scene_id(s.sid)},
           {"name", s.name},
           {"properties",
            {{"camera", held.camera},
             {"display", held.display},
             {"hidden_nodes", held.hidden_nodes},
             {"hidden_tags", held.hidden_tags},
             {"section", held.section}}},
           {"sid", s.sid}};
  // The camera, section and display keys are added only when there is something to report. A
  // reader has to accept their absence, and for section also an explicit null.
  if (s.camera) out["camera"] = camera_to_json(*s.camera);
  if (auto section = section_to_json(s.section)) out["section"] = std::move(*section);
  if (s.display)
    out["display"] = Json{{"axes", s.display->axes}, {"grid", s.display->grid}, {"guides", s.display->guides}};
  return out;
}

}  // namespace

Json camera_to_json(const kernel::CameraState& c) {
  return Json{{"eye", query::point_json(c.eye)},
              {"fov_deg", std::isfinite(c.fov_deg) ? Json(c.fov_deg) : Json(nullptr)},
              {"projection", c.projection == kernel::Projection::Parallel ? "parallel" : "perspective"},
              {"target", query::point_json(c.target)},
              {"up", query::vec3_json(c.up)}};
}

// Has three outcomes that callers must keep apart: no value when the section was not captured, so
// the key is left out; JSON null when it was captured without a plane; and an object when there is
// a plane, whether or not it is active.
std::optional<Json> section_to_json(const kernel::SceneSection& section) {
  if (std::holds_alternative<kernel::SectionNotCaptured>(section)) return std::nullopt;
  const auto* plane = std::get_if<kernel::SectionPlane>(&section);
  if (plane == nullptr) return Json(nullptr);
  return Json{{"active", plane->active},
              {"normal", query::vec3_json(plane->normal)},
              {"origin", query::point_json(plane->origin)}};
}

CmdResult list(Ctx& ctx, const Json& params) {
  // Only the error matters here, as the record carries no values.
  if (auto p = params::read_params<Empty>(params, ctx.repeated_keys); !p) return std::unexpected(p.error());
  Json out = Json::array();
  for (const kernel::Scene& s : kernel::scene_list(ctx.doc)) out.push_back(scene_json(s));
  return Json{{"scenes", std::move(out)}};
}

CmdResult add(Ctx& ctx, const Json& params) {
  auto p = params::read_params<AddParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  kernel::Document& doc = ctx.doc;
  // Without properties the kernel's own default capture applies, not the defaults of PropsParams,
  // so the two sets of defaults are independent.
  const kernel::SceneCapture what = p->properties ? p->properties->capture() : kernel::SceneCapture{};
  auto camera = resolve_capture_camera(doc, p->camera, what.camera);
  if (!camera) return std::unexpected(camera.error());
  std::optional<std::uint64_t> after;
  // Resolved before the scene is created, so a bad id here leaves the document unchanged. Without
  // it the kernel receives no position to insert after.
  if (p->after) {
    auto sid = camera::resolve_scene_id(*p->after);
    if (!sid) return std::unexpected(sid.error());
    after = *sid;
  }
  auto sid = kernel::add_scene(doc, std::move(p->name), after, what, *camera, display_flags(p->display));
  if (!sid) return doc_refusal(sid.error());
  // The description is set in a second step because add_scene takes none; it needs the sid just
  // returned.
  if (p->description)
    if (auto ok = kernel::set_scene_description(doc, *sid, std::move(*p->description)); !ok)
      return doc_refusal(ok.error());
  // The name is read back from the document: the request may have had none, and its string was
  // moved into the call above.
  return Json{{"id", scene_id(*sid)}, {"name", kernel::find_scene(doc, *sid)->name}, {"sid", *sid}};
}

CmdResult update(Ctx& ctx, const Json& params) {
  auto p = params::read_params<UpdateParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto sid = camera::resolve_scene_id(p->id);
  if (!sid) return std::unexpected(sid.error());
  kernel::Document& doc = ctx.doc;
  kernel::SceneCapture what;
  if (p->properties) {
    // The given set is not merged with the held one. If a scene holds only its camera and the
    // request sends properties with just camera false, the other four members stay at their
    // default of true and are captured.
    what = p->properties->capture();
  } else {
    // Re-capture what the scene holds now, which needs the scene.
    const kernel::Scene* scene = kernel::find_scene(doc, *sid);
    if (!scene) return unknown_scene();
    // A scene that holds only a camera and a section is thus refreshed for those two and gains
    // nothing new.
    what = kernel::SceneCapture::held_by(*scene);
  }
  // Uses the capture set chosen above, so the document's saved camera is taken only when that set
  // includes the camera.
  auto camera = resolve_capture_camera(doc, p->camera, what.camera);
  if (!camera) return std::unexpected(camera.error());
  if (auto ok = kernel::recapture_scene(doc, *sid, what, *camera, display_flags(p->display)); !ok)
    return doc_refusal(ok.error());
  // Success carries no data; the empty object only tells it apart from a refusal. The other
  // commands that just modify a scene answer the same way.
  return Json::object();
}

CmdResult rename(Ctx& ctx, const Json& params) {
  auto p = params::read_params<RenameP>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto sid = camera::resolve_scene_id(p->id);
  if (!sid) return std::unexpected(sid.error());
  if (auto ok = kernel::rename_scene(ctx.doc, *sid, std::move(p->name)); !ok) return doc_refusal(ok.error());
  return Json::object();
}

CmdResult describe(Ctx& ctx, const Json& params) {
  auto p = params::read_params<DescribeP>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto sid = camera::resolve_scene_id(p->id);
  if (!sid) return std::unexpected(sid.error());
  // The same kernel call that add uses for its description, so both paths are subject to the same
  // kernel checks.
  if (auto ok = kernel::set_scene_description(ctx.doc, *sid, std::move(p->description)); !ok)
    return doc_refusal(ok.error());
  return Json::object();
}

CmdResult remove(Ctx& ctx, const Json& params) {
  auto p = params::read_params<IdP>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto sid = camera::resolve_scene_id(p->id);
  if (!sid) return std::unexpected(sid.error());
  if (auto ok = kernel::remove_scene(ctx.doc, *sid); !ok) return doc_refusal(ok.error());
  return Json::object();
}

CmdResult reorder(Ctx& ctx, const Json& params) {
  auto p = params::read_params<ReorderP>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto sid = camera::resolve_scene_id(p->id);
  if (!sid) return std::unexpected(sid.error());
  // The index is handed over as received, without a range check here; a kernel error becomes a
  // refusal.
  if (auto ok = kernel::move_scene(ctx.doc, *sid, p->index); !ok) return doc_refusal(ok.error());
  return Json::object();
}

CmdResult apply(Ctx& ctx, const Json& params) {
  auto p = params::read_params<IdP>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto sid = camera::resolve_scene_id(p->id);
  if (!sid) return std::unexpected(sid.error());
  // Applies the scene to the document and returns what it resolved to. The reply is built from
  // this result, not from the stored scene.
  auto resolved = kernel::apply_scene(ctx.doc, *sid);
  if (!resolved) return doc_refusal(resolved.error());
  // The host is told only after the kernel has succeeded, and before the reply is built. If the
  // host reports an error, the caller gets that refusal instead of the view data.
  if (auto told = ctx.host.scene_applied(*sid); !told) return refuse(told.error());

  Json out = Json::object();
  if (resolved->camera) out["camera"] = camera_to_json(*resolved->camera);
  // When the scene resolves no hidden set, both id keys are left out. When it resolves one that is
  // empty, both are present as empty arrays, so a client can tell "leave visibility alone" from
  // "nothing is hidden".
  if (resolved->hidden_leaves) {
    Json objects = Json::array(), instances = Json::array();
    // Leaves without a public id are skipped silently, so the arrays can be shorter than the
    // kernel's lists.
    for (kernel::ObjectId o : resolved->hidden_leaves->objects)
      if (auto id = IdResolver::public_of(ctx.doc, kernel::EntityRef{o})) objects.push_back(*id);
    for (kernel::InstanceId i : resolved->hidden_leaves->instances)
      if (auto id = IdResolver::public_of(ctx.doc, kernel::EntityRef{i})) instances.push_back(*id);
    out["hidden_instance_ids"] = std::move(instances);
    out["hidden_object_ids"] = std::move(objects);
  }
  // A null section is passed on as null and not dropped, so the client learns that the scene was
  // captured without a section plane.
  if (auto section = section_to_json(resolved->section)) out["section"] = std::move(*section);
  return out;
}

}  // namespace scenes

// Binds the public command names to their handlers; a new scene command cannot be reached through
// this table until it is added here.
void register_scenes(HandlerTable& table) {
  table.add("zuv.scenes.list", scenes::list);
  table.add("zuv.scenes.add", scenes::add);
  table.add("zuv.scenes.update", scenes::update);
  table.add("zuv.scenes.rename", scenes::rename);
  table.add("zuv.scenes.describe", scenes::describe);
  table.add("zuv.scenes.remove", scenes::remove);
  table.add("zuv.scenes.reorder", scenes::reorder);
  table.add("zuv.scenes.apply", scenes::apply);
}

}  // namespace zuv::api::commands
