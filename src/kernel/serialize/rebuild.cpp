// Rebuilding a document from a file's checked content: records in a fixed order, the node tree
// and component ownership derived from member lists and checked, stable ids, attributes, view
// state and scenes restored. All or nothing.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "kernel/base/free_pages.hpp"
#include "kernel/serialize/geom_buffer.hpp"
#include "kernel/serialize/load.hpp"
#include "kernel/serialize/parallel_decode.hpp"

namespace zuv::kernel {
namespace {

using Err = std::unexpected<LoadError>;
using loading::malformed;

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

/// The stages of rebuilding one document from its decoded content, in file order. Each stage
/// either succeeds or refuses the whole file.
class Rebuilder {
 public:
  explicit Rebuilder(RawDocument& raw) : raw_(raw) {}

  std::expected<Document, LoadError> run() {
    if (auto r = insert_records(); !r) return Err(r.error());
    attach_group_members();
    if (auto r = walk_definitions(); !r) return Err(r.error());
    if (auto r = check_owners(); !r) return Err(r.error());
    if (auto r = check_group_tree(); !r) return Err(r.error());
    if (auto r = check_component_graph(); !r) return Err(r.error());
    restore_annotations();
    restore_consumed_regions();
    for (const auto& [path, hidden] : raw_.tags)  // empty paths of old files are dropped
      if (!path.empty()) DocumentEdit::of(doc_).tags[path] = hidden;
    // The per-object lists went with the insert: their pages go back before the sid index takes
    // new ones.
    return_free_heap_pages();
    each_sid([this](const EntityRef&, Sid sid) { counter_ = std::max(counter_, sid + 1); });
    if (auto r = restore_scenes(); !r) return Err(r.error());
    // The records went in without sids: the index is made once, from the file's.
    doc_.restore_sids_from([this](const Document::SidSink& put) { each_sid(put); }, counter_);
    raw_.sids = {};
    restore_attrs();
    restore_hidden_and_view();
    return std::move(doc_);
  }

 private:
  using Step = std::expected<void, LoadError>;

  /// Materials, objects, sketches, guides, components, sketch owners, instances, groups, straight
  /// into the stores: the sids are given at the end, all at once.
  Step insert_records() {
    DocumentStores& stores = DocumentEdit::of(doc_);
    for (Material& m : raw_.materials) material_ids_.push_back(stores.materials.insert(std::move(m)));
    // The object records go in before their solids are decoded, the names and tags moved into
    // them, so that the file's lists of those are gone before the solids take their room; each
    // record takes its solid once the solids are made.
    object_ids_.reserve(raw_.object_names.size());
    for (std::size_t i = 0; i < raw_.object_names.size(); ++i) {
      ObjectRecord rec;
      rec.name = std::move(raw_.object_names[i]);
      rec.tags = std::move(raw_.object_tags[i]);
      rec.placement = WorldPlacement{};
      object_ids_.push_back(stores.objects.insert(std::move(rec)));
    }
    raw_.object_names = {};
    raw_.object_tags = {};
    // A copied buffer is freed as soon as its solid is decoded (a chunk of them with the last of
    // its buffers): the solids take its room.
    std::vector<std::atomic<std::uint32_t>> pending(raw_.geometry_chunks.size());
    for (std::uint32_t c : raw_.geometry_chunk_of) pending[c].fetch_add(1, std::memory_order_relaxed);
    // Buffers in the file's bytes: each stretch of them goes back once the buffers that touch it
    // are decoded, a stretch with none (headers, the manifest, the directory) at once. A stretch
    // is short (a few hundred boxes) so that a decode thread held up in one keeps little of the
    // file beside the solids made meanwhile.
    constexpr std::size_t kStretch = std::size_t{1} << 18;
    FileBytes& file = raw_.geometry_file;
    std::vector<std::atomic<std::uint32_t>> pending_in_file(
        raw_.geometry_start.empty() ? 0 : (file.size + kStretch - 1) / kStretch);
    auto stretches_of = [&](std::size_t i) {
      const std::size_t start = raw_.geometry_start[i], end = raw_.geometry_end[i];
      return start == end ? std::pair<std::size_t, std::size_t>(0, 0)
                          : std::pair<std::size_t, std::size_t>(start / kStretch, (end - 1) / kStretch + 1);
    };
    auto release_stretch = [&](std::size_t s) { file.buffer.release(s * kStretch, (s + 1) * kStretch); };
    for (std::size_t i = 0; i < raw_.geometry_start.size(); ++i)
      for (auto [s, end] = stretches_of(i); s < end; ++s) pending_in_file[s].fetch_add(1, std::memory_order_relaxed);
    for (std::size_t s = 0; s < pending_in_file.size(); ++s)
      if (pending_in_file[s].load(std::memory_order_relaxed) == 0) release_stretch(s);
    // Each solid goes straight into its record, on the thread that decoded it: the place of each
    // is found here, before the threads start.
    std::vector<std::shared_ptr<const Object>*> homes;
    homes.reserve(object_ids_.size());
    for (ObjectId id : object_ids_) homes.push_back(&stores.objects.at_mut(id).object);
    auto decoded = decode_objects_into(
        object_ids_.size(), [&](std::size_t i) { return raw_.geometry_of(i); }, material_ids_, 0,
        [&](std::size_t i) {
          if (i < raw_.geometry.size() && !raw_.geometry[i].owned.empty())
            std::vector<std::uint8_t>().swap(raw_.geometry[i].owned);
          if (i < raw_.geometry_chunk_of.size()) {
            const std::uint32_t c = raw_.geometry_chunk_of[i];
            if (pending[c].fetch_sub(1, std::memory_order_acq_rel) == 1) raw_.geometry_chunks[c] = MappedBytes();
          }
          if (i < raw_.geometry_start.size())
            for (auto [s, end] = stretches_of(i); s < end; ++s)
              if (pending_in_file[s].fetch_sub(1, std::memory_order_acq_rel) == 1) release_stretch(s);
        },
        [&](std::size_t i, std::shared_ptr<const Object> solid) { *homes[i] = std::move(solid); });
    homes = {};
    raw_.geometry = {};
    raw_.geometry_chunks.clear();  // each freed with its last buffer
    raw_.geometry_chunk_of = {};
    raw_.geometry_end = {};
    raw_.geometry_start = {};
    raw_.geometry_file = {};
    // The pages the decoding freed go back before the records below take new ones: they would
    // reuse only part of them.
    return_free_heap_pages();
    if (!decoded) return Err(LoadError::from_geometry(std::move(decoded.error().error)));
    for (std::size_t i = 0; i < object_ids_.size(); ++i) {
      const auto& base = raw_.object_base_materials[i];
      const std::optional<MaterialId> material = base ? std::optional<MaterialId>(material_ids_[*base]) : std::nullopt;
      std::shared_ptr<const Object>& solid = stores.objects.at_mut(object_ids_[i]).object;
      ZUV_INVARIANT(solid != nullptr, "every object of a file has its geometry");
      if (solid->material != material) {
        Object obj = *solid;
        obj.material = material;
        solid = std::make_shared<const Object>(std::move(obj));
      }
    }
    raw_.object_base_materials = {};
    for (Sketch& s : raw_.sketches)
      sketch_ids_.push_back(stores.sketches.insert(std::make_shared<Sketch>(std::move(s))));
    for (const Guide& g : raw_.guides) guide_ids_.push_back(stores.guides.insert(GuideRecord{g, false}));
    for (const auto& name : raw_.component_names)
      component_ids_.push_back(stores.components.insert(ComponentDef{{}, name, false}));
    for (std::size_t s = 0; s < raw_.sketch_owners.size(); ++s)
      if (raw_.sketch_owners[s]) stores.def_sketches[sketch_ids_[s]] = component_ids_[*raw_.sketch_owners[s]];
    for (std::size_t i = 0; i < raw_.instances.size(); ++i) {
      InstanceRecord rec;
      rec.name = raw_.instance_names[i];
      rec.tags = raw_.instance_tags[i];
      rec.def = component_ids_[raw_.instances[i].first];
      rec.pose = raw_.instances[i].second;
      instance_ids_.push_back(stores.instances.insert(std::move(rec)));
    }
    for (std::size_t g = 0; g < raw_.group_members.size(); ++g) {
      GroupRecord rec;
      rec.name = raw_.group_names[g];
      rec.tags = raw_.group_tags[g];
      group_ids_.push_back(stores.groups.insert(std::move(rec)));
    }
    group_derived_.resize(group_ids_.size());
    instance_derived_.resize(instance_ids_.size());
    return {};
  }

  /// The file position of a record this rebuild inserted, `ids` being the keys of its kind in
  /// file order: a fresh document's store gives out its slots in turn, so the d-th record
  /// inserted sits d slots after the first.
  template <class K>
  static std::size_t dense(const std::vector<K>& ids, K k) {
    const std::size_t d = ids.empty() || k.index < ids.front().index ? ids.size() : k.index - ids.front().index;
    ZUV_INVARIANT(d < ids.size() && ids[d] == k, "a node of the rebuilt tree was inserted by the rebuild");
    return d;
  }

  NodeId resolve(const NodeRefDto& r) const {
    if (r.kind == "object") return object_ids_[r.id];
    if (r.kind == "group") return group_ids_[r.id];
    return instance_ids_[r.id];
  }

  /// Group members; every member's parent is the (last) group listing it.
  void attach_group_members() {
    for (std::size_t g = 0; g < group_ids_.size(); ++g) {
      std::vector<NodeId> members;
      for (const NodeRefDto& r : raw_.group_members[g]) members.push_back(resolve(r));
      for (const NodeId& n : members) {
        if (const auto* o = std::get_if<ObjectId>(&n))
          DocumentEdit::of(doc_).objects.at_mut(*o).placement = WorldPlacement{group_ids_[g]};
        if (const auto* gg = std::get_if<GroupId>(&n)) DocumentEdit::of(doc_).groups.at_mut(*gg).parent = group_ids_[g];
        if (const auto* in = std::get_if<InstanceId>(&n))
          DocumentEdit::of(doc_).instances.at_mut(*in).parent = group_ids_[g];
      }
      DocumentEdit::of(doc_).groups.at_mut(group_ids_[g]).members = std::move(members);
    }
  }

  /// Definitions and the walk of their subtrees, deriving each owned node's definition.
  Step walk_definitions() {
    for (std::size_t c = 0; c < component_ids_.size(); ++c) {
      const ComponentId cid = component_ids_[c];
      std::vector<NodeId> members;
      for (const NodeRefDto& r : raw_.component_members[c]) members.push_back(resolve(r));
      DocumentEdit::of(doc_).components.at_mut(cid).members = members;
      std::vector<std::pair<NodeId, std::optional<GroupId>>> stack;
      for (const NodeId& n : members) stack.emplace_back(n, std::nullopt);
      std::size_t handled = 0;
      while (!stack.empty()) {
        if (handled == kMaxWalk) return malformed("definition subtree walk did not terminate");
        ++handled;
        auto [node, expected] = std::move(stack.back());
        stack.pop_back();
        if (const auto* in = std::get_if<InstanceId>(&node)) {
          const std::size_t d = dense(instance_ids_, *in);
          InstanceRecord& rec = DocumentEdit::of(doc_).instances.at_mut(*in);
          if (instance_derived_[d])
            return malformed(fmt::format("instance dense id {} belongs to more than one definition subtree", d));
          if (rec.parent != expected)
            return malformed(
                fmt::format("instance dense id {} is listed in a group outside its definition subtree", d));
          instance_derived_[d] = static_cast<std::uint32_t>(c);
          rec.owner = cid;
        } else if (const auto* gp = std::get_if<GroupId>(&node)) {
          const std::size_t d = dense(group_ids_, *gp);
          GroupRecord& rec = DocumentEdit::of(doc_).groups.at_mut(*gp);
          if (group_derived_[d])
            return malformed(fmt::format("group dense id {} belongs to more than one definition subtree", d));
          if (rec.parent != expected)
            return malformed(fmt::format("group dense id {} is listed in a group outside its definition subtree", d));
          group_derived_[d] = static_cast<std::uint32_t>(c);
          rec.owner = cid;
          for (const NodeId& m : rec.members) stack.emplace_back(m, *gp);
        } else {
          const ObjectId o = std::get<ObjectId>(node);
          const std::size_t d = dense(object_ids_, o);
          ObjectRecord& rec = DocumentEdit::of(doc_).objects.at_mut(o);
          if (!rec.in_world())
            return malformed(fmt::format("object dense id {} belongs to more than one definition subtree", d));
          if (rec.parent() != expected)
            return malformed(fmt::format("object dense id {} is listed in a group outside its definition subtree", d));
          rec.placement = DefPlacement{cid, expected};
        }
      }
    }
    return {};
  }

  /// Declared owners against the derived ones.
  Step check_owners() const {
    for (std::size_t g = 0; g < group_ids_.size(); ++g)
      if (raw_.group_owners[g] != group_derived_[g])
        return malformed(fmt::format("group dense id {} declares owner {} but its tree position derives {}", g,
                                     owner_text(raw_.group_owners[g]), owner_text(group_derived_[g])));
    for (std::size_t i = 0; i < instance_ids_.size(); ++i)
      if (raw_.instance_owners[i] != instance_derived_[i])
        return malformed(fmt::format("instance dense id {} declares owner {} but its tree position derives {}", i,
                                     owner_text(raw_.instance_owners[i]), owner_text(instance_derived_[i])));
    return {};
  }

  /// A world group lists no definition-owned node. A node listed more than once by the groups
  /// would have several parents, and a cycle of world groups has no root: either makes the tree
  /// unwalkable, so such files are refused.
  Step check_group_tree() const {
    auto definition_owned = [&](const NodeId& n) {
      if (const auto* o = std::get_if<ObjectId>(&n)) return !doc_.stores().objects.at(*o).in_world();
      if (const auto* g = std::get_if<GroupId>(&n)) return doc_.stores().groups.at(*g).owner.has_value();
      return doc_.stores().instances.at(std::get<InstanceId>(n)).owner.has_value();
    };
    for (std::size_t g = 0; g < group_ids_.size(); ++g) {
      const GroupRecord& rec = doc_.stores().groups.at(group_ids_[g]);
      if (rec.owner) continue;
      for (const NodeId& n : rec.members)
        if (definition_owned(n)) return malformed(fmt::format("group dense id {} lists a definition-owned node", g));
    }
    std::set<NodeId> listed;
    for (std::size_t g = 0; g < group_ids_.size(); ++g) {
      for (const NodeRefDto& r : raw_.group_members[g]) {
        if (!listed.insert(resolve(r)).second)
          return malformed(fmt::format("{} dense id {} is listed by more than one group", r.kind, r.id));
      }
    }
    std::vector<std::uint8_t> state(group_ids_.size(), 0);  // 0 unseen, 1 on the current chain, 2 done
    for (std::size_t g = 0; g < group_ids_.size(); ++g) {
      std::vector<std::size_t> chain;
      std::size_t at = g;
      while (state[at] == 0) {
        state[at] = 1;
        chain.push_back(at);
        const auto parent = doc_.stores().groups.at(group_ids_[at]).parent;
        if (!parent) break;
        at = dense(group_ids_, *parent);
        if (state[at] == 1) return malformed(fmt::format("group dense id {} is part of a cycle of groups", at));
      }
      for (std::size_t k : chain) state[k] = 2;
    }
    return {};
  }

  /// The component graph: no cycles, bounded depth and expansion.
  Step check_component_graph() const {
    DefGraph graph;
    graph.out.resize(component_ids_.size());
    std::map<ComponentId, std::size_t> component_dense;
    for (std::size_t c = 0; c < component_ids_.size(); ++c) component_dense[component_ids_[c]] = c;
    for (std::size_t i = 0; i < instance_ids_.size(); ++i)
      if (instance_derived_[i]) graph.out[*instance_derived_[i]].push_back(raw_.instances[i].first);
    const std::vector<std::size_t> scc = scc_of(graph);
    for (std::size_t i = 0; i < instance_ids_.size(); ++i) {
      if (!instance_derived_[i]) continue;
      const std::size_t c = *instance_derived_[i];
      const std::size_t d = raw_.instances[i].first;
      if (c == d || scc[c] == scc[d])
        return malformed(fmt::format("instance dense id {} creates a component cycle", i));
    }
    const std::vector<std::size_t> order = children_first(graph);
    std::vector<std::size_t> depth(component_ids_.size(), 1);
    std::vector<std::uint64_t> placements(component_ids_.size(), 0);
    std::vector<std::uint64_t> own_objects(component_ids_.size(), 0);
    for (const ObjectId o : object_ids_)
      if (const auto* p = std::get_if<DefPlacement>(&doc_.stores().objects.at(o).placement))
        ++own_objects[component_dense[p->def]];
    for (std::size_t c : order) {
      std::uint64_t count = own_objects[c];
      for (std::size_t d : graph.out[c]) {
        depth[c] = std::min(std::max(depth[c], depth[d] + 1), kMaxDefDepth + 1);
        count = std::min(count + placements[d], kMaxPlacements + 1);
      }
      placements[c] = count;
    }
    for (std::size_t c = 0; c < component_ids_.size(); ++c)
      if (depth[c] > kMaxDefDepth) return malformed(fmt::format("definitions nest beyond {} levels", kMaxDefDepth));
    for (std::size_t c = 0; c < component_ids_.size(); ++c)
      if (placements[c] > kMaxPlacements)
        return malformed(fmt::format("definitions expand beyond {} placements", kMaxPlacements));
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < instance_ids_.size(); ++i)
      if (!instance_derived_[i]) total = std::min(total + placements[raw_.instances[i].first], kMaxPlacements + 1);
    if (total > kMaxPlacements)
      return malformed(fmt::format("the document expands beyond {} placements", kMaxPlacements));
    return {};
  }

  /// Annotations with their anchors resolved.
  void restore_annotations() {
    for (RawAnnotation& a : raw_.annotations) {
      std::visit(
          [&](auto& ann) {
            if (a.node_a) ann.a.node = resolve(*a.node_a);
            if constexpr (requires { ann.b; }) {
              if (a.node_b) ann.b.node = resolve(*a.node_b);
            }
          },
          a.annotation);
      doc_.insert_annotation_record(AnnotationRecord{std::move(a.annotation), false, a.detached});
    }
  }

  /// Regions used up by extrusions in old files.
  void restore_consumed_regions() {
    if (raw_.format_version > 10 || raw_.consumed.empty()) return;
    std::map<std::size_t, std::set<SketchRegionId>> collected;
    for (const auto& [s, r] : raw_.consumed) {
      const Sketch* sk = doc_.sketch(sketch_ids_[s]);
      std::size_t k = 0;
      for (SketchRegionId rid : sk->regions.keys()) {
        if (k++ == r) {
          collected[s].insert(rid);
          break;
        }
      }
    }
    for (const auto& [s, regions] : collected) {
      Sketch* sk = doc_.sketch_mut(sketch_ids_[s]);
      sk->remove_edges(sk->regions_scaffolding(regions));
      if (!sk->has_edges()) DocumentEdit::of(doc_).consumed_sketches.insert(sketch_ids_[s]);
    }
  }

  /// Stable ids, kind by kind, each handed to `put`; entities without one take the next free
  /// number, counted from 0 in this order.
  void each_sid(const Document::SidSink& put) const {
    Sid fresh = 0;
    auto give = [&](RawKind kind, std::size_t i, const EntityRef& ref) {
      const auto& list = raw_.sids[static_cast<std::size_t>(kind)];
      put(ref, i < list.size() ? list[i] : fresh++);
    };
    for (std::size_t i = 0; i < raw_.tags.size(); ++i)
      if (!raw_.tags[i].first.empty()) give(RawKind::Tags, i, raw_.tags[i].first);
    for (std::size_t i = 0; i < material_ids_.size(); ++i) give(RawKind::Materials, i, material_ids_[i]);
    for (std::size_t i = 0; i < object_ids_.size(); ++i) give(RawKind::Objects, i, object_ids_[i]);
    for (std::size_t i = 0; i < sketch_ids_.size(); ++i) give(RawKind::Sketches, i, sketch_ids_[i]);
    for (std::size_t i = 0; i < guide_ids_.size(); ++i) give(RawKind::Guides, i, guide_ids_[i]);
    for (std::size_t i = 0; i < component_ids_.size(); ++i) give(RawKind::Components, i, component_ids_[i]);
    for (std::size_t i = 0; i < instance_ids_.size(); ++i) give(RawKind::Instances, i, instance_ids_[i]);
    for (std::size_t i = 0; i < group_ids_.size(); ++i) give(RawKind::Groups, i, group_ids_[i]);
  }

  void restore_attrs() {
    AttrStore store;
    // Every entity of `kind` that carries attributes, the one at position i being `ref(i)`.
    auto put_attrs = [&](RawKind kind, auto&& ref) {
      for (auto& [i, dict] : raw_.attrs[static_cast<std::size_t>(kind)])
        if (std::optional<EntityRef> r = ref(i)) store[AttrTarget::of(std::move(*r))] = std::move(dict);
    };
    auto key_in = [](const auto& ids) {
      return [list = &ids](std::size_t i) { return std::optional<EntityRef>((*list)[i]); };
    };
    put_attrs(RawKind::Materials, key_in(material_ids_));
    put_attrs(RawKind::Objects, key_in(object_ids_));
    put_attrs(RawKind::Sketches, key_in(sketch_ids_));
    put_attrs(RawKind::Guides, key_in(guide_ids_));
    put_attrs(RawKind::Components, key_in(component_ids_));
    put_attrs(RawKind::Instances, key_in(instance_ids_));
    put_attrs(RawKind::Groups, key_in(group_ids_));
    // Empty tag paths of old files are dropped, with their attributes.
    put_attrs(RawKind::Tags, [&](std::size_t i) {
      const TagPath& path = raw_.tags[i].first;
      return path.empty() ? std::nullopt : std::optional<EntityRef>(path);
    });
    if (!raw_.document_attrs.empty()) store[AttrTarget::document()] = std::move(raw_.document_attrs);
    doc_.restore_attrs(std::move(store));
  }

  void restore_hidden_and_view() {
    for (std::size_t i = 0; i < object_ids_.size(); ++i)
      if (raw_.object_hidden[i]) DocumentEdit::of(doc_).hidden_objects.insert(object_ids_[i]);
    for (std::size_t i = 0; i < group_ids_.size(); ++i)
      if (raw_.group_hidden[i]) DocumentEdit::of(doc_).hidden_groups.insert(group_ids_[i]);
    for (std::size_t i = 0; i < instance_ids_.size(); ++i)
      if (raw_.instance_hidden[i]) DocumentEdit::of(doc_).hidden_instances.insert(instance_ids_[i]);
    DocumentEdit::of(doc_).section_plane = raw_.section_plane;
    DocumentEdit::of(doc_).camera = raw_.camera;
    DocumentEdit::of(doc_).axes = raw_.axes;
  }

  /// Scenes: unique names and ids, hidden nodes and tags that exist.
  Step restore_scenes() {
    if (raw_.scenes.empty()) return {};  // nothing to check against the ids
    std::set<Sid> node_sids, tag_sids, entity_sids, scene_sids;
    each_sid([&](const EntityRef& ref, Sid sid) {
      entity_sids.insert(sid);
      const std::size_t k = ref.index();
      if (k == 0 || k == 2 || k == 4) node_sids.insert(sid);
      if (k == 7) tag_sids.insert(sid);
    });
    std::set<std::string> names;
    for (const Scene& s : raw_.scenes) {
      if (!names.insert(s.name).second) return malformed(fmt::format("duplicate scene name '{}'", s.name));
      if (entity_sids.contains(s.sid) || !scene_sids.insert(s.sid).second)
        return malformed(fmt::format("duplicate stable id {} on scene '{}'", s.sid, s.name));
      if (s.hidden_nodes)
        for (Sid h : *s.hidden_nodes)
          if (!node_sids.contains(h))
            return Err(LoadError::dangling(fmt::format("scene '{}' hides unknown node sid {}", s.name, h)));
      if (s.hidden_tags)
        for (Sid h : *s.hidden_tags)
          if (!tag_sids.contains(h))
            return Err(LoadError::dangling(fmt::format("scene '{}' hides unknown tag sid {}", s.name, h)));
      // The counter goes one above every scene id; the largest u64 would make it wrap.
      if (s.sid == UINT64_MAX)
        return malformed(fmt::format("scene '{}' carries sid {}, which leaves no next stable id", s.name, s.sid));
      counter_ = std::max(counter_, s.sid + 1);
    }
    DocumentEdit::of(doc_).scenes = CowList<Scene>(std::move(raw_.scenes));
    return {};
  }

  RawDocument& raw_;
  Document doc_;
  std::vector<MaterialId> material_ids_;
  std::vector<ObjectId> object_ids_;
  std::vector<SketchId> sketch_ids_;
  std::vector<GuideId> guide_ids_;
  std::vector<ComponentId> component_ids_;
  std::vector<InstanceId> instance_ids_;
  std::vector<GroupId> group_ids_;
  std::vector<std::optional<std::uint32_t>> group_derived_, instance_derived_;
  std::uint64_t counter_ = 0;
};

}  // namespace

std::expected<Document, LoadError> rebuild_document(RawDocument& raw) { return Rebuilder(raw).run(); }

std::expected<Document, LoadError> load_document(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_document_raw(bytes);
  if (!decoded) return Err(decoded.error());
  return rebuild_document(*decoded);
}

}  // namespace zuv::kernel
