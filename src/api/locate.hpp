// Locators: the JSON forms that name points, faces, edges and drawing planes in command params, and the
// bounding boxes of entities. Locator objects are read leniently (unused keys ignored); a value of the
// wrong shape is a params error, a well-formed value that does not fit the document a refusal.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/geom.hpp"
#include "api/handlers.hpp"
#include "api/refusal.hpp"
#include "kernel/geom/aabb.hpp"
#include "kernel/model/doc_refs.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/sketch/sketch.hpp"
#include "kernel/geom/transform.hpp"

namespace zuv::kernel {
struct Object;
class Document;
}  // namespace zuv::kernel

namespace zuv::api::locate {

using Json = nlohmann::json;
using kernel::Plane;
using kernel::Point3;
using kernel::Vec3;

/// A face of a solid.
using FaceRef = std::pair<kernel::ObjectId, kernel::FaceId>;

/// Tolerances of the command layer.
inline constexpr double kOnFace = 1e-6;  ///< a point lies on a face plane or an edge
inline constexpr double kTie = 1e-9;     ///< candidates this close in distance or ray parameter tie

using kernel::Aabb3;

/// {"max": [x,y,z], "min": [x,y,z]}, or null for none.
Json aabb_json(const std::optional<Aabb3>& box);

/// The shared refusals of a locator.
CmdError missed(std::string_view what);
CmdError ambiguous(std::string_view what);
CmdError no_such_point(std::string_view explanation);

/// Three finite JSON numbers → a point; "expected a point as [x, y, z]" /
/// "point components must be finite numbers".
[[nodiscard]] std::expected<Point3, CmdError> parse_xyz(const Json& v);
/// `parse_xyz`, then a squared length below 1e-24 is "direction must be non-zero"; not normalised.
[[nodiscard]] std::expected<Vec3, CmdError> parse_dir(const Json& v);

/// Coordinates or a derived point ({"point": "center" | "centroid" | "midpoint" | "endpoint" |
/// "quadrant" | "position" | "bbox", ...}).
[[nodiscard]] std::expected<Point3, CmdError> resolve_point(commands::Ctx& ctx, const Json& v);
/// The analytic centre of a curve ("crv_…") or of a stamped cylindrical face (a face locator).
[[nodiscard]] std::expected<Point3, CmdError> resolve_center(commands::Ctx& ctx, const Json& v);

/// Boxes in the coordinates the geometry is stored in, instances through their poses.
[[nodiscard]] std::optional<Aabb3> entity_bbox(const kernel::Document& doc, const kernel::EntityRef& e);
[[nodiscard]] std::optional<Aabb3> node_bbox(const kernel::Document& doc, const kernel::NodeId& n);
/// The box of a solid's vertices, none without any: what `entity_bbox` gives the live object
/// holding it. Reads the solid alone, so solids may be measured on several threads at once.
[[nodiscard]] std::optional<Aabb3> solid_bbox(const kernel::Object& solid);
[[nodiscard]] std::optional<Aabb3> instance_bbox(const kernel::Document& doc, kernel::InstanceId i);
[[nodiscard]] std::optional<Aabb3> merge_boxes(std::span<const Aabb3> boxes);
/// Grows `into` by `box` (nothing when `box` is none).
void grow(std::optional<Aabb3>& into, const std::optional<Aabb3>& box);

/// Every object a definition places with its transform into the definition's coordinates: members depth
/// first, nested instances composing their poses, at most 64 levels deep.
[[nodiscard]] std::vector<std::pair<kernel::ObjectId, kernel::Transform>> def_placements(const kernel::Document& doc,
                                                                                         kernel::ComponentId def);

/// {"object", "at"} | {"object", "ray": {"origin", "dir"}} | {"$face": "label#key"}.
[[nodiscard]] std::expected<FaceRef, CmdError> resolve_face(commands::Ctx& ctx, const Json& v);

/// The outer ring and hole rings of a live face, as stored; `locator_missed` ("face") otherwise.
struct FaceRings {
  geom::Ring outer;
  std::vector<geom::Ring> holes;
};
[[nodiscard]] std::expected<FaceRings, CmdError> face_rings(const kernel::Document& doc, FaceRef face);

struct SolidEdge {
  kernel::ObjectId object;
  kernel::EdgeId edge;
  Point3 a, b;
};
struct SketchEdgeTarget {
  kernel::SketchId sketch;
  kernel::SketchEdgeId edge;
  Point3 a, b;  ///< from-vertex, to-vertex
  std::optional<kernel::SketchCurveId> curve;
};
using EdgeTarget = std::variant<SolidEdge, SketchEdgeTarget>;

/// The two end points of any edge target.
std::pair<Point3, Point3> endpoints(const EdgeTarget& e);

/// "edg_…" | {"sketch", "at"} | {"sketch", "from", "to"} | {"object", "at"}.
[[nodiscard]] std::expected<EdgeTarget, CmdError> resolve_edge_locator(commands::Ctx& ctx, const Json& v);
/// Positions of a live sketch edge's from- and to-vertex.
[[nodiscard]] std::optional<std::pair<Point3, Point3>> sketch_edge_endpoints(const kernel::Sketch& sketch,
                                                                             kernel::SketchEdgeId edge);

/// A drawing plane: a new plane, an existing sketch, or a face of a solid.
using PlaneTarget = std::variant<Plane, kernel::SketchId, FaceRef>;
/// {"ground": true} | {"sketch"} | {"face": <face locator>} | {"origin", "normal"}.
[[nodiscard]] std::expected<PlaneTarget, CmdError> resolve_plane(commands::Ctx& ctx, const Json& v);

}  // namespace zuv::api::locate
