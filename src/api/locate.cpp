// Point, face, edge and plane locators, and bounding boxes of entities.
#include "api/locate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "api/ids.hpp"
#include "kernel/document/components.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/guides.hpp"
#include "kernel/document/solid_ops.hpp"

namespace zuv::api::locate {

namespace {

using kernel::Document;
using kernel::EntityRef;

// These texts go out through no_such_point, for a target that was found but cannot supply the
// point asked for.
constexpr std::string_view kNoQuadrant = "That curve has no analytic circle behind it, so it has no quadrant points.";
constexpr std::string_view kLineGuide = "That guide is an infinite line, not a point; it has no single position.";
constexpr std::string_view kNoBox =
    "That entity has no bounding box — a guide line is infinite (an origin and a direction), so a box anchor on it "
    "would be meaningless.";
constexpr std::string_view kNoCurveCentre = "That curve carries no analytic center.";
constexpr std::string_view kNoFaceCentre = "That face is not a stamped curved wall; it has no analytic center.";

// Returns a pointer into the caller's JSON, null when the key is absent. A key holding JSON null
// still gives a non-null pointer, so callers must check the value's type themselves.
const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

/// The live (present, not deleted) object record's solid.
const kernel::Object* live_object(const Document& doc, kernel::ObjectId id) {
  const kernel::ObjectRecord* rec = kernel::object_record(doc, id);
  // A record can outlast its solid: deletion is a flag, and the object pointer may be empty.
  // Callers get null in either case and need no further liveness test.
  if (!rec || rec->deleted || !rec->object) return nullptr;
  return rec->object.get();
}

/// Keeps the closest candidate, remembering whether another came within the tie tolerance.
struct RunningBest {
  // The winning key lives with the caller, as its type differs between faces, solid edges and
  // sketch edges.
  std::optional<double> best;
  bool tied = false;
  template <class K>
  void offer(double value, const K& key, std::optional<K>& chosen) {
    // Suppose the tolerance is T and the values 5, 5 + T/2 and 2 are offered, with T below 3. The
    // first is kept, the second sets tied, and the third replaces the best and clears tied. Hence
    // tied means something only after the last offer.
    if (!best) {
      best = value;
      chosen = key;
    } else if (value < *best - kTie) {
      best = value;
      chosen = key;
      tied = false;
    } else if (std::abs(value - *best) <= kTie) {
      // A value lower than the best by no more than the tolerance lands here too: it marks the tie
      // but does not replace the key already chosen.
      tied = true;
    }
  }
};

// Works in the solid's own coordinates when t is null. A solid without vertices gives none rather
// than a box at the origin.
std::optional<Aabb3> box_of(const kernel::Object& obj, const kernel::Transform* t) {
  std::optional<Aabb3> box;
  for (const auto& [vid, v] : obj.vertices) {
    (void)vid;
    // Each vertex is placed before it is added, so a rotated solid gets a box around its real
    // extent, not around the turned corners of its unplaced box.
    const Point3 p = t ? t->apply_point(v.pos) : v.pos;
    if (box)
      box->add(p);
    else
      box = Aabb3::of_point(p);
  }
  return box;
}

/// Appends every object placed below `nodes` with its placement, depth first with members in
/// order. Instances compose their pose; definitions nest at most 64 levels. An explicit stack:
/// groups may nest deeper than the call stack allows.
void walk_placements(const Document& doc, const std::vector<kernel::NodeId>& nodes, const kernel::Transform& t,
                     std::vector<std::pair<kernel::ObjectId, kernel::Transform>>& out) {
  // Here t carries the node's coordinates out to those of the walk's starting point, and depth
  // counts the instances entered on the way, not the groups.
  struct Item {
    kernel::NodeId node;
    kernel::Transform t;
    int depth;
  };
  std::vector<Item> stack;
  const auto push_all = [&](const std::vector<kernel::NodeId>& members, const kernel::Transform& at, int depth) {
    // Pushed backwards because the last one in is the first one out: members A, B, C go on as C,
    // B, A and are visited as A, B, C.
    for (auto it = members.rbegin(); it != members.rend(); ++it) stack.push_back(Item{*it, at, depth});
  };
  push_all(nodes, t, 0);
  while (!stack.empty()) {
    // Taken off by value before anything is pushed, since a push may reallocate the stack and
    // leave a reference to its back dangling.
    const Item item = std::move(stack.back());
    stack.pop_back();
    if (const auto* o = std::get_if<kernel::ObjectId>(&item.node)) {
      // The object is listed without a liveness check; both bounding-box callers pass it through
      // live_object before using it.
      out.emplace_back(*o, item.t);
    } else if (const auto* g = std::get_if<kernel::GroupId>(&item.node)) {
      const kernel::GroupRecord* rec = kernel::group_record(doc, *g);
      // A group adds no placement of its own, so its members inherit the same transform and depth.
      if (rec && !rec->deleted) push_all(rec->members, item.t, item.depth);
    } else {
      const kernel::InstanceRecord* rec = kernel::instance_record(doc, std::get<kernel::InstanceId>(item.node));
      if (!rec || rec->deleted) continue;
      // The starting nodes have depth 0. An instance at depth 63 is still opened and gives its
      // members depth 64; an instance at depth 64 is skipped. This also ends a chain of instances
      // that leads back to its own definition.
      if (item.depth + 1 > 64) continue;  // nesting deeper than the document allows: nothing more to place
      const kernel::ComponentDef* d = kernel::component_record(doc, rec->def);
      // The order matters: the instance's pose applies first and the placement of whatever
      // contains it second. Swapped, a nested instance would turn about the wrong origin.
      if (d && !d->deleted) push_all(d->members, rec->pose.then(item.t), item.depth + 1);
    }
  }
}

}  // namespace

// An absent box is the neutral element: it leaves the total as it is, and an absent total takes
// the first real box whole. Starting from a default box instead would drag the origin into the
// result.
void grow(std::optional<Aabb3>& into, const std::optional<Aabb3>& box) {
  if (!box) return;
  if (!into) {
    into = box;
    return;
  }
  // The two opposite corners are enough to stretch an axis-aligned box over the other one.
  into->add(box->lo);
  into->add(box->hi);
}

Json aabb_json(const std::optional<Aabb3>& box) {
  // No box becomes JSON null, so readers can tell missing geometry from a box of zero size.
  if (!box) return nullptr;
  const auto arr = [](const Point3& p) { return Json::array({p.x, p.y, p.z}); };
  return Json{{"max", arr(box->hi)}, {"min", arr(box->lo)}};
}

// The noun is placed in the client's message, so callers pass a short singular such as "face" or
// "sketch edge".
CmdError missed(std::string_view what) {
  return CmdError::refused(Refusal::api(
      "locator_missed",
      fmt::format("The locator matched no {}. Check the point or ray against the object's geometry.", what)));
}

CmdError ambiguous(std::string_view what) {
  return CmdError::refused(Refusal::api(
      "ambiguous_locator",
      fmt::format("The locator matched more than one {} equally well. Give a point clearly inside one of them.",
                  what)));
}

CmdError no_such_point(std::string_view explanation) {
  return CmdError::refused(Refusal::api("no_such_point", std::string(explanation)));
}

// Takes exactly three components. Integers are accepted and converted to double, while strings and
// null are refused.
std::expected<Point3, CmdError> parse_xyz(const Json& v) {
  if (!v.is_array() || v.size() != 3) return params_error("expected a point as [x, y, z]");
  double c[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& e = v[i];
    if (!e.is_number()) return params_error("point components must be finite numbers");
    const double d = e.get<double>();
    // Written as a negated comparison so that NaN fails as well: comparing NaN gives false, which
    // the negation turns into the error, just as for the infinities.
    if (!(std::abs(d) <= std::numeric_limits<double>::max()))
      return params_error("point components must be finite numbers");
    c[i] = d;
  }
  return Point3{c[0], c[1], c[2]};
}

// Keeps the length the client gave. resolve_plane normalises the result itself; the ray branch of
// resolve_face uses it as it is.
std::expected<Vec3, CmdError> parse_dir(const Json& v) {
  auto p = parse_xyz(v);
  if (!p) return std::unexpected(p.error());
  const Vec3 d = p->to_vec();
  // The limit is on the squared length, so it means a length of 1e-12: [1e-13, 0, 0] squares to
  // 1e-26 and is refused, [1e-11, 0, 0] squares to 1e-22 and passes.
  if (d.length_squared() < 1e-24) return params_error("direction must be non-zero");
  return d;
}

std::optional<Aabb3> merge_boxes(std::span<const Aabb3> boxes) {
  std::optional<Aabb3> out;
  for (const Aabb3& b : boxes) grow(out, b);
  return out;
}

// Transforms lead to the definition's own coordinates, without the pose of an instance. An object
// reached through two nested instances is listed twice, once per placement. A missing or deleted
// definition gives an empty list.
std::vector<std::pair<kernel::ObjectId, kernel::Transform>> def_placements(const Document& doc,
                                                                           kernel::ComponentId def) {
  std::vector<std::pair<kernel::ObjectId, kernel::Transform>> out;
  const kernel::ComponentDef* d = kernel::component_record(doc, def);
  if (d && !d->deleted) walk_placements(doc, d->members, kernel::Transform::identity(), out);
  return out;
}

// None for a missing or deleted instance, and also for one whose definition places no live solid
// with vertices.
std::optional<Aabb3> instance_bbox(const Document& doc, kernel::InstanceId i) {
  const kernel::InstanceRecord* rec = kernel::instance_record(doc, i);
  if (!rec || rec->deleted) return std::nullopt;
  std::optional<Aabb3> box;
  for (const auto& [obj, t] : def_placements(doc, rec->def)) {
    const kernel::Object* o = live_object(doc, obj);
    if (!o) continue;
    // t brings the object into the definition's coordinates and the instance's pose then brings it
    // out of them, so the pose has to come second.
    const kernel::Transform placed = t.then(rec->pose);
    grow(box, box_of(*o, &placed));
  }
  return box;
}

std::optional<Aabb3> solid_bbox(const kernel::Object& solid) { return box_of(solid, nullptr); }

// entity_bbox calls this for the non-group leaves of a group, and this calls entity_bbox back for
// objects. That round trip stays shallow because nested groups are unfolded on entity_bbox's own
// stack.
std::optional<Aabb3> node_bbox(const Document& doc, const kernel::NodeId& n) {
  if (const auto* i = std::get_if<kernel::InstanceId>(&n)) return instance_bbox(doc, *i);
  return entity_bbox(doc, kernel::entity_of(n));
}

// None covers both an entity that is gone and one without extent. A component's box is in its
// definition's coordinates, while an instance's box includes its pose.
std::optional<Aabb3> entity_bbox(const Document& doc, const EntityRef& e) {
  if (const auto* o = std::get_if<kernel::ObjectId>(&e)) {
    const kernel::Object* obj = live_object(doc, *o);
    return obj ? box_of(*obj, nullptr) : std::nullopt;
  }
  if (const auto* s = std::get_if<kernel::SketchId>(&e)) {
    const kernel::Sketch* sk = doc.live_sketch(*s);
    if (!sk) return std::nullopt;
    std::optional<Aabb3> box;
    for (const auto& [vid, v] : sk->vertices) {
      (void)vid;
      if (box)
        box->add(v.position);
      else
        box = Aabb3::of_point(v.position);
    }
    return box;
  }
  if (const auto* g = std::get_if<kernel::GroupId>(&e)) {
    // This answers for the group asked about; groups nested below it are checked through their
    // records in the loop.
    auto members = doc.group_members(*g);
    if (!members) return std::nullopt;
    // The union of the leaves' boxes, which does not depend on the order they are met in; an
    // explicit stack, as groups may nest deeper than the call stack allows.
    std::optional<Aabb3> box;
    std::vector<kernel::NodeId> todo(members->rbegin(), members->rend());
    while (!todo.empty()) {
      const kernel::NodeId n = todo.back();
      todo.pop_back();
      if (const auto* sub = std::get_if<kernel::GroupId>(&n)) {
        const kernel::GroupRecord* rec = kernel::group_record(doc, *sub);
        // A deleted nested group adds nothing, and neither does anything beneath it through this
        // path.
        if (rec && !rec->deleted) todo.insert(todo.end(), rec->members.rbegin(), rec->members.rend());
      } else {
        grow(box, node_bbox(doc, n));
      }
    }
    return box;
  }
  if (const auto* c = std::get_if<kernel::ComponentId>(&e)) {
    std::optional<Aabb3> box;
    for (const auto& [obj, t] : def_placements(doc, *c)) {
      const kernel::Object* o = live_object(doc, obj);
      // Unlike instance_bbox, this applies t alone, because a component as such has no pose.
      if (o) grow(box, box_of(*o, &t));
    }
    return box;
  }
  if (const auto* i = std::get_if<kernel::InstanceId>(&e)) return instance_bbox(doc, *i);
  if (const auto* gd = std::get_if<kernel::GuideId>(&e)) {
    const kernel::GuideRecord* rec = kernel::guide_record(doc, *gd);
    if (!rec || rec->deleted) return std::nullopt;
    // A guide point gives a box with equal corners, so the bbox anchors "min", "max" and "center"
    // all land on the point itself.
    if (const auto* pt = std::get_if<kernel::GuidePoint>(&rec->guide)) return Aabb3::of_point(pt->position);
    return std::nullopt;
  }
  return std::nullopt;  // materials and tags have no geometry
}

// Looks the face up afresh and returns positions rather than links. A dead object and a missing
// face are both reported as a missed face.
std::expected<FaceRings, CmdError> face_rings(const Document& doc, FaceRef face) {
  const kernel::Object* obj = live_object(doc, face.first);
  if (!obj) return std::unexpected(missed("face"));
  const kernel::Face* f = obj->faces.get(face.second);
  if (!f) return std::unexpected(missed("face"));
  FaceRings rings;
  rings.outer = obj->loop_positions(f->outer_loop);
  rings.holes.reserve(f->holes().size());
  for (const kernel::LoopLink l : f->holes()) rings.holes.push_back(obj->loop_positions(l));
  return rings;
}

// Tries the forms in a fixed order: "$face" first, then "object" with "at", then "object" with
// "ray". When several are present the earlier one decides and the later ones are not read.
std::expected<FaceRef, CmdError> resolve_face(commands::Ctx& ctx, const Json& v) {
  if (!v.is_object()) return params_error("expected a face locator object");
  if (const Json* tok = member(v, "$face")) {
    if (!tok->is_string()) return params_error("$face must be a string");
    const std::string& text = tok->get_ref<const std::string&>();
    // Splits at the first '#', so a key may contain further ones but a label cannot: "a#b#c" is
    // label "a" and key "b#c".
    const auto hash = text.find('#');
    if (hash == std::string::npos) return params_error("$face must be 'label#key'");
    const auto label = ctx.face_tokens.find(text.substr(0, hash));
    // Both lookups must succeed before the at() call below, which would throw on a missing key.
    if (label == ctx.face_tokens.end() || !label->second.contains(text.substr(hash + 1)))
      return refuse(Refusal::api("face_token_unknown",
                                 fmt::format("No face token '{}' was minted earlier in this transaction.", text))
                        .with_detail(Json{{"token", text}}));
    const FaceRef face = label->second.at(text.substr(hash + 1));
    const kernel::Object* obj = live_object(ctx.doc, face.first);
    // A token records the face as it was when minted. A later command may have removed the face or
    // its object, so the stored key is tested again before it is handed out.
    if (!obj || !obj->faces.contains(face.second))
      return refuse(Refusal::api(
          "face_token_stale",
          fmt::format("Face token '{}' no longer names a live face — a later command in this transaction reshaped it.",
                      text)));
    return face;
  }

  const Json* object = member(v, "object");
  if (!object || !object->is_string()) return params_error("face locator needs \"object\"");
  const std::string& id = object->get_ref<const std::string&>();
  const auto entity = ctx.ids().resolve(id);
  // A malformed id, an id of another kind and a deleted object all leave obj null here and share
  // the one unknown_entity answer.
  const auto* oid = entity ? std::get_if<kernel::ObjectId>(&*entity) : nullptr;
  const kernel::Object* obj = oid ? live_object(ctx.doc, *oid) : nullptr;
  if (!obj) return std::unexpected(unknown_entity(id));

  if (const Json* at_json = member(v, "at")) {
    auto at = parse_xyz(*at_json);
    if (!at) return std::unexpected(at.error());
    std::vector<std::pair<double, kernel::FaceId>> candidates;
    for (const auto& [fid, face] : obj->faces) {
      // Distance from the point to the face's plane. For normal (0, 0, 1) and d = 3, the point (1,
      // 1, 5) gives |5 − 3| = 2. This cheap test comes first so that rings are built only for
      // faces the point nearly touches.
      const double dist = std::abs(face.plane.normal.dot(at->to_vec()) - face.plane.d);
      // Very large coordinates can turn the distance into NaN; the negated form skips the face
      // then.
      if (!(dist <= kOnFace)) continue;
      const std::vector<Point3> outer = obj->loop_positions(face.outer_loop);
      std::vector<geom::Ring> holes;
      for (const kernel::LoopLink l : face.holes()) holes.push_back(obj->loop_positions(l));
      if (geom::face_contains(outer, holes, face.plane.normal, *at)) candidates.emplace_back(dist, fid);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (candidates.empty()) return std::unexpected(missed("face"));
    // After sorting, the first two decide: if the second is farther behind than the tolerance, so
    // are those after it. Distances 0 and 0 differ by 0 and are refused as ambiguous.
    if (candidates.size() >= 2 && candidates[1].first - candidates[0].first <= kTie)
      return std::unexpected(ambiguous("face"));
    return FaceRef{*oid, candidates.front().second};
  }

  if (const Json* ray = member(v, "ray")) {
    // A ray that is not an object leaves this null and is refused just below, so the lookup of
    // "dir" runs on an object.
    const Json* origin_json = ray->is_object() ? member(*ray, "origin") : nullptr;
    if (!origin_json) return params_error("ray needs origin");
    auto origin = parse_xyz(*origin_json);
    if (!origin) return std::unexpected(origin.error());
    const Json* dir_json = member(*ray, "dir");
    if (!dir_json) return params_error("ray needs dir");
    auto dir = parse_dir(*dir_json);
    if (!dir) return std::unexpected(dir.error());
    RunningBest best;
    std::optional<kernel::FaceId> chosen;
    for (const auto& [fid, face] : obj->faces) {
      // t counts lengths of dir, which is not normalised. From z = 0 along (0, 0, 2), a face at z
      // = 6 has t = 3, and the hit below is 0 + 2·3 = 6.
      const auto t = geom::ray_plane_t(*origin, *dir, face.plane);
      if (!t) continue;
      const Point3 hit = *origin + *dir * *t;
      const std::vector<Point3> outer = obj->loop_positions(face.outer_loop);
      std::vector<geom::Ring> holes;
      for (const kernel::LoopLink l : face.holes()) holes.push_back(obj->loop_positions(l));
      // The plane is unbounded, so its hit counts only when it falls within the face's outline and
      // outside its holes.
      if (!geom::face_contains(outer, holes, face.plane.normal, hit)) continue;
      best.offer(*t, fid, chosen);
    }
    if (!chosen) return std::unexpected(missed("face"));
    // Read after the loop, since a clearly nearer face found late cancels a tie between two
    // farther ones.
    if (best.tied) return std::unexpected(ambiguous("face"));
    return FaceRef{*oid, *chosen};
  }
  return params_error("face locator needs \"at\", \"ray\", or \"$face\"");
}

// None means the sketch has no such edge. An edge whose vertex is missing is a broken sketch
// instead and trips the invariant.
std::optional<std::pair<Point3, Point3>> sketch_edge_endpoints(const kernel::Sketch& sketch,
                                                               kernel::SketchEdgeId edge) {
  const kernel::SketchEdge* e = sketch.edges.get(edge);
  if (!e) return std::nullopt;
  const kernel::SketchVertex* a = sketch.vertices.get(e->from);
  const kernel::SketchVertex* b = sketch.vertices.get(e->to);
  ZUV_INVARIANT(a && b, "a live sketch edge names a vertex its sketch lacks");
  return std::pair{a->position, b->position};
}

// Sketch and solid targets both carry their end positions as a and b, so callers need not know
// which kind was matched.
std::pair<Point3, Point3> endpoints(const EdgeTarget& e) {
  return std::visit([](const auto& t) { return std::pair{t.a, t.b}; }, e);
}

std::expected<EdgeTarget, CmdError> resolve_edge_locator(commands::Ctx& ctx, const Json& v) {
  // Builds the full target from a key. Getting end positions proves that the edge exists, which is
  // why its curve can be read without another check.
  const auto sketch_edge = [](kernel::SketchId sid, const kernel::Sketch& sk,
                              kernel::SketchEdgeId eid) -> std::optional<EdgeTarget> {
    auto ends = sketch_edge_endpoints(sk, eid);
    if (!ends) return std::nullopt;
    return SketchEdgeTarget{sid, eid, ends->first, ends->second, sk.edges.get(eid)->curve};
  };

  // A bare string is a sketch edge's public id. The resolver does not check that the edge exists,
  // so an unknown edge is noticed by sketch_edge and refused like an unknown sketch.
  if (v.is_string()) {
    const std::string& id = v.get_ref<const std::string&>();
    const auto found = ctx.ids().resolve_edge(id);
    const kernel::Sketch* sk = found ? ctx.doc.live_sketch(found->first) : nullptr;
    auto target = sk ? sketch_edge(found->first, *sk, found->second) : std::nullopt;
    if (!target) return std::unexpected(unknown_entity(id));
    return *target;
  }
  if (!v.is_object()) return params_error("expected an edge locator object");

  // "sketch" takes precedence over "object", and "at" over "from" with "to".
  if (const Json* sketch_json = member(v, "sketch")) {
    if (!sketch_json->is_string()) return params_error("sketch edge locator needs \"sketch\"");
    const std::string& id = sketch_json->get_ref<const std::string&>();
    const auto entity = ctx.ids().resolve(id);
    const auto* sid = entity ? std::get_if<kernel::SketchId>(&*entity) : nullptr;
    const kernel::Sketch* sk = sid ? ctx.doc.live_sketch(*sid) : nullptr;
    if (!sk) return std::unexpected(unknown_entity(id));
    if (const Json* at_json = member(v, "at")) {
      auto at = parse_xyz(*at_json);
      if (!at) return std::unexpected(at.error());
      RunningBest best;
      std::optional<kernel::SketchEdgeId> chosen;
      for (const auto& [eid, edge] : sk->edges) {
        (void)edge;
        auto ends = sketch_edge_endpoints(*sk, eid);
        // The key comes from this sketch's own edges, so its end positions are present. The
        // distance is to the segment, not to the endless line, so a point well past an end does
        // not match.
        const double dist = geom::point_segment_distance(*at, ends->first, ends->second);
        if (!(dist <= kOnFace)) continue;
        best.offer(dist, eid, chosen);
      }
      if (!chosen) return std::unexpected(missed("sketch edge"));
      // A corner shared by two edges is a tie: for (0,0,0)–(1,0,0) and (1,0,0)–(1,1,0), the point
      // (1, 0, 0) is at distance 0 from both. Clients must aim at the inside of an edge.
      if (best.tied) return std::unexpected(ambiguous("sketch edge"));
      return *sketch_edge(*sid, *sk, *chosen);
    }
    const Json* from_json = member(v, "from");
    const Json* to_json = member(v, "to");
    if (from_json && to_json) {
      auto from = parse_xyz(*from_json);
      if (!from) return std::unexpected(from.error());
      auto to = parse_xyz(*to_json);
      if (!to) return std::unexpected(to.error());
      const auto eid = sk->edge_at_positions(*from, *to);
      if (!eid) return std::unexpected(missed("sketch edge"));
      auto target = sketch_edge(*sid, *sk, *eid);
      // The key was just found in this sketch, so failing to read it back is the program's
      // inconsistency, not the client's mistake.
      if (!target) return internal_error("edge_at_positions returned a key its own sketch lacks");
      return *target;
    }
    return params_error("sketch edge locator needs \"at\", or \"from\" and \"to\"");
  }

  const Json* object = member(v, "object");
  if (!object || !object->is_string()) return params_error("edge locator needs \"object\"");
  const std::string& id = object->get_ref<const std::string&>();
  const auto entity = ctx.ids().resolve(id);
  const auto* oid = entity ? std::get_if<kernel::ObjectId>(&*entity) : nullptr;
  const kernel::Object* obj = oid ? live_object(ctx.doc, *oid) : nullptr;
  if (!obj) return std::unexpected(unknown_entity(id));
  // Edges of solids are found by position; unlike sketch edges they have no id or endpoint form
  // here.
  const Json* at_json = member(v, "at");
  if (!at_json) return params_error("edge locator needs \"at\"");
  auto at = parse_xyz(*at_json);
  if (!at) return std::unexpected(at.error());
  RunningBest best;
  std::optional<kernel::EdgeId> chosen;
  for (const auto& [eid, edge] : obj->edges) {
    (void)edge;
    auto ends = obj->edge_endpoints(eid);
    if (!ends) continue;
    const double dist = geom::point_segment_distance(*at, ends->first, ends->second);
    if (!(dist <= kOnFace)) continue;
    best.offer(dist, eid, chosen);
  }
  if (!chosen) return std::unexpected(missed("edge"));
  if (best.tied) return std::unexpected(ambiguous("edge"));
  const auto ends = obj->edge_endpoints(*chosen);
  // The winner passed the endpoint check in the loop and nothing has changed the object since, so
  // its ends are present.
  return SolidEdge{*oid, *chosen, ends->first, ends->second};
}

// The first usable form wins, in the order ground, sketch, face, origin with normal. A "ground"
// that is not true, or a "sketch" that is not a string, is passed over instead of refused.
std::expected<PlaneTarget, CmdError> resolve_plane(commands::Ctx& ctx, const Json& v) {
  if (!v.is_object()) return params_error("expected a plane spec object");
  if (const Json* g = member(v, "ground"); g && g->is_boolean() && g->get<bool>())
    return PlaneTarget{Plane{{0.0, 0.0, 1.0}, 0.0}};
  if (const Json* s = member(v, "sketch"); s && s->is_string()) {
    const std::string& id = s->get_ref<const std::string&>();
    const auto entity = ctx.ids().resolve(id);
    const auto* sid = entity ? std::get_if<kernel::SketchId>(&*entity) : nullptr;
    if (!sid) return std::unexpected(unknown_entity(id));
    // Names the sketch without looking up its plane or whether it is live; that is left to whoever
    // uses the target.
    return PlaneTarget{*sid};
  }
  if (const Json* f = member(v, "face")) {
    auto face = resolve_face(ctx, *f);
    if (!face) return std::unexpected(face.error());
    return PlaneTarget{*face};
  }
  const Json* origin_json = member(v, "origin");
  const Json* normal_json = member(v, "normal");
  if (origin_json && normal_json) {
    auto origin = parse_xyz(*origin_json);
    if (!origin) return std::unexpected(origin.error());
    auto normal = parse_dir(*normal_json);
    if (!normal) return std::unexpected(normal.error());
    // Scaled by its largest component first: the squares of components near the largest
    // finite number would overflow the length and leave no direction at all.
    const double largest = std::max({std::abs(normal->x), std::abs(normal->y), std::abs(normal->z)});
    // parse_dir has refused near-zero vectors, so the divisor is positive. For [0, 0, 1e200] this
    // gives [0, 0, 1], whereas the square 1e400 would exceed the largest double, about 1.8e308.
    const Vec3 scaled = *normal / largest;
    const Vec3 n = scaled / scaled.length();
    const double offset = n.dot(origin->to_vec());
    // Finite components can still sum past the limit: with n = (1, 1, 1)/√3 and 1.7e308 on each
    // axis, three terms of about 0.98e308 add up to infinity.
    if (!std::isfinite(offset))
      return params_error("the plane's origin is too far out: its distance from [0, 0, 0] overflows");
    return PlaneTarget{Plane{n, offset}};
  }
  return params_error("plane spec needs ground / origin+normal / face / sketch");
}

// A string is taken as a sketch curve's id; anything else is read as a face locator, for which the
// face must carry an analytic surface.
std::expected<Point3, CmdError> resolve_center(commands::Ctx& ctx, const Json& v) {
  if (v.is_string()) {
    const std::string& id = v.get_ref<const std::string&>();
    const auto found = ctx.ids().resolve_curve(id);
    const kernel::Sketch* sk = found ? ctx.doc.live_sketch(found->first) : nullptr;
    if (!sk) return std::unexpected(unknown_entity(id));
    const auto* slot = sk->curves.get(found->second);
    // A curve may exist without analytic data, leaving its slot empty. That gets the same answer
    // as a key the sketch does not hold.
    if (!slot || !slot->has_value()) return std::unexpected(no_such_point(kNoCurveCentre));
    return (*slot)->center;
  }
  auto face = resolve_face(ctx, v);
  if (!face) return std::unexpected(face.error());
  const kernel::Object* obj = live_object(ctx.doc, face->first);
  const kernel::Face* f = obj ? obj->faces.get(face->second) : nullptr;
  if (!f) return std::unexpected(missed("face"));
  if (!f->surface()) return std::unexpected(no_such_point(kNoFaceCentre));
  const std::vector<Point3> outer = obj->loop_positions(f->outer_loop);
  // The outer ring alone is enough, as this point merely chooses the height along the axis.
  const Point3 c = geom::face_centroid(outer, {});
  const double len = f->surface()->axis.length();
  // Guards the division below; the negated test catches a NaN length too.
  if (!(len >= 1e-12)) return internal_error("degenerate cylinder axis");
  const Vec3 u = f->surface()->axis / len;
  // Projects the centroid onto the axis. With origin (0, 0, 0), axis (0, 0, 2) and centroid (3, 0,
  // 4), u is (0, 0, 1), the dot product is 4, and the centre is (0, 0, 4).
  return f->surface()->origin + u * (c - f->surface()->origin).dot(u);
}

std::expected<Point3, CmdError> resolve_point(commands::Ctx& ctx, const Json& v) {
  if (v.is_array()) return parse_xyz(v);
  if (!v.is_object()) return params_error("expected [x,y,z] or a derived-point object");
  const Json* kind_json = member(v, "point");
  if (!kind_json || !kind_json->is_string()) return params_error("derived point needs a \"point\" kind");
  const std::string& kind = kind_json->get_ref<const std::string&>();
  // May be null at this point; each kind below tests it so that the error can say what that kind
  // expects.
  const Json* of = member(v, "of");

  if (kind == "center") {
    if (!of) return params_error("center needs \"of\"");
    return resolve_center(ctx, *of);
  }
  if (kind == "centroid") {
    if (!of) return params_error("centroid needs \"of\" (a face locator)");
    auto face = resolve_face(ctx, *of);
    if (!face) return std::unexpected(face.error());
    auto rings = face_rings(ctx.doc, *face);
    if (!rings) return std::unexpected(rings.error());
    // Holes count here, so an off-centre hole shifts the centroid, and the point may lie inside a
    // hole.
    return geom::face_centroid(rings->outer, rings->holes);
  }
  if (kind == "midpoint" || kind == "endpoint") {
    const Json* edge_json = of && of->is_object() ? member(*of, "edge") : nullptr;
    if (!edge_json) return params_error(fmt::format("{} needs of.edge", kind));
    auto edge = resolve_edge_locator(ctx, *edge_json);
    if (!edge) return std::unexpected(edge.error());
    const auto [a, b] = endpoints(*edge);
    if (kind == "midpoint") return Point3{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5, (a.z + b.z) * 0.5};
    const Json* nearest_json = member(v, "nearest");
    if (!nearest_json) return params_error("endpoint needs \"nearest\" to pick one of the two");
    auto nearest = parse_xyz(*nearest_json);
    if (!nearest) return std::unexpected(nearest.error());
    // When both ends are equally near, the first one wins, so the answer stays the same from call
    // to call.
    return distance(*nearest, a) <= distance(*nearest, b) ? a : b;
  }
  if (kind == "quadrant") {
    if (!of || !of->is_string()) return params_error("quadrant needs \"of\" (a curve id)");
    const Json* toward_json = member(v, "toward");
    if (!toward_json) return params_error("quadrant needs \"toward\"");
    auto toward = parse_xyz(*toward_json);
    if (!toward) return std::unexpected(toward.error());
    const std::string& id = of->get_ref<const std::string&>();
    const auto found = ctx.ids().resolve_curve(id);
    const kernel::Sketch* sk = found ? ctx.doc.live_sketch(found->first) : nullptr;
    if (!sk) return std::unexpected(unknown_entity(id));
    const auto* slot = sk->curves.get(found->second);
    // Needs a full circle: other curve kinds are refused even when they have a centre and a
    // radius.
    if (!slot || !slot->has_value() || (*slot)->kind != kernel::CurveKind::Circle)
      return std::unexpected(no_such_point(kNoQuadrant));
    const kernel::CurveAnalytic& curve = **slot;
    const Vec3 n = sk->plane.normal;
    Vec3 d = *toward - curve.center;
    // Removes the part of d along the sketch's normal, so "toward" may lie off the plane. With
    // centre (0, 0, 0), radius 5, normal (0, 0, 1) and toward (3, 0, 7), d becomes (3, 0, 0), its
    // length is 3, and the result is (5, 0, 0).
    d = d - n * d.dot(n);
    const double len = d.length();
    // Tested after the projection, so a point straight above the centre is refused as well: it
    // gives no direction within the plane.
    if (len < 1e-12) return params_error("\"toward\" coincides with the center");
    return curve.center + d * (curve.radius / len);
  }
  if (kind == "position") {
    if (!of || !of->is_string()) return params_error("position needs \"of\" (a guide id)");
    const std::string& id = of->get_ref<const std::string&>();
    const auto entity = ctx.ids().resolve(id);
    if (!entity) return std::unexpected(unknown_entity(id));
    const auto* gid = std::get_if<kernel::GuideId>(&*entity);
    // An entity of another kind is a parameter error, whereas a deleted guide is reported as an
    // unknown entity.
    if (!gid) return params_error("position works on guide points");
    const kernel::GuideRecord* rec = kernel::guide_record(ctx.doc, *gid);
    if (!rec || rec->deleted) return std::unexpected(unknown_entity(id));
    if (const auto* pt = std::get_if<kernel::GuidePoint>(&rec->guide)) return pt->position;
    return std::unexpected(no_such_point(kLineGuide));
  }
  if (kind == "bbox") {
    if (!of || !of->is_string()) return params_error("bbox needs \"of\" (an entity id)");
    const Json* anchor_json = member(v, "anchor");
    // A missing anchor, or one that is not a string, means "center"; an unknown string is refused
    // further down.
    const std::string anchor = anchor_json && anchor_json->is_string() ? anchor_json->get<std::string>() : "center";
    const std::string& id = of->get_ref<const std::string&>();
    const auto entity = ctx.ids().resolve(id);
    if (!entity) return std::unexpected(unknown_entity(id));
    const auto box = entity_bbox(ctx.doc, *entity);
    // Besides line guides, this is reached by materials, tags and entities whose live solids
    // supply no vertices.
    if (!box) return std::unexpected(no_such_point(kNoBox));
    if (anchor == "center")
      return Point3{(box->lo.x + box->hi.x) * 0.5, (box->lo.y + box->hi.y) * 0.5, (box->lo.z + box->hi.z) * 0.5};
    if (anchor == "min") return box->lo;
    if (anchor == "max") return box->hi;
    return params_error(fmt::format("unknown bbox anchor '{}' (center | min | max)", anchor));
  }
  return params_error(fmt::format("unknown derived point kind '{}'", kind));
}

}  // namespace zuv::api::locate
