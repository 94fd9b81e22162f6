// Node walks: transforms, material bindings, healing, non-manifold splits, definitions and groups.
#include "dae_import/scene.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "dae_import/meta.hpp"
#include "mesh_heal/split.hpp"
#include "mesh_heal/uv.hpp"

namespace zuv::dae_import::parse {
namespace {

using kernel::import::GroupNode;
using kernel::import::InstanceNode;

constexpr std::size_t kMaxWarnings = 8;
constexpr double kDegreesToRadians = 0.017453292519943295;
// Welding and merging only what the file already shares: COLLADA files index their vertices.
constexpr double kWeldTol = 1e-9;
constexpr double kPlaneTol = 1e-9;

/// One transform element as an affine map.
Transform element_transform(const doc::TransformElement& e) {
  const auto v = [&](std::size_t i) { return double(e.values[i]); };
  switch (e.kind) {
    // The values are a 4×4 matrix in row order: the first three of each row fill the linear part
    // and indices 3, 7 and 11 the translation. The bottom row, indices 12 to 15, is not read.
    case doc::TransformKind::Matrix: {
      Transform t;
      for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) t.m[r * 3 + c] = v(r * 4 + c);
      }
      t.t = {v(3), v(7), v(11)};
      return t;
    }
    case doc::TransformKind::Rotate: {
      auto r = Transform::rotation({v(0), v(1), v(2)}, v(3) * kDegreesToRadians);
      // When no rotation can be made from the axis, the element has no effect and the node keeps
      // its other transforms.
      return r ? *r : Transform::identity();
    }
    case doc::TransformKind::Scale: return Transform::diagonal(v(0), v(1), v(2));
    case doc::TransformKind::Translate: return Transform::translation({v(0), v(1), v(2)});
    case doc::TransformKind::Identity: return Transform::identity();
  }
  return Transform::identity();
}

/// The mesh of reference `g`, when the geometry table holds one.
const RawMesh* geometry_of(const Tables& tables, std::string_view g) {
  const auto id = doc::local_ref(g);
  if (!id) return nullptr;
  const auto it = tables.geometries.find(*id);
  // An id can be in the table without a mesh; both cases give null. The pointer refers into the
  // table, which has to outlive its use.
  return it != tables.geometries.end() && it->second ? &*it->second : nullptr;
}

/// Name of a mesh placed by `node`: its decoded name, else its id, else the geometry's id.
std::string mesh_name(const doc::Node& node, const meta::NodeMeta& m, std::string_view g) {
  if (m.name) return *m.name;
  if (node.id) return *node.id;
  return std::string(doc::local_ref(g).value_or(g));
}

meta::NodeMeta decoded(const doc::Node& node) { return node.name ? meta::decode_meta(*node.name) : meta::NodeMeta{}; }

/// The recipes of one geometry instance, healed and placed by `w`.
std::vector<MeshRecipe> instance_recipes(const doc::Node& node, const meta::NodeMeta& m,
                                         const doc::InstanceGeometry& inst, const RawMesh& raw, const Transform& w,
                                         const Tables& tables, Warnings& warnings) {
  const auto symbols = build_sym_to_dense(inst, tables.materials);
  mesh_heal::FaceLists lists;
  // The lists are copied, not moved: the raw mesh stays in the table, where other instances of the
  // same geometry read it again.
  lists.faces = raw.faces;
  lists.face_materials.reserve(raw.face_materials.size());
  for (const std::string& sym : raw.face_materials) {
    const auto it = symbols.find(sym);
    // A symbol the instance does not bind still adds an entry, which keeps `face_materials`
    // parallel to `faces`.
    lists.face_materials.push_back(it == symbols.end() ? mesh_heal::kNoMaterial : it->second);
  }
  lists.face_uvs = raw.face_uvs;
  lists.holes = raw.holes;
  mesh_heal::HealedMesh healed = mesh_heal::heal_mesh_with_tol(raw.positions, lists, kWeldTol, kPlaneTol, w);
  // A mesh that loses all its faces in healing gives no recipe, although the counting walks have
  // counted it as a part.
  if (healed.faces.empty()) return {};
  return recipes_from_healed(mesh_name(node, m, inst.url), inst.url, std::move(healed), m.tag_paths, warnings);
}

}  // namespace

void Warnings::non_manifold(std::string_view g, const std::string& name, std::size_t pieces) {
  // The set is keyed by the reference and not by the name: a geometry placed by ten nodes is
  // reported once, under the name of the first node that placed it.
  if (!warned_.emplace(g).second) return;
  texts_.push_back(
      fmt::format("'{}' is non-manifold; imported as {} open shell{} (split at non-manifold edges, geometry unchanged)",
                  name.empty() ? "unnamed mesh" : name, pieces, pieces == 1 ? "" : "s"));
}

// Consumes the object, hence the call on an rvalue. With 11 recorded texts the first 8 are kept
// and a ninth line reports 3 more.
std::vector<std::string> Warnings::finish() && {
  if (texts_.size() <= kMaxWarnings) return std::move(texts_);
  const std::size_t rest = texts_.size() - kMaxWarnings;
  texts_.resize(kMaxWarnings);
  texts_.push_back(fmt::format(
      "{} more non-manifold mesh{} imported as open shells (split at non-manifold edges, geometry unchanged)", rest,
      rest == 1 ? "" : "es"));
  return std::move(texts_);
}

Transform compose_node_local(const std::vector<doc::TransformElement>& elements) {
  Transform m;
  // `a.then(b)` applies a first, so each new element goes in front of the product so far. For a
  // translation followed by a rotation the result is rotation.then(translation): points are turned
  // about the local origin and then moved.
  for (const doc::TransformElement& e : elements) m = element_transform(e).then(m);
  return m;
}

std::map<std::string, std::uint32_t, std::less<>> build_sym_to_dense(
    const doc::InstanceGeometry& instance, const std::map<std::string, std::uint32_t, std::less<>>& materials) {
  std::map<std::string, std::uint32_t, std::less<>> out;
  for (const doc::InstanceMaterial& im : instance.materials) {
    const auto id = doc::local_ref(im.target);
    if (!id) continue;
    // A symbol bound twice keeps its last resolvable target. One whose target is not local or not
    // in the table is left out, and its faces end up without a material.
    if (const auto it = materials.find(*id); it != materials.end()) out[im.symbol] = it->second;
  }
  return out;
}

MeshRecipe recipe_from_arrays(std::string name, std::vector<kernel::Point3> positions, mesh_heal::FaceLists lists,
                              std::vector<kernel::TagPath> tags) {
  MeshRecipe r = mesh_heal::uv::recipe_from_arrays(std::move(name), std::move(positions), std::move(lists));
  r.tags = std::move(tags);
  return r;
}

std::vector<MeshRecipe> recipes_from_healed(const std::string& name, std::string_view g, mesh_heal::HealedMesh healed,
                                            const std::vector<kernel::TagPath>& tags, Warnings& warnings) {
  // The positions stay in `healed`, since the split needs them beside the lists; the other members
  // are moved from and must not be read after this.
  mesh_heal::FaceLists lists{std::move(healed.faces), std::move(healed.face_materials), std::move(healed.face_uvs),
                             std::move(healed.holes)};
  auto pieces = mesh_heal::split::split_non_manifold(healed.positions, lists);
  std::vector<MeshRecipe> out;
  // No pieces means that the mesh needs no split. The split has left `lists` and the positions in
  // place, so they can be moved into the single recipe.
  if (!pieces) {
    out.push_back(recipe_from_arrays(name, std::move(healed.positions), std::move(lists), tags));
    return out;
  }
  warnings.non_manifold(g, name, pieces->size());
  // The pieces all carry the name and tags of the mesh they come from.
  for (auto& piece : *pieces) {
    out.push_back(recipe_from_arrays(name, std::move(piece.positions),
                                     mesh_heal::FaceLists{std::move(piece.faces), std::move(piece.face_materials),
                                                          std::move(piece.face_uvs), std::move(piece.holes)},
                                     tags));
  }
  return out;
}

namespace {

// Both operands are at most one past the limit, so the sum itself cannot wrap. 600,000 + 600,000
// gives 1,000,001, which still compares as over the limit.
std::size_t saturated_add(std::size_t a, std::size_t b) { return std::min(a + b, kMaxExpandedParts + 1); }

/// The counting walk: `depth` levels above `node`, the instanced library nodes on the path in
/// `visiting`. Sets `met_path` when the walk skipped a library node because it was on the path:
/// such a count depends on the path and is not remembered.
Expansion count_below(const doc::Node& node, std::size_t depth, const Tables& tables,
                      std::vector<const doc::Node*>& visiting, std::map<const doc::Node*, Expansion>& memo,
                      bool& met_path) {
  // The node itself is one level, even when it holds nothing.
  Expansion e{0, 1, 0};
  // Too deep to enter: the level count one past the limit carries the overflow up through every
  // caller, whatever the parts add up to.
  if (depth >= doc::kMaxNodeDepth) return Expansion{0, doc::kMaxNodeDepth + 1, 0};
  // Adds the count of something one level further down: a sub-count of 3 levels makes at least 4
  // here. Levels take the maximum over the branches, while parts and meshes add up.
  const auto below = [&](const Expansion& sub) {
    e.parts = saturated_add(e.parts, sub.parts);
    e.meshes = saturated_add(e.meshes, sub.meshes);
    e.levels = std::max(e.levels, std::min(sub.levels + 1, doc::kMaxNodeDepth + 1));
  };
  // Past a limit the exact number no longer matters, so the walk stops with a partial count that
  // is already large enough to be refused.
  const auto over = [&] { return e.parts > kMaxExpandedParts || depth + e.levels > doc::kMaxNodeDepth; };
  for (const doc::InstanceGeometry& inst : node.geometries) {
    // One part for each geometry instance, as `collect_meshes_from_node` charges its budget. This
    // is not the number of recipes, since healing can drop a mesh and a non-manifold one becomes
    // several.
    if (!geometry_of(tables, inst.url)) continue;
    e.parts = saturated_add(e.parts, 1);
    e.meshes = saturated_add(e.meshes, 1);
  }
  for (const std::string& ref : node.node_instances) {
    if (over()) return e;
    const auto id = doc::local_ref(ref);
    if (!id) continue;
    const auto it = tables.library_nodes.find(*id);
    if (it == tables.library_nodes.end()) continue;
    const doc::Node* target = it->second;
    // The node the count starts from is not on the path at first, so a library node that instances
    // itself is expanded once more and skipped the next time.
    if (std::find(visiting.begin(), visiting.end(), target) != visiting.end()) {
      met_path = true;
      continue;
    }
    // The instance is a part of its own, on top of what it contains: instancing a node with two
    // meshes adds 3 parts and 2 meshes.
    e.parts = saturated_add(e.parts, 1);
    if (const auto known = memo.find(target); known != memo.end()) {
      // A remembered count holds no depth of its own. It raises `e.levels` here, and `over` adds
      // the current depth, so a target that fits under one path can still be refused under a
      // deeper one.
      below(known->second);
      continue;
    }
    // A count that met no library node on the path is the same under every path: reaching one
    // would close a cycle through `target`, which its own walk would have met.
    bool target_met_path = false;
    // The flag starts fresh for each target, so that a library node skipped elsewhere in this walk
    // does not keep an unaffected target from being remembered.
    visiting.push_back(target);
    const Expansion sub = count_below(*target, depth + 1, tables, visiting, memo, target_met_path);
    visiting.pop_back();
    if (target_met_path) {
      // The count of the enclosing node now contains a path-dependent one, so it must not be
      // remembered either.
      met_path = true;
    } else if (depth + 1 + sub.levels <= doc::kMaxNodeDepth && sub.parts <= kMaxExpandedParts) {
      // Counts past a limit are not kept, because the walk may have cut them short at a point that
      // depends on the depth it started from.
      memo.emplace(target, sub);
    }
    below(sub);
  }
  for (const doc::Node& child : node.children) {
    if (over()) return e;
    // A child belongs to the same library node as its parent, so it shares the parent's flag. It
    // adds a level but no part, and is not pushed on `visiting`, which holds only instanced nodes.
    below(count_below(child, depth + 1, tables, visiting, memo, met_path));
  }
  return e;
}

/// Adds what `node` and its children place to `count`, as `convert_node` would place it.
void count_scene_node(const doc::Node& node, const Tables& tables,
                      const std::map<std::string, std::size_t, std::less<>>& definition_meshes, SceneCount& count) {
  for (const doc::InstanceGeometry& inst : node.geometries) {
    if (!geometry_of(tables, inst.url)) continue;
    count.parts = saturated_add(count.parts, 1);
    count.meshes = saturated_add(count.meshes, 1);
  }
  for (const std::string& ref : node.node_instances) {
    const auto id = doc::local_ref(ref);
    if (!id) continue;
    if (const auto it = definition_meshes.find(*id); it != definition_meshes.end()) {
      // Only parts grow here, as the definition's meshes are built once and counted by the caller.
      // Placing a definition of 3 meshes 4 times adds 12 parts and no meshes.
      count.parts = saturated_add(count.parts, it->second);
    }
  }
  // The document model nests nodes at most `doc::kMaxNodeDepth` deep.
  for (const doc::Node& child : node.children) count_scene_node(child, tables, definition_meshes, count);
}

}  // namespace

SceneCount count_scene(const std::vector<doc::Node>& nodes, const Tables& tables,
                       const std::map<std::string, std::size_t, std::less<>>& definition_meshes) {
  SceneCount count;
  for (const doc::Node& n : nodes) count_scene_node(n, tables, definition_meshes, count);
  return count;
}

// The caller passes one `memo` for all library nodes, so a node shared by several of them is not
// walked again. It is valid only as long as the tables stay the same.
Expansion count_expansion(const doc::Node& node, const Tables& tables, std::map<const doc::Node*, Expansion>& memo) {
  std::vector<const doc::Node*> visiting;
  bool met_path = false;
  return count_below(node, 0, tables, visiting, memo, met_path);
}

bool collect_meshes_from_node(const doc::Node& node, const Transform& w, const Tables& tables,
                              std::vector<MeshRecipe>& out, Warnings& warnings, std::vector<const doc::Node*>& visiting,
                              Budget& budget) {
  // `budget.depth` goes up on entry and down only on success. After a false return the budget is
  // spent and `out` holds part of the meshes, so the caller has to give up the whole expansion.
  if (budget.depth >= doc::kMaxNodeDepth) return false;
  ++budget.depth;
  std::optional<meta::NodeMeta> m;  // decoded only when the node places a mesh
  for (const doc::InstanceGeometry& inst : node.geometries) {
    const RawMesh* raw = geometry_of(tables, inst.url);
    if (!raw) continue;
    // The part is charged before healing, so a mesh over the limit costs no healing, and one that
    // heals to nothing has still used its part.
    if (budget.parts == 0) return false;
    --budget.parts;
    if (!m) m = decoded(node);
    for (MeshRecipe& r : instance_recipes(node, *m, inst, *raw, w, tables, warnings)) out.push_back(std::move(r));
  }
  for (const std::string& ref : node.node_instances) {
    const auto id = doc::local_ref(ref);
    if (!id) continue;
    const auto it = tables.library_nodes.find(*id);
    if (it == tables.library_nodes.end()) continue;
    const doc::Node* target = it->second;
    // Skipped before the budget is charged, as in `count_below`. The two walks have to agree on
    // this, or a library node that passed the count could run out of budget here.
    if (std::find(visiting.begin(), visiting.end(), target) != visiting.end()) continue;
    if (budget.parts == 0) return false;
    --budget.parts;
    visiting.push_back(target);
    // An instance reference has no transform of its own: points go through the target's local
    // transform and then through `w`, that of the node holding the reference.
    const bool ok = collect_meshes_from_node(*target, compose_node_local(target->transforms).then(w), tables, out,
                                             warnings, visiting, budget);
    visiting.pop_back();
    if (!ok) return false;
  }
  for (const doc::Node& child : node.children) {
    if (!collect_meshes_from_node(child, compose_node_local(child.transforms).then(w), tables, out, warnings, visiting,
                                  budget)) {
      return false;
    }
  }
  --budget.depth;
  return true;
}

std::optional<ImportNode> convert_node(const doc::Node& node, const Transform& q, const Transform& root,
                                       const Tables& tables, Warnings& warnings) {
  // `q` stays in the file's units and axes, and the recursion passes it on without `root`. Passing
  // `world` down instead would apply the unit scale and the axis change again at every level.
  const Transform world = q.then(root);
  const meta::NodeMeta m = decoded(node);
  std::vector<ImportNode> children;
  for (const doc::InstanceGeometry& inst : node.geometries) {
    const RawMesh* raw = geometry_of(tables, inst.url);
    if (!raw) continue;
    for (MeshRecipe& r : instance_recipes(node, m, inst, *raw, world, tables, warnings)) {
      // The mesh positions are already placed by `world`, so the groups built around them need no
      // transform.
      children.push_back(ImportNode{std::move(r)});
    }
  }
  for (const std::string& ref : node.node_instances) {
    const auto id = doc::local_ref(ref);
    if (!id) continue;
    // Looks in the finished definitions and not in the library nodes: instances are placed here,
    // not expanded. The definitions must be complete before the scene is converted, and a library
    // node without meshes has none.
    const auto it = tables.definitions.find(*id);
    if (it == tables.definitions.end()) continue;
    InstanceNode inst;
    inst.definition = it->second;
    inst.name = m.name;
    // The definition's meshes include the library node's own transform but not `root`, so the unit
    // and axis conversion reaches them once, through this transform.
    inst.transform = world;
    inst.tags = m.tag_paths;
    children.push_back(ImportNode{std::move(inst)});
  }
  for (const doc::Node& child : node.children) {
    if (auto c = convert_node(child, compose_node_local(child.transforms).then(q), root, tables, warnings)) {
      children.push_back(std::move(*c));
    }
  }
  // Returning nothing lets the parent leave this node out, so a branch that places nothing
  // disappears as a whole.
  if (children.empty()) return std::nullopt;
  // No group is made around a single child. A mesh or instance placed by this node itself already
  // has its tags.
  if (children.size() == 1) return std::move(children.front());
  GroupNode g;
  g.name = m.name ? *m.name : node.id.value_or("");
  g.children = std::move(children);
  g.tags = m.tag_paths;
  return ImportNode{std::move(g)};
}

}  // namespace zuv::dae_import::parse
