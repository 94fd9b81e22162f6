// Recognising the strips of four-sided faces that model one cylinder wall.
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "kernel/base/error.hpp"
#include "kernel/geom/geom2d.hpp"
#include "tessellate/refacet.hpp"

namespace zuv::tessellate::refacet {

using kernel::EdgeId;
using kernel::FaceId;
using kernel::Object;
using kernel::Point3;
using kernel::Vec3;
using kernel::VertexId;

namespace {

constexpr double kTol = 1e-9;
constexpr double kParallel = 0.999999999;

/// One wall face between a bottom and a top rim edge, or a stack of them once merged.
struct Quad {
  std::vector<FaceId> faces;
  std::vector<EdgeId> absorbed;  ///< side and rim edges inside a merged stack
  std::array<VertexId, 2> bottom;
  std::array<VertexId, 2> top;
  std::array<EdgeId, 2> sides;
  EdgeId bottom_edge;
  EdgeId top_edge;
  double z_low = 0.0;
  double z_high = 0.0;
  std::optional<std::size_t> above;  ///< the quad stacked on this one
  std::optional<std::size_t> below;  ///< the quad this one is stacked on
};

std::optional<VertexId> common(const std::array<VertexId, 2>& a, const std::array<VertexId, 2>& b) {
  for (VertexId v : a) {
    if (v == b[0] || v == b[1]) return v;
  }
  return std::nullopt;
}

bool contains(const std::array<VertexId, 2>& pair, VertexId v) { return pair[0] == v || pair[1] == v; }

VertexId other_of(const std::array<VertexId, 2>& pair, VertexId v) {
  ZUV_INVARIANT(pair[0] != pair[1], "a quad has two distinct rim vertices");
  return pair[0] == v ? pair[1] : pair[0];
}

std::pair<VertexId, VertexId> edge_ends(const Object& o, EdgeId e) {
  const kernel::HalfEdge& he = o.half_edges.at(o.edges.at(e).first);
  return {o.key(he.origin), o.key(o.half_edges.at(he.next).origin)};
}

/// A group's cylinder with the angular basis its bands measure corner angles in.
struct WallCylinder {
  Point3 centre;
  Vec3 axis;
  double radius = 0.0;
  Vec3 basis_u;
  Vec3 basis_v;
};

WallCylinder wall_cylinder(const kernel::SurfaceRef& claim) {
  const auto [bu, bv] = kernel::geom2d::plane_axes(claim.axis, kernel::geom2d::BasisRule::CrossedX);
  return {claim.origin, claim.axis, claim.radius, bu, bv};
}

/// One face as a quad on the cylinder: four corners on its radius, two at a lower and two at an
/// upper height, consecutive, so the loop is bottom rim, side, top rim, side. Nothing otherwise.
std::optional<Quad> read_wall_quad(const Object& object, const WallCylinder& cyl, FaceId f) {
  const kernel::Face& face = object.faces.at(f);
  if (!face.holes().empty()) return std::nullopt;
  const auto hes = object.loop_half_edges(face.outer_loop);
  if (hes.size() != 4) return std::nullopt;
  std::array<VertexId, 4> vs;
  std::array<double, 4> z;
  for (std::size_t k = 0; k < 4; ++k) {
    vs[k] = object.key(object.half_edges.at(hes[k]).origin);
    const Point3 p = object.vertices.at(vs[k]).pos;
    const Vec3 d = p - cyl.centre;
    z[k] = cyl.axis.dot(d);
    const Vec3 r = d - cyl.axis * z[k];
    if (!(std::fabs(r.length() - cyl.radius) <= kTol)) return std::nullopt;
  }
  const double zl = *std::min_element(z.begin(), z.end());
  const double zh = *std::max_element(z.begin(), z.end());
  if (!(zh - zl > kTol)) return std::nullopt;
  std::array<bool, 4> low;
  int lows = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    low[k] = std::fabs(z[k] - zl) <= kTol;
    if (low[k]) {
      ++lows;
    } else if (!(std::fabs(z[k] - zh) <= kTol)) {
      return std::nullopt;
    }
  }
  if (lows != 2) return std::nullopt;
  bool consecutive = false;
  for (std::size_t k = 0; k < 4; ++k) consecutive |= low[k] && low[(k + 1) % 4];
  if (!consecutive) return std::nullopt;
  Quad q;
  q.faces = {f};
  q.z_low = zl;
  q.z_high = zh;
  int nb = 0, nt = 0, ns = 0, rb = 0, rt = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (low[k]) {
      q.bottom[nb++] = vs[k];
    } else {
      q.top[nt++] = vs[k];
    }
    const EdgeId e = object.key(object.half_edges.at(hes[k]).edge);
    const bool l0 = low[k], l1 = low[(k + 1) % 4];
    if (l0 && l1) {
      q.bottom_edge = e;
      ++rb;
    } else if (!l0 && !l1) {
      q.top_edge = e;
      ++rt;
    } else {
      if (ns >= 2) return std::nullopt;
      q.sides[ns++] = e;
    }
  }
  if (ns != 2 || rb != 1 || rt != 1) return std::nullopt;
  return q;
}

/// Every face of the group as a quad, in group order; nothing when one is not a quad.
std::optional<std::vector<Quad>> read_wall_quads(const Object& object, const WallCylinder& cyl,
                                                 std::span<const FaceId> group) {
  std::vector<Quad> quads;
  for (FaceId f : group) {
    auto q = read_wall_quad(object, cyl, f);
    if (!q) return std::nullopt;
    quads.push_back(std::move(*q));
  }
  return quads;
}

/// Links rows of quads stacked on top of each other: a rim edge used by two quads must be the
/// top of one and the bottom of the other, at one height. False when a rim edge breaks that.
bool link_stacked_quads(std::vector<Quad>& quads) {
  std::map<EdgeId, std::vector<std::pair<std::size_t, RimLevel>>> users;
  for (std::size_t i = 0; i < quads.size(); ++i) {
    users[quads[i].bottom_edge].emplace_back(i, RimLevel::Bottom);
    users[quads[i].top_edge].emplace_back(i, RimLevel::Top);
  }
  for (const auto& [edge, list] : users) {
    if (list.size() == 1) continue;
    if (list.size() != 2 || list[0].second == list[1].second) return false;
    const std::size_t li = list[0].second == RimLevel::Top ? list[0].first : list[1].first;
    const std::size_t ui = list[0].second == RimLevel::Bottom ? list[0].first : list[1].first;
    Quad& lower = quads[li];
    Quad& upper = quads[ui];
    if (!contains(upper.bottom, lower.top[0]) || !contains(upper.bottom, lower.top[1])) return false;
    if (!(std::fabs(lower.z_high - upper.z_low) <= kTol)) return false;
    if (lower.above || upper.below) return false;
    lower.above = ui;
    upper.below = li;
  }
  return true;
}

/// Whether the rim vertices inside a stack touch only the stack's own edges (otherwise merging
/// the rows would drop an edge of the model).
bool stack_interiors_are_free(const Object& object, const std::vector<Quad>& quads) {
  std::set<EdgeId> s;
  std::set<VertexId> interior;
  for (const Quad& q : quads) {
    s.insert(q.sides.begin(), q.sides.end());
    s.insert(q.bottom_edge);
    s.insert(q.top_edge);
    if (q.above) interior.insert(q.top.begin(), q.top.end());
  }
  for (const auto& [e, edge] : object.edges) {
    if (s.contains(e)) continue;
    const auto [v0, v1] = edge_ends(object, e);
    if (interior.contains(v0) || interior.contains(v1)) return false;
  }
  return true;
}

/// One quad per stack, from its lowest row to its highest, absorbing the edges in between.
std::vector<Quad> merge_stacks(const std::vector<Quad>& quads) {
  std::vector<Quad> merged;
  for (const Quad& q : quads) {
    if (q.below) continue;
    Quad m = q;
    const Quad* cur = &q;
    while (cur->above) {
      cur = &quads[*cur->above];
      m.faces.insert(m.faces.end(), cur->faces.begin(), cur->faces.end());
      m.absorbed.push_back(cur->sides[0]);
      m.absorbed.push_back(cur->sides[1]);
      m.absorbed.push_back(cur->bottom_edge);
    }
    m.top = cur->top;
    m.top_edge = cur->top_edge;
    m.z_high = cur->z_high;
    m.above.reset();
    merged.push_back(std::move(m));
  }
  return merged;
}

/// Stacked rows become single quads; false when the rows do not stack cleanly.
bool merge_stacked_rows(const Object& object, std::vector<Quad>& quads) {
  if (!link_stacked_quads(quads)) return false;
  if (std::none_of(quads.begin(), quads.end(), [](const Quad& q) { return q.above.has_value(); })) return true;
  if (!stack_interiors_are_free(object, quads)) return false;
  quads = merge_stacks(quads);
  return true;
}

/// The quads that span one pair of heights, in quad order.
struct HeightLevel {
  double z_low, z_high;
  std::vector<std::size_t> quads;
};

/// Quads grouped by equal (bottom, top) heights, levels in first-seen order.
std::vector<HeightLevel> height_levels(const std::vector<Quad>& quads) {
  std::vector<HeightLevel> levels;
  for (std::size_t i = 0; i < quads.size(); ++i) {
    auto it = std::find_if(levels.begin(), levels.end(), [&](const HeightLevel& l) {
      return std::fabs(l.z_low - quads[i].z_low) <= kTol && std::fabs(l.z_high - quads[i].z_high) <= kTol;
    });
    if (it == levels.end()) {
      levels.push_back({quads[i].z_low, quads[i].z_high, {}});
      it = std::prev(levels.end());
    }
    it->quads.push_back(i);
  }
  return levels;
}

/// Whether every rim edge is shared, across the rim, only with a flat face outside the group
/// whose plane is perpendicular to the axis (a cap the rebuilt rim can be spliced into).
bool rims_meet_only_flat_caps(const Object& object, const std::vector<Quad>& quads, std::span<const FaceId> group,
                              const Vec3& axis) {
  const std::set<FaceId> in_group(group.begin(), group.end());
  for (const Quad& q : quads) {
    for (EdgeId e : {q.bottom_edge, q.top_edge}) {
      const kernel::Edge& edge = object.edges.at(e);
      if (!edge.twin) return false;
      for (kernel::HalfEdgeLink he : {edge.first, *edge.twin}) {
        const FaceId f = object.key(object.loops.at(object.half_edges.at(he).loop).face);
        if (std::find(q.faces.begin(), q.faces.end(), f) != q.faces.end()) continue;
        const kernel::Face& face = object.faces.at(f);
        if (in_group.contains(f) || face.surface() || !(std::fabs(face.plane.normal.dot(axis)) >= kParallel)) {
          return false;
        }
      }
    }
  }
  return true;
}

/// Quads of one level joined side by side: in order from one end, or round a closed ring.
struct QuadChain {
  std::vector<std::size_t> quads;
  bool ring = false;
};

/// The side-by-side neighbourhood of one level's quads.
class LevelSides {
 public:
  LevelSides(const std::vector<Quad>& quads, const HeightLevel& level) : quads_(quads), level_(level) {}

  /// Indexes the quads by side edge; false when a side edge has more than two quads.
  bool index_sides() {
    for (std::size_t qi : level_.quads) {
      for (EdgeId e : quads_[qi].sides) {
        auto& l = side_users_[e];
        l.push_back(qi);
        if (l.size() > 2) return false;
      }
    }
    return true;
  }

  /// The chain that holds `start_q`; nothing when walking it does not end.
  std::optional<QuadChain> chain_through(std::size_t start_q) const {
    QuadChain chain;
    const auto start = chain_start(start_q, chain.ring);
    if (!start) return std::nullopt;
    chain.quads = collect_from(*start);
    return chain;
  }

 private:
  /// From quad `q`, having crossed `crossed`: the neighbour and the side crossed to reach it.
  std::optional<std::pair<std::size_t, EdgeId>> step(std::size_t q, std::optional<EdgeId> crossed) const {
    for (EdgeId e : quads_[q].sides) {
      if (crossed && *crossed == e) continue;
      auto it = side_users_.find(e);
      ZUV_INVARIANT(it != side_users_.end(), "a side edge is listed in the side-edge map");
      for (std::size_t other : it->second) {
        if (other != q) return std::make_pair(other, e);
      }
    }
    return std::nullopt;
  }

  /// The chain's first quad: coming back to `start_q` makes a ring (which starts there), an end
  /// makes an open chain (which starts at that end).
  std::optional<std::size_t> chain_start(std::size_t start_q, bool& ring) const {
    std::size_t cur = start_q;
    std::optional<EdgeId> crossed;
    for (std::size_t guard = 0;; ++guard) {
      if (guard > level_.quads.size()) return std::nullopt;
      auto nx = step(cur, crossed);
      if (!nx) return cur;
      if (nx->first == start_q) {
        ring = true;
        return start_q;
      }
      cur = nx->first;
      crossed = nx->second;
    }
  }

  /// The quads met walking from `start` until an end or a quad already met.
  std::vector<std::size_t> collect_from(std::size_t start) const {
    std::vector<std::size_t> chain{start};
    std::set<std::size_t> collected{start};
    std::size_t cur = start;
    std::optional<EdgeId> crossed;
    while (true) {
      auto nx = step(cur, crossed);
      if (!nx || collected.contains(nx->first)) break;
      chain.push_back(nx->first);
      collected.insert(nx->first);
      cur = nx->first;
      crossed = nx->second;
    }
    return chain;
  }

  const std::vector<Quad>& quads_;
  const HeightLevel& level_;
  std::map<EdgeId, std::vector<std::size_t>> side_users_;
};

/// The top corner of a lone quad that a side edge joins to its first bottom corner.
VertexId top_above_first_bottom(const Object& object, const Quad& q0) {
  for (VertexId t : q0.top) {
    for (EdgeId s : q0.sides) {
      const auto [e0, e1] = edge_ends(object, s);
      if ((e0 == q0.bottom[0] && e1 == t) || (e1 == q0.bottom[0] && e0 == t)) return t;
    }
  }
  return q0.top[0];
}

/// The band's bottom and top corners in chain order (a ring does not repeat its first corner);
/// false when consecutive quads do not share their corners.
bool set_band_corners(const Object& object, const std::vector<Quad>& quads, const QuadChain& chain, Band& band) {
  const Quad& q0 = quads[chain.quads[0]];
  if (chain.quads.size() == 1) {
    band.bottom = {q0.bottom[0], q0.bottom[1]};
    const VertexId t0 = top_above_first_bottom(object, q0);
    band.top = {t0, other_of(q0.top, t0)};
    return true;
  }
  const Quad& q1 = quads[chain.quads[1]];
  const auto cb = common(q0.bottom, q1.bottom);
  const auto ct = common(q0.top, q1.top);
  if (!cb || !ct) return false;
  band.bottom = {other_of(q0.bottom, *cb), *cb};
  band.top = {other_of(q0.top, *ct), *ct};
  for (std::size_t k = 1; k < chain.quads.size(); ++k) {
    const Quad& q = quads[chain.quads[k]];
    if (!contains(q.bottom, band.bottom.back()) || !contains(q.top, band.top.back())) return false;
    const VertexId ob = other_of(q.bottom, band.bottom.back());
    const VertexId ot = other_of(q.top, band.top.back());
    if (chain.ring && k + 1 == chain.quads.size()) {
      if (ob != band.bottom.front() || ot != band.top.front()) return false;
    } else {
      band.bottom.push_back(ob);
      band.top.push_back(ot);
    }
  }
  return true;
}

/// The bottom corners' angles round the axis, unwrapped so each step is under half a turn;
/// false unless every step turns the same way and the whole stays within one turn (for a ring
/// of at least three quads, strictly under a turn from its first corner to its last).
bool set_band_angles(const Object& object, const WallCylinder& cyl, const QuadChain& chain, Band& band) {
  for (VertexId v : band.bottom) {
    const Vec3 d = object.vertices.at(v).pos - cyl.centre;
    const double raw = std::atan2(d.dot(cyl.basis_v), d.dot(cyl.basis_u));
    if (band.angles.empty()) {
      band.angles.push_back(raw);
      continue;
    }
    const double prev = band.angles.back();
    double step_d = raw - prev;
    while (step_d > std::numbers::pi) step_d -= 2.0 * std::numbers::pi;
    while (step_d < -std::numbers::pi) step_d += 2.0 * std::numbers::pi;
    band.angles.push_back(prev + step_d);
  }
  double sum = 0.0;
  double first_step = 0.0;
  for (std::size_t k = 1; k < band.angles.size(); ++k) {
    const double s = band.angles[k] - band.angles[k - 1];
    if (k == 1) first_step = s;
    if (!(s != 0.0) || !(std::fabs(s) < std::numbers::pi) || (s > 0.0) != (first_step > 0.0)) return false;
    sum += s;
  }
  if (chain.ring) return std::fabs(sum) < 2.0 * std::numbers::pi && chain.quads.size() >= 3;
  return std::fabs(sum) <= 2.0 * std::numbers::pi + kTol;
}

/// The band's faces and edges (rim edges with their level and segment), its cylinder and
/// heights, and whether its faces look away from the axis.
void set_band_walls(const Object& object, const WallCylinder& cyl, const std::vector<Quad>& quads,
                    const QuadChain& chain, const HeightLevel& level, Band& band) {
  for (std::size_t k = 0; k < chain.quads.size(); ++k) {
    const Quad& q = quads[chain.quads[k]];
    band.faces.insert(band.faces.end(), q.faces.begin(), q.faces.end());
    band.edges.insert(q.sides.begin(), q.sides.end());
    band.edges.insert(q.absorbed.begin(), q.absorbed.end());
    band.edges.insert(q.bottom_edge);
    band.edges.insert(q.top_edge);
    band.rim_edges[q.bottom_edge] = {RimLevel::Bottom, k};
    band.rim_edges[q.top_edge] = {RimLevel::Top, k};
  }
  band.axis_point = cyl.centre;
  band.axis = cyl.axis;
  band.radius = cyl.radius;
  band.basis_u = cyl.basis_u;
  band.basis_v = cyl.basis_v;
  band.z_low = level.z_low;
  band.z_high = level.z_high;
  band.closed = chain.ring;
  const Quad& q0 = quads[chain.quads[0]];
  const Point3 b0 = object.vertices.at(q0.bottom[0]).pos;
  const Point3 b1 = object.vertices.at(q0.bottom[1]).pos;
  const Point3 mid{(b0.x + b1.x) * 0.5, (b0.y + b1.y) * 0.5, (b0.z + b1.z) * 0.5};
  const Vec3 dm = mid - cyl.centre;
  const Vec3 r = dm - cyl.axis * cyl.axis.dot(dm);
  band.outward = object.faces.at(q0.faces[0]).plane.normal.dot(r) > 0.0;
}

/// The band of one chain; nothing when its corners or angles break the pattern.
std::optional<Band> chain_band(const Object& object, const WallCylinder& cyl, const std::vector<Quad>& quads,
                               const QuadChain& chain, const HeightLevel& level) {
  Band band;
  if (!set_band_corners(object, quads, chain, band)) return std::nullopt;
  if (!set_band_angles(object, cyl, chain, band)) return std::nullopt;
  set_band_walls(object, cyl, quads, chain, level, band);
  return band;
}

/// Appends the bands of one level, one per chain of side-by-side quads, chains in the order of
/// their first-listed quads; false when a chain breaks the pattern.
bool append_level_bands(const Object& object, const WallCylinder& cyl, const std::vector<Quad>& quads,
                        const HeightLevel& level, std::vector<Band>& bands) {
  LevelSides sides(quads, level);
  if (!sides.index_sides()) return false;
  std::set<std::size_t> chained;
  for (std::size_t start_q : level.quads) {
    if (chained.contains(start_q)) continue;
    const auto chain = sides.chain_through(start_q);
    if (!chain) return false;
    chained.insert(chain->quads.begin(), chain->quads.end());
    auto band = chain_band(object, cyl, quads, *chain, level);
    if (!band) return false;
    bands.push_back(std::move(*band));
  }
  return true;
}

}  // namespace

std::optional<std::vector<Band>> build_group_bands(const Object& object, const kernel::SurfaceRef& claim,
                                                   std::span<const FaceId> group) {
  const WallCylinder cyl = wall_cylinder(claim);
  auto quads = read_wall_quads(object, cyl, group);
  if (!quads) return std::nullopt;
  if (!merge_stacked_rows(object, *quads)) return std::nullopt;
  if (!rims_meet_only_flat_caps(object, *quads, group, cyl.axis)) return std::nullopt;
  std::vector<Band> bands;
  for (const HeightLevel& level : height_levels(*quads)) {
    if (!append_level_bands(object, cyl, *quads, level, bands)) return std::nullopt;
  }
  return bands;
}

}  // namespace zuv::tessellate::refacet
