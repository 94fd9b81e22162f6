// Saving: gather the live records, number them, write the manifest, the geometry buffers and the
// textures into a stored ZIP container.
#include "kernel/serialize/save.hpp"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "kernel/base/error.hpp"
#include "kernel/serialize/geom_buffer.hpp"
#include "kernel/serialize/parallel_decode.hpp"
#include "kernel/serialize/zip_write.hpp"

namespace zuv::kernel {

namespace {

using OJ = nlohmann::ordered_json;

/// The container entry of the geometry buffer of object `i`.
std::string geometry_name(std::size_t i) { return "geometry/obj_" + std::to_string(i) + ".bin"; }

OJ arr3(double x, double y, double z) { return OJ::array({x, y, z}); }
OJ point(const Point3& p) { return arr3(p.x, p.y, p.z); }
OJ vec(const Vec3& v) { return arr3(v.x, v.y, v.z); }
/// A plane as four numbers: the normal and −(n·0 − d), which is d except that a plane through
/// the origin gives −0.
OJ plane4(const Plane& p) { return OJ::array({p.normal.x, p.normal.y, p.normal.z, -p.signed_distance(Point3{})}); }

// Attribute values arrive as plain nlohmann::json, a different type from the ordered manifest, so
// the tree is rebuilt node by node. The plain type iterates its object keys sorted, so nested
// attribute keys come out in sorted order. Anything that matches no branch below, null included,
// becomes null.
OJ to_ordered(const nlohmann::json& j) {
  if (j.is_object()) {
    OJ o = OJ::object();
    for (auto it = j.begin(); it != j.end(); ++it) o[it.key()] = to_ordered(it.value());
    return o;
  }
  if (j.is_array()) {
    OJ a = OJ::array();
    for (const auto& e : j) a.push_back(to_ordered(e));
    return a;
  }
  // The unsigned test has to come first because is_number_integer() is also true for unsigned
  // values. A value of 2^63 or more read as int64_t would turn negative.
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_float()) return j.get<double>();
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_string()) return j.get<std::string>();
  return nullptr;
}

// Two levels deep: namespace, then key, then the converted value. A namespace without keys still
// yields an empty object; callers leave out the whole block when the dictionary itself is empty.
OJ attrs_to_dto(const AttrNamespaces& dict) {
  OJ out = OJ::object();
  for (const auto& [ns, keys] : dict) {
    OJ k = OJ::object();
    for (const auto& [key, value] : keys) k[key] = to_ordered(value.to_json());
    out[ns] = std::move(k);
  }
  return out;
}

// The field of view is written for a parallel camera too, so the value is not lost while that
// projection is in use.
OJ encode_camera(const CameraState& c) {
  OJ o = OJ::object();
  o["projection"] = c.projection == Projection::Perspective ? "perspective" : "parallel";
  o["fov_deg"] = c.fov_deg;
  o["eye"] = point(c.eye);
  o["target"] = point(c.target);
  o["up"] = vec(c.up);
  return o;
}

OJ encode_section(const SectionPlane& s) {
  OJ o = OJ::object();
  o["origin"] = point(s.origin);
  o["normal"] = vec(s.normal);
  o["active"] = s.active;
  return o;
}

OJ tag_paths(const std::vector<TagPath>& tags) {
  OJ a = OJ::array();
  for (const TagPath& p : tags) a.push_back(p);
  return a;
}

// JSON has no NaN or infinity, and dump() would silently write them as null. Walking the finished
// tree here catches a bad number wherever it came from, custom attributes included. Integers,
// strings, booleans and null pass.
bool all_finite(const OJ& j) {
  if (j.is_number_float()) return std::isfinite(j.get<double>());
  if (j.is_structured())
    for (const auto& e : j)
      if (!all_finite(e)) return false;
  return true;
}

// Performs one save of one document. number_records() fills order_ and the index maps, the *_json
// methods turn records into manifest parts using those numbers, and pack() writes the container.
// An object is good for a single run(): a second one would append to order_ again and list the
// records twice.
class Saver {
 public:
  explicit Saver(const Document& d) : doc_(d) {}

  std::expected<std::vector<std::uint8_t>, SaveError> run();

 private:
  using Texture = std::pair<std::string, std::shared_ptr<const std::vector<std::uint8_t>>>;
  /// Saved records in file order; a record's number is its place here.
  struct Order {
    std::vector<MaterialId> materials;
    // Objects for which in_world() holds come first, then the others.
    std::vector<ObjectId> objects;
    std::vector<GroupId> groups;
    std::vector<ComponentId> components;
    // Holds only instances whose definition is also saved.
    std::vector<InstanceId> instances;
  };

  // Must run before the *_json methods, which look up every cross reference in the maps it builds.
  void number_records();
  // Besides returning the JSON, it appends the name and bytes of each texture to `textures` for
  // pack() to write.
  OJ materials_json(std::vector<Texture>& textures) const;
  // Appends exactly one buffer per object, so buffers[i] is the geometry of object i.
  OJ objects_json(std::vector<std::vector<std::uint8_t>>& buffers) const;
  OJ groups_json() const;
  OJ components_json() const;
  OJ instances_json() const;
  OJ sketches_json() const;
  OJ roots_json() const;
  OJ guides_json() const;
  OJ tags_json() const;
  OJ annotations_json() const;
  OJ scenes_json() const;
  std::expected<void, SaveError> check_buffers(const std::vector<std::vector<std::uint8_t>>& buffers) const;
  std::expected<std::vector<std::uint8_t>, SaveError> pack(const OJ& m,
                                                           const std::vector<std::vector<std::uint8_t>>& buffers,
                                                           const std::vector<Texture>& textures) const;

  // Borrowed, not copied: the document must outlive the Saver and stay unchanged while it runs.
  const Document& doc_;
  Order order_;
  // The maps are the inverse of the lists in order_: id to file number. An id that is absent is
  // not being saved, and several methods use them as that test.
  std::map<MaterialId, std::uint32_t> material_index_;
  std::map<ObjectId, std::uint32_t> object_index_;
  std::map<GroupId, std::uint32_t> group_index_;
  std::map<ComponentId, std::uint32_t> component_index_;
  std::map<InstanceId, std::uint32_t> instance_index_;

  // A missing stable id is a broken invariant rather than a SaveError, because the caller could do
  // nothing about it.
  std::uint64_t sid(const EntityRef& e) const {
    const auto s = doc_.sid_of(e);
    ZUV_INVARIANT(s, "live entity without a stable id — kernel bug");
    return *s;
  }
  // Writes the fields shared by most records. `id` is the number within this file and may differ
  // from one save to the next; `sid` is the document's own stable id. `attrs` appears only when
  // there is something in it.
  void head(OJ& o, std::uint32_t id, const EntityRef& ref) const {
    o["id"] = id;
    o["sid"] = sid(ref);
    if (const AttrNamespaces* a = doc_.attrs_of(AttrTarget::of(ref)); a != nullptr && !a->empty())
      o["attrs"] = attrs_to_dto(*a);
  }
  // The kind is written next to the number because each kind counts from 0, so object 0 and group
  // 0 can both exist. Returns nullopt when the node has no number, which lets callers drop the
  // reference or mark it as lost.
  std::optional<OJ> node_ref_opt(const NodeId& n) const {
    OJ o = OJ::object();
    if (const auto* x = std::get_if<ObjectId>(&n)) {
      const auto it = object_index_.find(*x);
      if (it == object_index_.end()) return std::nullopt;
      o["kind"] = "object";
      o["id"] = it->second;
    } else if (const auto* g = std::get_if<GroupId>(&n)) {
      const auto it = group_index_.find(*g);
      if (it == group_index_.end()) return std::nullopt;
      o["kind"] = "group";
      o["id"] = it->second;
    } else {
      const auto it = instance_index_.find(std::get<InstanceId>(n));
      if (it == instance_index_.end()) return std::nullopt;
      o["kind"] = "instance";
      o["id"] = it->second;
    }
    return o;
  }
  // For places where the target must be in the file. Use node_ref_opt() where an unsaved target is
  // a normal case.
  OJ node_ref(const NodeId& n) const {
    auto r = node_ref_opt(n);
    ZUV_INVARIANT(r, "a saved node refers to a node that is not saved — document bug");
    return *r;
  }
  // Relies on earlier filtering: number_records() drops instances of unsaved definitions and
  // sketches_json() skips their sketches. For the owner of a group or instance there is no such
  // filter, so the document itself must keep a live owner.
  std::uint32_t component_id(ComponentId c) const {
    const auto it = component_index_.find(c);
    ZUV_INVARIANT(it != component_index_.end(),
                  "a saved record refers to a definition that is not saved — document bug");
    return it->second;
  }
  OJ encode_sketch(std::uint32_t id, SketchId key, const Sketch& s) const;
};

// Vertices, edges, regions and curves are renumbered from 0 within each sketch, in the iteration
// order of their stores. Vertices go first because edges and regions refer to them by the new
// numbers.
OJ Saver::encode_sketch(std::uint32_t id, SketchId key, const Sketch& s) const {
  OJ o = OJ::object();
  head(o, id, key);
  o["plane"] = plane4(s.plane);
  std::map<SketchVertexId, std::uint32_t> vnum;
  OJ vertices = OJ::array();
  for (const auto& [vk, v] : s.vertices) {
    // The size is read before the insert, so the first vertex gets 0 and the numbers have no gaps.
    const auto n = static_cast<std::uint32_t>(vnum.size());
    vnum[vk] = n;
    OJ e = OJ::object();
    e["id"] = n;
    e["p"] = point(v.position);
    vertices.push_back(std::move(e));
  }
  // Translates a live vertex id to its number in this sketch. A dangling id stops here instead of
  // reaching the file as a wrong number.
  auto vid = [&](SketchVertexId v) {
    const auto it = vnum.find(v);
    ZUV_INVARIANT(it != vnum.end(), "a sketch edge or region names a vertex that is not live — sketch bug");
    return it->second;
  };
  o["vertices"] = std::move(vertices);
  // cnum maps a curve to its number and curve_order maps the number back, so the two must grow
  // together.
  std::map<SketchCurveId, std::uint32_t> cnum;
  std::vector<SketchCurveId> curve_order;
  OJ edges = OJ::array();
  std::uint32_t eid = 0;
  for (const auto& [ek, e] : s.edges) {
    OJ x = OJ::object();
    x["id"] = eid++;
    x["from"] = vid(e.from);
    x["to"] = vid(e.to);
    if (e.curve) {
      // Curves are numbered on first use by an edge; emplace leaves a known curve's number alone.
      // Edges on curves A, B, A get 0, 1, 0, and curve_order becomes A, B. A curve that no edge
      // uses is never numbered or written.
      auto [it, fresh] = cnum.emplace(*e.curve, static_cast<std::uint32_t>(cnum.size()));
      if (fresh) curve_order.push_back(*e.curve);
      x["curve"] = it->second;
    }
    edges.push_back(std::move(x));
  }
  o["edges"] = std::move(edges);
  OJ regions = OJ::array();
  std::uint32_t rid = 0;
  for (const auto& [rk, r] : s.regions) {
    OJ x = OJ::object();
    x["id"] = rid++;
    OJ outer = OJ::array();
    for (SketchVertexId v : r.outer) outer.push_back(vid(v));
    x["outer"] = std::move(outer);
    OJ holes = OJ::array();
    // Each hole stays a separate ring, and the vertex order of every ring is kept as the region
    // has it.
    for (const auto& h : r.holes) {
      OJ ring = OJ::array();
      for (SketchVertexId v : h) ring.push_back(vid(v));
      holes.push_back(std::move(ring));
    }
    x["holes"] = std::move(holes);
    regions.push_back(std::move(x));
  }
  o["regions"] = std::move(regions);
  OJ curves = OJ::array();
  for (std::uint32_t n = 0; n < curve_order.size(); ++n) {
    const auto* rec = s.curves.get(curve_order[n]);
    // A curve without analytic data is skipped, but its number is not reused, since edges already
    // carry it. With curves 0, 1, 2 where 1 has no data, the list holds ids 0 and 2 while edges
    // may still say 1.
    if (rec == nullptr || !rec->has_value()) continue;
    const CurveAnalytic& c = **rec;
    OJ x = OJ::object();
    x["id"] = n;
    x["center"] = point(c.center);
    x["radius"] = c.radius;
    // Written only for polygons; an entry without `kind` is any other kind of curve.
    if (c.kind == CurveKind::Polygon) x["kind"] = "polygon";
    curves.push_back(std::move(x));
  }
  if (!curves.empty()) o["curves"] = std::move(curves);
  // Only a sketch that belongs to a definition gets an owner.
  if (const auto it = doc_.stores().def_sketches.find(key); it != doc_.stores().def_sketches.end())
    o["owner"] = component_id(it->second);
  return o;
}

void Saver::number_records() {
  const Document& d = doc_;
  // Bound by position, so these names must follow the field order of Order.
  auto& [materials, objects, groups, components, instances] = order_;
  // Every key in the material store is numbered; unlike the other records there is no deleted flag
  // to test.
  for (MaterialId m : d.stores().materials.keys()) {
    material_index_[m] = static_cast<std::uint32_t>(materials.size());
    materials.push_back(m);
  }
  // Two passes over the same store put world objects ahead of the rest. If A and C are in the
  // world and B is not, store order A, B, C gives A = 0, C = 1, B = 2.
  for (const auto& [k, r] : d.stores().objects)
    if (!r.deleted && r.in_world()) objects.push_back(k);
  for (const auto& [k, r] : d.stores().objects)
    if (!r.deleted && !r.in_world()) objects.push_back(k);
  // Numbers are assigned only after both passes, when each object's final place is known.
  for (std::size_t i = 0; i < objects.size(); ++i) object_index_[objects[i]] = static_cast<std::uint32_t>(i);
  for (const auto& [k, r] : d.stores().groups)
    if (!r.deleted) {
      group_index_[k] = static_cast<std::uint32_t>(groups.size());
      groups.push_back(k);
    }
  // Components are numbered before instances because the instance filter below reads
  // component_index_.
  for (const auto& [k, r] : d.stores().components)
    if (!r.deleted) {
      component_index_[k] = static_cast<std::uint32_t>(components.size());
      components.push_back(k);
    }
  // An instance of a deleted definition (a nested placement of a definition whose editing session
  // emptied it) renders nothing and is not saved.
  for (const auto& [k, r] : d.stores().instances)
    if (!r.deleted && component_index_.contains(r.def)) {
      instance_index_[k] = static_cast<std::uint32_t>(instances.size());
      instances.push_back(k);
    }
}

// A texture entry is named after the material's number, not the image: material 3 with a PNG gets
// textures/tex_3.png. Two materials that share one image therefore produce two entries.
OJ Saver::materials_json(std::vector<Texture>& textures) const {
  const Document& d = doc_;
  const auto& materials = order_.materials;
  OJ mats = OJ::array();
  for (std::uint32_t i = 0; i < materials.size(); ++i) {
    const Material& mat = d.stores().materials.at(materials[i]);
    OJ o = OJ::object();
    head(o, i, materials[i]);
    o["name"] = mat.name;
    o["color"] = OJ::array({mat.color.r, mat.color.g, mat.color.b, mat.color.a});
    if (mat.texture) {
      // Any format other than PNG is labelled jpg. The same word serves as file extension and as
      // the `format` value, so the two agree.
      const char* word = mat.texture->format == ImageFormat::Png ? "png" : "jpg";
      const std::string asset = "textures/tex_" + std::to_string(i) + "." + word;
      OJ t = OJ::object();
      t["asset"] = asset;
      t["format"] = word;
      t["world_size"] = OJ::array({mat.texture->size[0], mat.texture->size[1]});
      o["texture"] = std::move(t);
      // Added in the same step that writes the asset name, so every name in the manifest has a
      // matching entry in the container.
      textures.emplace_back(asset, mat.texture->bytes);
    }
    mats.push_back(std::move(o));
  }
  return mats;
}

// No object is skipped here, because pack() derives the entry names from the position in
// `buffers`. Skipping one would attach every later geometry to the wrong object.
OJ Saver::objects_json(std::vector<std::vector<std::uint8_t>>& buffers) const {
  const Document& d = doc_;
  const auto& objects = order_.objects;
  buffers.reserve(objects.size());
  OJ objs = OJ::array();
  for (std::uint32_t i = 0; i < objects.size(); ++i) {
    const ObjectRecord& r = d.stores().objects.at(objects[i]);
    buffers.push_back(encode_object(*r.object, material_index_));
    OJ o = OJ::object();
    head(o, i, objects[i]);
    o["geometry"] = geometry_name(i);
    // Without a default material the key is left out; there is no number that means "none".
    if (r.object->material) {
      const auto it = material_index_.find(*r.object->material);
      ZUV_INVARIANT(it != material_index_.end(), "an object's default material is not saved — document bug");
      o["base_material"] = it->second;
    }
    if (r.name) o["name"] = *r.name;
    if (!r.tags.empty()) o["tags"] = tag_paths(r.tags);
    // Flags such as this are written only when true, so a missing key means visible.
    if (d.stores().hidden_objects.contains(objects[i])) o["hidden"] = true;
    objs.push_back(std::move(o));
  }
  return objs;
}

// Members go through node_ref_opt() because a group can still list a node that was not numbered,
// such as an instance whose definition is deleted. A group left with no saved members is still
// written, with an empty list.
OJ Saver::groups_json() const {
  const Document& d = doc_;
  const auto& groups = order_.groups;
  OJ grps = OJ::array();
  for (std::uint32_t i = 0; i < groups.size(); ++i) {
    const GroupRecord& r = d.stores().groups.at(groups[i]);
    OJ o = OJ::object();
    head(o, i, groups[i]);
    OJ members = OJ::array();
    for (const NodeId& n : r.members)
      if (auto ref = node_ref_opt(n)) members.push_back(std::move(*ref));  // members not saved are left out
    o["members"] = std::move(members);
    if (r.name) o["name"] = *r.name;
    if (!r.tags.empty()) o["tags"] = tag_paths(r.tags);
    if (d.stores().hidden_groups.contains(groups[i])) o["hidden"] = true;
    if (r.owner) o["owner"] = component_id(*r.owner);
    grps.push_back(std::move(o));
  }
  return grps;
}

// Members may be instances, which appear later in the manifest. That works because all numbers are
// fixed before any record is converted.
OJ Saver::components_json() const {
  const Document& d = doc_;
  const auto& components = order_.components;
  OJ comps = OJ::array();
  for (std::uint32_t i = 0; i < components.size(); ++i) {
    const ComponentDef& r = d.stores().components.at(components[i]);
    OJ o = OJ::object();
    head(o, i, components[i]);
    OJ members = OJ::array();
    for (const NodeId& n : r.members)
      if (auto ref = node_ref_opt(n)) members.push_back(std::move(*ref));  // members not saved are left out
    o["members"] = std::move(members);
    if (r.name) o["name"] = *r.name;
    comps.push_back(std::move(o));
  }
  return comps;
}

OJ Saver::instances_json() const {
  const Document& d = doc_;
  const auto& instances = order_.instances;
  OJ insts = OJ::array();
  for (std::uint32_t i = 0; i < instances.size(); ++i) {
    const InstanceRecord& r = d.stores().instances.at(instances[i]);
    OJ o = OJ::object();
    head(o, i, instances[i]);
    o["def"] = component_id(r.def);
    const auto& l = r.pose.m;
    const Vec3& t = r.pose.t;
    // Three rows of four numbers, each a row of the linear part followed by one translation
    // component. An unrotated, unscaled pose moved by (5, 6, 7) is 1,0,0,5, 0,1,0,6, 0,0,1,7.
    o["pose"] = OJ::array({l[0], l[1], l[2], t.x, l[3], l[4], l[5], t.y, l[6], l[7], l[8], t.z});
    if (r.name) o["name"] = *r.name;
    if (!r.tags.empty()) o["tags"] = tag_paths(r.tags);
    if (d.stores().hidden_instances.contains(instances[i])) o["hidden"] = true;
    if (r.owner) o["owner"] = component_id(*r.owner);
    insts.push_back(std::move(o));
  }
  return insts;
}

// Consumed sketches are left out. Their absence leaves no gap, since sketch_n advances only for
// sketches that are written.
OJ Saver::sketches_json() const {
  const Document& d = doc_;
  OJ sks = OJ::array();
  std::uint32_t sketch_n = 0;
  for (const auto& [k, s] : d.stores().sketches) {
    if (d.stores().consumed_sketches.contains(k)) continue;
    // The sketches of a deleted definition went with it.
    if (const auto owner = d.stores().def_sketches.find(k);
        owner != d.stores().def_sketches.end() && !component_index_.contains(owner->second))
      continue;
    sks.push_back(encode_sketch(sketch_n++, k, *s));
  }
  return sks;
}

/// World objects without a parent, then world groups, then world instances.
OJ Saver::roots_json() const {
  const Document& d = doc_;
  const auto& objects = order_.objects;
  const auto& groups = order_.groups;
  const auto& instances = order_.instances;
  OJ roots = OJ::array();
  // The ids come from order_, so node_ref() finds a number for each of them.
  for (ObjectId o : objects) {
    const ObjectRecord& r = d.stores().objects.at(o);
    if (r.in_world() && !r.parent()) roots.push_back(node_ref(o));
  }
  // Having no parent is not enough: a group owned by a definition is not part of the world and
  // must not appear as a root. The same test applies to instances below.
  for (GroupId g : groups) {
    const GroupRecord& r = d.stores().groups.at(g);
    if (!r.parent && !r.owner) roots.push_back(node_ref(g));
  }
  for (InstanceId i : instances) {
    const InstanceRecord& r = d.stores().instances.at(i);
    if (!r.parent && !r.owner) roots.push_back(node_ref(i));
  }
  return roots;
}

OJ Saver::guides_json() const {
  const Document& d = doc_;
  OJ guides = OJ::array();
  std::uint32_t guide_n = 0;
  // Deleted guides are passed over before guide_n advances, so the saved ids stay consecutive.
  for (const auto& [k, g] : d.stores().guides) {
    if (g.deleted) continue;
    OJ o = OJ::object();
    head(o, guide_n++, k);
    if (const auto* line = std::get_if<GuideLine>(&g.guide)) {
      o["kind"] = "line";
      o["p"] = point(line->origin);
      o["dir"] = vec(line->direction);
    } else {
      o["kind"] = "point";
      o["p"] = point(std::get<GuidePoint>(g.guide).position);
    }
    guides.push_back(std::move(o));
  }
  return guides;
}

// Tags have no file number; records name them by path and scenes by stable id. That is why head()
// is not used and its `sid` and `attrs` parts are repeated here.
OJ Saver::tags_json() const {
  const Document& d = doc_;
  OJ tags = OJ::array();
  for (const auto& [path, hidden] : d.stores().tags) {
    OJ o = OJ::object();
    o["path"] = path;
    o["sid"] = sid(path);
    if (const AttrNamespaces* a = d.attrs_of(AttrTarget::of(path)); a != nullptr && !a->empty())
      o["attrs"] = attrs_to_dto(*a);
    if (hidden) o["hidden"] = true;
    tags.push_back(std::move(o));
  }
  return tags;
}

OJ Saver::annotations_json() const {
  const Document& d = doc_;
  OJ anns = OJ::array();
  std::uint32_t ann_n = 0;
  for (const auto& [k, rec] : d.stores().annotations) {
    if (rec.deleted) continue;
    // A working copy, because converting the anchors below can also set it. The document's own
    // record is not touched.
    bool detached = rec.detached;
    // An anchor whose node is not saved keeps its point but loses the node reference, and the
    // whole annotation becomes detached. A dimension between a saved and a deleted object is thus
    // written with `node` on one end only.
    auto anchor = [&](const Anchor& a) {
      OJ o = OJ::object();
      if (a.node) {
        if (auto ref = node_ref_opt(*a.node))
          o["node"] = std::move(*ref);
        else
          detached = true;
      }
      o["p"] = point(a.point);
      return o;
    };
    OJ o = OJ::object();
    // Annotations take only a number, without a stable id or attributes.
    o["id"] = ann_n++;
    if (const auto* lin = std::get_if<LinearDimension>(&rec.annotation)) {
      o["kind"] = "linear";
      o["a"] = anchor(lin->a);
      o["b"] = anchor(lin->b);
      o["offset"] = vec(lin->offset);
      o["plane"] = plane4(lin->plane);
      if (lin->text_override) o["text_override"] = *lin->text_override;
    } else if (const auto* rad = std::get_if<RadialDimension>(&rec.annotation)) {
      o["kind"] = "radial";
      o["a"] = anchor(rad->a);
      o["radial_kind"] = rad->radial_kind == RadialKind::Radius ? "radius" : "diameter";
      OJ c = OJ::object();
      c["center"] = point(rad->curve.center);
      c["radius"] = rad->curve.radius;
      c["plane"] = plane4(rad->curve.plane);
      o["curve"] = std::move(c);
      o["leader_dir"] = vec(rad->leader_dir);
      if (rad->text_override) o["text_override"] = *rad->text_override;
    } else {
      const auto& lead = std::get<LeaderNote>(rec.annotation);
      o["kind"] = "leader";
      o["a"] = anchor(lead.a);
      o["offset"] = vec(lead.offset);
      o["text"] = lead.text;
    }
    // Has to come after the anchors are converted, since they may have just set the flag.
    if (detached) o["detached"] = true;
    anns.push_back(std::move(o));
  }
  return anns;
}

/// Scenes keep only the hidden nodes and tags that are saved.
OJ Saver::scenes_json() const {
  const Document& d = doc_;
  const auto& objects = order_.objects;
  const auto& groups = order_.groups;
  const auto& instances = order_.instances;
  // Scenes refer to nodes and tags by stable id rather than by file number, so the filter needs
  // sets of the stable ids that are saved.
  std::set<Sid> node_sids, tag_sids;
  for (ObjectId o : objects)
    if (auto s = d.sid_of(o)) node_sids.insert(*s);
  for (GroupId g : groups)
    if (auto s = d.sid_of(g)) node_sids.insert(*s);
  for (InstanceId i : instances)
    if (auto s = d.sid_of(i)) node_sids.insert(*s);
  for (const auto& [path, hidden] : d.stores().tags)
    if (auto s = d.sid_of(path)) tag_sids.insert(*s);
  OJ scenes = OJ::array();
  for (const Scene& sc : d.stores().scenes) {
    OJ o = OJ::object();
    o["sid"] = sc.sid;
    o["name"] = sc.name;
    if (!sc.description.empty()) o["description"] = sc.description;
    if (sc.camera) o["camera"] = encode_camera(*sc.camera);
    // Keeps the ids found in `known`. The input is a std::set, so the result is ascending and free
    // of duplicates.
    auto filtered = [](const std::set<Sid>& ids, const std::set<Sid>& known) {
      OJ a = OJ::array();
      for (Sid s : ids)
        if (known.contains(s)) a.push_back(s);
      return a;
    };
    // A missing set and an empty one differ: without a set the key is absent, while a set that is
    // empty, or has lost all its ids to the filter, gives an empty array.
    if (sc.hidden_nodes) o["hidden_nodes"] = filtered(*sc.hidden_nodes, node_sids);
    if (sc.hidden_tags) o["hidden_tags"] = filtered(*sc.hidden_tags, tag_sids);
    // Three cases are kept apart: SectionNone writes null, a plane writes an object, and anything
    // else leaves the key out.
    if (std::holds_alternative<SectionNone>(sc.section)) o["section"] = nullptr;
    if (const auto* p = std::get_if<SectionPlane>(&sc.section)) o["section"] = encode_section(*p);
    if (sc.display) {
      OJ f = OJ::object();
      f["grid"] = sc.display->grid;
      f["axes"] = sc.display->axes;
      f["guides"] = sc.display->guides;
      o["display"] = std::move(f);
    }
    scenes.push_back(std::move(o));
  }
  return scenes;
}

/// Every buffer read back through the loader's decode and checks, on the same bytes: a solid
/// the kernel held but whose written form it would refuse (coordinates whose derived planes
/// overflow, say) fails the save instead of the next open.
std::expected<void, SaveError> Saver::check_buffers(const std::vector<std::vector<std::uint8_t>>& buffers) const {
  // The views point into `buffers` without copying, so the check sees the very bytes that pack()
  // will write.
  std::vector<std::span<const std::uint8_t>> views(buffers.begin(), buffers.end());
  if (auto ok = check_objects(views, order_.materials); !ok) return std::unexpected(SaveError::UnreadableGeometry);
  return {};
}

// The checks run from numbers and text to size and then geometry, and all of them finish before
// the first byte is added to the container. A failed save therefore returns only an error, never
// part of a file.
std::expected<std::vector<std::uint8_t>, SaveError> Saver::pack(const OJ& m,
                                                                const std::vector<std::vector<std::uint8_t>>& buffers,
                                                                const std::vector<Texture>& textures) const {
  // Must precede dump(), after which a non-finite number could not be told from a real null.
  if (!all_finite(m)) return std::unexpected(SaveError::NonFinite);
  std::string text;
  try {
    // dump() throws type_error when a string, such as a name or a note, is not valid UTF-8. The 2
    // is the indentation width.
    text = m.dump(2);
  } catch (const nlohmann::json::type_error&) {
    return std::unexpected(SaveError::InvalidText);
  }

  // The container's exact size, from the entries' sizes: a document that would pass what a file
  // may hold is refused before the container is built (a texture shared by many materials is
  // written once per material), never written as a file that no open takes.
  const std::size_t entries = 1 + buffers.size() + textures.size();
  // 13 is the length of "manifest.json", the name added below; the two must change together or the
  // total is wrong.
  std::uint64_t total = ZipWriter::kEndBytes + ZipWriter::entry_bytes(13, text.size());
  for (std::size_t i = 0; i < buffers.size(); ++i)
    total += ZipWriter::entry_bytes(geometry_name(i).size(), buffers[i].size());
  // A texture without bytes counts as size 0, matching the empty entry written for it below.
  for (const auto& [name, bytes] : textures) total += ZipWriter::entry_bytes(name.size(), bytes ? bytes->size() : 0);
  // Tested before check_buffers() so that an oversized document is refused without decoding all
  // its geometry.
  if (entries > kMaxSavedEntries || total > kMaxFileBytes) return std::unexpected(SaveError::TooLarge);
  if (auto ok = check_buffers(buffers); !ok) return std::unexpected(ok.error());
  ZipWriter zip;
  zip.reserve(static_cast<std::size_t>(total));
  zip.add("manifest.json", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  for (std::size_t i = 0; i < buffers.size(); ++i) zip.add(geometry_name(i), buffers[i]);
  // A named constant lets the conditional below yield a reference on both sides, so texture bytes
  // are not copied on the way to the writer.
  static const std::vector<std::uint8_t> kEmpty;
  for (const auto& [name, bytes] : textures) zip.add(name, bytes ? *bytes : kEmpty);
  return std::move(zip).finish();
}

// The manifest type keeps insertion order, so the order of these statements is the order of keys
// in the file. materials_json() and objects_json() also fill `textures` and `buffers`, which
// pack() needs at the end.
std::expected<std::vector<std::uint8_t>, SaveError> Saver::run() {
  const Document& d = doc_;
  number_records();  // every map is built before any record is converted
  OJ m = OJ::object();
  m["format_version"] = 16;
  m["geometry_version"] = 6;
  m["app"] = "zuv";
  m["app_version"] = "0.1.0";
  std::vector<Texture> textures;
  m["materials"] = materials_json(textures);
  std::vector<std::vector<std::uint8_t>> buffers;
  m["objects"] = objects_json(buffers);
  m["groups"] = groups_json();
  m["components"] = components_json();
  m["instances"] = instances_json();
  m["sketches"] = sketches_json();
  m["roots"] = roots_json();
  // From here on, sections are written only when they hold something. The ones above are always
  // present, if need be as empty arrays.
  if (OJ guides = guides_json(); !guides.empty()) m["guides"] = std::move(guides);
  if (OJ tags = tags_json(); !tags.empty()) m["tags"] = std::move(tags);
  if (d.stores().camera) m["camera"] = encode_camera(*d.stores().camera);
  // Axes equal to a default AxesFrame are left out. Only origin, x and y are written.
  if (!(d.stores().axes == AxesFrame{})) {
    OJ o = OJ::object();
    o["origin"] = point(d.stores().axes.origin);
    o["x"] = vec(d.stores().axes.x);
    o["y"] = vec(d.stores().axes.y);
    m["axes"] = std::move(o);
  }
  if (OJ anns = annotations_json(); !anns.empty()) m["annotations"] = std::move(anns);
  if (const AttrNamespaces* a = d.attrs_of(AttrTarget::document()); a != nullptr && !a->empty())
    m["attrs"] = attrs_to_dto(*a);
  if (d.stores().section_plane) m["section_plane"] = encode_section(*d.stores().section_plane);
  if (!d.stores().scenes.empty()) m["scenes"] = scenes_json();
  return pack(m, buffers, textures);
}

}  // namespace

// The Saver lives for this one call, so no numbering carries over between saves.
std::expected<std::vector<std::uint8_t>, SaveError> save_document(const Document& doc) { return Saver(doc).run(); }

// With equal entry limits and a smaller byte limit, whatever passes the size check in pack() also
// fits the writer's own limits.
static_assert(kMaxSavedEntries == ZipWriter::kMaxEntries && kMaxFileBytes < ZipWriter::kMaxBytes,
              "a saved document fits one plain ZIP container");

namespace {

/// The entries gained from the stores of one state to those of another (negative when fewer),
/// read from the slots rewritten between them.
std::int64_t gained_between(const CowSlotMap<ObjectId, ObjectRecord>& objects, const MaterialStore& materials,
                            const CowSlotMap<ObjectId, ObjectRecord>& objects_before,
                            const MaterialStore& materials_before) {
  // Each rewritten slot adds what it holds now and subtracts what it held before; a null pointer
  // means the slot was empty on that side. A new object gives +1, a deleted one -1, an edited one
  // 1 - 1 = 0. Materials count only if they have a texture, since only those produce an entry.
  std::int64_t gained = 0;
  objects.for_each_rewritten_slot(objects_before, [&](const ObjectRecord* was, const ObjectRecord* now) {
    gained += (now != nullptr && !now->deleted);
    gained -= (was != nullptr && !was->deleted);
  });
  materials.for_each_rewritten_slot(materials_before, [&](const Material* was, const Material* now) {
    gained += (now != nullptr && now->texture);
    gained -= (was != nullptr && was->texture);
  });
  return gained;
}

}  // namespace

// Counts what pack() would write: the manifest, one buffer per live object and one entry per
// textured material. With a kept count only the slots changed since then are looked at; otherwise
// both stores are walked in full.
std::size_t saved_entry_count(const Document& doc) {
  const DocumentStores& s = doc.stores();
  std::size_t entries = 1;  // the manifest
  if (const Document::KeptEntryCount* kept = doc.kept_entry_count()) {
    const std::int64_t gained = gained_between(s.objects, s.materials, kept->objects, kept->materials);
    // Added as signed numbers because the gain can be negative. A kept count of 10 with two new
    // objects and one texture removed gives 10 + 1 = 11.
    entries = static_cast<std::size_t>(static_cast<std::int64_t>(kept->entries) + gained);
  } else {
    for (const auto& [k, r] : s.objects)
      if (!r.deleted) ++entries;
    for (MaterialId m : s.materials.keys())
      if (s.materials.at(m).texture) ++entries;
  }
  // The count is stored together with the stores it was taken from, since the next call needs both
  // to work out the difference. This updates a kept value on a const document, not its content.
  doc.keep_entry_count(
      std::make_shared<const Document::KeptEntryCount>(Document::KeptEntryCount{s.objects, s.materials, entries}));
  return entries;
}

// An image shared by several materials is counted once for each, as pack() writes it. Only image
// bytes are summed, without the container's overhead per entry; textures without bytes add
// nothing.
std::uint64_t saved_texture_bytes(const Document& doc) {
  const MaterialStore& materials = doc.stores().materials;
  std::uint64_t bytes = 0;
  for (MaterialId m : materials.keys())
    if (const Material& mat = materials.at(m); mat.texture && mat.texture->bytes) bytes += mat.texture->bytes->size();
  return bytes;
}

// Positive when `doc` would save more entries than `before`. The manifest is in both and cancels
// out.
std::int64_t saved_entries_gained(const Document& doc, const Document& before) {
  return gained_between(doc.stores().objects, doc.stores().materials, before.stores().objects,
                        before.stores().materials);
}

}  // namespace zuv::kernel
