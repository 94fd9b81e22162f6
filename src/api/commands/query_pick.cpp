// Picking and measuring queries: a solid's faces, the first visible face under a ray, the distance
// between two points, the open editing sessions and the documents the host has open.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "api/commands/query.hpp"
#include "api/geom.hpp"
#include "api/host.hpp"
#include "api/ids.hpp"
#include "api/params.hpp"
#include "kernel/base/error.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/components.hpp"
#include "kernel/document/sessions.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/document/visibility.hpp"

namespace zuv::api::commands {
namespace query {
namespace {

using kernel::Point3;
using kernel::Vec3;

// Answers read-only picking and measuring requests. Each command first reads its params into one
// of the small records here (context and documents share a record with no fields), and a malformed
// request returns its error before the document is looked at. A raycast feeds every visible world
// object, then every visible instance, into one shared running pick. A box test skips solids that
// cannot beat the best hit so far, and missing or tied results are judged only after both passes.
// Distances are compared in world units, so objects and scaled instances compete fairly.
struct FacesParams {
  std::string object;
  static constexpr std::string_view record_name = "FacesParams";
  static constexpr auto fields() { return std::tuple{params::field("object", &FacesParams::object)}; }
};

struct RaycastParams {
  Json origin;
  Json dir;
  static constexpr std::string_view record_name = "RaycastParams";
  static constexpr auto fields() {
    using P = RaycastParams;
    return std::tuple{params::field("origin", &P::origin), params::field("dir", &P::dir)};
  }
};

// Both ends stay raw JSON because each may be any locator form; locate::resolve_point turns them
// into points later.
struct MeasureParams {
  Json from;
  Json to;
  static constexpr std::string_view record_name = "MeasureParams";
  static constexpr auto fields() {
    using P = MeasureParams;
    return std::tuple{params::field("from", &P::from), params::field("to", &P::to)};
  }
};

/// The ray's parameter interval inside a box grown by a margin, or none when it misses. The
/// margin keeps faces lying exactly on the box's sides from being culled by rounding.
std::optional<std::pair<double, double>> ray_box(const Point3& o, const Vec3& d, const kernel::Aabb3& box) {
  const double lo[3] = {box.lo.x, box.lo.y, box.lo.z};
  const double hi[3] = {box.hi.x, box.hi.y, box.hi.z};
  const double org[3] = {o.x, o.y, o.z};
  const double dir[3] = {d.x, d.y, d.z};
  // Starting at zero limits the interval to the part in front of the origin. An origin inside the
  // box therefore gives an entry of 0, and a box wholly behind the ray fails the t0 <= t1 test.
  double t0 = 0.0;
  double t1 = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i) {
    // The relative term keeps the margin above rounding far from the origin: at coordinate 1000 it
    // is 1e-7 + 1e-6 = 1.1e-6.
    const double margin = 1e-7 + 1e-9 * std::max(std::abs(lo[i]), std::abs(hi[i]));
    const double a = lo[i] - margin;
    const double b = hi[i] + margin;
    // A ray parallel to this pair of sides never crosses them, so it either lies between them for
    // all t or misses. Handling it here also avoids dividing by zero. The negated test rejects a
    // NaN origin too.
    if (dir[i] == 0.0) {
      if (!(org[i] >= a && org[i] <= b)) return std::nullopt;
      continue;
    }
    // Each axis narrows the interval. With origin z 10, direction z -2 and a box from z 0 to 4,
    // ignoring the margin, ta = 5 and tb = 3. They are swapped because the ray runs downwards,
    // giving entry 3 and exit 5.
    double ta = (a - org[i]) / dir[i];
    double tb = (b - org[i]) / dir[i];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    if (!(t0 <= t1)) return std::nullopt;
  }
  return std::pair{t0, t1};
}

/// The running nearest hit over every candidate face, with the tie flag.
struct Pick {
  double distance = 0.0;
  kernel::NodeId node;
  Point3 point;
  Vec3 normal;
  bool found = false;
  bool tied = false;

  // Three outcomes: a first or clearly nearer hit replaces everything and clears the tie flag, a
  // hit within locate::kTie of the best only sets the flag, and a farther one is ignored. The node
  // is not compared, so two faces of the same solid tie just as faces of two solids do.
  void offer(double dist, const kernel::NodeId& n, const Point3& p, const Vec3& nrm) {
    if (!found) {
      *this = Pick{dist, n, p, nrm, true, false};
    } else if (dist < distance - locate::kTie) {
      *this = Pick{dist, n, p, nrm, true, false};
    } else if (std::abs(dist - distance) <= locate::kTie) {
      tied = true;
    }
  }
  /// Whether a box entered at this distance could still give the best hit or a tie.
  [[nodiscard]] bool may_improve(double entry) const { return !found || entry <= distance + locate::kTie; }
};

/// The world ray: origin + t·dir, its unit direction and |dir|.
struct WorldRay {
  Point3 origin;
  // Keeps the caller's length, so a ray parameter t stands for a distance of t * length. With dir
  // (0, 0, -2), t = 3 is 6 units away.
  Vec3 dir;
  Vec3 unit;
  double length = 0.0;
};

/// Tests one object's faces in its own coordinates against the ray origin + t·dir, the world ray
/// carried into them. `to_world` maps hits back (none for world objects). An affine map keeps the
/// ray parameter, so a box entry at t bounds every hit of the object from below by t·|world dir|.
void pick_object(const kernel::Document& doc, kernel::ObjectId id, const Point3& origin, const Vec3& dir,
                 const kernel::Transform* to_world, const WorldRay& ray, const kernel::NodeId& node, Pick& pick) {
  const kernel::Object* solid = doc.object(id);
  if (solid == nullptr) return;
  const kernel::Object& obj = *solid;
  const auto box = doc.object_box(id);
  if (!box) return;
  const auto span = ray_box(origin, dir, *box);
  if (!span) return;
  // The entry is a ray parameter while the pick holds world distances, hence the multiplication by
  // the world length even when the ray was carried into an instance.
  if (!pick.may_improve(span->first * ray.length)) return;
  for (const auto& [fid, face] : obj.faces) {
    (void)fid;
    const auto t = geom::ray_plane_t(origin, dir, face.plane);
    if (!t) continue;
    const Point3 hit = origin + dir * *t;
    const std::vector<Point3> outer = obj.loop_positions(face.outer_loop);
    std::vector<geom::Ring> holes;
    holes.reserve(face.holes().size());
    for (const kernel::LoopLink l : face.holes()) holes.push_back(obj.loop_positions(l));
    // Meeting the plane is not enough: the hit has to lie within the outer loop and outside the
    // holes.
    if (!geom::face_contains(outer, holes, face.plane.normal, hit)) continue;
    if (to_world == nullptr) {
      // World objects already use world coordinates, so the hit and normal are offered unmapped.
      // Projecting on the unit direction gives the distance in world units.
      pick.offer((hit - ray.origin).dot(ray.unit), node, hit, face.plane.normal);
      continue;
    }
    const Point3 world_hit = to_world->apply_point(hit);
    // The plane is mapped for geometry of its face's magnitude, where it stands and in the world.
    double magnitude = 0.0;
    for (const Point3& q : outer) magnitude = std::fmax(magnitude, to_world->moved_magnitude(q));
    auto plane = to_world->apply_plane(face.plane, magnitude);
    // Holds because raycast skips placements whose transform has no inverse before calling here.
    ZUV_INVARIANT(plane.has_value(), "an instance pose that inverts maps every face plane");
    pick.offer((world_hit - ray.origin).dot(ray.unit), node, world_hit, plane->normal);
  }
}

}  // namespace

CmdResult faces(Ctx& ctx, const Json& params) {
  auto p = params::read_params<FacesParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  const auto entity = ctx.ids().resolve(p->object);
  const auto* oid = entity ? std::get_if<kernel::ObjectId>(&*entity) : nullptr;
  const kernel::ObjectRecord* rec = oid ? kernel::object_record(ctx.doc, *oid) : nullptr;
  // An id that does not resolve, an id of another kind of entity, a deleted object and a record
  // without a solid all give the same refusal, naming the id as the caller sent it.
  if (rec == nullptr || rec->deleted || !rec->object) return std::unexpected(unknown_entity(p->object));
  Json list = Json::array();
  for (kernel::FaceId face : rec->object->faces.keys()) {
    auto desc = face_description(ctx.doc, *oid, face);
    if (!desc) return std::unexpected(desc.error());
    list.push_back(std::move(*desc));
  }
  return Json{{"faces", std::move(list)}, {"object", p->object}};
}

CmdResult raycast(Ctx& ctx, const Json& params) {
  auto p = params::read_params<RaycastParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto origin = locate::parse_xyz(p->origin);
  if (!origin) return std::unexpected(origin.error());
  auto dir = locate::parse_dir(p->dir);
  if (!dir) return std::unexpected(dir.error());
  // The division needs a direction of non-zero length. Both forms are kept: the raw one drives the
  // intersection tests, the unit one measures distances.
  const WorldRay ray{*origin, *dir, *dir / dir->length(), dir->length()};
  const kernel::Document& doc = ctx.doc;

  // Shared by both loops, so an instance can beat or tie with a world object.
  Pick pick;
  for (kernel::ObjectId id : doc.world_object_ids()) {
    if (kernel::node_or_ancestor_hidden(doc, kernel::NodeId{id})) continue;
    pick_object(doc, id, *origin, *dir, nullptr, ray, kernel::NodeId{id}, pick);
  }
  for (kernel::InstanceId id : doc.instance_ids()) {
    if (kernel::node_or_ancestor_hidden(doc, kernel::NodeId{id})) continue;
    const kernel::InstanceRecord* inst = kernel::instance_record(doc, id);
    // A definition can place several solids, each with its own transform. Hits on any of them are
    // reported under the world instance, not under the solid inside the definition.
    for (const auto& [oid, placement] : kernel::expanded_def_placements(doc, inst->def)) {
      const kernel::ObjectRecord* rec = kernel::object_record(doc, oid);
      if (rec == nullptr || rec->deleted || !rec->object) continue;
      // The order matters: a solid is first placed within the definition, then moved by the
      // instance pose.
      const kernel::Transform to_world = placement.then(inst->pose);
      auto inverse = to_world.inverse();
      if (!inverse) continue;
      const Point3 local_origin = inverse->apply_point(*origin);
      // Carried as a vector and deliberately not normalised. Renormalising would change the ray
      // parameter, and box entries could no longer be turned into world distances with the world
      // length.
      const Vec3 local_dir = inverse->apply_vector(*dir);
      pick_object(doc, oid, local_origin, local_dir, &to_world, ray, kernel::NodeId{id}, pick);
    }
  }

  if (!pick.found) {
    return refuse(Refusal::api(
        "locator_missed", "The ray hit no visible face. Check the origin and direction against the scene's geometry."));
  }
  // Checked only now because a nearer hit found later clears an earlier tie.
  if (pick.tied) {
    return refuse(Refusal::api(
        "ambiguous_locator",
        "The ray hit more than one face at the same distance. Nudge the ray so exactly one face is nearest."));
  }
  const bool is_instance = std::holds_alternative<kernel::InstanceId>(pick.node);
  auto pid = public_of_or_internal(doc, kernel::entity_of(pick.node));
  if (!pid) return std::unexpected(pid.error());
  return Json{{"distance", pick.distance},
              {"kind", is_instance ? "instance" : "object"},
              {"normal", vec3_json(pick.normal)},
              {"object", *pid},
              {"point", point_json(pick.point)}};
}

CmdResult measure(Ctx& ctx, const Json& params) {
  auto p = params::read_params<MeasureParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto from = locate::resolve_point(ctx, p->from);
  if (!from) return std::unexpected(from.error());
  auto to = locate::resolve_point(ctx, p->to);
  if (!to) return std::unexpected(to.error());
  // Runs from the first point to the second: from (1, 2, 3) to (4, 6, 3) the delta is (3, 4, 0)
  // and the distance 5.
  const Vec3 delta = *to - *from;
  return Json{{"delta", vec3_json(delta)}, {"distance", delta.length()}};
}

CmdResult context(Ctx& ctx, const Json& params) {
  auto p = params::read_params<EmptyParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  const kernel::Document& doc = ctx.doc;
  Json stack = Json::array();
  for (const kernel::SessionFrame& frame : kernel::open_sessions(doc)) {
    const auto* group = std::get_if<kernel::GroupFrame>(&frame);
    // A component session is identified by the instance it was opened through, not by its
    // definition.
    const kernel::NodeId node = group ? kernel::NodeId{group->group}
                                      : kernel::NodeId{std::get<kernel::ComponentFrame>(frame).session->instance};
    auto pid = public_of_or_internal(doc, kernel::entity_of(node));
    if (!pid) return std::unexpected(pid.error());
    stack.push_back(Json{{"id", *pid}, {"kind", group ? "group" : "component"}});
  }
  // Null means no session is open; an open session without eligible nodes gives an empty array
  // instead.
  if (!kernel::in_session(doc)) return Json{{"direct_members", nullptr}, {"stack", std::move(stack)}};

  Json members = Json::array();
  std::vector<kernel::NodeId> kept;
  for (const kernel::NodeId& n : kernel::innermost_session_nodes(doc)) {
    // Drops nodes that are not top-level in the world and repeats of a node already listed,
    // keeping the order of first appearance.
    if (!doc.node_is_top_level_world(n) || std::find(kept.begin(), kept.end(), n) != kept.end()) continue;
    kept.push_back(n);
    auto ref = node_ref_json(doc, n);
    if (!ref) return std::unexpected(ref.error());
    members.push_back(std::move(*ref));
  }
  return Json{{"direct_members", std::move(members)}, {"stack", std::move(stack)}};
}

CmdResult documents(Ctx& ctx, const Json& params) {
  auto p = params::read_params<EmptyParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  return Json{{"documents", Json(ctx.host.documents())}};
}

}  // namespace query
}  // namespace zuv::api::commands
