// SketchUp model → import scene.
#include "skp_import/convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "mesh_heal/heal.hpp"
#include "mesh_heal/split.hpp"
#include "mesh_heal/uv.hpp"

namespace zuv::skp_import::convert {
namespace {

using kernel::Vec3;
using kernel::import::DefRecipe;
using kernel::import::GroupNode;
using kernel::import::InstanceNode;
using tarvik::model::Node;

// Malformed sections listed one by one in the warnings of `convert`; those beyond share one
// closing line.
constexpr std::size_t kMaxMalformedWarnings = 8;
// The file's meshes are already welded by SketchUp: heal with a weld only for exact repeats.
constexpr double kHealTol = 1e-9;
constexpr double kPlaneTol = 1e-9;
// Mesh points are in metres while texture placements and sizes are in inches; face_uvs divides by
// this to bring them together.
constexpr double kMetresPerInch = 0.0254;

// The upper left 3×3 of the node's matrix goes in row by row, and its fourth column is the
// translation. The fourth row is not read.
Transform world_of(const Node& n) {
  Transform t;
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) t.m[r * 3 + c] = n.world[r][c];
  }
  t.t = {n.world[0][3], n.world[1][3], n.world[2][3]};
  return t;
}

ImportNode mesh_node(MeshRecipe r) { return ImportNode{std::move(r)}; }

ImportNode group_node(std::string name, std::vector<ImportNode> children, std::vector<kernel::TagPath> tags,
                      bool hidden) {
  GroupNode g;
  g.name = std::move(name);
  g.children = std::move(children);
  g.tags = std::move(tags);
  g.hidden = hidden;
  return ImportNode{std::move(g)};
}

/// The 3×3 texture placement of a face side, row by row; identity without stored values.
using Matrix3 = std::array<double, 9>;
// The front side's nine numbers come first and the back side's follow, so the back needs at least
// 18 stored values. A shorter list falls back to identity rather than to the other side's
// placement.
Matrix3 texture_matrix(const tarvik::mesh::MeshFace& f, bool back) {
  const std::size_t first = back ? 9 : 0;
  if (!f.texture || f.texture->values.size() < first + 9) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Matrix3 m;
  std::copy_n(f.texture->values.begin() + static_cast<std::ptrdiff_t>(first), 9, m.begin());
  return m;
}

/// The inverse of `m`; none when its determinant is 0 or not finite.
std::optional<Matrix3> inverse(const Matrix3& m) {
  const double c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8], c02 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  // Only an exact zero or a non-finite determinant is refused; a nearly singular matrix still gets
  // an inverse, with large entries.
  if (det == 0.0 || !std::isfinite(det)) return std::nullopt;
  // The adjugate divided by the determinant, row by row. The first column reuses the cofactors of
  // the first row of `m`, already computed for the determinant.
  return Matrix3{c00 / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
                 c01 / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                 c02 / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

/// Texture coordinates of the outer corners of face `f` under the placement `m` for a texture of
/// `size` inches; empty when the placement cannot be inverted or a corner is out of range.
std::vector<mesh_heal::Uv> face_uvs(const tarvik::mesh::Mesh& mesh, const tarvik::mesh::MeshFace& f, const Matrix3& m,
                                    std::pair<double, double> size) {
  const auto inv = inverse(m);
  if (!inv) return {};
  const Vec3 n{f.normal[0], f.normal[1], f.normal[2]};
  // b1 and b2 span the face's plane as "up" and "across". A horizontal face has no upward
  // direction of its own, so world y stands in for it.
  Vec3 b1{0.0, 1.0, 0.0};
  if (std::abs(n.z) <= 0.999999999) {
    // World z with its part along the normal removed. A wall with normal (0, -1, 0) gets b1 = (0,
    // 0, 1) and b2 = (1, 0, 0), so the texture stands upright and runs along x.
    b1 = {-n.z * n.x, -n.z * n.y, 1.0 - n.z * n.z};
    if (const double len = b1.length(); len != 0.0) b1 = b1 / len;
  }
  const Vec3 b2 = b1.cross(n);
  const Matrix3& a = *inv;
  std::vector<mesh_heal::Uv> out;
  out.reserve(f.outer.size());
  for (const std::uint32_t v : f.outer) {
    // One bad index drops the coordinates of the whole face, since a partial list would no longer
    // line up with the corners of the ring.
    if (v >= mesh.points.size()) return {};
    const auto& p = mesh.points[v];
    const Vec3 inches{p[0] / kMetresPerInch, p[1] / kMetresPerInch, p[2] / kMetresPerInch};
    const double s = inches.dot(b2), t = inches.dot(b1);
    // The row vector (s, t, 1) times the inverse placement. With identity and a texture 10 inches
    // wide, a corner 0.508 m across has s = 20, so its first coordinate is 20 / 10 = 2 repeats.
    const double u = s * a[0] + t * a[3] + a[6];
    const double w = s * a[1] + t * a[4] + a[7];
    const double q = s * a[2] + t * a[5] + a[8];
    // Dividing by q allows for placements with perspective; dividing by the size turns inches into
    // texture repeats.
    out.push_back({u / q / size.first, w / q / size.second});
  }
  return out;
}

/// File stretches [start, end), possibly overlapping, asked whether any holds an offset.
class StretchSet {
 public:
  explicit StretchSet(std::vector<std::pair<std::size_t, std::size_t>> spans) : spans_(std::move(spans)) {
    std::sort(spans_.begin(), spans_.end());
    reach_.reserve(spans_.size());
    std::size_t reach = 0;
    // The running maximum is what makes overlaps work, and it needs the sorted order. For [0, 100)
    // and [10, 20), offset 50 comes after both starts; the last stretch ended at 20, but the reach
    // is 100, so 50 is inside.
    for (const auto& [start, end] : spans_) reach_.push_back(reach = std::max(reach, end));
  }
  /// Whether some stretch has start ≤ at < end: among the stretches starting at or before `at`,
  /// the farthest end lies beyond it.
  [[nodiscard]] bool contains(std::size_t at) const {
    // Finds the first stretch starting after `at`, so one that starts exactly at `at` still
    // counts.
    const auto it = std::upper_bound(spans_.begin(), spans_.end(), at,
                                     [](std::size_t x, const auto& span) { return x < span.first; });
    const auto n = static_cast<std::size_t>(it - spans_.begin());
    return n > 0 && reach_[n - 1] > at;
  }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::vector<std::size_t> reach_;  // farthest end among the first k + 1 stretches
};

kernel::IndexRing widen(const std::vector<std::uint32_t>& ring) { return {ring.begin(), ring.end()}; }

}  // namespace

// `material` is the one of the object as a whole; materials of single faces travel inside `lists`.
MeshRecipe recipe_from_arrays(std::string name, std::vector<Point3> positions, mesh_heal::FaceLists lists,
                              std::uint32_t material, std::vector<kernel::TagPath> tags) {
  MeshRecipe r = mesh_heal::uv::recipe_from_arrays(std::move(name), std::move(positions), std::move(lists));
  r.tags = std::move(tags);
  r.material = material;
  return r;
}

// Moves a converted subtree by `t`. An instance only has its own transform extended, because the
// contents of its definition are in that definition's space and shared with other placements. A
// group hands the move on to its children, and a mesh has it baked into its points.
ImportNode rebase_to_local(ImportNode node, const Transform& t) {
  if (auto* inst = std::get_if<InstanceNode>(&node.node)) {
    inst->transform = inst->transform.then(t);
  } else if (auto* group = std::get_if<GroupNode>(&node.node)) {
    for (ImportNode& child : group->children) child = rebase_to_local(std::move(child), t);
  } else {
    auto& mesh = std::get<MeshRecipe>(node.node);
    std::vector<Point3> moved;
    moved.reserve(mesh.positions.size());
    for (const Point3& p : mesh.positions) moved.push_back(t.apply_point(p));
    std::vector<Point3> corners;
    std::vector<mesh_heal::Uv> uvs;
    for (std::size_t f = 0; f < mesh.face_uv_frames.size() && f < mesh.faces.size(); ++f) {
      auto& frame = mesh.face_uv_frames[f];
      if (!frame) continue;
      corners.clear();
      uvs.clear();
      for (const std::size_t v : mesh.faces[f]) {
        const Vec3 p = mesh.positions[v].to_vec();
        // Evaluates the old frame at the old position and pairs the result with the moved corner.
        // The new frame is fitted to these pairs so that the texture stays on the same spots of
        // the face.
        uvs.push_back({frame->u_gradient.dot(p) + frame->u_offset, frame->v_gradient.dot(p) + frame->v_offset});
        corners.push_back(moved[v]);
      }
      frame = mesh_heal::uv::fit_uv_frame(corners, uvs);
    }
    // Only after the loop, which still reads the old positions.
    mesh.positions = std::move(moved);
  }
  return node;
}

Converter::Converter(const tarvik::model::Model& model, const material::MatTable& materials)
    : model_(model), materials_(materials) {
  // try_emplace keeps the first position when an index or key occurs twice, so later repeats do
  // not change the lookup.
  for (const auto& [index, pos] : model.def_by_ref) definition_at_.try_emplace(index, pos);
  for (const auto& [key, pos] : model.layer_keys) layer_at_.try_emplace(key, pos);
}

// A layer of 0, an unknown key, a position past the layer list and an empty name all give no tags,
// so callers need no error path.
std::vector<kernel::TagPath> Converter::layer_tags(std::uint16_t layer) const {
  if (layer == 0) return {};
  const auto it = layer_at_.find(layer);
  if (it == layer_at_.end() || it->second >= model_.layers.size()) return {};
  const std::string& name = model_.layers[it->second].name;
  if (name.empty()) return {};
  return {kernel::TagPath{name}};
}

std::optional<std::string> Converter::definition_name(std::size_t run) const {
  const auto& def = model_.runs[run].definition;
  // Without this limit the cast would drop the high bits and could name the wrong definition:
  // 0x100000005 would be looked up as 5.
  if (!def || *def > 0xFFFFFFFFu) return std::nullopt;
  const auto it = definition_at_.find(static_cast<std::uint32_t>(*def));
  if (it == definition_at_.end() || it->second >= model_.definitions.size()) return std::nullopt;
  const std::string& name = model_.definitions[it->second].name;
  if (name.empty()) return std::nullopt;
  return name;
}

// Turns one run into recipes: collect faces with materials and texture coordinates, heal, then
// split where the result is non-manifold. `material` is the key inherited from the placement, 0
// for none. Returns nothing for a run without faces or when healing leaves none, and may return
// several recipes under the same name.
std::vector<MeshRecipe> Converter::mesh_recipes(std::size_t run, const std::string& name, std::uint16_t material,
                                                const Transform& placement) {
  const tarvik::mesh::Mesh& mesh = model_.runs[run].mesh;
  if (mesh.faces.empty()) return {};
  std::vector<Point3> positions;
  positions.reserve(mesh.points.size());
  for (const auto& p : mesh.points) positions.push_back({p[0], p[1], p[2]});

  mesh_heal::FaceLists lists;
  lists.reserve(mesh.faces.size());
  std::set<std::uint16_t> layers;
  for (const tarvik::mesh::MeshFace& f : mesh.faces) {
    // Collected to decide the tags below: they are given only when all faces lie on one layer.
    layers.insert(f.layer);
    lists.faces.push_back(widen(f.outer));
    std::vector<kernel::IndexRing> holes;
    holes.reserve(f.holes.size());
    for (const auto& h : f.holes) holes.push_back(widen(h));
    lists.holes.push_back(std::move(holes));

    // The face's own material: its front side's, else its back side's; key 0 is none.
    std::optional<std::uint16_t> key;
    bool back = false;
    if (f.front_material && *f.front_material != 0) {
      key = f.front_material;
    } else if (f.back_material && *f.back_material != 0) {
      key = f.back_material;
      back = true;
    }
    std::optional<std::uint32_t> own = key ? materials_.find(*key) : std::nullopt;
    // Only the face's own material is recorded. A face that inherits stays at kNoMaterial, and the
    // inherited one is set on the whole object further down.
    lists.face_materials.push_back(own.value_or(kernel::import::kNoMaterial));
    // Without a key of its own, the face shows the inherited material.
    const std::optional<std::uint32_t> shown = key ? own : material != 0 ? materials_.find(material) : std::nullopt;
    std::vector<mesh_heal::Uv> uvs;
    if (shown && materials_.materials[*shown].texture) {
      std::pair<double, double> size{1.0, 1.0};
      // Without a usable stored size the texture counts as 1 × 1 inch, which also avoids dividing
      // by zero in face_uvs.
      if (const auto& s = materials_.texture_sizes[*shown]; s && s->first > 0.0 && s->second > 0.0) size = *s;
      // The placement comes from the side that gave the material. For an inherited material `back`
      // is still false, so the front placement is used.
      uvs = face_uvs(mesh, f, texture_matrix(f, back), size);
    }
    // Pushed even when empty: entry k of each list in `lists` belongs to face k, and skipping one
    // would shift all later faces.
    lists.face_uvs.push_back(std::move(uvs));
  }

  // The texture coordinates above were computed from the points as stored, before `placement`
  // comes into play. Groups pass their world transform here; definitions and loose geometry pass
  // identity.
  mesh_heal::HealedMesh healed = mesh_heal::heal_mesh_with_tol(positions, lists, kHealTol, kPlaneTol, placement);
  if (healed.faces.empty()) return {};
  const std::vector<kernel::TagPath> tags =
      layers.size() == 1 ? layer_tags(*layers.begin()) : std::vector<kernel::TagPath>{};
  const std::uint32_t object_material =
      material != 0 ? materials_.find(material).value_or(kernel::import::kNoMaterial) : kernel::import::kNoMaterial;

  // The members are filled by position, so the order of faces, materials, texture coordinates and
  // holes matters here and in the loop over the pieces below.
  mesh_heal::FaceLists healed_lists{std::move(healed.faces), std::move(healed.face_materials),
                                    std::move(healed.face_uvs), std::move(healed.holes)};
  auto pieces = mesh_heal::split::split_non_manifold(healed.positions, healed_lists);
  std::vector<MeshRecipe> out;
  // No pieces means that no split was needed. The healed arrays are moved out only on this path,
  // after the splitter has read them.
  if (!pieces) {
    out.push_back(
        recipe_from_arrays(name, std::move(healed.positions), std::move(healed_lists), object_material, tags));
    return out;
  }
  const std::size_t c = pieces->size();
  warnings_.push_back(
      fmt::format("'{}' is non-manifold; imported as {} open shell{} (split at non-manifold edges, geometry unchanged)",
                  name.empty() ? "unnamed mesh" : name, c, c == 1 ? "" : "s"));
  for (auto& piece : *pieces) {
    out.push_back(recipe_from_arrays(name, std::move(piece.positions),
                                     mesh_heal::FaceLists{std::move(piece.faces), std::move(piece.face_materials),
                                                          std::move(piece.face_uvs), std::move(piece.holes)},
                                     object_material, tags));
  }
  return out;
}

// Chooses the form of a node: a bare group of its children when it was not found, a group with its
// mesh placed in world space, or an instance of a shared definition. Nested calls pass no name, so
// groups fall back to the node's own; an instance carries only the name passed in. No value means
// that nothing is left to show.
std::optional<ImportNode> Converter::convert_node(const Node& node, const std::optional<std::string>& name) {
  std::string shown = name ? *name : node.name.value_or(std::string());
  if (!node.found) return convert_children_group(node, std::move(shown));
  const Transform world = world_of(node);
  if (node.is_group) return convert_group(node, std::move(shown), world);
  return convert_instance(node, name, world);
}

// Needs no transform of its own, as each child is converted with its own world matrix. A group
// whose children all vanish is dropped as well.
std::optional<ImportNode> Converter::convert_children_group(const Node& node, std::string name) {
  std::vector<ImportNode> children;
  for (const Node& c : node.children) {
    if (auto n = convert_node(c, std::nullopt)) children.push_back(std::move(*n));
  }
  if (children.empty()) return std::nullopt;
  return group_node(std::move(name), std::move(children), layer_tags(node.layer), node.flag2);
}

// The group's own mesh and its children all come out in world coordinates, so the resulting group
// node carries no transform.
std::optional<ImportNode> Converter::convert_group(const Node& node, std::string name, const Transform& world) {
  std::vector<MeshRecipe> meshes = mesh_recipes(node.run, name, node.material, world);
  std::vector<ImportNode> children;
  for (const Node& c : node.children) {
    if (auto n = convert_node(c, std::nullopt)) children.push_back(std::move(*n));
  }
  std::vector<kernel::TagPath> tags = layer_tags(node.layer);
  // A plain group of one mesh is that mesh, carrying the group's tags.
  if (children.empty() && meshes.size() == 1 && !node.flag2) {
    // Replaces the tags that mesh_recipes took from the faces, even when the group itself has
    // none.
    meshes.front().tags = std::move(tags);
    return mesh_node(std::move(meshes.front()));
  }
  if (meshes.empty() && children.empty()) return std::nullopt;
  std::vector<ImportNode> members;
  members.reserve(meshes.size() + children.size());
  for (MeshRecipe& m : meshes) members.push_back(mesh_node(std::move(m)));
  for (ImportNode& c : children) members.push_back(std::move(c));
  return group_node(std::move(name), std::move(members), std::move(tags), node.flag2);
}

// Children are converted in world space and then brought into the space of the definition by the
// parent's inverse. With the parent moved 10 along x and a child at 12, the child ends at 2, which
// holds for every placement of that definition.
std::vector<ImportNode> Converter::local_children(const Node& node, const Transform& to_local) {
  std::vector<ImportNode> out;
  for (const Node& c : node.children) {
    if (auto n = convert_node(c, std::nullopt)) out.push_back(rebase_to_local(std::move(*n), to_local));
  }
  return out;
}

// Builds the definition at its first placement and reuses it for later ones; each placement adds
// just an instance with its own transform, name, tags and hidden flag.
std::optional<ImportNode> Converter::convert_instance(const Node& node, const std::optional<std::string>& name,
                                                      const Transform& world) {
  // The material is part of the key because the inherited one ends up inside the recipes: the same
  // run placed with two materials needs two definitions.
  const DefKey key{node.run, node.material};
  const auto inverse = world.inverse();
  std::optional<std::size_t> def;
  if (const auto cached = def_cache_.find(key); cached != def_cache_.end()) {
    // An empty entry means that the definition is still being built or restored further up the
    // call chain, or that it came out without nodes.
    if (!cached->second) return std::nullopt;
    def = cached->second;
    // A definition first met under a singular placement gets its nested placements from this one.
    if (const auto pending = restore_.find(key); pending != restore_.end() && !node.children.empty() && inverse) {
      // Marked absent meanwhile, as while building: a definition placing itself must not end up
      // inside itself through the restored placements.
      cached->second.reset();
      std::vector<ImportNode> nested = local_children(node, *inverse);
      // Put back even when `nested` is empty; otherwise all later placements of this definition
      // would yield nothing.
      def_cache_[key] = def;
      // If nothing came out, the entry in `restore_` stays, so a later placement can try again.
      if (!nested.empty()) {
        // The reference is taken only after local_children has run, since that call can itself
        // append to `definitions_`.
        auto& nodes = definitions_[*def].nodes;
        for (ImportNode& n : nested) nodes.push_back(std::move(n));
        restore_.erase(pending);
      }
    }
  } else {
    // Absent while being built: a definition that places itself yields no node inside itself.
    def_cache_.emplace(key, std::nullopt);
    const std::optional<std::string> def_name = definition_name(node.run);
    std::vector<ImportNode> nodes;
    // Identity, because a definition holds its mesh in its own space and each instance supplies
    // the world transform.
    for (MeshRecipe& m :
         mesh_recipes(node.run, def_name.value_or(std::string()), node.material, Transform::identity())) {
      nodes.push_back(mesh_node(std::move(m)));
    }
    bool dropped = false;
    if (inverse) {
      for (ImportNode& n : local_children(node, *inverse)) nodes.push_back(std::move(n));
    } else if (!node.children.empty()) {
      dropped = true;
      warnings_.push_back(fmt::format(
          "'{}' has a singular placement matrix; its {} nested placement(s) were dropped (restored if another "
          "placement can express them)",
          def_name.value_or("unnamed component"), node.children.size()));
    }
    if (!nodes.empty()) {
      // Read only now: converting the nested placements above may have appended definitions, so an
      // index taken earlier could belong to one of them.
      def = definitions_.size();
      definitions_.push_back(DefRecipe{std::move(nodes), def_name});
      def_cache_[key] = def;
      if (dropped) restore_.emplace(key, *def);
    }
  }
  if (!def) return std::nullopt;
  InstanceNode inst;
  inst.definition = *def;
  inst.name = name;
  // Always the world transform. For a nested instance the caller's local_children then rebases it
  // into the parent definition.
  inst.transform = world;
  inst.tags = layer_tags(node.layer);
  inst.hidden = node.flag2;
  return ImportNode{std::move(inst)};
}

// Collects loose geometry first, then the top-level placements, then guides, warnings and tags.
// Both kinds of geometry go through one Converter, so they share its definitions and its warnings
// list.
Output convert(const tarvik::model::Model& model) {
  Output out;
  material::MatTable table = material::build(model);
  Converter conv(model, table);

  std::set<std::uint32_t> referenced;
  for (const auto& [index, pos] : model.def_by_ref) referenced.insert(index);
  const auto is_referenced = [&](const tarvik::GeometryRun& r) {
    // The same 32-bit limit as in definition_name, so an oversized value counts as not referenced
    // instead of matching another index.
    return r.definition && *r.definition <= 0xFFFFFFFFu &&
           referenced.contains(static_cast<std::uint32_t>(*r.definition));
  };

  // Loose geometry: runs of no placed definition lie at world level.
  for (std::size_t r = 0; r < model.runs.size(); ++r) {
    if (is_referenced(model.runs[r])) continue;
    for (MeshRecipe& m : conv.mesh_recipes(r, "Model", 0, Transform::identity()))
      out.roots.push_back(mesh_node(std::move(m)));
  }

  // Top-level placements: those stored inside no placed definition's run.
  const StretchSet inside_definitions = [&] {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const tarvik::GeometryRun& r : model.runs)
      if (is_referenced(r)) spans.emplace_back(r.start, r.end);
    return StretchSet(std::move(spans));
  }();
  // One budget covers all placements of the file, not each one separately; its exhausted flag is
  // read after the loop.
  tarvik::model::NodeBudget budget;
  tarvik::model::Unfolder unfolder(model, budget);
  for (const tarvik::Instance& in : model.instances) {
    // A placement stored inside a definition's run is nested and comes in when its parent is
    // unfolded; taking it here too would show it twice.
    if (inside_definitions.contains(in.transform_at)) continue;
    std::optional<std::string> name;
    // An empty name counts as none, which lets convert_node fall back to the name of the node.
    if (in.name && !in.name->empty()) name = in.name;
    const Node node = unfolder.node(in.definition, in.transform, tarvik::model::kIdentity, in.material.value_or(0),
                                    in.flag2.value_or(false), in.layer.value_or(0), in.is_group.value_or(false), 0);
    if (auto n = conv.convert_node(node, name)) out.roots.push_back(std::move(*n));
  }

  for (const tarvik::Guide& g : model.guides) {
    out.guides.push_back(
        kernel::GuideLine{{g.point[0], g.point[1], g.point[2]}, {g.direction[0], g.direction[1], g.direction[2]}});
  }

  // Taken after the last conversion, or later warnings would be lost. It starts the list, so
  // messages about the geometry come before those about the parser.
  out.warnings = conv.take_warnings();
  std::size_t malformed = 0;
  for (const tarvik::Diagnostic& d : model.diagnostics) {
    if (!tarvik::is_malformed_section(d)) continue;
    // Counts all malformed sections but lists only the first eight: with 11 of them, the closing
    // line speaks of 3 more.
    if (++malformed <= kMaxMalformedWarnings) {
      out.warnings.push_back(fmt::format("parser recovered from a malformed section: {}", tarvik::to_string(d)));
    }
  }
  if (malformed > kMaxMalformedWarnings) {
    out.warnings.push_back(
        fmt::format("parser recovered from {} more malformed sections (content from them may be missing)",
                    malformed - kMaxMalformedWarnings));
  }
  if (budget.exhausted) {
    out.warnings.push_back(fmt::format(
        "the file nests placements beyond {} parts; placements past that limit may be missing", budget.limit));
  }

  // Starts at 1, so the first layer of the model never becomes a tag. The second member is the
  // hidden state, hence the negation.
  for (std::size_t i = 1; i < model.layers.size(); ++i) {
    const tarvik::Layer& l = model.layers[i];
    if (!l.name.empty()) out.tags.push_back({kernel::TagPath{l.name}, !l.visible});
  }

  // The definition index in each instance refers to a position in this list, so its order must be
  // kept.
  out.definitions = conv.take_definitions();
  // The converter was built on this table, so its contents are moved out only once no conversion
  // is left to run.
  out.materials = std::move(table.materials);
  out.textures_missing = std::move(table.textures_missing);
  return out;
}

}  // namespace zuv::skp_import::convert
