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

struct Quad {
  std::vector<FaceId> faces;
  std::vector<EdgeId> absorbed;
  std::array<VertexId, 2> bottom;
  std::array<VertexId, 2> top;
  std::array<EdgeId, 2> sides;
  EdgeId bottom_edge;
  EdgeId top_edge;
  double z_low = 0.0;
  double z_high = 0.0;
  std::optional<std::size_t> above;
  std::optional<std::size_t> below;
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
  return {he.origin, o.half_edges.at(he.next).origin};
}

}  // namespace

std::optional<std::vector<Band>> build_group_bands(const Object& object, const kernel::SurfaceRef& claim,
                                                   std::span<const FaceId> group) {
  const Point3 c = claim.origin;
  const Vec3 a = claim.axis;
  const double radius = claim.radius;
  const auto [bu, bv] = kernel::geom2d::plane_axes(a, kernel::geom2d::BasisRule::CrossedX);

  // Quads, one per face.
  std::vector<Quad> quads;
  for (FaceId f : group) {
    const kernel::Face& face = object.faces.at(f);
    if (!face.inner_loops.empty()) return std::nullopt;
    const auto hes = object.loop_half_edges(face.outer_loop);
    if (hes.size() != 4) return std::nullopt;
    std::array<VertexId, 4> vs;
    std::array<double, 4> z;
    for (std::size_t k = 0; k < 4; ++k) {
      vs[k] = object.half_edges.at(hes[k]).origin;
      const Point3 p = object.vertices.at(vs[k]).pos;
      const Vec3 d = p - c;
      z[k] = a.dot(d);
      const Vec3 r = d - a * z[k];
      if (!(std::fabs(r.length() - radius) <= kTol)) return std::nullopt;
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
      const EdgeId e = object.half_edges.at(hes[k]).edge;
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
    quads.push_back(std::move(q));
  }

  // Stacking: rows of faces on top of each other share their interior rim edges.
  std::map<EdgeId, std::vector<std::pair<std::size_t, RimLevel>>> users;
  for (std::size_t i = 0; i < quads.size(); ++i) {
    users[quads[i].bottom_edge].emplace_back(i, RimLevel::Bottom);
    users[quads[i].top_edge].emplace_back(i, RimLevel::Top);
  }
  bool stacked = false;
  for (const auto& [edge, list] : users) {
    if (list.size() == 1) continue;
    if (list.size() != 2 || list[0].second == list[1].second) return std::nullopt;
    const std::size_t li = list[0].second == RimLevel::Top ? list[0].first : list[1].first;
    const std::size_t ui = list[0].second == RimLevel::Bottom ? list[0].first : list[1].first;
    Quad& lower = quads[li];
    Quad& upper = quads[ui];
    if (!contains(upper.bottom, lower.top[0]) || !contains(upper.bottom, lower.top[1])) return std::nullopt;
    if (!(std::fabs(lower.z_high - upper.z_low) <= kTol)) return std::nullopt;
    if (lower.above || upper.below) return std::nullopt;
    lower.above = ui;
    upper.below = li;
    stacked = true;
  }
  if (stacked) {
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
      if (interior.contains(v0) || interior.contains(v1)) return std::nullopt;
    }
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
    quads = std::move(merged);
  }

  // Height levels.
  struct Level {
    double z_low, z_high;
    std::vector<std::size_t> quads;
  };
  std::vector<Level> levels;
  for (std::size_t i = 0; i < quads.size(); ++i) {
    auto it = std::find_if(levels.begin(), levels.end(), [&](const Level& l) {
      return std::fabs(l.z_low - quads[i].z_low) <= kTol && std::fabs(l.z_high - quads[i].z_high) <= kTol;
    });
    if (it == levels.end()) {
      levels.push_back({quads[i].z_low, quads[i].z_high, {}});
      it = std::prev(levels.end());
    }
    it->quads.push_back(i);
  }

  // Rim neighbours: only flat faces perpendicular to the axis.
  const std::set<FaceId> in_group(group.begin(), group.end());
  for (const Quad& q : quads) {
    for (EdgeId e : {q.bottom_edge, q.top_edge}) {
      const kernel::Edge& edge = object.edges.at(e);
      if (!edge.twin) return std::nullopt;
      for (kernel::HalfEdgeId he : {edge.first, *edge.twin}) {
        const FaceId f = object.loops.at(object.half_edges.at(he).loop).face;
        if (std::find(q.faces.begin(), q.faces.end(), f) != q.faces.end()) continue;
        const kernel::Face& face = object.faces.at(f);
        if (in_group.contains(f) || face.surface || !(std::fabs(face.plane.normal.dot(a)) >= kParallel)) {
          return std::nullopt;
        }
      }
    }
  }

  // Chains, level by level.
  std::vector<Band> bands;
  for (const Level& level : levels) {
    std::map<EdgeId, std::vector<std::size_t>> side_users;
    for (std::size_t qi : level.quads) {
      for (EdgeId e : quads[qi].sides) {
        auto& l = side_users[e];
        l.push_back(qi);
        if (l.size() > 2) return std::nullopt;
      }
    }
    // From quad `q`, having crossed `crossed`: the neighbour and the side crossed to reach it.
    auto step = [&](std::size_t q, std::optional<EdgeId> crossed) -> std::optional<std::pair<std::size_t, EdgeId>> {
      for (EdgeId e : quads[q].sides) {
        if (crossed && *crossed == e) continue;
        auto it = side_users.find(e);
        ZUV_INVARIANT(it != side_users.end(), "a side edge is listed in the side-edge map");
        for (std::size_t other : it->second) {
          if (other != q) return std::make_pair(other, e);
        }
      }
      return std::nullopt;
    };
    std::set<std::size_t> chained;
    for (std::size_t start_q : level.quads) {
      if (chained.contains(start_q)) continue;
      // Find the chain's start: back at start_q makes a ring, an end makes an open chain.
      bool ring = false;
      std::size_t start = start_q;
      {
        std::size_t cur = start_q;
        std::optional<EdgeId> crossed;
        for (std::size_t guard = 0;; ++guard) {
          if (guard > level.quads.size()) return std::nullopt;
          auto nx = step(cur, crossed);
          if (!nx) {
            start = cur;
            break;
          }
          if (nx->first == start_q) {
            ring = true;
            break;
          }
          cur = nx->first;
          crossed = nx->second;
        }
      }
      std::vector<std::size_t> chain{start};
      std::set<std::size_t> collected{start};
      {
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
      }
      chained.insert(chain.begin(), chain.end());

      // Corners.
      Band band;
      const Quad& q0 = quads[chain[0]];
      if (chain.size() == 1) {
        band.bottom = {q0.bottom[0], q0.bottom[1]};
        VertexId t0 = q0.top[0];
        bool found = false;
        for (VertexId t : q0.top) {
          for (EdgeId s : q0.sides) {
            const auto [e0, e1] = edge_ends(object, s);
            if ((e0 == q0.bottom[0] && e1 == t) || (e1 == q0.bottom[0] && e0 == t)) {
              t0 = t;
              found = true;
              break;
            }
          }
          if (found) break;
        }
        band.top = {t0, other_of(q0.top, t0)};
      } else {
        const Quad& q1 = quads[chain[1]];
        const auto cb = common(q0.bottom, q1.bottom);
        const auto ct = common(q0.top, q1.top);
        if (!cb || !ct) return std::nullopt;
        band.bottom = {other_of(q0.bottom, *cb), *cb};
        band.top = {other_of(q0.top, *ct), *ct};
        for (std::size_t k = 1; k < chain.size(); ++k) {
          const Quad& q = quads[chain[k]];
          if (!contains(q.bottom, band.bottom.back()) || !contains(q.top, band.top.back())) return std::nullopt;
          const VertexId ob = other_of(q.bottom, band.bottom.back());
          const VertexId ot = other_of(q.top, band.top.back());
          if (ring && k + 1 == chain.size()) {
            if (ob != band.bottom.front() || ot != band.top.front()) return std::nullopt;
          } else {
            band.bottom.push_back(ob);
            band.top.push_back(ot);
          }
        }
      }

      // Angles, unwrapped.
      for (VertexId v : band.bottom) {
        const Vec3 d = object.vertices.at(v).pos - c;
        const double raw = std::atan2(d.dot(bv), d.dot(bu));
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
        if (!(s != 0.0) || !(std::fabs(s) < std::numbers::pi) || (s > 0.0) != (first_step > 0.0)) return std::nullopt;
        sum += s;
      }
      if (ring) {
        if (!(std::fabs(sum) < 2.0 * std::numbers::pi) || chain.size() < 3) return std::nullopt;
      } else if (!(std::fabs(sum) <= 2.0 * std::numbers::pi + kTol)) {
        return std::nullopt;
      }

      for (std::size_t k = 0; k < chain.size(); ++k) {
        const Quad& q = quads[chain[k]];
        band.faces.insert(band.faces.end(), q.faces.begin(), q.faces.end());
        band.edges.insert(q.sides.begin(), q.sides.end());
        band.edges.insert(q.absorbed.begin(), q.absorbed.end());
        band.edges.insert(q.bottom_edge);
        band.edges.insert(q.top_edge);
        band.rim_edges[q.bottom_edge] = {RimLevel::Bottom, k};
        band.rim_edges[q.top_edge] = {RimLevel::Top, k};
      }
      band.axis_point = c;
      band.axis = a;
      band.radius = radius;
      band.basis_u = bu;
      band.basis_v = bv;
      band.z_low = level.z_low;
      band.z_high = level.z_high;
      band.closed = ring;
      const Point3 b0 = object.vertices.at(q0.bottom[0]).pos;
      const Point3 b1 = object.vertices.at(q0.bottom[1]).pos;
      const Point3 mid{(b0.x + b1.x) * 0.5, (b0.y + b1.y) * 0.5, (b0.z + b1.z) * 0.5};
      const Vec3 dm = mid - c;
      const Vec3 r = dm - a * a.dot(dm);
      band.outward = object.faces.at(q0.faces[0]).plane.normal.dot(r) > 0.0;
      bands.push_back(std::move(band));
    }
  }
  return bands;
}

}  // namespace zuv::tessellate::refacet
