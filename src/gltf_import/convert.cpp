// Scene walk: primitives to soups, soups to healed recipes, nodes to the import tree.
#include "gltf_import/convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "kernel/geom/math.hpp"
#include "mesh_heal/heal.hpp"
#include "mesh_heal/split.hpp"
#include "mesh_heal/uv.hpp"

namespace zuv::gltf_import::convert {
namespace {

using kernel::import::GroupNode;
using kernel::import::InstanceNode;

// Turns glTF meshes and nodes into healed recipes and the import tree. convert_node walks the
// nodes depth first and asks own_part for what a node shows itself: an instance of a shared
// definition, or recipes made by extract_raw_mesh and build_recipes. count_meshes makes the same
// kind of walk but enforces the depth and entry limits; convert_node checks neither, so it relies
// on its roots having passed that count. Both walks use visiting to mark the nodes on the current
// path, and SplitWarnings gathers messages across meshes until finish joins them.
constexpr std::size_t kMaxWarningsPerKind = 8;

const char* plural(std::size_t n) { return n == 1 ? "" : "s"; }
std::string shown(const std::string& name) { return name.empty() ? "unnamed mesh" : name; }

ImportNode group(std::string name, std::vector<ImportNode> children) {
  GroupNode g;
  g.name = std::move(name);
  g.children = std::move(children);
  return ImportNode{std::move(g)};
}

}  // namespace

void SplitWarnings::note_skipped_indices(std::size_t mesh, const std::string& name, std::size_t count) {
  // The count is tested first, so a mesh with nothing skipped is not entered in the set. A mesh
  // converted for several nodes is reported once.
  if (count == 0 || !skipped_seen.insert(mesh).second) return;
  skipped.push_back(
      fmt::format("'{}' index buffer references vertices past the end of its vertex array; {} triangle{} skipped",
                  shown(name), count, plural(count)));
}

std::vector<std::string> SplitWarnings::finish() && {
  std::vector<std::string> out;
  // With 10 non-manifold texts, 8 are kept and one line reports the 2 others; the other two kinds
  // are not capped.
  const std::size_t kept = std::min(non_manifold.size(), kMaxWarningsPerKind);
  out.insert(out.end(), non_manifold.begin(), non_manifold.begin() + static_cast<std::ptrdiff_t>(kept));
  if (const std::size_t dropped = non_manifold.size() - kept; dropped > 0) {
    out.push_back(fmt::format(
        "{} more non-manifold mesh{} imported as open shells (split at non-manifold edges, geometry unchanged)",
        dropped, dropped == 1 ? "" : "es"));
  }
  out.insert(out.end(), skipped.begin(), skipped.end());
  out.insert(out.end(), slivers.begin(), slivers.end());
  return out;
}

std::string mesh_name(const doc::Mesh& mesh, std::size_t index) {
  return mesh.name ? *mesh.name : fmt::format("mesh_{}", index);
}
std::optional<std::string> node_name(const doc::Node& node) { return node.name; }
std::string group_name(const doc::Node& node, std::size_t index) {
  return node.name ? *node.name : fmt::format("node_{}", index);
}

std::vector<doc::Index> scene_roots(const doc::Document& d) {
  // An out-of-range default scene falls through to the first scene, while a valid but empty one
  // yields no roots.
  if (d.scene && *d.scene < d.scenes.size()) return d.scenes[*d.scene].nodes;
  if (!d.scenes.empty()) return d.scenes.front().nodes;
  return {};
}

// Indices are used unchecked: visiting needs an entry per node, counts one per mesh, and child and
// mesh numbers must be valid.
std::expected<void, WalkLimit> count_meshes(const doc::Document& d, doc::Index node, std::vector<std::size_t>& counts,
                                            std::vector<bool>& visiting, std::size_t& entries) {
  // Explicit stack: a file may nest nodes deeper than the call stack allows.
  struct Frame {
    doc::Index node;
    std::size_t next_child;
  };
  std::vector<Frame> stack;
  const auto enter = [&](doc::Index n) -> std::expected<void, WalkLimit> {
    // A node already on the path is passed over as a success without being counted, which is what
    // ends a cycle.
    if (visiting[n]) return {};
    // The size is the number of nodes already open, so a 512th nested node still enters and a
    // 513th is refused.
    if (stack.size() == kMaxNodeDepth) return std::unexpected(WalkLimit::TooDeep);
    if (++entries > kMaxNodeEntries) return std::unexpected(WalkLimit::TooMany);
    visiting[n] = true;
    if (d.nodes[n].mesh) ++counts[*d.nodes[n].mesh];
    stack.push_back({n, 0});
    return {};
  };
  // A stopped walk leaves nodes marked as visiting; the import ends there, so nothing reads them.
  if (auto entered = enter(node); !entered) return entered;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const auto& children = d.nodes[f.node].children;
    if (f.next_child == children.size()) {
      // Unmarking on the way out lets another path enter the node again. If A lists B and C and
      // both list D, a mesh on D counts twice, once per place it appears.
      visiting[f.node] = false;
      stack.pop_back();
      continue;
    }
    // The child counter advances before enter runs, because the push inside it may reallocate the
    // stack and leave f dangling.
    if (auto entered = enter(children[f.next_child++]); !entered) return entered;
  }
  return {};
}

RawMesh extract_raw_mesh(const doc::Document& d, const doc::Mesh& mesh, const accessor::BufferList& buffers,
                         const std::vector<std::uint32_t>& materials) {
  RawMesh raw;
  for (const doc::Primitive& prim : mesh.primitives) {
    if (prim.mode != 4) continue;
    const auto pos_index = prim.attribute("POSITION");
    if (!pos_index) continue;
    const auto positions = accessor::read_positions(d, buffers, *pos_index);
    if (!positions) continue;
    // Indices are local to their primitive, so they are shifted by the vertices already in the
    // soup: after a primitive of 4 vertices, index 2 becomes 6.
    const std::size_t base = raw.positions.size();
    const std::size_t count = positions->size();
    for (const auto& p : *positions) raw.positions.push_back({double(p[0]), double(p[1]), double(p[2])});
    std::optional<std::vector<std::array<float, 2>>> uvs;
    if (const auto uv_index = prim.attribute("TEXCOORD_0")) uvs = accessor::read_texcoords(d, buffers, *uv_index);
    const std::uint32_t material = prim.material ? materials[*prim.material] : mesh_heal::kNoMaterial;
    std::optional<std::vector<std::uint32_t>> indices;
    if (prim.indices) indices = accessor::read_indices(d, buffers, *prim.indices);
    const std::size_t n = indices ? indices->size() : count;
    const auto index_at = [&](std::size_t k) -> std::size_t { return indices ? (*indices)[k] : k; };
    // Leftover corners that make no full triangle are dropped: with n = 7, k takes 0 and 3 and
    // stops at 6.
    for (std::size_t k = 0; k + 2 < n; k += 3) {
      const std::size_t a = index_at(k), b = index_at(k + 1), c = index_at(k + 2);
      // Compared before base is added; a bad index could otherwise land on a vertex of another
      // primitive.
      if (a >= count || b >= count || c >= count) {
        ++raw.skipped;
        continue;
      }
      raw.faces.push_back({base + a, base + b, base + c});
      raw.face_materials.push_back(material);
      std::vector<mesh_heal::Uv> corner_uvs;
      // The coordinate array may be shorter than the positions. Such a face gets an empty list,
      // which is still pushed, so the three face lists stay parallel.
      if (uvs && a < uvs->size() && b < uvs->size() && c < uvs->size()) {
        for (const std::size_t v : {a, b, c}) corner_uvs.push_back({double((*uvs)[v][0]), double((*uvs)[v][1])});
      }
      raw.face_uvs.push_back(std::move(corner_uvs));
    }
  }
  return raw;
}

MeshRecipe recipe_from_arrays(std::string name, std::vector<Point3> positions, mesh_heal::FaceLists lists) {
  return mesh_heal::uv::recipe_from_arrays(std::move(name), std::move(positions), std::move(lists));
}

double weld_tolerance(std::span<const Point3> positions, const Transform& transform) {
  // A millionth of the largest coordinate where the node puts the mesh: the file's rule, kept
  // wherever it welds no coarser than the imported solids' own tolerance. Past that (beyond 1 km)
  // the node's translation, which is exact and adds no rounding of its own, no longer coarsens
  // it: the largest coordinate placed without the translation counts, where that is smaller, so
  // a mesh moved far from the origin welds as it does near it instead of merging corners a
  // millionth of its distance apart.
  double placed = 0.0;
  double own = 0.0;
  for (const Point3& p : positions) {
    const Point3 q = transform.apply_point(p);
    const kernel::Vec3 v = transform.apply_vector({p.x, p.y, p.z});
    placed = std::max({placed, std::abs(q.x), std::abs(q.y), std::abs(q.z)});
    own = std::max({own, std::abs(v.x), std::abs(v.y), std::abs(v.z)});
  }
  // A largest coordinate of 500 gives 5e-4. One of 0.05 would give 5e-8 and is raised to 1e-7, as
  // is an empty mesh.
  const double files_rule = std::max(placed * 1e-6, 1e-7);
  if (files_rule <= kernel::tol::IMPORTED) return files_rule;
  // A mesh reaching 2 units from its own origin but placed 50000 away gets 2e-6 instead of 0.05.
  // The minimum matters when the translation brings large coordinates back towards the origin.
  return std::max(std::min(placed, own) * 1e-6, 1e-7);
}

std::vector<MeshRecipe> build_recipes(const RawMesh& raw, const Transform& transform, const std::string& name,
                                      std::size_t mesh, SplitWarnings& warnings) {
  const double tol = weld_tolerance(raw.positions, transform);
  mesh_heal::FaceLists lists;
  lists.faces = raw.faces;
  lists.face_materials = raw.face_materials;
  lists.face_uvs = raw.face_uvs;
  // Gives each face an empty hole list, keeping this list as long as the others.
  lists.holes.resize(raw.faces.size());
  mesh_heal::HealedMesh healed = mesh_heal::heal_mesh_with_tol(raw.positions, lists, tol, 0.001, transform);
  if (const std::size_t s = healed.degenerate_removed; s > 0 && warnings.slivers_seen.insert(mesh).second) {
    warnings.slivers.push_back(
        fmt::format("'{}': {} degenerate sliver face{} (too thin to build) {} removed; the mesh may arrive leaky",
                    shown(name), s, plural(s), s == 1 ? "was" : "were"));
  }
  // Nothing survived healing, so there is no recipe and own_part reports no part for the node.
  if (healed.faces.empty()) return {};
  mesh_heal::FaceLists healed_lists{std::move(healed.faces), std::move(healed.face_materials),
                                    std::move(healed.face_uvs), std::move(healed.holes)};
  // Positions and lists are passed without a move because the unsplit case below still needs them.
  auto pieces = mesh_heal::split::split_non_manifold(healed.positions, healed_lists);
  std::vector<MeshRecipe> out;
  if (!pieces) {
    out.push_back(recipe_from_arrays(name, std::move(healed.positions), std::move(healed_lists)));
    return out;
  }
  const std::size_t p = pieces->size();
  if (warnings.non_manifold_seen.insert(mesh).second) {
    warnings.non_manifold.push_back(fmt::format(
        "'{}' is non-manifold; imported as {} open shell{} (split at non-manifold edges, geometry unchanged)",
        shown(name), p, plural(p)));
  }
  for (auto& piece : *pieces) {
    out.push_back(recipe_from_arrays(name, std::move(piece.positions),
                                     mesh_heal::FaceLists{std::move(piece.faces), std::move(piece.face_materials),
                                                          std::move(piece.face_uvs), std::move(piece.holes)}));
  }
  return out;
}

Transform local_transform(const doc::Node& node) {
  Transform l;
  if (node.matrix) {
    const auto& a = *node.matrix;  // column-major
    for (int r = 0; r < 3; ++r) {
      // The target is row-major 3×3 and the source column-major 4×4: row 0, column 1 goes to m[1]
      // from a[4].
      for (int c = 0; c < 3; ++c) l.m[static_cast<std::size_t>(r * 3 + c)] = a[static_cast<std::size_t>(c * 4 + r)];
    }
    l.t = {a[12], a[13], a[14]};
    return l;
  }
  const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
  // The formula presumes a unit quaternion. For a quarter turn about Z, z and w are both √0.5 and
  // the first row becomes 0, -1, 0.
  const double rot[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                         2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
  for (std::size_t r = 0; r < 3; ++r) {
    // Multiplying column c by scale[c] gives rotation × scale, so a point is scaled along the
    // node's own axes before it is turned.
    for (std::size_t c = 0; c < 3; ++c) l.m[r * 3 + c] = rot[r * 3 + c] * double(node.scale[c]);
  }
  l.t = {node.translation[0], node.translation[1], node.translation[2]};
  return l;
}

std::optional<ImportNode> Ctx::own_part(doc::Index index, const Transform& world, SplitWarnings& warnings) const {
  const doc::Node& n = doc.nodes[index];
  if (!n.mesh) return std::nullopt;
  const std::size_t m = *n.mesh;
  // A mesh with a shared definition is only referenced here, so it is neither extracted nor healed
  // again. Its placement goes into the instance instead of the geometry.
  if (defs[m]) {
    InstanceNode inst;
    inst.definition = *defs[m];
    inst.name = node_name(n);
    inst.transform = world.then(axis);
    return ImportNode{std::move(inst)};
  }
  const doc::Mesh& mesh = doc.meshes[m];
  const RawMesh raw = extract_raw_mesh(doc, mesh, buffers, materials);
  const std::string mname = mesh_name(mesh, m);
  warnings.note_skipped_indices(m, mname, raw.skipped);
  // The axis change comes after the node's whole world transform. Worlds passed down the tree
  // never include it, so it is applied once per part.
  auto recipes = build_recipes(raw, world.then(axis), n.name ? *n.name : mname, m, warnings);
  if (recipes.empty()) return std::nullopt;
  if (recipes.size() == 1) return ImportNode{std::move(recipes.front())};
  std::vector<ImportNode> parts;
  for (auto& r : recipes) parts.push_back(ImportNode{std::move(r)});
  return group(group_name(n, index), std::move(parts));
}

std::optional<ImportNode> Ctx::convert_node(doc::Index index, const Transform& parent, SplitWarnings& warnings,
                                            std::vector<bool>& visiting) const {
  // Explicit stack: a file may nest nodes deeper than the call stack allows. Each frame holds a
  // node on the current path, its world transform, its own part and the children converted so far.
  struct Open {
    doc::Index index;
    Transform world;
    std::optional<ImportNode> own;
    std::vector<ImportNode> kept;
    std::size_t next_child = 0;
  };
  std::vector<Open> path;
  const auto enter = [&](doc::Index k, const Transform& p) {
    visiting[k] = true;
    // p can refer to a frame inside path, so the new world is computed into a local before the
    // push may reallocate the frames.
    const Transform world = local_transform(doc.nodes[k]).then(p);
    auto own = own_part(k, world, warnings);
    path.push_back(Open{k, world, std::move(own), {}, 0});
  };
  if (visiting[index]) return std::nullopt;
  enter(index, parent);
  for (;;) {
    Open& top = path.back();
    const auto& children = doc.nodes[top.index].children;
    if (top.next_child < children.size()) {
      const doc::Index c = children[top.next_child++];
      if (!visiting[c]) enter(c, top.world);  // `top` may dangle after this
      continue;
    }
    std::optional<ImportNode> done;
    // Without converted children the node becomes its own part alone, with no group around it. If
    // that is absent too, done stays empty and the parent gets nothing from it.
    if (top.kept.empty()) {
      done = std::move(top.own);
    } else {
      // The node's own part goes in front of its children, so a mesh node with one converted child
      // becomes a group of two.
      if (top.own) top.kept.insert(top.kept.begin(), std::move(*top.own));
      done = group(group_name(doc.nodes[top.index], top.index), std::move(top.kept));
    }
    // Done while top is still valid; the pop destroys the frame, which is why its contents were
    // moved into done first.
    visiting[top.index] = false;
    path.pop_back();
    if (path.empty()) return done;
    if (done) path.back().kept.push_back(std::move(*done));
  }
}

}  // namespace zuv::gltf_import::convert
