// View commands for a host with a viewport: move the camera, frame the model, set the units.
#include "api/commands/view.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include <fmt/format.h>

#include "api/commands/camera.hpp"
#include "api/host.hpp"
#include "api/params.hpp"

namespace zuv::api::commands {
namespace view {
namespace {

// Checks view requests and hands them to the host, which does the actual work; the document is not
// touched here. Each handler reads its params, makes any check the param reader cannot express,
// calls one host function and returns an empty object. A host that cannot comply returns an error,
// which refuse turns into the reply.
struct CameraParams {
  std::optional<camera::RawCamera> camera;
  std::optional<std::string> view;
  static constexpr std::string_view record_name = "CameraParams";
  static constexpr auto fields() {
    return std::tuple{params::field("camera", &CameraParams::camera), params::field("view", &CameraParams::view)};
  }
};

struct ZoomExtentsParams {
  static constexpr std::string_view record_name = "ZoomExtentsParams";
  static constexpr auto fields() { return std::tuple{}; }
};

struct UnitsParams {
  std::string format;
  static constexpr std::string_view record_name = "UnitsParams";
  static constexpr auto fields() { return std::tuple{params::field("format", &UnitsParams::format)}; }
};

// The accepted values of format, matched exactly, so "mm" passes and "MM" does not. The error text
// in units spells out the same six names by hand, so a change here needs the same change there.
constexpr std::array<std::string_view, 6> unit_formats{"m", "cm", "mm", "arch", "frac_in", "dec_in"};

}  // namespace

CmdResult camera(Ctx& ctx, const Json& params) {
  auto p = params::read_params<CameraParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto request = camera::parse_camera_or_view(p->camera, p->view);
  if (!request) return std::unexpected(request.error());
  // Both fields are optional to the param reader, so a request with neither gets this far. It is
  // stopped here so that the host is not called with nothing to apply.
  if (!request->camera && !request->view) return params_error("one of camera or view is required");
  if (auto done = ctx.host.set_camera(*request); !done) return refuse(done.error());
  return Json::object();
}

CmdResult zoom_extents(Ctx& ctx, const Json& params) {
  // The record is empty and p is not used again; the read is there to turn down params that do not
  // fit before the host is called.
  auto p = params::read_params<ZoomExtentsParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (auto done = ctx.host.zoom_extents(); !done) return refuse(done.error());
  return Json::object();
}

CmdResult units(Ctx& ctx, const Json& params) {
  auto p = params::read_params<UnitsParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // Checked here so that the host receives only one of the listed names; anything else is quoted
  // back in the params error.
  if (std::find(unit_formats.begin(), unit_formats.end(), p->format) == unit_formats.end())
    return params_error(fmt::format(
        "unknown display unit format \"{}\" (expected one of [\"m\", \"cm\", \"mm\", \"arch\", \"frac_in\", "
        "\"dec_in\"])",
        p->format));
  if (auto done = ctx.host.set_display_units(p->format); !done) return refuse(done.error());
  return Json::object();
}

}  // namespace view

void register_view(HandlerTable& table) {
  table.add("zuv.view.camera", view::camera);
  table.add("zuv.view.zoom_extents", view::zoom_extents);
  table.add("zuv.view.units", view::units);
}

}  // namespace zuv::api::commands
