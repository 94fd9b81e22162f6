// Model::parse: the structured walk assembled into a model, or the fallback parse; and the
// unfolding of placements into the model tree.
#include "skp_reader/model.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "skp_reader/continuous.hpp"
#include "skp_reader/ctx.hpp"
#include "skp_reader/extract.hpp"
#include "skp_reader/material_link.hpp"

namespace zuv::tarvik::model {

namespace {

namespace en = entity;
using carchive::SlotTable;

// The reciprocal of 0.0254, used as a divisor by inches_to_metres_5; local_matrix multiplies by
// 0.0254 instead and does not round.
constexpr double kInchesPerMetre = 39.37007874015748;
// A node at this depth is still created but gets no children, so the recursion ends even when a
// definition contains itself.
constexpr std::uint32_t kMaxDepth = 64;

std::array<double, 3> origin_of(const std::array<double, 13>& t) {
  return {inches_to_metres_5(t[9]), inches_to_metres_5(t[10]), inches_to_metres_5(t[11])};
}

// Null both for a slot without an entity and for an entity of another type, so the loops over the
// slot table can use it as a filter.
template <class T>
const T* get(const SlotTable& slots, std::size_t i) {
  const en::Entity* e = slots.entity_at(i);
  return e ? std::get_if<T>(e) : nullptr;
}

// Sorted first because std::unique drops only adjacent duplicates: 7, 3, 7 becomes 3, 7.
std::vector<std::uint16_t> used_material_keys(const std::vector<GeometryRun>& runs) {
  std::vector<std::uint16_t> keys;
  for (const GeometryRun& r : runs) {
    for (const mesh::MeshFace& f : r.mesh.faces) {
      if (f.front_material) keys.push_back(*f.front_material);
      if (f.back_material) keys.push_back(*f.back_material);
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Layers, definitions, placements and meshes come from the slot table; materials, scenes, guides,
// attributes and images are extracted from the bytes. The runs must be complete before materials
// are linked, because linking takes the keys their faces use.
Model assemble(std::span<const std::uint8_t> d, header::Header header, const walk2::Continuous& w) {
  const SlotTable& slots = w.archive->slots;
  Model m;
  m.header = std::move(header);

  for (std::size_t s : w.layer_slots) {
    // Precondition on the walk: every entry of layer_slots holds a Layer, since the result is
    // dereferenced directly. The same goes for the definition at each span's slot below.
    const auto* l = get<en::Layer>(slots, s);
    m.layers.push_back({l->name, l->colour, !l->hidden});
  }
  std::unordered_map<std::string_view, std::size_t> layer_by_name;
  // Runs backwards so that the first of several layers with one name wins: for A, B, A the entry
  // for A is set to 2, then to 0. The map's keys view the strings in m.layers, which must not
  // change while it is in use.
  for (std::size_t k = m.layers.size(); k-- > 0;) layer_by_name.insert_or_assign(m.layers[k].name, k);
  m.layer_keys.emplace_back(0, 0);
  // Layer keys are 16 bits wide, so the scan stops before the cast could wrap. A layer whose name
  // is not in m.layers gets no key.
  for (std::size_t i = slots.first_entity_index(); i < slots.size() && i < 65536; ++i) {
    const auto* l = get<en::Layer>(slots, i);
    if (l == nullptr) continue;
    if (auto it = layer_by_name.find(l->name); it != layer_by_name.end()) {
      m.layer_keys.emplace_back(static_cast<std::uint16_t>(i), it->second);
    }
  }

  for (const walk2::DefSpan& span : w.spans) {
    const auto* def = get<en::ComponentDefinition>(slots, span.slot);
    const std::size_t pos = m.definitions.size();
    // Placements refer to definitions by 32-bit index. A definition in a higher slot is still
    // listed, but without a slot number and without an entry in def_by_ref.
    const bool addressable = span.slot <= 0xFFFFFFFFu;
    m.definitions.push_back(
        {addressable ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(span.slot)) : std::nullopt, def->name,
         def->guid});
    if (addressable) m.def_by_ref.emplace_back(static_cast<std::uint32_t>(span.slot), pos);
  }
  std::sort(m.def_by_ref.begin(), m.def_by_ref.end());

  for (std::size_t k = 0; k < w.spans.size(); ++k) {
    const walk2::DefSpan& span = w.spans[k];
    // A definition's slots reach up to the next definition, and the last one's up to the root.
    // With definitions at 10 and 25 and the root starting at 40, the ranges are [11, 25), [26, 40)
    // and, for the root, [40, size).
    const std::size_t next = k + 1 < w.spans.size() ? w.spans[k + 1].slot : w.root_first_slot;
    const auto* def = get<en::ComponentDefinition>(slots, span.slot);
    m.runs.push_back(run_from_slots(slots, span.slot + 1, std::max(next, span.slot + 1), span.start, span.end,
                                    def->entities.size(), def->entity_count, span.slot));
  }
  // The top level has no definition, which keeps it out of the lookup by definition in Unfolder.
  m.runs.push_back(run_from_slots(slots, w.root_first_slot, slots.size(), w.root_start, w.root_end,
                                  w.root_children.size(), w.root_count, std::nullopt));

  for (std::size_t i = slots.first_entity_index(); i < slots.size(); ++i) {
    const auto* in = get<en::Instance>(slots, i);
    if (in == nullptr) continue;
    Instance out;
    // The name stays absent when the reference does not lead to a definition.
    if (const auto* def = get<en::ComponentDefinition>(slots, in->definition)) out.definition_name = def->name;
    out.name = in->name;
    out.transform_at = in->transform_at;
    out.origin = origin_of(in->transform);
    out.transform = in->transform;
    out.material = in->material;
    out.layer = in->layer;
    out.definition = in->definition;
    out.is_group = in->is_group;
    out.flag2 = in->flag2;
    m.instances.push_back(std::move(out));
  }

  auto [materials, shared] = extract::materials(d);
  m.materials = std::move(materials);
  MaterialLink link = link_materials(d, m.materials, shared, used_material_keys(m.runs), w.base);
  m.material_keys = std::move(link.keys);
  m.scenes = extract::scenes(d);
  m.guides = extract::guides(d);
  m.attributes = extract::attributes(d);
  m.images = extract::images(d);

  m.diagnostics.push_back(diag::ContinuousWalk{w.base});
  for (auto& dg : link.diagnostics) m.diagnostics.push_back(std::move(dg));
  for (const auto& [slot, cls] : w.archive->adopted) m.diagnostics.push_back(diag::PadSlotBound{slot, cls});
  return m;
}

// The product applies b first and a second to a column vector, hence parent times local in
// Unfolder::node.
Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a[i][k] * b[k][j];
      r[i][j] = s;
    }
  return r;
}

// The nine leading values fill the upper 3×3 block row by row; the translation becomes the last
// column, so 100 inches in t[9] gives x = 2.54.
Matrix4 local_matrix(const std::array<double, 13>& t) {
  return Matrix4{{{t[0], t[1], t[2], 0.0254 * t[9]},
                  {t[3], t[4], t[5], 0.0254 * t[10]},
                  {t[6], t[7], t[8], 0.0254 * t[11]},
                  {0, 0, 0, 1}}};
}

}  // namespace

double inches_to_metres_5(double inches) { return extract::round_to(inches / kInchesPerMetre, 100000.0); }

std::expected<Model, ParseError> Model::parse(std::span<const std::uint8_t> data) {
  if (ctx::detect_container(data).foreign) return std::unexpected(ParseError::UnsupportedContainer);
  auto header = header::parse_header(data);
  if (!header) return std::unexpected(ParseError::MalformedHeader);
  auto walked = walk2::walk(data);
  // The header is moved on one path only: here, or into the fallback parse when the walk failed.
  if (walked) return assemble(data, std::move(*header), *walked);
  Model m = parse_legacy(data, std::move(*header));
  m.diagnostics.push_back(diag::ContinuousFallback{walked.error().stage, walked.error().at, walked.error().reason});
  return m;
}

Node Model::node_for(std::uint32_t definition, const std::array<double, 13>& transform, const Matrix4& parent_world,
                     std::uint16_t inherited_material, bool flag2, std::uint16_t layer, bool is_group,
                     std::uint32_t depth, NodeBudget& budget) const {
  return Unfolder(*this, budget)
      .node(definition, transform, parent_world, inherited_material, flag2, layer, is_group, depth);
}

Unfolder::Unfolder(const Model& m, NodeBudget& budget) : model_(m), budget_(budget) {
  for (std::size_t r = 0; r < m.runs.size(); ++r) {
    const auto& def = m.runs[r].definition;
    // The index is checked before the cast, which would otherwise wrap onto another definition's
    // number. try_emplace keeps the first run when several name the same definition.
    if (def && *def <= 0xFFFFFFFFu) run_of_.try_emplace(static_cast<std::uint32_t>(*def), r);
  }
  for (const auto& [index, pos] : m.def_by_ref) def_of_.try_emplace(index, pos);
}

// Each node counts itself on entry, while the limit is tested by its parent before each child. The
// node asked for by the caller is therefore created even when the budget is already spent.
Node Unfolder::node(std::uint32_t definition, const std::array<double, 13>& transform, const Matrix4& parent,
                    std::uint16_t material, bool flag2, std::uint16_t layer, bool is_group, std::uint32_t depth) {
  ++budget_.used;
  Node n;
  n.transform = transform;
  n.world = multiply(parent, local_matrix(transform));
  n.material = material;
  n.layer = layer;
  n.flag2 = flag2;
  n.is_group = is_group;
  if (auto r = run_of_.find(definition); r != run_of_.end()) {
    n.found = true;
    n.run = r->second;
  }
  if (auto dp = def_of_.find(definition); dp != def_of_.end() && dp->second < model_.definitions.size()) {
    n.name = model_.definitions[dp->second].name;
  }
  if (depth >= kMaxDepth || !n.found) return n;
  for (const RunInstance& in : model_.runs[n.run].instances) {
    // Children are unfolded depth first, so one child's subtree can use up what its later siblings
    // needed. With a limit of 3, a node with three leaf children keeps two and sets the flag.
    if (budget_.used >= budget_.limit) {
      budget_.exhausted = true;
      break;
    }
    // Key 0 means the placement has no material of its own and takes the one in effect here, which
    // passes down through any number of levels.
    n.children.push_back(node(in.definition, in.transform, n.world, in.material != 0 ? in.material : material, in.flag2,
                              in.layer, in.is_group, depth + 1));
  }
  return n;
}

void adopt_shared_bytes(std::vector<Material>& materials, std::size_t target, std::size_t source) {
  if (target >= materials.size() || source >= materials.size() || target == source) return;
  const Material& src = materials[source];
  if (!src.texture || !src.texture->bytes || !materials[target].texture) return;
  // Only the image bytes are replaced; the target keeps its own size and file name.
  materials[target].texture->bytes = src.texture->bytes;
}

std::vector<Diagnostic> unresolved_shared_texture_diags(std::size_t count) {
  if (count == 0) return {};
  return {diag::UnresolvedSharedTexture{count}};
}

}  // namespace zuv::tarvik::model
