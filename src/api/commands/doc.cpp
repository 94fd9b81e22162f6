// Document commands: new, open, save, export, import and the snapshot. Each reads its params,
// asks the host to do the work and shapes the host's answer into a result.
#include "api/commands/doc.hpp"

#include <algorithm>
#include <span>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "api/commands/camera.hpp"
#include "api/host.hpp"
#include "api/output_guard.hpp"
#include "api/params.hpp"
#include "kernel/base/base64.hpp"
#include "kernel/document/components.hpp"
#include "kernel/document/document.hpp"
#include "kernel/history/actions.hpp"

namespace zuv::api::commands {
namespace doc {
namespace {

// Connects the document and snapshot commands to the host, which does the file work and the
// rendering. Each handler reads its params into a record, calls the host and turns the answer into
// JSON, with binary data as base64. Export and snapshot test the document's geometry before the
// host is called. Import is tested afterwards, since its content is known only then, and a clone
// taken beforehand is put back if the result is refused.
struct NewParams {
  static constexpr std::string_view record_name = "NewParams";
  static constexpr auto fields() { return std::tuple{}; }
};

struct OpenParams {
  std::string path;
  static constexpr std::string_view record_name = "OpenParams";
  static constexpr auto fields() { return std::tuple{params::field("path", &OpenParams::path)}; }
};

// The path is optional and goes to the host as it is; the reply holds the file's bytes only when
// the host returns them.
struct SaveParams {
  std::optional<std::string> path;
  static constexpr std::string_view record_name = "SaveParams";
  static constexpr auto fields() { return std::tuple{params::field("path", &SaveParams::path)}; }
};

// The format is passed to the host as text and is not checked here, so an unknown one is for the
// host to refuse.
struct ExportParams {
  std::string format;
  std::optional<std::string> path;
  std::optional<std::uint32_t> segments_per_turn;
  static constexpr std::string_view record_name = "ExportParams";
  static constexpr auto fields() {
    using P = ExportParams;
    return std::tuple{params::field("format", &P::format), params::field("path", &P::path),
                      params::field("segments_per_turn", &P::segments_per_turn)};
  }
};

struct ImportParams {
  std::string path;
  std::optional<std::string> units;
  static constexpr std::string_view record_name = "ImportParams";
  static constexpr auto fields() {
    using P = ImportParams;
    return std::tuple{params::field("path", &P::path), params::field("units", &P::units)};
  }
};

// Fields read with with_default keep the initial values below when the client omits them, so an
// empty params object asks for 512 by 512 without ids. Camera, view and scene are alternative
// viewpoints; `snapshot` checks that they do not conflict.
struct RawSnapshotParams {
  std::uint32_t width = 512;
  std::uint32_t height = 512;
  std::optional<camera::RawCamera> camera;
  std::optional<std::string> view;
  std::optional<std::string> scene;
  bool include_ids = false;
  std::optional<std::string> path;
  static constexpr std::string_view record_name = "RawSnapshotParams";
  static constexpr auto fields() {
    using P = RawSnapshotParams;
    return std::tuple{params::with_default("width", &P::width), params::with_default("height", &P::height),
                      params::field("camera", &P::camera),      params::field("view", &P::view),
                      params::field("scene", &P::scene),        params::with_default("include_ids", &P::include_ids),
                      params::field("path", &P::path)};
  }
};

// Sizes out of range are adjusted and not refused: 0 becomes 16, 5000 becomes 2048, and 512 stays.
std::uint32_t clamp_size(std::uint32_t v) { return std::clamp<std::uint32_t>(v, 16, 2048); }

// The unit the `units` param names, or the refusal a file without units of its own gets.
std::expected<host::LengthUnit, Refusal> import_units(const std::optional<std::string>& units) {
  // Gives a plain Refusal and not a CmdError because the result travels to the host inside the
  // import options instead of being returned to the client directly.
  if (!units)
    return std::unexpected(Refusal::api(
        "units_required", "STL carries no units of its own; pass units: \"m\" | \"mm\" | \"cm\" | \"in\"."));
  // The match is exact and case-sensitive: "mm" is accepted, "MM" falls through to the refusal.
  if (*units == "m") return host::LengthUnit::Metre;
  if (*units == "mm") return host::LengthUnit::Millimetre;
  if (*units == "cm") return host::LengthUnit::Centimetre;
  if (*units == "in") return host::LengthUnit::Inch;
  return std::unexpected(
      Refusal::api("units_required", fmt::format("Unknown units \"{}\". Use one of m, mm, cm, in.", *units)));
}

Json import_report_json(const host::ImportReport& report) {
  // Starts as an array so that an import that skipped nothing reports [] and not null.
  Json skipped = Json::array();
  for (const auto& s : report.skipped) skipped.push_back({{"name", s.name}, {"reason", s.reason}});
  return Json{{"leaky", report.leaky},
              {"objects_created", report.objects_created},
              {"skipped", std::move(skipped)},
              {"textures_missing", report.textures_missing},
              {"watertight", report.watertight}};
}

/// What an import just added, refused as the edits that would build it are: a solid past the
/// coordinates drawing and export compute with, a world instance past the reach of a model, or
/// a solid a save would refuse.
std::optional<CmdError> refuse_unkept_import(const kernel::Document& doc) {
  // The action on top of the undo stack tells what the import added, so this has to run before
  // anything else is pushed. An empty stack gives null.
  const kernel::ActionPtr top = doc.stores().undo_stack.top_ptr();
  const auto* imported = top ? top->get_if<kernel::action::ImportedScene>() : nullptr;
  // Without an import action on top there is nothing to test, and the import stands.
  if (imported == nullptr) return std::nullopt;
  if (auto refused = refuse_unheld_import(doc, imported->objects)) return refused;
  std::vector<kernel::InstanceId> world;
  // Only instances without an owner stand directly in the world; owned ones are left out of the
  // reach test.
  for (kernel::InstanceId i : imported->instances)
    if (const auto* r = kernel::instance_record(doc, i); r != nullptr && !r->owner) world.push_back(i);
  if (auto refused = refuse_instances_out_of_reach(doc, world)) return refused;
  std::vector<ReshapedObject> made;
  // Collects the solids the import action made or changed, in the form the save test takes.
  for (const ReshapedAt& m : reshaped_by(std::span(&top, 1))) made.push_back(m.reshaped);
  // The refusal comes paired with another value, and only the error half is passed on.
  if (auto refused = refuse_unsaveable(doc, made)) return std::move(refused->second);
  return std::nullopt;
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) { return kernel::base64_encode(bytes); }

CmdResult new_doc(Ctx& ctx, const Json& params) {
  auto p = params::read_params<NewParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (auto done = ctx.host.new_document(ctx.doc); !done) return refuse(done.error());
  return Json::object();
}

CmdResult open_doc(Ctx& ctx, const Json& params) {
  auto p = params::read_params<OpenParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (auto done = ctx.host.open_document(ctx.doc, p->path); !done) return refuse(done.error());
  return Json::object();
}

CmdResult save_doc(Ctx& ctx, const Json& params) {
  auto p = params::read_params<SaveParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto saved = ctx.host.save_document(ctx.doc, p->path);
  if (!saved) return refuse(saved.error());
  // The outer result tells success and the inner optional tells whether there are bytes, hence the
  // two dereferences. Without bytes the reply is an empty object.
  if (*saved) return Json{{"bytes_base64", encode_base64(**saved)}};
  return Json::object();
}

CmdResult export_doc(Ctx& ctx, const Json& params) {
  auto p = params::read_params<ExportParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // Tested first so that the host is not asked to export geometry that is going to be refused.
  if (auto refused = refuse_unheld_geometry(ctx.doc)) return std::unexpected(std::move(*refused));
  // An omitted segment count is sent as 0, so the host cannot tell it from a client that sent 0.
  auto exported = ctx.host.export_document(ctx.doc, p->format, p->path, p->segments_per_turn.value_or(0));
  if (!exported) return refuse(exported.error());
  Json result{{"format", p->format}};
  if (*exported) result["bytes_base64"] = encode_base64(**exported);
  return result;
}

CmdResult import_doc(Ctx& ctx, const Json& params) {
  auto p = params::read_params<ImportParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // Shares every record with the document: putting a refused import back costs what it added.
  kernel::Document before = ctx.doc.clone();
  // The outcome of import_units goes in unopened. Missing or unknown units therefore do not stop
  // the command here, and a file that carries its own units can still be imported without the
  // param.
  auto report = ctx.host.import_document(ctx.doc, p->path, host::ImportOptions{import_units(p->units)});
  if (!report) return refuse(report.error());
  if (auto refused = refuse_unkept_import(ctx.doc)) {
    // The whole document is replaced by the clone, which takes back everything the import added
    // without going through undo.
    ctx.doc = std::move(before);
    return std::unexpected(std::move(*refused));
  }
  return Json{{"report", import_report_json(*report)}};
}

CmdResult snapshot(Ctx& ctx, const Json& params) {
  auto p = params::read_params<RawSnapshotParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // Covers scene against the other two; parse_camera_or_view then covers camera against view.
  // Together they leave at most one viewpoint, and with none given the request goes out without
  // one.
  if (p->scene && (p->camera || p->view)) return params_error("scene is mutually exclusive with camera and view");
  auto view = camera::parse_camera_or_view(p->camera, p->view);
  if (!view) return std::unexpected(view.error());

  host::SnapshotRequest request;
  if (p->scene) {
    // Only the form of the id is checked here. A well-formed id of a scene that does not exist
    // passes on to the host.
    auto sid = camera::resolve_scene_id(*p->scene);
    if (!sid) return std::unexpected(sid.error());
    request.scene = *sid;
  }
  request.camera = view->camera;
  request.view = view->view;
  request.path = p->path;
  request.width = clamp_size(p->width);
  request.height = clamp_size(p->height);
  request.include_ids = p->include_ids;

  // Placed after the params have been read, so a malformed request is reported as such even when
  // the geometry would also be refused.
  if (auto refused = refuse_unheld_geometry(ctx.doc)) return std::unexpected(std::move(*refused));
  auto shot = ctx.host.snapshot(ctx.doc, request);
  if (!shot) return refuse(shot.error());
  // The size reported is that of the finished picture, not the one requested, so clamping is
  // visible to the client.
  Json result{{"width", shot->width}, {"height", shot->height}};
  // Without a path, picture and ids travel in the reply itself; with one, the files are written
  // and the reply carries their paths.
  if (!p->path) {
    result["png_base64"] = encode_base64(shot->png);
    if (shot->id_buffer) {
      result["id_buffer_base64"] = encode_base64(*shot->id_buffer);
      // The palette accompanies the id buffer in both forms of the reply and is left out when
      // there is no buffer.
      result["id_palette"] = shot->id_palette;
    }
    return result;
  }
  if (auto written = ctx.host.write_snapshot(*p->path, shot->png); !written) return refuse(written.error());
  result["path"] = *p->path;
  if (shot->id_buffer) {
    // The suffix is appended to the full path, extension included: "out.png" gives
    // "out.png.ids.bin".
    const std::string ids_path = fmt::format("{}.ids.bin", *p->path);
    if (auto written = ctx.host.write_snapshot(ids_path, *shot->id_buffer); !written) return refuse(written.error());
    result["id_buffer_path"] = ids_path;
    result["id_palette"] = shot->id_palette;
  }
  return result;
}

}  // namespace doc

// The snapshot is registered here with the document commands although its public name lies under
// zuv.view.
void register_doc(HandlerTable& table) {
  table.add("zuv.doc.new", doc::new_doc);
  table.add("zuv.doc.open", doc::open_doc);
  table.add("zuv.doc.save", doc::save_doc);
  table.add("zuv.doc.export", doc::export_doc);
  table.add("zuv.doc.import", doc::import_doc);
  table.add("zuv.view.snapshot", doc::snapshot);
}

}  // namespace zuv::api::commands
