// Chaining edge uses into rings, orienting them by the face plane and picking the outer ring.
#include "skp_reader/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace zuv::tarvik::mesh {

namespace {

using carchive::Child;
using carchive::SlotTable;
namespace en = entity;

// Turns a range of archive slots into a mesh in metres. Vertices are collected first and mapped
// from slot to point index, then edges and faces are built by looking their ends up in that map.
// Each face loop is chained into a closed ring, turned to agree with the face plane's normal, and
// the ring with the largest area becomes the outline while the others become holes. Anything that
// refers to a vertex outside the range is left out.
constexpr double kInchToMetre = 0.0254;

struct Builder {
  const SlotTable& slots;
  std::optional<std::size_t> offset;
  std::unordered_map<std::size_t, std::uint32_t> vertex_of_slot;

  // Unresolved references are shifted so that `offset` lands on slot 1: with offset 100, index 104
  // becomes slot 5. An index below the offset or a slot past the table gives nullopt.
  std::optional<std::size_t> resolve(const Child& c) const {
    std::optional<std::size_t> i;
    if (c.is_obj()) {
      i = c.index;
    } else if (c.is_unresolved() && offset && c.index >= *offset) {
      i = c.index - *offset + 1;
    }
    if (i && *i >= slots.size()) return std::nullopt;
    return i;
  }

  template <class T>
  const T* get(const Child& c) const {
    auto i = resolve(c);
    if (!i) return nullptr;
    const en::Entity* e = slots.entity_at(*i);
    return e ? std::get_if<T>(e) : nullptr;
  }

  std::optional<std::uint32_t> vertex(const Child& c) const {
    auto i = resolve(c);
    if (!i) return std::nullopt;
    auto it = vertex_of_slot.find(*i);
    if (it == vertex_of_slot.end()) return std::nullopt;
    return it->second;
  }

  // The loop's edges chained head to tail into a ring, one vertex per edge use.
  std::optional<std::vector<std::uint32_t>> ring(const Child& loop_ref) const {
    const auto* loop = get<en::Loop>(loop_ref);
    if (loop == nullptr) return std::nullopt;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    pairs.reserve(loop->edge_uses.size());
    for (const Child& u : loop->edge_uses) {
      const auto* use = get<en::EdgeUse>(u);
      if (use == nullptr) return std::nullopt;
      const auto* edge = get<en::Edge>(use->edge);
      if (edge == nullptr) return std::nullopt;
      auto a = vertex(edge->start);
      auto b = vertex(edge->end);
      if (!a || !b) return std::nullopt;
      pairs.emplace_back(*a, *b);
    }
    if (pairs.size() < 3) return std::nullopt;
    auto [s0, e0] = pairs[0];
    const auto [s1, e1] = pairs[1];
    if (e0 != s1 && e0 != e1) {
      if (s0 != s1 && s0 != e1) return std::nullopt;
      std::swap(s0, e0);
    }
    std::vector<std::uint32_t> out;
    out.reserve(pairs.size());
    out.push_back(s0);
    std::uint32_t cur = e0;
    for (std::size_t k = 1; k < pairs.size(); ++k) {
      const auto [a, b] = pairs[k];
      if (cur != a && cur != b) return std::nullopt;
      out.push_back(cur);
      cur = cur == a ? b : a;
    }
    // The last edge must lead back to the first vertex; an open chain is no ring.
    if (cur != out.front()) return std::nullopt;
    return out;
  }

  std::optional<FaceTexture> texture(const Child& attrs) const {
    const auto* container = get<en::AttributeContainer>(attrs);
    if (container == nullptr) return std::nullopt;
    for (const Child& c : container->children) {
      // The first texture record among the children wins.
      if (const auto* t = get<en::FaceTextureCoords>(c)) {
        return FaceTexture{t->values, t->front_pins, t->back_pins, t->tail};
      }
    }
    return std::nullopt;
  }
};

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

// The sum points along the ring's normal by the right-hand rule and is twice the area long: a
// counter-clockwise unit square in the xy plane gives (0, 0, 2).
std::array<double, 3> newell(std::span<const std::uint32_t> ring, std::span<const std::array<double, 3>> pts) {
  std::array<double, 3> n{};
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto& a = pts[ring[i]];
    const auto& b = pts[ring[(i + 1) % ring.size()]];
    n[0] += (a[1] - b[1]) * (a[2] + b[2]);
    n[1] += (a[2] - b[2]) * (a[0] + b[0]);
    n[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  return n;
}

Mesh build_range(const SlotTable& slots, std::optional<std::size_t> offset, std::size_t first, std::size_t end) {
  end = std::min(end, slots.size());
  first = std::min(first, end);
  Builder b{slots, offset, {}};
  Mesh m;
  // This pass must be complete before the next one, because an edge or face may sit in an earlier
  // slot than its vertices.
  for (std::size_t i = first; i < end; ++i) {
    const en::Entity* e = slots.entity_at(i);
    const auto* v = e ? std::get_if<en::Vertex>(e) : nullptr;
    if (v == nullptr) continue;
    b.vertex_of_slot.emplace(i, static_cast<std::uint32_t>(m.points.size()));
    m.points.push_back({v->position[0] * kInchToMetre, v->position[1] * kInchToMetre, v->position[2] * kInchToMetre});
  }
  for (std::size_t i = first; i < end; ++i) {
    const en::Entity* e = slots.entity_at(i);
    if (e == nullptr) continue;
    if (const auto* edge = std::get_if<en::Edge>(e)) {
      auto s = b.vertex(edge->start);
      auto t = b.vertex(edge->end);
      if (s && t) m.edges.push_back({edge->pid, *s, *t, edge->layer, edge->flag5, edge->flag6, edge->flag2});
      continue;
    }
    const auto* face = std::get_if<en::Face>(e);
    // One loop that can't be chained drops the whole face, since a lost hole or outline would
    // change its shape.
    if (face == nullptr || face->loops.empty()) continue;
    std::vector<std::vector<std::uint32_t>> rings;
    rings.reserve(face->loops.size());
    bool ok = true;
    for (const Child& l : face->loops) {
      auto r = b.ring(l);
      if (!r) {
        ok = false;
        break;
      }
      rings.push_back(std::move(*r));
    }
    if (!ok) continue;
    MeshFace f;
    f.normal = {face->plane[0], face->plane[1], face->plane[2]};
    const double len2 = dot(f.normal, f.normal);
    // A zero plane normal is kept as it is; the dot product below is then zero and no ring is
    // reversed.
    if (len2 != 0.0) {
      const double len = std::sqrt(len2);
      for (double& x : f.normal) x /= len;
    }
    std::size_t outer = 0;
    double best = -1.0;
    for (std::size_t k = 0; k < rings.size(); ++k) {
      const auto nv = newell(rings[k], m.points);
      // Holes are turned the same way as the outline, so all rings run counter-clockwise seen from
      // the normal's side.
      if (dot(nv, f.normal) < 0.0) std::reverse(rings[k].begin(), rings[k].end());
      // This is the square of twice the area, which ranks rings just as the area would and is not
      // affected by reversing.
      const double area2 = dot(nv, nv);
      // Starting from -1 lets even a ring of zero area be chosen; on a tie the later ring wins.
      if (area2 >= best) {
        best = area2;
        outer = k;
      }
    }
    f.outer = std::move(rings[outer]);
    for (std::size_t k = 0; k < rings.size(); ++k)
      if (k != outer) f.holes.push_back(std::move(rings[k]));
    f.texture = b.texture(face->attrs);
    // Key 0 means no material, so the optional stays empty.
    if (face->material != 0) f.front_material = face->material;
    if (face->back_material != 0) f.back_material = face->back_material;
    f.pid = face->pid;
    f.layer = face->layer;
    f.flag2 = face->flag2;
    m.faces.push_back(std::move(f));
  }
  return m;
}

}  // namespace zuv::tarvik::mesh
