// Query commands that describe the document (zuv.query.scene, zuv.query.entity) and the shared JSON
// forms every query result is built from: points, planes, boxes, node references and summaries, face
// descriptions and sketch summaries. None of them changes the document.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "api/handlers.hpp"
#include "api/locate.hpp"
#include "kernel/model/doc_refs.hpp"
#include "kernel/geom/math.hpp"

namespace zuv::api::commands {

namespace query {

/// The params of a query that takes none.
struct EmptyParams {
  static constexpr std::string_view record_name = "EmptyParams";
  static constexpr auto fields() { return std::tuple{}; }
};

/// [x, y, z]; a NaN or infinite component is written null.
[[nodiscard]] Json point_json(const kernel::Point3& p);
[[nodiscard]] Json vec3_json(const kernel::Vec3& v);
/// {"normal", "point"}: the unit normal and the plane's point nearest the origin.
[[nodiscard]] Json plane_json(const kernel::Plane& plane);
/// {"max", "min"}, or null without a box.
[[nodiscard]] Json bbox_json(const std::optional<kernel::Aabb3>& box);
/// {"id", "kind"} of a node.
[[nodiscard]] std::expected<Json, CmdError> node_ref_json(const kernel::Document& doc, const kernel::NodeId& node);
/// The recursive summary of a node of the scene tree.
[[nodiscard]] std::expected<Json, CmdError> node_summary(Ctx& ctx, const kernel::NodeId& node);
/// true / false / none (null) for the solids a definition places.
[[nodiscard]] std::optional<bool> instance_watertight(const kernel::Document& doc, kernel::ComponentId def);
/// {"area", "centroid", "holes", "material", "object", "outer", "plane", "surface"} of one face.
[[nodiscard]] std::expected<Json, CmdError> face_description(const kernel::Document& doc, kernel::ObjectId object,
                                                             kernel::FaceId face);
/// {"curves", "edges", "id", "plane", "regions"} of a sketch that is available.
[[nodiscard]] std::expected<Json, CmdError> sketch_summary(const kernel::Document& doc, kernel::SketchId sketch);

/// zuv.query.scene: counts, tree, sketches, guides, materials, tags and components.
CmdResult scene(Ctx& ctx, const Json& params);
/// zuv.query.scene written as compact text appended to `out`: the bytes of `scene`'s result, the
/// tree's objects written as they are met instead of held as values.
std::expected<void, CmdError> scene_text(Ctx& ctx, const Json& params, TextOut& out);
/// zuv.query.entity {id}: one entity's description by kind.
CmdResult entity(Ctx& ctx, const Json& params);
/// zuv.query.resolve {point | face | edge}: the concrete point, face description or edge a locator names.
CmdResult resolve(Ctx& ctx, const Json& params);

/// zuv.query.faces {object}: the description of every live face of a solid, in slot order.
CmdResult faces(Ctx& ctx, const Json& params);
/// zuv.query.raycast {origin, dir}: the nearest visible face the ray meets, world objects and
/// world instances alike; `locator_missed` without a hit, `ambiguous_locator` for a tie.
CmdResult raycast(Ctx& ctx, const Json& params);
/// zuv.query.measure {from, to}: {"delta", "distance"} between two resolved points.
CmdResult measure(Ctx& ctx, const Json& params);
/// zuv.query.context {}: the open editing sessions, outermost first, and the nodes that can be
/// edited directly inside the innermost one (null outside any session).
CmdResult context(Ctx& ctx, const Json& params);
/// zuv.meta.documents {}: {"documents": [...]}, the host's list of open documents as it gives it.
CmdResult documents(Ctx& ctx, const Json& params);

}  // namespace query

void register_query(HandlerTable& table);

}  // namespace zuv::api::commands
