// Rebuilding a document from a file's checked content: records in a fixed order, the node tree
// and component ownership derived from member lists and checked, stable ids, attributes, view
// state and scenes restored. All or nothing.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "kernel/serialize/geom_buffer.hpp"
#include "kernel/serialize/load.hpp"

namespace zuv::kernel {
namespace {

using Err = std::unexpected<LoadError>;
Err malformed(std::string s) { return Err(LoadError::malformed(std::move(s))); }

constexpr std::size_t kMaxDefDepth = 64;
constexpr std::uint64_t kMaxPlacements = 1000000;
constexpr std::size_t kMaxWalk = 1000000;

std::string owner_text(const std::optional<std::uint32_t>& o) { return o ? fmt::format("Some({})", *o) : "None"; }

/// The definition graph of a loaded document: an edge c -> d per instance owned by c placing d.
struct DefGraph {
  std::vector<std::vector<std::size_t>> out;  // by component dense index
};

/// Strongly connected components (iterative Tarjan); returns the component number of each node.
std::vector<std::size_t> scc_of(const DefGraph& g) {
  const std::size_t n = g.out.size();
  std::vector<std::size_t> index(n, SIZE_MAX), low(n, 0), comp(n, SIZE_MAX);
  std::vector<bool> on_stack(n, false);
  std::vector<std::size_t> stack;
  std::size_t next_index = 0, next_comp = 0;
  struct Frame {
    std::size_t v, edge;
  };
  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] != SIZE_MAX) continue;
    std::vector<Frame> call{{root, 0}};
    index[root] = low[root] = next_index++;
    stack.push_back(root);
    on_stack[root] = true;
    while (!call.empty()) {
      Frame& f = call.back();
      if (f.edge < g.out[f.v].size()) {
        const std::size_t w = g.out[f.v][f.edge++];
        if (index[w] == SIZE_MAX) {
          index[w] = low[w] = next_index++;
          stack.push_back(w);
          on_stack[w] = true;
          call.push_back({w, 0});
        } else if (on_stack[w]) {
          low[f.v] = std::min(low[f.v], index[w]);
        }
        continue;
      }
      const std::size_t v = f.v;
      call.pop_back();
      if (!call.empty()) low[call.back().v] = std::min(low[call.back().v], low[v]);
      if (low[v] == index[v]) {
        std::size_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = false;
          comp[w] = next_comp;
        } while (w != v);
        ++next_comp;
      }
    }
  }
  return comp;
}

/// Definitions ordered so that every definition comes after all definitions it places (the
/// graph has no cycles by then).
std::vector<std::size_t> children_first(const DefGraph& g) {
  const std::size_t n = g.out.size();
  std::vector<std::size_t> outdeg(n);
  std::vector<std::vector<std::size_t>> parents(n);
  for (std::size_t c = 0; c < n; ++c) {
    outdeg[c] = g.out[c].size();
    for (std::size_t d : g.out[c]) parents[d].push_back(c);
  }
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t c = 0; c < n; ++c)
    if (outdeg[c] == 0) order.push_back(c);
  for (std::size_t k = 0; k < order.size(); ++k)
    for (std::size_t p : parents[order[k]])
      if (--outdeg[p] == 0) order.push_back(p);
  return order;
}

}  // namespace

std::expected<Document, LoadError> load_document(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_document_raw(bytes);
  if (!decoded) return Err(decoded.error());
  RawDocument& raw = *decoded;
  Document doc;

  // 3-4: materials, objects.
  std::vector<MaterialId> material_ids;
  for (Material& m : raw.materials) material_ids.push_back(doc.insert_material_record(std::move(m)));
  std::vector<ObjectId> object_ids;
  for (std::size_t i = 0; i < raw.geometry.size(); ++i) {
    auto obj = decode_object(raw.geometry[i], material_ids);
    if (!obj) return Err(LoadError::from_geometry(obj.error()));
    const auto& base = raw.object_base_materials[i];
    obj->material = base ? std::optional<MaterialId>(material_ids[*base]) : std::nullopt;
    ObjectRecord rec;
    rec.object = std::make_shared<const Object>(std::move(*obj));
    rec.name = raw.object_names[i];
    rec.tags = raw.object_tags[i];
    rec.placement = WorldPlacement{};
    object_ids.push_back(doc.insert_object_record(std::move(rec)));
  }
  // 5-9: sketches, guides, components, sketch owners, instances, groups.
  std::vector<SketchId> sketch_ids;
  for (Sketch& s : raw.sketches) sketch_ids.push_back(doc.insert_sketch_record(std::move(s)));
  std::vector<GuideId> guide_ids;
  for (const Guide& g : raw.guides) guide_ids.push_back(doc.insert_guide_record(GuideRecord{g, false}));
  std::vector<ComponentId> component_ids;
  for (const auto& name : raw.component_names) component_ids.push_back(doc.insert_component_record(ComponentDef{{}, name, false}));
  for (std::size_t s = 0; s < raw.sketch_owners.size(); ++s)
    if (raw.sketch_owners[s]) doc.def_sketches[sketch_ids[s]] = component_ids[*raw.sketch_owners[s]];
  std::vector<InstanceId> instance_ids;
  for (std::size_t i = 0; i < raw.instances.size(); ++i) {
    InstanceRecord rec;
    rec.name = raw.instance_names[i];
    rec.tags = raw.instance_tags[i];
    rec.def = component_ids[raw.instances[i].first];
    rec.pose = raw.instances[i].second;
    instance_ids.push_back(doc.insert_instance_record(std::move(rec)));
  }
  std::vector<GroupId> group_ids;
  for (std::size_t g = 0; g < raw.group_members.size(); ++g) {
    GroupRecord rec;
    rec.name = raw.group_names[g];
    rec.tags = raw.group_tags[g];
    group_ids.push_back(doc.insert_group_record(std::move(rec)));
  }
  auto resolve = [&](const NodeRefDto& r) -> NodeId {
    if (r.kind == "object") return object_ids[r.id];
    if (r.kind == "group") return group_ids[r.id];
    return instance_ids[r.id];
  };
  // 10: group members; every member's parent is the (last) group listing it.
  for (std::size_t g = 0; g < group_ids.size(); ++g) {
    std::vector<NodeId> members;
    for (const NodeRefDto& r : raw.group_members[g]) members.push_back(resolve(r));
    for (const NodeId& n : members) {
      if (const auto* o = std::get_if<ObjectId>(&n)) doc.objects.at_mut(*o).placement = WorldPlacement{group_ids[g]};
      if (const auto* gg = std::get_if<GroupId>(&n)) doc.groups.at_mut(*gg).parent = group_ids[g];
      if (const auto* in = std::get_if<InstanceId>(&n)) doc.instances.at_mut(*in).parent = group_ids[g];
    }
    doc.groups.at_mut(group_ids[g]).members = std::move(members);
  }
  // 11: dense index of group and instance ids.
  std::map<GroupId, std::size_t> group_dense;
  for (std::size_t g = 0; g < group_ids.size(); ++g) group_dense[group_ids[g]] = g;
  std::map<InstanceId, std::size_t> instance_dense;
  for (std::size_t i = 0; i < instance_ids.size(); ++i) instance_dense[instance_ids[i]] = i;
  std::map<ObjectId, std::size_t> object_dense;
  for (std::size_t o = 0; o < object_ids.size(); ++o) object_dense[object_ids[o]] = o;
  std::vector<std::optional<std::uint32_t>> group_derived(group_ids.size()), instance_derived(instance_ids.size());

  // 12: definitions and the walk of their subtrees.
  for (std::size_t c = 0; c < component_ids.size(); ++c) {
    const ComponentId cid = component_ids[c];
    std::vector<NodeId> members;
    for (const NodeRefDto& r : raw.component_members[c]) members.push_back(resolve(r));
    doc.components.at_mut(cid).members = members;
    std::vector<std::pair<NodeId, std::optional<GroupId>>> stack;
    for (const NodeId& n : members) stack.emplace_back(n, std::nullopt);
    std::size_t handled = 0;
    while (!stack.empty()) {
      if (handled == kMaxWalk) return malformed("definition subtree walk did not terminate");
      ++handled;
      auto [node, expected] = std::move(stack.back());
      stack.pop_back();
      if (const auto* in = std::get_if<InstanceId>(&node)) {
        const std::size_t d = instance_dense[*in];
        InstanceRecord& rec = doc.instances.at_mut(*in);
        if (instance_derived[d]) return malformed(fmt::format("instance dense id {} belongs to more than one definition subtree", d));
        if (rec.parent != expected)
          return malformed(fmt::format("instance dense id {} is listed in a group outside its definition subtree", d));
        instance_derived[d] = static_cast<std::uint32_t>(c);
        rec.owner = cid;
      } else if (const auto* gp = std::get_if<GroupId>(&node)) {
        const std::size_t d = group_dense[*gp];
        GroupRecord& rec = doc.groups.at_mut(*gp);
        if (group_derived[d]) return malformed(fmt::format("group dense id {} belongs to more than one definition subtree", d));
        if (rec.parent != expected)
          return malformed(fmt::format("group dense id {} is listed in a group outside its definition subtree", d));
        group_derived[d] = static_cast<std::uint32_t>(c);
        rec.owner = cid;
        for (const NodeId& m : rec.members) stack.emplace_back(m, *gp);
      } else {
        const ObjectId o = std::get<ObjectId>(node);
        const std::size_t d = object_dense[o];
        ObjectRecord& rec = doc.objects.at_mut(o);
        if (!rec.in_world()) return malformed(fmt::format("object dense id {} belongs to more than one definition subtree", d));
        if (rec.parent() != expected)
          return malformed(fmt::format("object dense id {} is listed in a group outside its definition subtree", d));
        rec.placement = DefPlacement{cid, expected};
      }
    }
  }
  // 13: declared owners against the derived ones.
  for (std::size_t g = 0; g < group_ids.size(); ++g)
    if (raw.group_owners[g] != group_derived[g])
      return malformed(fmt::format("group dense id {} declares owner {} but its tree position derives {}", g,
                                   owner_text(raw.group_owners[g]), owner_text(group_derived[g])));
  for (std::size_t i = 0; i < instance_ids.size(); ++i)
    if (raw.instance_owners[i] != instance_derived[i])
      return malformed(fmt::format("instance dense id {} declares owner {} but its tree position derives {}", i,
                                   owner_text(raw.instance_owners[i]), owner_text(instance_derived[i])));
  // 14: a world group lists no definition-owned node.
  auto definition_owned = [&](const NodeId& n) {
    if (const auto* o = std::get_if<ObjectId>(&n)) return !doc.objects.at(*o).in_world();
    if (const auto* g = std::get_if<GroupId>(&n)) return doc.groups.at(*g).owner.has_value();
    return doc.instances.at(std::get<InstanceId>(n)).owner.has_value();
  };
  for (std::size_t g = 0; g < group_ids.size(); ++g) {
    const GroupRecord& rec = doc.groups.at(group_ids[g]);
    if (rec.owner) continue;
    for (const NodeId& n : rec.members)
      if (definition_owned(n)) return malformed(fmt::format("group dense id {} lists a definition-owned node", g));
  }
  // A node listed more than once by the groups would have several parents, and a cycle of world
  // groups has no root: either makes the tree unwalkable, so such files are refused.
  {
    std::set<NodeId> listed;
    for (std::size_t g = 0; g < group_ids.size(); ++g) {
      for (const NodeRefDto& r : raw.group_members[g]) {
        if (!listed.insert(resolve(r)).second)
          return malformed(fmt::format("{} dense id {} is listed by more than one group", r.kind, r.id));
      }
    }
    std::vector<std::uint8_t> state(group_ids.size(), 0);  // 0 unseen, 1 on the current chain, 2 done
    for (std::size_t g = 0; g < group_ids.size(); ++g) {
      std::vector<std::size_t> chain;
      std::size_t at = g;
      while (state[at] == 0) {
        state[at] = 1;
        chain.push_back(at);
        const auto parent = doc.groups.at(group_ids[at]).parent;
        if (!parent) break;
        at = group_dense[*parent];
        if (state[at] == 1) return malformed(fmt::format("group dense id {} is part of a cycle of groups", at));
      }
      for (std::size_t k : chain) state[k] = 2;
    }
  }
  // 15-17: the component graph: no cycles, bounded depth and expansion.
  DefGraph graph;
  graph.out.resize(component_ids.size());
  std::map<ComponentId, std::size_t> component_dense;
  for (std::size_t c = 0; c < component_ids.size(); ++c) component_dense[component_ids[c]] = c;
  for (std::size_t i = 0; i < instance_ids.size(); ++i)
    if (instance_derived[i]) graph.out[*instance_derived[i]].push_back(raw.instances[i].first);
  {
    const std::vector<std::size_t> scc = scc_of(graph);
    for (std::size_t i = 0; i < instance_ids.size(); ++i) {
      if (!instance_derived[i]) continue;
      const std::size_t c = *instance_derived[i];
      const std::size_t d = raw.instances[i].first;
      if (c == d || scc[c] == scc[d]) return malformed(fmt::format("instance dense id {} creates a component cycle", i));
    }
  }
  const std::vector<std::size_t> order = children_first(graph);
  std::vector<std::size_t> depth(component_ids.size(), 1);
  std::vector<std::uint64_t> placements(component_ids.size(), 0);
  std::vector<std::uint64_t> own_objects(component_ids.size(), 0);
  for (const ObjectId o : object_ids)
    if (const auto* p = std::get_if<DefPlacement>(&doc.objects.at(o).placement)) ++own_objects[component_dense[p->def]];
  for (std::size_t c : order) {
    std::uint64_t count = own_objects[c];
    for (std::size_t d : graph.out[c]) {
      depth[c] = std::min(std::max(depth[c], depth[d] + 1), kMaxDefDepth + 1);
      count = std::min(count + placements[d], kMaxPlacements + 1);
    }
    placements[c] = count;
  }
  for (std::size_t c = 0; c < component_ids.size(); ++c)
    if (depth[c] > kMaxDefDepth) return malformed(fmt::format("definitions nest beyond {} levels", kMaxDefDepth));
  for (std::size_t c = 0; c < component_ids.size(); ++c)
    if (placements[c] > kMaxPlacements) return malformed(fmt::format("definitions expand beyond {} placements", kMaxPlacements));
  {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < instance_ids.size(); ++i)
      if (!instance_derived[i]) total = std::min(total + placements[raw.instances[i].first], kMaxPlacements + 1);
    if (total > kMaxPlacements) return malformed(fmt::format("the document expands beyond {} placements", kMaxPlacements));
  }
  // 18: annotations with their anchors resolved.
  for (RawAnnotation& a : raw.annotations) {
    std::visit(
        [&](auto& ann) {
          if (a.node_a) ann.a.node = resolve(*a.node_a);
          if constexpr (requires { ann.b; }) {
            if (a.node_b) ann.b.node = resolve(*a.node_b);
          }
        },
        a.annotation);
    doc.insert_annotation_record(AnnotationRecord{std::move(a.annotation), false, a.detached});
  }
  // 19: regions used up by extrusions in old files.
  if (raw.format_version <= 10 && !raw.consumed.empty()) {
    std::map<std::size_t, std::set<SketchRegionId>> collected;
    for (const auto& [s, r] : raw.consumed) {
      const Sketch* sk = doc.sketch(sketch_ids[s]);
      std::size_t k = 0;
      for (SketchRegionId rid : sk->regions.keys()) {
        if (k++ == r) {
          collected[s].insert(rid);
          break;
        }
      }
    }
    for (const auto& [s, regions] : collected) {
      Sketch* sk = doc.sketch_mut(sketch_ids[s]);
      sk->remove_edges(sk->regions_scaffolding(regions));
      if (!sk->has_edges()) doc.consumed_sketches.insert(sketch_ids[s]);
    }
  }
  // 20: the tag registry (empty paths of old files are dropped).
  for (const auto& [path, hidden] : raw.tags)
    if (!path.empty()) doc.tags[path] = hidden;
  // 21: stable ids, kind by kind.
  std::vector<std::pair<EntityRef, Sid>> sids;
  std::uint64_t counter = 0;
  auto give = [&](RawKind kind, std::size_t i, EntityRef ref) {
    const auto& list = raw.sids[static_cast<std::size_t>(kind)];
    sids.emplace_back(std::move(ref), i < list.size() ? list[i] : counter++);
  };
  for (std::size_t i = 0; i < raw.tags.size(); ++i)
    if (!raw.tags[i].first.empty()) give(RawKind::Tags, i, raw.tags[i].first);
  for (std::size_t i = 0; i < material_ids.size(); ++i) give(RawKind::Materials, i, material_ids[i]);
  for (std::size_t i = 0; i < object_ids.size(); ++i) give(RawKind::Objects, i, object_ids[i]);
  for (std::size_t i = 0; i < sketch_ids.size(); ++i) give(RawKind::Sketches, i, sketch_ids[i]);
  for (std::size_t i = 0; i < guide_ids.size(); ++i) give(RawKind::Guides, i, guide_ids[i]);
  for (std::size_t i = 0; i < component_ids.size(); ++i) give(RawKind::Components, i, component_ids[i]);
  for (std::size_t i = 0; i < instance_ids.size(); ++i) give(RawKind::Instances, i, instance_ids[i]);
  for (std::size_t i = 0; i < group_ids.size(); ++i) give(RawKind::Groups, i, group_ids[i]);
  counter = 0;
  for (const auto& [ref, sid] : sids) counter = std::max(counter, sid + 1);
  // 22: attributes.
  AttrStore store;
  auto put_attrs = [&](RawKind kind, std::size_t i, EntityRef ref) {
    auto& dict = raw.attrs[static_cast<std::size_t>(kind)][i];
    if (!dict.empty()) store[AttrTarget::of(std::move(ref))] = std::move(dict);
  };
  for (std::size_t i = 0; i < material_ids.size(); ++i) put_attrs(RawKind::Materials, i, material_ids[i]);
  for (std::size_t i = 0; i < object_ids.size(); ++i) put_attrs(RawKind::Objects, i, object_ids[i]);
  for (std::size_t i = 0; i < sketch_ids.size(); ++i) put_attrs(RawKind::Sketches, i, sketch_ids[i]);
  for (std::size_t i = 0; i < guide_ids.size(); ++i) put_attrs(RawKind::Guides, i, guide_ids[i]);
  for (std::size_t i = 0; i < component_ids.size(); ++i) put_attrs(RawKind::Components, i, component_ids[i]);
  for (std::size_t i = 0; i < instance_ids.size(); ++i) put_attrs(RawKind::Instances, i, instance_ids[i]);
  for (std::size_t i = 0; i < group_ids.size(); ++i) put_attrs(RawKind::Groups, i, group_ids[i]);
  for (std::size_t i = 0; i < raw.tags.size(); ++i)
    if (!raw.tags[i].first.empty()) put_attrs(RawKind::Tags, i, raw.tags[i].first);
  if (!raw.document_attrs.empty()) store[AttrTarget::document()] = std::move(raw.document_attrs);
  doc.restore_attrs(std::move(store));
  // 23-24: hidden state and view state.
  for (std::size_t i = 0; i < object_ids.size(); ++i)
    if (raw.object_hidden[i]) doc.hidden_objects.insert(object_ids[i]);
  for (std::size_t i = 0; i < group_ids.size(); ++i)
    if (raw.group_hidden[i]) doc.hidden_groups.insert(group_ids[i]);
  for (std::size_t i = 0; i < instance_ids.size(); ++i)
    if (raw.instance_hidden[i]) doc.hidden_instances.insert(instance_ids[i]);
  doc.section_plane = raw.section_plane;
  doc.camera = raw.camera;
  doc.axes = raw.axes;
  // 25: scenes.
  {
    std::set<Sid> node_sids, tag_sids, entity_sids, scene_sids;
    for (const auto& [ref, sid] : sids) {
      entity_sids.insert(sid);
      const std::size_t k = ref.index();
      if (k == 0 || k == 2 || k == 4) node_sids.insert(sid);
      if (k == 7) tag_sids.insert(sid);
    }
    std::set<std::string> names;
    for (const Scene& s : raw.scenes) {
      if (!names.insert(s.name).second) return malformed(fmt::format("duplicate scene name '{}'", s.name));
      if (entity_sids.contains(s.sid) || !scene_sids.insert(s.sid).second)
        return malformed(fmt::format("duplicate stable id {} on scene '{}'", s.sid, s.name));
      if (s.hidden_nodes)
        for (Sid h : *s.hidden_nodes)
          if (!node_sids.contains(h))
            return Err(LoadError::dangling(fmt::format("scene '{}' hides unknown node sid {}", s.name, h)));
      if (s.hidden_tags)
        for (Sid h : *s.hidden_tags)
          if (!tag_sids.contains(h)) return Err(LoadError::dangling(fmt::format("scene '{}' hides unknown tag sid {}", s.name, h)));
      // The counter goes one above every scene id; the largest u64 would make it wrap.
      if (s.sid == UINT64_MAX)
        return malformed(fmt::format("scene '{}' carries sid {}, which leaves no next stable id", s.name, s.sid));
      counter = std::max(counter, s.sid + 1);
    }
    doc.scenes = std::move(raw.scenes);
  }
  doc.restore_sids(sids, counter);
  return doc;
}

}  // namespace zuv::kernel
