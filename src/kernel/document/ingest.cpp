// Ingestion of an import scene: the checks that refuse a scene whole, then the records built from
// it, recorded as one import action.
#include "kernel/document/ingest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/document/document.hpp"
#include "kernel/history/actions.hpp"
#include "kernel/topo/build.hpp"
namespace zuv::kernel {

namespace {

using import::DefRecipe;
using import::GroupNode;
using import::ImportNode;
using import::InstanceNode;
using import::MeshRecipe;
using import::SkippedMesh;

constexpr std::size_t kMaxDefinitionDepth = 64;
constexpr std::uint64_t kMaxExpandedParts = 1'000'000;

// Walks a node list and every group below it without recursion, in depth-first preorder.
template <class F>
void for_each_node(const std::vector<ImportNode>& nodes, F&& fn) {
  std::vector<const ImportNode*> stack;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const ImportNode* n = stack.back();
    stack.pop_back();
    fn(*n);
    if (const auto* g = std::get_if<GroupNode>(&n->node))
      for (auto it = g->children.rbegin(); it != g->children.rend(); ++it) stack.push_back(&*it);
  }
}

namespace ingest_def_build_order {

// The definitions one definition places through its instances (through groups at any depth),
// ascending and without repeats; indices past the end are ignored.
std::vector<std::size_t> collect_refs(const DefRecipe& def, std::size_t definition_count) {
  std::vector<std::size_t> refs;
  for_each_node(def.nodes, [&](const ImportNode& n) {
    if (const auto* i = std::get_if<InstanceNode>(&n.node); i && i->definition < definition_count)
      refs.push_back(i->definition);
  });
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  return refs;
}

// Definition indices sorted by nesting depth (stable), so each comes after those it places.
std::expected<std::vector<std::size_t>, DocumentError> build_order(const std::vector<DefRecipe>& defs) {
  const std::size_t n = defs.size();
  std::vector<std::vector<std::size_t>> refs(n);
  for (std::size_t d = 0; d < n; ++d) refs[d] = collect_refs(defs[d], n);
  std::vector<std::uint8_t> state(n, 0);  // 0 unvisited, 1 on the current path, 2 done
  std::vector<std::size_t> depth(n, 0);
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // (definition, next reference position)
  for (std::size_t start = 0; start < n; ++start) {
    if (state[start] != 0) continue;
    state[start] = 1;
    stack.assign(1, {start, 0});
    while (!stack.empty()) {
      auto& [d, next] = stack.back();
      if (next < refs[d].size()) {
        const std::size_t r = refs[d][next++];
        if (state[r] == 1) return std::unexpected(DocErrorKind::ComponentCycle);
        if (state[r] == 0) {
          state[r] = 1;
          stack.emplace_back(r, 0);
        }
        continue;
      }
      std::size_t deepest = 0;
      for (std::size_t r : refs[d]) deepest = std::max(deepest, depth[r]);
      depth[d] = deepest + 1;
      if (depth[d] > kMaxDefinitionDepth) return std::unexpected(DocErrorKind::ComponentDepthExceeded);
      state[d] = 2;
      stack.pop_back();
    }
  }
  std::vector<std::size_t> order(n);
  for (std::size_t d = 0; d < n; ++d) order[d] = d;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depth[a] < depth[b]; });
  return order;
}

}  // namespace ingest_def_build_order

namespace ingest_refuse_expansion {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Expanded part count of a node list: a mesh counts 1, an instance its definition's count.
std::uint64_t node_count(const std::vector<ImportNode>& nodes, const std::vector<std::uint64_t>& def_counts) {
  std::uint64_t sum = 0;
  for_each_node(nodes, [&](const ImportNode& n) {
    if (std::holds_alternative<MeshRecipe>(n.node))
      sum = saturating_add(sum, 1);
    else if (const auto* i = std::get_if<InstanceNode>(&n.node))
      sum = saturating_add(sum, i->definition < def_counts.size() ? def_counts[i->definition] : 0);
  });
  return sum;
}

std::expected<void, DocumentError> check(const import::ImportScene& scene, const std::vector<std::size_t>& order) {
  std::vector<std::uint64_t> counts(scene.definitions.size(), 0);
  for (std::size_t d : order) {
    const std::uint64_t c = node_count(scene.definitions[d].nodes, counts);
    if (c > kMaxExpandedParts) return std::unexpected(DocErrorKind::ComponentExpansionExceeded);
    counts[d] = std::min(c, kMaxExpandedParts + 1);
  }
  if (node_count(scene.roots, counts) > kMaxExpandedParts)
    return std::unexpected(DocErrorKind::ComponentExpansionExceeded);
  return {};
}

}  // namespace ingest_refuse_expansion

// What the building steps share: the tables of the ingestion and what it created.
struct IngestState {
  std::vector<std::optional<MaterialId>> materials;
  std::vector<std::optional<ComponentId>> definitions;
  action::ImportedScene action;
  DocChange change;
  import::ImportReport report;
};

std::optional<MaterialId> material_of(const IngestState& st, std::uint32_t index) {
  return index < st.materials.size() ? st.materials[index] : std::nullopt;
}

// One object from a mesh; a mesh the kernel cannot build is listed under skipped.
std::optional<NodeId> ingest_build_mesh(Document& doc, IngestState& st, MeshRecipe& mesh, std::optional<GroupId> parent,
                                        std::optional<ComponentId> owner) {
  // The list stops at the last face with a material (the builder reads none past its end).
  std::size_t with_material = mesh.face_materials.size();
  while (with_material > 0 && !material_of(st, mesh.face_materials[with_material - 1])) --with_material;
  std::vector<std::optional<MaterialId>> mats;
  mats.reserve(with_material);
  for (std::size_t f = 0; f < with_material; ++f) mats.push_back(material_of(st, mesh.face_materials[f]));
  // A fresh vector, not `= {}`: assigning an empty list keeps the buffer.
  mesh.face_materials = decltype(mesh.face_materials)();
  // Every ring is checked here, before the builder sees it.
  std::optional<TopologyError> refused;
  for (std::size_t f = 0; f < mesh.faces.size() && !refused; ++f) {
    if (mesh.faces[f].size() < 3) refused = TopologyError::DegenerateFace{f};
    if (f < mesh.holes.size())
      for (const IndexRing& h : mesh.holes[f])
        if (h.size() < 3) refused = TopologyError::DegenerateFace{f};
  }
  // The builder frees each face's rings once they are built: they are the recipe's largest
  // part, and the solid grows beside them.
  std::expected<Object, TopologyError> built =
      refused ? std::unexpected(*refused)
              : build::from_polygons_releasing(mesh.positions, mesh.faces, mats, mesh.face_uv_frames, mesh.holes,
                                               tol::IMPORTED);
  mesh.faces = decltype(mesh.faces)();
  mesh.holes = decltype(mesh.holes)();
  mesh.positions = decltype(mesh.positions)();
  if (!built) {
    st.report.skipped.push_back({mesh.name, built.error().message()});
    return std::nullopt;
  }
  built->material = material_of(st, mesh.material);
  const bool watertight = built->watertight == WatertightState::Watertight;
  ObjectRecord rec;
  rec.object = std::make_shared<const Object>(std::move(*built));
  if (!mesh.name.empty()) rec.name = std::move(mesh.name);
  rec.tags = std::move(mesh.tags);
  rec.placement = owner ? Placement{DefPlacement{*owner, parent}} : Placement{WorldPlacement{parent}};
  const ObjectId id = doc.insert_object_record(std::move(rec));
  ++st.report.objects_created;
  ++(watertight ? st.report.watertight : st.report.leaky);
  st.action.objects.push_back(id);
  st.change.objects.push_back(id);
  return NodeId{id};
}

// The records of a node list, built depth first without recursion. Each built node is appended
// to its parent group's members, or to `out` at the top.
void ingest_build_node(Document& doc, IngestState& st, std::vector<ImportNode>& nodes, std::optional<ComponentId> owner,
                       std::vector<NodeId>& out) {
  struct Task {
    ImportNode* node;
    std::optional<GroupId> parent;
  };
  std::vector<Task> stack;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) stack.push_back({&*it, std::nullopt});
  auto place = [&](std::optional<GroupId> parent, NodeId id) {
    if (parent)
      DocumentEdit::of(doc).groups.at_mut(*parent).members.push_back(id);
    else
      out.push_back(id);
  };
  while (!stack.empty()) {
    const Task task = stack.back();
    stack.pop_back();
    if (auto* mesh = std::get_if<MeshRecipe>(&task.node->node)) {
      if (auto id = ingest_build_mesh(doc, st, *mesh, task.parent, owner)) place(task.parent, *id);
    } else if (auto* group = std::get_if<GroupNode>(&task.node->node)) {
      GroupRecord rec;
      if (!group->name.empty()) rec.name = group->name;
      rec.tags = group->tags;
      rec.parent = task.parent;
      rec.owner = owner;
      const GroupId g = doc.insert_group_record(std::move(rec));
      if (group->hidden) DocumentEdit::of(doc).hidden_groups.insert(g);
      st.action.groups.push_back(g);
      st.change.groups.push_back(g);
      place(task.parent, NodeId{g});
      for (auto it = group->children.rbegin(); it != group->children.rend(); ++it) stack.push_back({&*it, g});
    } else {
      const auto& inst = std::get<InstanceNode>(task.node->node);
      if (inst.definition >= st.definitions.size() || !st.definitions[inst.definition]) continue;
      // A placement that is not finite or cannot be inverted would poison every later query of
      // the document: it is left out and reported.
      if (!inst.transform.is_finite() || !(std::fabs(inst.transform.determinant()) >= tol::DEGENERACY)) {
        st.report.skipped.push_back(
            {inst.name.value_or("component instance"), "instance placement has a non-finite or singular transform"});
        continue;
      }
      InstanceRecord rec;
      rec.name = inst.name;
      rec.tags = inst.tags;
      rec.def = *st.definitions[inst.definition];
      rec.pose = inst.transform;
      rec.parent = task.parent;
      rec.owner = owner;
      const InstanceId i = doc.insert_instance_record(std::move(rec));
      if (inst.hidden) DocumentEdit::of(doc).hidden_instances.insert(i);
      st.action.instances.push_back(i);
      st.change.instances.push_back(i);
      place(task.parent, NodeId{i});
    }
  }
}

void add_guides(Document& doc, IngestState& st, const std::vector<Guide>& guides) {
  for (const Guide& g : guides) {
    if (const auto* p = std::get_if<GuidePoint>(&g)) {
      if (!p->position.is_finite()) {
        st.report.skipped.push_back({"construction guide", "degenerate guide point (non-finite position)"});
        continue;
      }
      const GuideId id = doc.insert_guide_record(GuideRecord{*p, false});
      st.action.guides.push_back(id);
      st.change.guides.push_back(id);
      continue;
    }
    const auto& line = std::get<GuideLine>(g);
    const double len = line.direction.length();
    const Vec3 unit = line.direction / len;
    if (!(len >= tol::DEGENERACY) || !line.origin.is_finite() || !unit.is_finite()) {
      st.report.skipped.push_back(
          {"construction guide", "degenerate guide line (non-finite origin or zero direction)"});
      continue;
    }
    const GuideId id = doc.insert_guide_record(GuideRecord{GuideLine{line.origin, unit}, false});
    st.action.guides.push_back(id);
    st.change.guides.push_back(id);
  }
}

}  // namespace

std::expected<std::pair<import::ImportReport, DocChange>, DocumentError> ingest(
    Document& doc, import::ImportScene scene, std::vector<std::string> textures_missing) {
  for (const SessionFrame& f : doc.stores().sessions)
    if (std::holds_alternative<ComponentFrame>(f)) return std::unexpected(DocErrorKind::ExplodeSessionScope);
  auto order = ingest_def_build_order::build_order(scene.definitions);
  if (!order) return std::unexpected(order.error());
  if (auto ok = ingest_refuse_expansion::check(scene, *order); !ok) return std::unexpected(ok.error());

  IngestState st;
  for (Material& m : scene.materials) st.materials.push_back(doc.insert_material_record(std::move(m)));
  for (DefRecipe& d : scene.definitions)
    st.definitions.push_back(doc.insert_component_record(ComponentDef{{}, d.name, false}));
  for (std::size_t d : *order) {
    const ComponentId id = *st.definitions[d];
    std::vector<NodeId> members;
    std::vector<ImportNode> nodes = std::move(scene.definitions[d].nodes);
    ingest_build_node(doc, st, nodes, id, members);
    if (members.empty()) {
      // Nothing of it could be built: the placeholder goes again, and its instances with it.
      doc.remove_sid(EntityRef{id});
      DocumentEdit::of(doc).components.remove(id);
      st.definitions[d].reset();
      continue;
    }
    DocumentEdit::of(doc).components.at_mut(id).members = std::move(members);
  }
  for (const auto& d : st.definitions)
    if (d) {
      st.action.definitions.push_back(*d);
      st.change.components.push_back(*d);
    }
  ingest_build_node(doc, st, scene.roots, std::nullopt, st.action.roots);
  add_guides(doc, st, scene.guides);
  for (import::ImportTag& t : scene.tags) {
    if (t.path.empty() || doc.stores().tags.contains(t.path)) continue;
    doc.register_tag(t.path, t.hidden);
    st.action.tags.emplace_back(std::move(t.path), t.hidden);
  }
  doc.record(DocAction{std::move(st.action)});
  st.report.textures_missing = std::move(textures_missing);
  return std::pair{std::move(st.report), std::move(st.change)};
}

}  // namespace zuv::kernel
