// Solid commands: extruding a sketch region into a prism whose faces get face tokens for later
// steps, and pushing or pulling a face of a solid.
#include "api/commands/solid.hpp"

#include <span>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "api/ids.hpp"
#include "api/locate.hpp"
#include "api/output_guard.hpp"
#include "api/params.hpp"
#include "kernel/document/components.hpp"
#include "kernel/document/document_error.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/sketch_ops.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/base/error.hpp"

namespace zuv::api::commands {
namespace solid {
namespace {

struct ExtrudeParams {
  std::string region;
  double distance = 0.0;
  static constexpr std::string_view record_name = "P";
  static constexpr auto fields() {
    using P = ExtrudeParams;
    return std::tuple{params::field("region", &P::region), params::field("distance", &P::distance)};
  }
};

struct PushPullParams {
  Json face;
  double distance = 0.0;
  static constexpr std::string_view record_name = "P";
  static constexpr auto fields() {
    using P = PushPullParams;
    return std::tuple{params::field("face", &P::face), params::field("distance", &P::distance)};
  }
};

Json object_public_id(const kernel::Document& doc, kernel::ObjectId object) {
  const auto sid = doc.sid_of(kernel::EntityRef{object});
  ZUV_INVARIANT(sid.has_value(), "an entity this command just touched always carries a stable id");
  return public_id(kernel::EntityKind::Object, *sid);
}

}  // namespace

CmdResult extrude(Ctx& ctx, const Json& params) {
  auto p = params::read_params<ExtrudeParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto found = ctx.ids().resolve_region(p->region);
  if (!found) return std::unexpected(unknown_entity(p->region));
  const auto [sketch_id, region] = *found;
  const kernel::Sketch* sketch = ctx.doc.live_sketch(sketch_id);
  if (sketch == nullptr) return std::unexpected(unknown_entity(p->region));
  const kernel::Vec3 n = sketch->plane.normal;
  auto made = kernel::extrude_region(ctx.doc, sketch_id, region, p->distance);
  if (!made) return doc_refusal(made.error());
  const kernel::ObjectId object_id = made->first;
  const kernel::ObjectRecord* record = kernel::object_record(ctx.doc, object_id);
  ZUV_INVARIANT(record != nullptr && !record->deleted && record->object,
                "the object extrude_region just created is live");
  // A prism reaching past what the outputs compute with (extruded that far, or from a sketch drawn
  // or offset out there) would save, but nothing could draw or export it.
  if (auto refused = refuse_unheld_made(ctx.doc, std::span(&object_id, 1))) return std::unexpected(std::move(*refused));

  // Tokens follow the face store's slot order; only side faces advance the side counter.
  std::size_t side = 0;
  for (kernel::FaceId face : record->object->faces.keys()) {
    const double along = record->object->faces.get(face)->plane.normal.dot(n);
    if (along > 0.999)
      ctx.mint_face_token("top", object_id, face);
    else if (along < -0.999)
      ctx.mint_face_token("base", object_id, face);
    else
      ctx.mint_face_token(fmt::format("side.{}", ++side), object_id, face);
  }

  return Json{{"object_id", object_public_id(ctx.doc, object_id)}};
}

CmdResult push_pull(Ctx& ctx, const Json& params) {
  auto p = params::read_params<PushPullParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto face = locate::resolve_face(ctx, p->face);
  if (!face) return std::unexpected(face.error());
  auto done = kernel::push_pull_face(ctx.doc, face->first, face->second, p->distance);
  if (!done) return doc_refusal(done.error(), GroupedEdit::push_through);
  if (const auto* pieces = std::get_if<std::vector<kernel::ObjectId>>(&done->first)) {
    Json ids = Json::array();
    for (kernel::ObjectId piece : *pieces) ids.push_back(object_public_id(ctx.doc, piece));
    return Json{{"object_ids", std::move(ids)}};
  }
  // A push through cuts pieces out of the solid; a pull can carry its face past the reach.
  if (auto refused = refuse_unheld_made(ctx.doc, std::span(&face->first, 1)))
    return std::unexpected(std::move(*refused));
  return Json{{"object_id", object_public_id(ctx.doc, face->first)}};
}

}  // namespace solid

void register_solid(HandlerTable& table) {
  table.add("zuv.solid.extrude", solid::extrude);
  table.add("zuv.solid.push_pull", solid::push_pull);
}

}  // namespace zuv::api::commands
