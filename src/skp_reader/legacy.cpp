// The fallback parse: geometry from the scan, everything else from byte patterns, and placements
// linked to definitions by the numbers in front of the entity lists or, failing that, by order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "skp_reader/entity.hpp"
#include "skp_reader/extract.hpp"
#include "skp_reader/model.hpp"
#include "skp_reader/walk.hpp"

namespace zuv::tarvik::model {

namespace {

using extract::Bytes;
using extract::StrMarker;

// Builds a Model without walking the object stream: string markers and fixed byte patterns yield
// definitions, placements and layers, while the geometry runs come from a separate scan.
// Placements carry a 16-bit reference, which is matched to definitions through the numbers
// declared by the runs, or by rank when that fails. Material and layer keys used by the meshes are
// likewise assigned by rank. The definitions must stay sorted by file position, because both link
// tables store indices into that list.
struct RawDef {
  std::string name, guid;
  std::size_t position = 0;
};

// `position` is the offset of the 13 stored doubles. `transform` keeps them as read, while
// `origin` is the translation converted from inches to metres.
struct Placement {
  std::size_t position = 0;
  std::array<double, 3> origin{};
  std::array<double, 13> transform{};
  std::uint16_t reference = 0;
};

// A definition is recognised by a printable, non-empty name followed directly by two empty string
// records. Its 16 identifier bytes start 18 bytes in front of the marker, hence the lower bound on
// mk.m.
std::vector<RawDef> component_tree(Bytes d, const std::vector<StrMarker>& markers) {
  static constexpr std::uint8_t kTwoEmpty[] = {0xFF, 0xFE, 0xFF, 0x00, 0xFF, 0xFE, 0xFF, 0x00};
  std::vector<RawDef> out;
  for (const StrMarker& mk : markers) {
    if (mk.n == 0 || mk.m < 18) continue;
    auto name = extract::marker_name(d, mk.n, mk.t);
    if (!name || !extract::is_printable(*name)) continue;
    const std::size_t e = mk.t + 2 * mk.n;
    if (!walk::has(d, e, 8) || std::memcmp(d.data() + e, kTwoEmpty, 8) != 0) continue;
    out.push_back({std::move(*name), entity::hex_text(d.data() + mk.m - 18, 16), mk.m});
  }
  // link_by_declaration runs a binary search over these positions, so the order is required.
  std::stable_sort(out.begin(), out.end(), [](const RawDef& a, const RawDef& b) { return a.position < b.position; });
  return out;
}

// A NaN component makes the comparison false, so such axes are rejected.
bool unit_length(double a, double b, double c) { return std::fabs(std::sqrt(a * a + b * b + c * c) - 1.0) <= 1e-9; }

// Slides over the data byte by byte. A hit needs the lead bytes at t - 12, a zero word at t - 4, a
// non-zero reference at t - 2, a last double of exactly 1.0 and three unit-length axes.
std::vector<Placement> placements(Bytes d) {
  static constexpr std::uint8_t kLead[] = {0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
  std::vector<Placement> out;
  if (d.size() <= 120) return out;
  // Starting at 16 keeps the reads in front of t inside the data, and the upper limit does the
  // same for the 104 bytes of doubles.
  for (std::size_t t = 16; t + 104 < d.size();) {
    bool hit = std::memcmp(d.data() + t - 12, kLead, 8) == 0 && walk::rd16(d, t - 4) == 0 &&
               walk::rd16(d, t - 2) != 0 && walk::rdf64(d, t + 96) == 1.0;
    Placement p;
    if (hit) {
      for (int k = 0; k < 13; ++k) p.transform[k] = walk::rdf64(d, t + 8 * k);
      const auto& m = p.transform;
      hit = unit_length(m[0], m[1], m[2]) && unit_length(m[3], m[4], m[5]) && unit_length(m[6], m[7], m[8]);
    }
    if (!hit) {
      ++t;
      continue;
    }
    p.position = t;
    p.origin = {inches_to_metres_5(p.transform[9]), inches_to_metres_5(p.transform[10]),
                inches_to_metres_5(p.transform[11])};
    p.reference = walk::rd16(d, t - 2);
    out.push_back(p);
    // Skips the whole matrix, so two placements never overlap.
    t += 104;
  }
  return out;
}

using LinkTable = std::unordered_map<std::uint16_t, std::size_t>;  // reference → raw definition

// Gives each run that declares a number the first unlinked definition between its start and the
// start of the next such run. With runs at 100 and 500 and definitions at 300 and 700, each run
// gets one; with definitions at 300 and 400, the second stays unlinked and the result is nullopt.
// A table is returned only when it covers every definition and every placement.
std::optional<LinkTable> link_by_declaration(const std::vector<GeometryRun>& runs, const std::vector<RawDef>& defs,
                                             const std::vector<Placement>& places) {
  std::vector<const GeometryRun*> declared;
  for (const GeometryRun& r : runs)
    if (r.definition) declared.push_back(&r);
  if (declared.size() < defs.size()) return std::nullopt;
  LinkTable table;
  std::vector<bool> linked(defs.size(), false);
  std::size_t first_free = 0;  // raw definitions before it are all linked
  for (std::size_t i = 0; i < declared.size(); ++i) {
    const std::size_t lo = declared[i]->start;
    const std::optional<std::size_t> hi =
        i + 1 < declared.size() ? std::optional(declared[i + 1]->start) : std::nullopt;
    while (first_free < defs.size() && linked[first_free]) ++first_free;
    auto it = std::upper_bound(defs.begin() + first_free, defs.end(), lo,
                               [](std::size_t v, const RawDef& r) { return v < r.position; });
    for (; it != defs.end() && (!hi || it->position < *hi); ++it) {
      const std::size_t k = it - defs.begin();
      if (linked[k]) continue;
      // Placements store just 16 bits, so the number is cut to match: 0x12345 becomes 0x2345. Two
      // numbers that collide after the cut make the whole attempt fail.
      const auto key = static_cast<std::uint16_t>(*declared[i]->definition & 0xFFFF);
      if (!table.emplace(key, k).second) return std::nullopt;
      linked[k] = true;
      break;
    }
  }
  if (std::find(linked.begin(), linked.end(), false) != linked.end()) return std::nullopt;
  for (const Placement& p : places)
    if (!table.contains(p.reference)) return std::nullopt;
  return table;
}

// Pairs the smallest distinct reference with the first definition, and so on: references 40, 12,
// 40 and two definitions give 12 → 0 and 40 → 1. If the counts differ the table stays empty and
// instances get no definition name.
LinkTable link_by_order(const std::vector<RawDef>& defs, const std::vector<Placement>& places) {
  std::vector<std::uint16_t> refs;
  for (const Placement& p : places) refs.push_back(p.reference);
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  LinkTable table;
  if (refs.size() == defs.size())
    for (std::size_t i = 0; i < refs.size(); ++i) table.emplace(refs[i], i);
  return table;
}

// Takes each string starting with "Layer_" as a layer named by the rest; the first occurrence of a
// name wins. The colour is read 2 bytes behind the text, and a zero 32-bit value just in front of
// the marker means visible.
std::vector<Layer> layers_by_name(Bytes d, const std::vector<StrMarker>& markers) {
  std::vector<Layer> out;
  std::unordered_set<std::string> seen;
  for (const StrMarker& mk : markers) {
    auto name = extract::marker_name(d, mk.n, mk.t);
    if (!name || name->size() < 6 || name->compare(0, 6, "Layer_") != 0 || mk.m < 4) continue;
    std::string rest = name->substr(6);
    if (!seen.insert(rest).second) continue;
    Layer l;
    l.name = std::move(rest);
    const std::size_t c = mk.t + 2 * mk.n + 2;
    if (walk::has(d, c, 4)) std::memcpy(l.colour.data(), d.data() + c, 4);
    l.visible = walk::rd32(d, mk.m - 4) == 0;
    out.push_back(std::move(l));
  }
  return out;
}

template <class T>
std::vector<T> sorted_unique(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

}  // namespace

Model Model::parse_legacy(std::span<const std::uint8_t> d, header::Header header) {
  Model m;
  m.header = std::move(header);
  auto [runs, diagnostics] = geometry_runs_with_diagnostics(d);
  m.runs = std::move(runs);
  m.diagnostics = std::move(diagnostics);

  const std::vector<StrMarker> markers = extract::str_markers(d);
  const std::vector<RawDef> defs = component_tree(d, markers);
  const std::vector<Placement> places = placements(d);
  std::optional<LinkTable> links = link_by_declaration(m.runs, defs, places);
  if (!links) {
    if (!defs.empty() && !places.empty()) m.diagnostics.push_back(diag::HeuristicLinkage{defs.size()});
    links = link_by_order(defs, places);
  }

  for (const RawDef& r : defs) m.definitions.push_back({std::nullopt, r.name, r.guid});
  for (const Placement& p : places) {
    Instance in;
    if (auto it = links->find(p.reference); it != links->end()) in.definition_name = defs[it->second].name;
    in.transform_at = p.position;
    in.origin = p.origin;
    in.transform = p.transform;
    in.definition = p.reference;
    m.instances.push_back(std::move(in));
  }
  for (const auto& [ref, k] : *links) m.def_by_ref.emplace_back(ref, k);
  // The hash map has no defined order; sorting makes the result repeatable.
  std::sort(m.def_by_ref.begin(), m.def_by_ref.end());

  auto [materials, shared] = extract::materials(d);
  m.materials = std::move(materials);
  // No attempt is made here to resolve shared textures, so each one is reported.
  for (auto& dg : unresolved_shared_texture_diags(shared.size())) m.diagnostics.push_back(std::move(dg));

  std::vector<std::uint16_t> material_keys, layer_keys;
  for (const GeometryRun& r : m.runs) {
    for (const mesh::MeshFace& f : r.mesh.faces) {
      if (f.front_material) material_keys.push_back(*f.front_material);
      if (f.back_material) material_keys.push_back(*f.back_material);
    }
    for (const mesh::MeshEdge& e : r.mesh.edges)
      if (e.layer != 0) layer_keys.push_back(e.layer);
    for (const mesh::MeshFace& f : r.mesh.faces)
      if (f.layer != 0) layer_keys.push_back(f.layer);
  }
  material_keys = sorted_unique(std::move(material_keys));
  if (!material_keys.empty() && m.materials.size() >= material_keys.size()) {
    // The keys go to the last materials in ascending order: with 5 materials and 3 keys, first is
    // 2 and the keys map to 2, 3 and 4.
    const std::size_t first = m.materials.size() - material_keys.size();
    for (std::size_t i = 0; i < material_keys.size(); ++i) m.material_keys.emplace_back(material_keys[i], first + i);
  }

  m.layers = layers_by_name(d, markers);
  layer_keys = sorted_unique(std::move(layer_keys));
  if (!m.layers.empty()) {
    m.layer_keys.emplace_back(0, 0);
    // Layer 0 is reserved for key 0, so the other keys need strictly fewer entries than there are
    // layers. With 4 layers and 3 keys, first is 1; equal counts would make it 0 and reuse that
    // layer.
    if (layer_keys.size() < m.layers.size()) {
      const std::size_t first = m.layers.size() - layer_keys.size();
      for (std::size_t i = 0; i < layer_keys.size(); ++i) m.layer_keys.emplace_back(layer_keys[i], first + i);
    }
  }

  m.scenes = extract::scenes(d);
  m.guides = extract::guides(d);
  m.attributes = extract::attributes(d);
  m.images = extract::images(d);
  return m;
}

}  // namespace zuv::tarvik::model
