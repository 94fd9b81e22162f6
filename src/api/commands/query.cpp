// Scene and entity descriptions, and the JSON forms shared by every query result.
#include "api/commands/query.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "api/geom.hpp"
#include "api/ids.hpp"
#include "api/json_text.hpp"
#include "api/params.hpp"
#include "kernel/base/json_free.hpp"
#include "kernel/base/parallel_for.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/components.hpp"
#include "kernel/document/grouping.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/geom/geom2d.hpp"
#include "kernel/document/guides.hpp"
#include "kernel/document/materials.hpp"
#include "kernel/document/tags.hpp"

namespace zuv::api::commands {
namespace query {
namespace {

// Answers read queries on a document: the whole scene, one entity by its id, or a locator resolved
// to a point, face or edge. The scene exists in two forms, a JSON value and text written piece by
// piece; both take the non-object nodes and the other members from the same helpers, but the text
// form writes top-level objects itself, so a change to an object's summary must be made in both
// places. Helpers that can fail return the error, and callers pass on the first one they meet. A
// stale id from a client is reported as unknown, while a dead reference found during the
// document's own walk is mostly an internal error. Numbers that are not finite become null, as
// JSON has no form for them.
Json num(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }

Json opt_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// An entity without tags gives an empty array, not null.
Json tags_json(const std::vector<kernel::TagPath>& tags) {
  Json out = Json::array();
  for (const auto& path : tags) out.push_back(Json(path));
  return out;
}

Json color_json(const kernel::Rgba& c) { return Json{{"a", c.a}, {"b", c.b}, {"g", c.g}, {"r", c.r}}; }

// A record can outlive its object with the deleted flag set, so finding the record is not enough.
// Callers dereference the record and its object without further tests once this holds.
bool object_live(const kernel::Document& doc, kernel::ObjectId id) {
  const kernel::ObjectRecord* r = kernel::object_record(doc, id);
  return r != nullptr && !r->deleted && r->object;
}

/// The instance's name, else its definition's when that is live and named, else null.
Json instance_name(const kernel::Document& doc, const kernel::InstanceRecord& r) {
  if (r.name) return *r.name;
  const kernel::ComponentDef* def = kernel::component_record(doc, r.def);
  if (def != nullptr && !def->deleted && def->name) return *def->name;
  return nullptr;
}

// Null means there was nothing to judge, which is different from false.
Json watertight_json(std::optional<bool> w) { return w ? Json(*w) : Json(nullptr); }

// The three locators stay raw JSON here; resolve checks that exactly one is present and passes it
// to the matching locator reader.
struct ResolveParams {
  std::optional<Json> point;
  std::optional<Json> face;
  std::optional<Json> edge;
  static constexpr std::string_view record_name = "ResolveParams";
  static constexpr auto fields() {
    using P = ResolveParams;
    // Optional, not defaulted: an object may leave any of them out, a positional array names all three.
    return std::tuple{params::field("point", &P::point), params::field("face", &P::face),
                      params::field("edge", &P::edge)};
  }
};

struct EntityParams {
  std::string id;
  static constexpr std::string_view record_name = "EntityParams";
  static constexpr auto fields() { return std::tuple{params::field("id", &EntityParams::id)}; }
};

// Adds the geometry to an object the caller has begun. The key for line or point varies: a scene
// entry uses "kind", while an entity description has already set "kind" to "guide" and uses
// "guide_kind", since sharing one key would overwrite it.
Json guide_fields(const kernel::Guide& g, Json out, const char* kind_key) {
  if (const auto* line = std::get_if<kernel::GuideLine>(&g)) {
    out["direction"] = vec3_json(line->direction);
    out[kind_key] = "line";
    out["origin"] = point_json(line->origin);
  } else {
    out[kind_key] = "point";
    out["position"] = point_json(std::get<kernel::GuidePoint>(g).position);
  }
  return out;
}

std::expected<Json, CmdError> material_entry(const kernel::Document& doc, kernel::MaterialId id) {
  const kernel::Material* m = kernel::material_record(doc, id);
  // The id comes from the document's own list, so a missing record is an internal fault and not a
  // client's mistake.
  if (m == nullptr) return internal_error("dangling material in scene walk");
  auto pid = public_of_or_internal(doc, kernel::EntityRef{id});
  if (!pid) return std::unexpected(pid.error());
  return Json{
      {"color", color_json(m->color)}, {"has_texture", m->texture.has_value()}, {"id", *pid}, {"name", m->name}};
}

}  // namespace

Json point_json(const kernel::Point3& p) { return Json::array({num(p.x), num(p.y), num(p.z)}); }

Json vec3_json(const kernel::Vec3& v) { return Json::array({num(v.x), num(v.y), num(v.z)}); }

Json plane_json(const kernel::Plane& plane) {
  // The normal times d is the point of the plane nearest the origin when the normal has unit
  // length: normal (0, 0, 1) with d = 3 gives (0, 0, 3).
  return Json{{"normal", vec3_json(plane.normal)}, {"point", vec3_json(plane.normal * plane.d)}};
}

Json bbox_json(const std::optional<kernel::Aabb3>& box) {
  // No box is null, so an empty group is not mistaken for one of zero size at the origin.
  if (!box) return nullptr;
  return Json{{"max", point_json(box->hi)}, {"min", point_json(box->lo)}};
}

std::expected<Json, CmdError> node_ref_json(const kernel::Document& doc, const kernel::NodeId& node) {
  // Indexed by the position of the alternative in NodeId, so the names must keep that order, and a
  // new alternative needs a name here or the lookup runs past the end.
  static constexpr const char* kKinds[] = {"object", "group", "instance"};
  auto pid = public_of_or_internal(doc, kernel::entity_of(node));
  if (!pid) return std::unexpected(pid.error());
  return Json{{"id", *pid}, {"kind", kKinds[node.index()]}};
}

// Three answers: none when the definition is missing, deleted or holds no live object; false at
// the first live object that is not watertight; true when every live one is.
std::optional<bool> instance_watertight(const kernel::Document& doc, kernel::ComponentId def) {
  const kernel::ComponentDef* d = kernel::component_record(doc, def);
  if (d == nullptr || d->deleted) return std::nullopt;
  bool any = false;
  // The pose is ignored because the state is read from the object itself, wherever it is placed.
  for (const auto& [object, pose] : kernel::expanded_def_placements(doc, def)) {
    (void)pose;
    if (!object_live(doc, object)) continue;
    any = true;
    if (kernel::object_record(doc, object)->object->watertight != kernel::WatertightState::Watertight) return false;
  }
  // Without this test a definition whose objects are all deleted would count as watertight.
  if (!any) return std::nullopt;
  return true;
}

/// The summary of one node with its box, which the group above it grows by.
struct Summary {
  Json json;
  std::optional<kernel::Aabb3> box;
};

// Takes the finished member summaries and the box grown from them, so nothing below the group is
// read again. A missing record still gives a summary, with a null name and no tags. Groups have no
// watertight state of their own, hence the fixed null.
std::expected<Summary, CmdError> group_summary(const kernel::Document& doc, kernel::GroupId g, Json members,
                                               const std::optional<kernel::Aabb3>& box) {
  auto pid = public_of_or_internal(doc, kernel::EntityRef{g});
  if (!pid) return std::unexpected(pid.error());
  const kernel::GroupRecord* r = kernel::group_record(doc, g);
  Json out = Json::object();
  out["bbox"] = bbox_json(box);
  out["id"] = *pid;
  out["kind"] = "group";
  out["members"] = std::move(members);
  out["name"] = r ? opt_text(r->name) : Json(nullptr);
  out["tags"] = r ? tags_json(r->tags) : Json::array();
  out["watertight"] = nullptr;
  return Summary{std::move(out), box};
}

std::expected<Summary, CmdError> leaf_summary(const kernel::Document& doc, const kernel::NodeId& node) {
  // The id is looked up first but its error is looked at later: a dead object is to report
  // "dangling object" and not a missing id. scene_text repeats this order, so the two must change
  // together.
  auto pid = public_of_or_internal(doc, kernel::entity_of(node));
  const std::optional<kernel::Aabb3> box = locate::node_bbox(doc, node);
  Json out = Json::object();
  if (const auto* o = std::get_if<kernel::ObjectId>(&node)) {
    if (!object_live(doc, *o)) return internal_error("dangling object in tree walk");
    if (!pid) return std::unexpected(pid.error());
    const kernel::ObjectRecord* r = kernel::object_record(doc, *o);
    out["bbox"] = bbox_json(box);
    out["id"] = *pid;
    out["kind"] = "object";
    out["name"] = opt_text(r->name);
    out["tags"] = tags_json(r->tags);
    out["watertight"] = r->object->watertight == kernel::WatertightState::Watertight;
    return Summary{std::move(out), box};
  }
  const auto inst = std::get<kernel::InstanceId>(node);
  if (!pid) return std::unexpected(pid.error());
  const kernel::InstanceRecord* r = kernel::instance_record(doc, inst);
  // Unlike a dead object, a dead instance is no error here: it keeps its place in the tree with a
  // null definition, name and watertight state.
  const bool live = r != nullptr && !r->deleted;
  out["bbox"] = bbox_json(box);
  out["def"] = nullptr;
  if (live) {
    auto def = public_of_or_internal(doc, kernel::EntityRef{r->def});
    if (!def) return std::unexpected(def.error());
    out["def"] = *def;
  }
  out["id"] = *pid;
  out["kind"] = "instance";
  out["name"] = live ? instance_name(doc, *r) : Json(nullptr);
  out["tags"] = r ? tags_json(r->tags) : Json::array();
  out["watertight"] = live ? watertight_json(instance_watertight(doc, r->def)) : Json(nullptr);
  return Summary{std::move(out), box};
}

/// The summary of a node and everything below it, members in order. Groups are walked with an
/// explicit stack, as they may nest as deep as a file or a long session made them, and a group's
/// box is grown from its members' boxes so that each level is measured once.
std::expected<Json, CmdError> node_summary(Ctx& ctx, const kernel::NodeId& root) {
  const kernel::Document& doc = ctx.doc;
  // One group whose members are still being summarised. `next` is the member to visit next, and
  // `summaries` and `box` grow as members finish.
  struct Open {
    kernel::GroupId group;
    std::vector<kernel::NodeId> members;
    std::size_t next = 0;
    Json summaries = Json::array();
    std::optional<kernel::Aabb3> box;
  };
  std::vector<Open> path;
  std::optional<Summary> done;  // the summary last finished, for the group above it
  // Either opens a group on the stack or, for a leaf, leaves its summary in `done`; the loop below
  // tells the two apart by whether `done` is set.
  const auto visit = [&](const kernel::NodeId& n) -> std::expected<void, CmdError> {
    if (const auto* g = std::get_if<kernel::GroupId>(&n)) {
      // A group whose members cannot be had is treated as empty, so it gets a null box and an
      // empty member list.
      path.push_back(Open{*g, doc.group_members(*g).value_or(std::vector<kernel::NodeId>{}), 0, Json::array(), {}});
      return {};
    }
    auto leaf = leaf_summary(doc, n);
    if (!leaf) return std::unexpected(leaf.error());
    done = std::move(*leaf);
    return {};
  };
  if (auto v = visit(root); !v) return std::unexpected(v.error());
  // For a group G holding object A and a group H that holds B: A is visited and lands in `done`;
  // the next pass adds A to G and opens H; then B is visited; then B joins H, H finishes and
  // becomes `done`; then H joins G and G finishes. The stack is now empty and `done` holds G.
  while (!path.empty()) {
    Open& top = path.back();
    if (done) {
      locate::grow(top.box, done->box);
      top.summaries.push_back(std::move(done->json));
      // Must be cleared before the next member is visited. If that member is a group, it would
      // otherwise take its finished sibling as a member of its own.
      done.reset();
    }
    if (top.next < top.members.size()) {
      // The member is copied and the index advanced before the visit, because opening a group can
      // move the stack's elements.
      const kernel::NodeId m = top.members[top.next++];
      if (auto v = visit(m); !v) return std::unexpected(v.error());  // `top` may dangle from here
      continue;
    }
    auto finished = group_summary(doc, top.group, std::move(top.summaries), top.box);
    if (!finished) return std::unexpected(finished.error());
    // The group leaves the stack once its summary is built, so the next pass hands `done` to its
    // parent.
    path.pop_back();
    done = std::move(*finished);
  }
  // The stack empties only after the root has finished, and a root that is a leaf never enters the
  // loop, so `done` is set in both cases.
  return std::move(done->json);
}

std::expected<Json, CmdError> face_description(const kernel::Document& doc, kernel::ObjectId object,
                                               kernel::FaceId face) {
  // The face has already been resolved, so a dead object or face at this point is an internal
  // fault.
  if (!object_live(doc, object)) return internal_error("dangling object behind a resolved face");
  const kernel::Object& solid = *kernel::object_record(doc, object)->object;
  const kernel::Face* f = solid.faces.get(face);
  if (f == nullptr) return internal_error("dangling face behind a resolved locator");
  const geom::Ring outer = solid.loop_positions(f->outer_loop);
  std::vector<geom::Ring> holes;
  for (kernel::LoopLink l : f->holes()) holes.push_back(solid.loop_positions(l));
  // Lengths are subtracted, so the winding of the rings does not matter: a 4 × 3 outline with a 1
  // × 2 hole gives 12 - 2 = 10.
  double area = geom::area_vector(outer).length();
  for (const auto& h : holes) area -= geom::area_vector(h).length();
  // Written as a negated comparison so that NaN, as well as a negative difference, becomes zero.
  if (!(area > 0.0)) area = 0.0;
  auto pid = public_of_or_internal(doc, kernel::EntityRef{object});
  if (!pid) return std::unexpected(pid.error());
  // Stays null both when the face has no material of its own and when that material has no public
  // id; the second case does not fail the query, whereas a missing id for the object does.
  Json material = nullptr;
  if (f->material)
    if (auto m = IdResolver::public_of(doc, kernel::EntityRef{*f->material})) material = *m;
  Json ring = Json::array();
  for (const auto& p : outer) ring.push_back(point_json(p));
  Json hole_rings = Json::array();
  for (const auto& h : holes) {
    Json r = Json::array();
    for (const auto& p : h) r.push_back(point_json(p));
    hole_rings.push_back(std::move(r));
  }
  // Null for a face that carries no surface data; otherwise the axis, a point on it and the
  // radius.
  Json surface = nullptr;
  if (f->surface())
    surface = Json{{"axis", vec3_json(f->surface()->axis)},
                   {"axis_point", point_json(f->surface()->origin)},
                   {"radius", num(f->surface()->radius)}};
  return Json{{"area", num(area)},
              {"centroid", point_json(geom::face_centroid(outer, holes))},
              {"holes", std::move(hole_rings)},
              {"material", std::move(material)},
              {"object", *pid},
              {"outer", std::move(ring)},
              {"plane", plane_json(f->plane)},
              {"surface", std::move(surface)}};
}

std::expected<Json, CmdError> sketch_summary(const kernel::Document& doc, kernel::SketchId id) {
  const kernel::Sketch* sketch = doc.live_sketch(id);
  if (sketch == nullptr) return internal_error("dangling sketch in scene walk");
  // The ids of regions, curves and edges are built from the sketch's stable id and their own
  // handle, so none of them can be written without it.
  const auto sid = doc.sid_of(kernel::EntityRef{id});
  if (!sid) return internal_error("sketch carries no stable id");
  // Dereferences without a test, so it relies on edges and regions naming vertices that are still
  // in the sketch.
  auto pos = [&](kernel::SketchVertexId v) { return sketch->vertices.get(v)->position; };

  Json regions = Json::array();
  for (kernel::SketchRegionId r : sketch->regions.keys()) {
    std::vector<kernel::Point3> ring;
    for (kernel::SketchVertexId v : sketch->regions.get(r)->outer) ring.push_back(pos(v));
    // The sign depends on which way the ring runs about the plane's normal, so the absolute value
    // is reported.
    const double area = std::abs(kernel::geom2d::signed_area_on_plane(ring, sketch->plane.normal));
    regions.push_back(Json{{"area", num(area)}, {"id", region_id(*sid, r)}});
  }

  // Each referenced curve once, by slot index then version.
  auto by_slot = [](kernel::SketchCurveId a, kernel::SketchCurveId b) {
    return std::pair{a.index, a.version} < std::pair{b.index, b.version};
  };
  // Filled from the edges, so a curve that no edge refers to is left out. The ordering keeps the
  // reply the same whatever order the edges come in: slot 2 version 1, then slot 2 version 3, then
  // slot 5.
  std::set<kernel::SketchCurveId, decltype(by_slot)> used(by_slot);
  Json edges = Json::array();
  for (kernel::SketchEdgeId e : sketch->edges.keys()) {
    const kernel::SketchEdge& edge = *sketch->edges.get(e);
    if (edge.curve) used.insert(*edge.curve);
  }
  Json curves = Json::array();
  for (kernel::SketchCurveId c : used) {
    // Two layers can be empty: the pointer when the handle finds nothing, and the optional when
    // the curve has no analytic form. Both still get an entry with null fields, so each curve id
    // named by an edge can be found in "curves".
    const std::optional<kernel::CurveAnalytic>* rec = sketch->curves.get(c);
    if (rec != nullptr && rec->has_value()) {
      const kernel::CurveAnalytic& a = **rec;
      curves.push_back(Json{{"center", point_json(a.center)},
                            {"id", curve_id(*sid, c)},
                            {"kind", a.kind == kernel::CurveKind::Circle ? "circle" : "polygon"},
                            {"radius", num(a.radius)}});
    } else {
      curves.push_back(Json{{"center", nullptr}, {"id", curve_id(*sid, c)}, {"kind", nullptr}, {"radius", nullptr}});
    }
  }
  for (kernel::SketchEdgeId e : sketch->edges.keys()) {
    const kernel::SketchEdge& edge = *sketch->edges.get(e);
    edges.push_back(Json{{"curve", edge.curve ? Json(curve_id(*sid, *edge.curve)) : Json(nullptr)},
                         {"from", point_json(pos(edge.from))},
                         {"id", edge_id(*sid, e)},
                         {"to", point_json(pos(edge.to))}});
  }
  // The public id of the sketch is asked for last, after its parts have been gathered.
  auto pid = public_of_or_internal(doc, kernel::EntityRef{id});
  if (!pid) return std::unexpected(pid.error());
  return Json{{"curves", std::move(curves)},
              {"edges", std::move(edges)},
              {"id", *pid},
              {"plane", plane_json(sketch->plane)},
              {"regions", std::move(regions)}};
}

namespace {

/// Every member of the scene reply but "tree", in a value. The parts are walked in the order the
/// reply has always met them (sketches, guides, materials, tags, components), so that a fault is
/// the same one whichever part comes first in the text.
CmdResult scene_parts(const kernel::Document& doc) {
  // The id lists are kept in variables because the counts further down use their sizes; each count
  // therefore agrees with the length of the array it describes.
  const auto sketch_ids = doc.sketch_ids();
  Json sketches = Json::array();
  for (kernel::SketchId s : sketch_ids) {
    auto sum = sketch_summary(doc, s);
    if (!sum) return std::unexpected(sum.error());
    sketches.push_back(std::move(*sum));
  }
  const auto guide_ids = doc.guide_ids();
  Json guides = Json::array();
  for (kernel::GuideId g : guide_ids) {
    const kernel::GuideRecord* r = kernel::guide_record(doc, g);
    if (r == nullptr || r->deleted) return internal_error("dangling guide in scene walk");
    auto pid = public_of_or_internal(doc, kernel::EntityRef{g});
    if (!pid) return std::unexpected(pid.error());
    guides.push_back(guide_fields(r->guide, Json{{"id", *pid}}, "kind"));
  }
  const auto material_ids = doc.material_ids();
  Json materials = Json::array();
  for (kernel::MaterialId m : material_ids) {
    auto e = material_entry(doc, m);
    if (!e) return std::unexpected(e.error());
    materials.push_back(std::move(*e));
  }
  Json tags = Json::array();
  // A tag has no separate handle: its path is the key that identifies it.
  for (const auto& [path, hidden] : kernel::tag_registry(doc)) {
    auto pid = public_of_or_internal(doc, kernel::EntityRef{path});
    if (!pid) return std::unexpected(pid.error());
    tags.push_back(Json{{"hidden", hidden}, {"id", *pid}, {"path", Json(path)}});
  }
  const auto component_ids = doc.component_ids();
  Json components = Json::array();
  for (kernel::ComponentId c : component_ids) {
    auto pid = public_of_or_internal(doc, kernel::EntityRef{c});
    if (!pid) return std::unexpected(pid.error());
    components.push_back(Json{{"id", *pid},
                              {"instance_count", kernel::instances_of(doc, c).size()},
                              {"name", opt_text(kernel::component_record(doc, c)->name)}});
  }
  // Groups, instances and objects are counted here although none is listed by this function; the
  // tree shows them.
  Json counts{{"components", component_ids.size()}, {"groups", doc.group_ids().size()},
              {"guides", guide_ids.size()},         {"instances", doc.instance_ids().size()},
              {"materials", material_ids.size()},   {"objects", doc.world_object_ids().size()},
              {"sketches", sketch_ids.size()}};
  return Json{{"components", std::move(components)}, {"document", std::move(counts)},   {"guides", std::move(guides)},
              {"materials", std::move(materials)},   {"sketches", std::move(sketches)}, {"tags", std::move(tags)}};
}

/// `bbox_json(box)` written as text.
void write_bbox(JsonText& out, const std::optional<kernel::Aabb3>& box) {
  if (!box) return out.null();
  const auto corner = [&out](const kernel::Point3& p) {
    out.begin_array();
    // Matches what num does for the value form: a coordinate that is not finite is written as
    // null.
    for (const double x : {p.x, p.y, p.z}) std::isfinite(x) ? out.number(x) : out.null();
    out.end_array();
  };
  out.begin_object();
  // "max" comes before "min", in the alphabetical key order used throughout the replies.
  out.key("max");
  corner(box->hi);
  out.key("min");
  corner(box->lo);
  out.end_object();
}

/// The summary `leaf_summary` gives an object, written field by field; `box` is the object's,
/// measured before. The object is live and has its public id (checked before).
void write_object_summary(const kernel::Document& doc, kernel::ObjectId o, const std::optional<kernel::Aabb3>& box,
                          JsonText& out) {
  // There is no way to return an error from here, as part of the reply may already have been sent;
  // a failure is therefore a broken invariant. The callers' earlier check of the same object is
  // what makes it hold.
  auto pid = public_of_or_internal(doc, kernel::EntityRef{o});
  ZUV_INVARIANT(object_live(doc, o) && pid, "an object of the tree was checked before it is written");
  const kernel::ObjectRecord* r = kernel::object_record(doc, o);
  out.begin_object();
  out.key("bbox");
  write_bbox(out, box);
  out.key("id");
  out.string(*pid);
  out.key("kind");
  out.string("object");
  out.key("name");
  out.value(opt_text(r->name));
  out.key("tags");
  // An object without tags is written directly, which spares building a JSON array just to print
  // it empty.
  if (r->tags.empty()) {
    out.begin_array();
    out.end_array();
  } else {
    out.value(tags_json(r->tags));
  }
  out.key("watertight");
  out.boolean(r->object->watertight == kernel::WatertightState::Watertight);
  out.end_object();
}

}  // namespace

CmdResult scene(Ctx& ctx, const Json& params) {
  // The query takes no parameters, but they are still read so that the reader can refuse bad ones.
  auto p = params::read_params<EmptyParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  Json tree = Json::array();
  // The tree is built before the other members, so a fault in it is the one reported when both
  // have faults. scene_text keeps to the same order.
  for (const kernel::NodeId& n : ctx.doc.top_level_nodes()) {
    auto s = node_summary(ctx, n);
    if (!s) return std::unexpected(s.error());
    tree.push_back(std::move(*s));
  }
  auto parts = scene_parts(ctx.doc);
  if (!parts) return std::unexpected(parts.error());
  (*parts)["tree"] = std::move(tree);
  return parts;
}

std::expected<void, CmdError> scene_text(Ctx& ctx, const Json& params, TextOut& out) {
  auto p = params::read_params<EmptyParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  const kernel::Document& doc = ctx.doc;
  const auto nodes = doc.top_level_nodes();
  // Every fault is found before any text is written, in the order `scene` meets them: the tree's
  // nodes in turn, then the other members. The summary of a node that is not an object is made
  // here, once, and kept for the writing; an object's is written field by field below.
  std::vector<Json> node_summaries;
  for (const kernel::NodeId& n : nodes) {
    if (const auto* o = std::get_if<kernel::ObjectId>(&n)) {
      // Same order as leaf_summary: the id is fetched, liveness is reported first, then a missing
      // id.
      auto pid = public_of_or_internal(doc, kernel::EntityRef{*o});
      if (!object_live(doc, *o)) return internal_error("dangling object in tree walk");
      if (!pid) return std::unexpected(pid.error());
      continue;
    }
    auto s = node_summary(ctx, n);
    if (!s) return std::unexpected(s.error());
    // Kept in node order without gaps for the objects. With nodes object, group, object, instance,
    // the group is entry 0 and the instance entry 1.
    node_summaries.push_back(std::move(*s));
  }
  auto parts = scene_parts(doc);
  if (!parts) return std::unexpected(parts.error());
  // The last error return is above this line; everything below ends in success, because text that
  // has gone out cannot be taken back.
  out.settle();
  // The other members come first in the text ("tree" is the last key), then the tree, most of the
  // reply, written straight into the text an object's summary field by field: the text goes to the
  // drain, if any, a piece at a time.
  out.text.reserve(out.drains() ? out.piece() + out.piece() / 8 : out.text.size() + 160 * nodes.size() + 4096);
  // The members are written as a complete object, then its closing brace is turned into a comma
  // and the tree's key appended: {"tags":[]} becomes {"tags":[],"tree": and so on. This relies on
  // the object having at least one member, and the brace is put back at the end.
  JsonText(out.text).value(*parts);
  out.text.back() = ',';
  out.text += "\"tree\":";
  kernel::free_json(*parts);  // freed without taking memory, which may have run short
  // The boxes of the objects at the top, most of the work, are measured on the usable cores a
  // window of objects at a time, a chunk of them a task, before the window is written: each task
  // reads its own solids, and many solids read at once keep the memory busy instead of waiting
  // for one solid after another. The window, a chunk for each thread, bounds the boxes held at
  // once.
  constexpr std::size_t chunk = 2048;
  // Capped at eight threads, so the window is at most 8 × 2048 = 16384 nodes.
  const unsigned threads = std::min(kernel::usable_cores(), 8u);
  const std::size_t window = chunk * threads;
  // A document with fewer nodes than a window needs just one slot for each node. The slots are
  // used again by later windows.
  std::vector<std::optional<kernel::Aabb3>> boxes(std::min(nodes.size(), window));
  // A fresh writer, since the first has finished its value; this one starts with the array that
  // follows the key.
  JsonText tree(out.text);
  tree.begin_array();
  std::size_t next_summary = 0;
  for (std::size_t first = 0; first < nodes.size(); first += window) {
    const std::size_t last = std::min(nodes.size(), first + window);
    // The division rounds up so that a part chunk gets its task. With 40000 nodes and eight
    // threads the third window covers 32768 to 39999, which is 7232 nodes in 4 chunks.
    kernel::parallel_for((last - first + chunk - 1) / chunk, threads, [&](std::size_t c) {
      // Tasks cover separate ranges and write to separate slots, so they need no lock; the
      // document is only read.
      for (std::size_t i = first + c * chunk; i < std::min(last, first + (c + 1) * chunk); ++i) {
        std::optional<kernel::Aabb3>& box = boxes[i - first];
        // Clears the box an earlier window left in this slot.
        box.reset();
        if (const auto* o = std::get_if<kernel::ObjectId>(&nodes[i]))
          if (const kernel::ObjectRecord* r = kernel::object_record(doc, *o); r && !r->deleted && r->object)
            box = locate::solid_bbox(*r->object);
      }
    });
    // Writing starts after the whole window is measured and runs on one thread in node order,
    // which keeps the text in order and `next_summary` in step with the first loop.
    for (std::size_t i = first; i < last; ++i) {
      if (const auto* o = std::get_if<kernel::ObjectId>(&nodes[i])) {
        write_object_summary(doc, *o, boxes[i - first], tree);
      } else {
        tree.value(node_summaries[next_summary]);
        // Freed as soon as it is written, so the memory held by the summaries shrinks as the text
        // grows.
        kernel::free_json(node_summaries[next_summary++]);
      }
      out.spill();
    }
  }
  tree.end_array();
  // Restores the brace that was overwritten before the tree's key.
  out.text += '}';
  return {};
}

namespace {

// `zuv.query.entity`, one description per kind of entity. Each takes the id as the client sent it
// and refuses with `unknown_entity` for an entity that is no longer live.

/// A sketch edge: its id names no entity of its own but an edge of a sketch.
CmdResult sketch_edge_entity(Ctx& ctx, const std::string& id) {
  const kernel::Document& doc = ctx.doc;
  // Reached when the id matches no entity of its own, so an id that is simply wrong is also turned
  // into `unknown_entity` here.
  const auto edge = ctx.ids().resolve_edge(id);
  if (!edge) return std::unexpected(unknown_entity(id));
  const kernel::Sketch* sketch = doc.live_sketch(edge->first);
  if (sketch == nullptr) return std::unexpected(unknown_entity(id));
  const auto ends = locate::sketch_edge_endpoints(*sketch, edge->second);
  if (!ends) return std::unexpected(unknown_entity(id));
  // The sketch is known to be live by now, so a missing stable id is an internal fault, not a bad
  // request.
  const auto sid = doc.sid_of(kernel::EntityRef{edge->first});
  if (!sid) return internal_error("sketch carries no stable id");
  // Dereferenced without a test because the endpoints of the same edge were just found. The length
  // below is the straight distance between them: (0, 0, 0) to (3, 4, 0) gives 5.
  const auto& e = *sketch->edges.get(edge->second);
  return Json{{"curve", e.curve ? Json(curve_id(*sid, *e.curve)) : Json(nullptr)},
              {"from", point_json(ends->first)},
              {"id", id},
              {"kind", "edge"},
              {"length", num((ends->second - ends->first).length())},
              {"sketch", public_id(kernel::EntityKind::Sketch, *sid)},
              {"to", point_json(ends->second)}};
}

CmdResult describe(const kernel::Document& doc, kernel::ObjectId o, const std::string& id) {
  if (!object_live(doc, o)) return std::unexpected(unknown_entity(id));
  const kernel::ObjectRecord& r = *kernel::object_record(doc, o);
  // This is the object's own material, not that of a face. It stays null when none is set or when
  // the material has no public id.
  Json material = nullptr;
  if (r.object->material)
    if (auto m = IdResolver::public_of(doc, kernel::EntityRef{*r.object->material})) material = *m;
  return Json{{"bbox", bbox_json(locate::entity_bbox(doc, kernel::EntityRef{o}))},
              {"face_count", r.object->faces.size()},
              {"id", id},
              {"kind", "object"},
              {"material_default", std::move(material)},
              {"name", opt_text(r.name)},
              {"tags", tags_json(r.tags)},
              {"watertight", r.object->watertight == kernel::WatertightState::Watertight}};
}

CmdResult describe(const kernel::Document& doc, kernel::SketchId s, const std::string& id) {
  // Tested before sketch_summary, which would report a dead sketch as an internal error rather
  // than as an unknown id.
  if (doc.live_sketch(s) == nullptr) return std::unexpected(unknown_entity(id));
  auto sum = sketch_summary(doc, s);
  if (!sum) return std::unexpected(sum.error());
  (*sum)["kind"] = "sketch";
  return std::move(*sum);
}

CmdResult describe(const kernel::Document& doc, kernel::GroupId g, const std::string& id) {
  // An absent member list serves as the test that the group is gone, and the record's name is read
  // further down on the strength of it.
  const auto members = doc.group_members(g);
  if (!members) return std::unexpected(unknown_entity(id));
  // Members are given as id and kind, one level deep; unlike the scene tree, nested groups are not
  // opened.
  Json refs = Json::array();
  for (const kernel::NodeId& m : *members) {
    auto r = node_ref_json(doc, m);
    if (!r) return std::unexpected(r.error());
    refs.push_back(std::move(*r));
  }
  return Json{{"id", id},
              {"kind", "group"},
              {"members", std::move(refs)},
              {"name", opt_text(kernel::group_record(doc, g)->name)}};
}

CmdResult describe(const kernel::Document& doc, kernel::ComponentId c, const std::string& id) {
  const kernel::ComponentDef* def = kernel::component_record(doc, c);
  if (def == nullptr || def->deleted) return std::unexpected(unknown_entity(id));
  Json instances = Json::array();
  for (kernel::InstanceId i : kernel::instances_of(doc, c)) {
    auto pid = public_of_or_internal(doc, kernel::EntityRef{i});
    if (!pid) return std::unexpected(pid.error());
    instances.push_back(*pid);
  }
  Json members = Json::array();
  for (const kernel::NodeId& m : def->members) {
    const auto* o = std::get_if<kernel::ObjectId>(&m);
    // Lists live objects alone; groups and instances among the members are passed over, as are
    // deleted objects.
    if (o == nullptr || !object_live(doc, *o)) continue;
    auto pid = public_of_or_internal(doc, kernel::EntityRef{*o});
    if (!pid) return std::unexpected(pid.error());
    members.push_back(*pid);
  }
  return Json{{"id", id},
              {"instances", std::move(instances)},
              {"kind", "component"},
              {"members", std::move(members)},
              {"name", opt_text(def->name)}};
}

CmdResult describe(const kernel::Document& doc, kernel::InstanceId i, const std::string& id) {
  const kernel::InstanceRecord* r = kernel::instance_record(doc, i);
  if (r == nullptr || r->deleted) return std::unexpected(unknown_entity(id));
  // A live instance must have a definition with a public id, so a failure here is passed on and
  // not turned into null.
  auto def = public_of_or_internal(doc, kernel::EntityRef{r->def});
  if (!def) return std::unexpected(def.error());
  const auto& m = r->pose.m;
  const auto& t = r->pose.t;
  // Three rows of four, each a row of the matrix followed by that axis's translation. A plain move
  // by 5 along x gives 1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0.
  Json pose = Json::array({num(m[0]), num(m[1]), num(m[2]), num(t.x), num(m[3]), num(m[4]), num(m[5]), num(t.y),
                           num(m[6]), num(m[7]), num(m[8]), num(t.z)});
  return Json{{"def", *def},
              {"id", id},
              {"kind", "instance"},
              {"name", instance_name(doc, *r)},
              {"pose", std::move(pose)},
              {"watertight", watertight_json(instance_watertight(doc, r->def))}};
}

CmdResult describe(const kernel::Document& doc, kernel::GuideId g, const std::string& id) {
  const kernel::GuideRecord* r = kernel::guide_record(doc, g);
  if (r == nullptr || r->deleted) return std::unexpected(unknown_entity(id));
  // "kind" is "guide" here, so whether it is a line or a point goes under "guide_kind".
  return guide_fields(r->guide, Json{{"id", id}, {"kind", "guide"}}, "guide_kind");
}

CmdResult describe(const kernel::Document& doc, kernel::MaterialId m, const std::string& id) {
  const kernel::Material* mat = kernel::material_record(doc, m);
  // Materials are tested by the record alone; no deleted flag is consulted, as it is for objects
  // and guides.
  if (mat == nullptr) return std::unexpected(unknown_entity(id));
  return Json{{"color", color_json(mat->color)},
              {"has_texture", mat->texture.has_value()},
              {"id", id},
              {"kind", "material"},
              {"name", mat->name}};
}

CmdResult describe(const kernel::Document& doc, const kernel::TagPath& path, const std::string& id) {
  // One lookup answers two questions: none means the tag is not known, otherwise the value says
  // whether it is hidden.
  const std::optional<bool> hidden = kernel::tag_hidden(doc, path);
  if (!hidden) return std::unexpected(unknown_entity(id));
  return Json{{"hidden", *hidden}, {"id", id}, {"kind", "tag"}, {"path", Json(path)}};
}

}  // namespace

CmdResult entity(Ctx& ctx, const Json& params) {
  auto p = params::read_params<EntityParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  const std::string& id = p->id;
  const auto found = ctx.ids().resolve(id);
  // Sketch edges are not among the resolved entity keys, so an id that resolves to nothing gets a
  // second try as an edge.
  if (!found) return sketch_edge_entity(ctx, id);
  // The type of the key picks the overload of describe, so each kind of key the resolver can
  // return needs one.
  return std::visit([&](const auto& key) { return describe(ctx.doc, key, id); }, *found);
}

CmdResult resolve(Ctx& ctx, const Json& params) {
  auto p = params::read_params<ResolveParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // The reader gives none for an absent field and for a JSON null alike.
  auto present = [](const std::optional<Json>& v) { return v.has_value(); };
  // Counting catches both mistakes at once: an empty request gives 0, a point together with a face
  // gives 2, and both are refused.
  const int count = int{present(p->point)} + int{present(p->face)} + int{present(p->edge)};
  if (count != 1) return params_error("zuv.query.resolve needs exactly one of \"point\", \"face\", \"edge\"");
  if (present(p->point)) {
    auto pt = locate::resolve_point(ctx, *p->point);
    if (!pt) return std::unexpected(pt.error());
    return Json{{"point", point_json(*pt)}};
  }
  if (present(p->face)) {
    auto face = locate::resolve_face(ctx, *p->face);
    if (!face) return std::unexpected(face.error());
    // The resolved face is a pair, the object first and then the face within it.
    auto desc = face_description(ctx.doc, face->first, face->second);
    if (!desc) return std::unexpected(desc.error());
    return Json{{"face", std::move(*desc)}};
  }
  // The count was 1 and neither of the others was present, so the edge is known to be set.
  auto edge = locate::resolve_edge_locator(ctx, *p->edge);
  if (!edge) return std::unexpected(edge.error());
  // A solid's edge is described by its object and end points, with no id of its own; a sketch's
  // edge has an id that zuv.query.entity accepts.
  if (const auto* solid_edge = std::get_if<locate::SolidEdge>(&*edge)) {
    auto pid = public_of_or_internal(ctx.doc, kernel::EntityRef{solid_edge->object});
    if (!pid) return std::unexpected(pid.error());
    return Json{{"edge", Json{{"from", point_json(solid_edge->a)},
                              {"kind", "solid"},
                              {"object", *pid},
                              {"to", point_json(solid_edge->b)}}}};
  }
  const auto& se = std::get<locate::SketchEdgeTarget>(*edge);
  // Two ids are needed: the stable id to build the edge and curve ids, and the public id to name
  // the sketch.
  const auto sid = ctx.doc.sid_of(kernel::EntityRef{se.sketch});
  if (!sid) return internal_error("sketch carries no stable id");
  auto pid = public_of_or_internal(ctx.doc, kernel::EntityRef{se.sketch});
  if (!pid) return std::unexpected(pid.error());
  return Json{{"edge", Json{{"curve", se.curve ? Json(curve_id(*sid, *se.curve)) : Json(nullptr)},
                            {"from", point_json(se.a)},
                            {"id", edge_id(*sid, se.edge)},
                            {"kind", "sketch"},
                            {"sketch", *pid},
                            {"to", point_json(se.b)}}}};
}

}  // namespace query

void register_query(HandlerTable& table) {
  // The scene is registered twice under one name, as a value and as text. A client may be served
  // by either, so the two must give the same reply and the same faults.
  table.add("zuv.query.scene", query::scene);
  table.add_text("zuv.query.scene", query::scene_text);
  table.add("zuv.query.entity", query::entity);
  table.add("zuv.query.resolve", query::resolve);
  table.add("zuv.query.faces", query::faces);
  table.add("zuv.query.raycast", query::raycast);
  table.add("zuv.query.measure", query::measure);
  table.add("zuv.query.context", query::context);
  table.add("zuv.meta.documents", query::documents);
}

}  // namespace zuv::api::commands
