// Guide commands: infinite construction lines, construction points, angular guides, and clearing
// every guide at once.
#include "api/commands/guide.hpp"

#include <cmath>
#include <tuple>

#include "api/ids.hpp"
#include "api/locate.hpp"
#include "api/params.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/guides.hpp"

namespace zuv::api::commands {
namespace style {
namespace {

// Adds guides to the document and removes them all. The adding handlers read their record, resolve
// points and directions from raw JSON, and pass the kernel's result to one shared helper that
// turns it into a refusal or a public id. An angular guide has no kind of its own: its direction
// is computed here, and it is then stored through the same kernel call as a plain line. Each
// handler returns at the first parameter that fails, before the kernel is asked to add anything.
struct GuideLineParams {
  Json origin;
  Json direction;
  static constexpr std::string_view record_name = "GuideLineParams";
  static constexpr auto fields() {
    using P = GuideLineParams;
    return std::tuple{params::field("origin", &P::origin), params::field("direction", &P::direction)};
  }
};

struct GuidePointParams {
  Json position;
  static constexpr std::string_view record_name = "GuidePointParams";
  static constexpr auto fields() { return std::tuple{params::field("position", &GuidePointParams::position)}; }
};

// The angle is read directly as a number, while the point and the two directions stay raw JSON
// until the locate functions interpret them.
struct GuideAngularParams {
  Json origin;
  Json plane_normal;
  Json base_dir;
  double angle = 0.0;
  static constexpr std::string_view record_name = "GuideAngularParams";
  static constexpr auto fields() {
    using P = GuideAngularParams;
    return std::tuple{params::field("origin", &P::origin), params::field("plane_normal", &P::plane_normal),
                      params::field("base_dir", &P::base_dir), params::field("angle", &P::angle)};
  }
};

// An empty field list still goes through read_params, so stray keys are refused and not silently
// ignored.
struct ClearParams {
  static constexpr std::string_view record_name = "ClearParams";
  static constexpr auto fields() { return std::tuple{}; }
};

// Takes the kernel's result whole, error included, so that the handlers can pass the call's
// outcome straight in without checking it themselves.
CmdResult added(Ctx& ctx, std::expected<kernel::GuideId, kernel::DocumentError> guide) {
  if (!guide) return doc_refusal(guide.error());
  auto pid = public_of_or_internal(ctx.doc, kernel::EntityRef{*guide});
  if (!pid) return std::unexpected(pid.error());
  return Json{{"guide", *pid}};
}

}  // namespace

CmdResult guide_line(Ctx& ctx, const Json& params) {
  auto p = params::read_params<GuideLineParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto origin = locate::resolve_point(ctx, p->origin);
  if (!origin) return std::unexpected(origin.error());
  auto direction = locate::parse_dir(p->direction);
  if (!direction) return std::unexpected(direction.error());
  return added(ctx, kernel::add_guide_line(ctx.doc, *origin, *direction));
}

CmdResult guide_point(Ctx& ctx, const Json& params) {
  auto p = params::read_params<GuidePointParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto position = locate::resolve_point(ctx, p->position);
  if (!position) return std::unexpected(position.error());
  return added(ctx, kernel::add_guide_point(ctx.doc, *position));
}

CmdResult guide_angular(Ctx& ctx, const Json& params) {
  auto p = params::read_params<GuideAngularParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // A NaN or infinite angle would carry through the rotation into the guide's direction, so it is
  // stopped before any geometry is computed.
  if (!std::isfinite(p->angle)) return params_error("angle must be a finite number");
  auto origin = locate::resolve_point(ctx, p->origin);
  if (!origin) return std::unexpected(origin.error());
  auto n = locate::parse_dir(p->plane_normal);
  if (!n) return std::unexpected(n.error());
  auto b = locate::parse_dir(p->base_dir);
  if (!b) return std::unexpected(b.error());
  auto unit = n->normalized();
  if (!unit) return internal_error("plane_normal normalize should not fail here");
  // Subtracting the part of base_dir along the normal leaves the part in the plane; this holds
  // only for a normal of length 1. With unit (0,0,1) and base_dir (0.6,0,0.8) the dot product is
  // 0.8, which leaves (0.6,0,0).
  const kernel::Vec3 projected = *b - *unit * b->dot(*unit);
  // The limit applies to the squared length, so a projection shorter than 1e-12 counts as none.
  // Without this test a parallel base_dir would give a line with almost no direction.
  if (projected.length_squared() < 1e-24)
    return params_error("base_dir is parallel to plane_normal — it has no projection into that plane");
  auto rotation = kernel::Transform::rotation(*n, p->angle);
  if (!rotation) return internal_error("plane_normal rotation should not fail here");
  // The projection is perpendicular to the rotation axis, so turning it keeps it in the plane:
  // (0.6,0,0) turned by pi/2 about (0,0,1) becomes (0,0.6,0). It isn't scaled back to length 1
  // here.
  return added(ctx, kernel::add_guide_line(ctx.doc, *origin, rotation->apply_vector(projected)));
}

CmdResult guide_clear(Ctx& ctx, const Json& params) {
  auto p = params::read_params<ClearParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  (void)kernel::clear_guides(ctx.doc);
  // The result of clearing is discarded, so the answer is the same whether or not there were
  // guides to remove.
  return Json::object();
}

}  // namespace style

void register_guide(HandlerTable& table) {
  table.add("zuv.guide.line", style::guide_line);
  table.add("zuv.guide.point", style::guide_point);
  table.add("zuv.guide.angular", style::guide_angular);
  table.add("zuv.guide.clear", style::guide_clear);
}

}  // namespace zuv::api::commands
