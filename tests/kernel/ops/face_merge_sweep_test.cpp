// The in-place coplanar merge sweep against the sweep that copies and validates the whole object
// per merge: on random faceted boxes (mixed triangles and quads, materials, points nudged off
// their planes, protected seams, keys with a history) and on boolean results, both must leave
// exactly the same object: keys, versions, free slots, links, planes and claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "kernel/ops/boolean.hpp"
#include "kernel/ops/face_merge.hpp"
#include "kernel/ops/push_pull.hpp"
#include "kernel/solid_helpers.hpp"

namespace zuv::kernel::ops {
namespace {

using kernel::testing::expect_valid_solid;
using kernel::testing::make_box;

// The reference: every merge through `merge_faces`, which copies and validates the object.
void sweep_by_copies(Object& object, std::span<const Seam> seams) {
  bool merged = true;
  while (merged) {
    merged = false;
    for (EdgeId e : object.edges.key_list()) {
      if (!object.edges.contains(e) || !mergeable_edge_endpoints(object, e)) continue;
      const Edge& edge = object.edges.at(e);
      const LoopId la = object.key(object.half_edges.at(edge.first).loop);
      const LoopId lb = object.key(object.half_edges.at(*edge.twin).loop);
      bool kept = false;
      for (HalfEdgeId y : object.loop_half_edges(la)) {
        const HalfEdge& hy = object.half_edges.at(y);
        if (!hy.twin || object.half_edges.at(*hy.twin).loop != LoopLink(lb)) continue;
        const Point3 p = object.vertices.at(hy.origin).pos;
        const Point3 q = object.vertices.at(object.half_edges.at(hy.next).origin).pos;
        const Point3 mid = p + (q - p) * 0.5;
        for (const Seam& s : seams) kept = kept || point_on_segment(mid, s.first, s.second);
        if (kept) break;
      }
      if (!kept && merge_faces(object, e)) merged = true;
    }
  }
}

struct FacetedBoxSpec {
  int nx, ny, nz;         // cells along each axis
  double quad_share;      // chance a cell stays a quad instead of two triangles
  double material_share;  // chance a cell gets the other material
  double nudge_share;     // chance a point moves off its plane by up to `nudge`
  double nudge;
};

// A box [0,nx]x[0,ny]x[0,nz] whose sides are grids of unit cells, each a quad or two triangles
// with a random diagonal, given to the builder in random order.
Object faceted_box(const FacetedBoxSpec& spec, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::map<std::tuple<int, int, int>, std::size_t> index;
  std::vector<Point3> pts;
  auto point = [&](int x, int y, int z) {
    auto [it, fresh] = index.try_emplace({x, y, z}, pts.size());
    if (fresh) pts.push_back({double(x), double(y), double(z)});
    return it->second;
  };
  struct Side {
    std::array<int, 3> origin, u, v;
    int nu, nv;
  };
  const int X = spec.nx, Y = spec.ny, Z = spec.nz;
  const Side sides[] = {
      {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, Y, X},  // bottom, -z
      {{0, 0, Z}, {1, 0, 0}, {0, 1, 0}, X, Y},  // top, +z
      {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, X, Z},  // front, -y
      {{0, Y, 0}, {0, 0, 1}, {1, 0, 0}, Z, X},  // back, +y
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, Z, Y},  // left, -x
      {{X, 0, 0}, {0, 1, 0}, {0, 0, 1}, Y, Z},  // right, +x
  };
  std::vector<IndexRing> faces;
  std::vector<std::optional<MaterialId>> materials;
  for (const Side& s : sides) {
    auto at = [&](int i, int j) {
      return point(s.origin[0] + i * s.u[0] + j * s.v[0], s.origin[1] + i * s.u[1] + j * s.v[1],
                   s.origin[2] + i * s.u[2] + j * s.v[2]);
    };
    for (int i = 0; i < s.nu; ++i) {
      for (int j = 0; j < s.nv; ++j) {
        const std::size_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
        const std::optional<MaterialId> m =
            unit(rng) < spec.material_share ? std::optional(MaterialId{1, 1}) : std::nullopt;
        if (unit(rng) < spec.quad_share) {
          faces.push_back({a, b, c, d});
          materials.push_back(m);
        } else if (unit(rng) < 0.5) {
          faces.insert(faces.end(), {{a, b, c}, {a, c, d}});
          materials.insert(materials.end(), {m, m});
        } else {
          faces.insert(faces.end(), {{a, b, d}, {b, c, d}});
          materials.insert(materials.end(), {m, m});
        }
      }
    }
  }
  std::vector<std::size_t> order(faces.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<IndexRing> shuffled;
  std::vector<std::optional<MaterialId>> shuffled_materials;
  for (std::size_t i : order) {
    shuffled.push_back(faces[i]);
    shuffled_materials.push_back(materials[i]);
  }
  // Points inside a side move along its normal only, so every cell stays within tolerance.
  for (auto& [key, i] : index) {
    const auto [x, y, z] = key;
    const int on_sides = (x == 0 || x == X) + (y == 0 || y == Y) + (z == 0 || z == Z);
    if (on_sides != 1 || !(unit(rng) < spec.nudge_share)) continue;
    const double off = (unit(rng) - 0.5) * 2.0 * spec.nudge;
    if (x == 0 || x == X) pts[i].x += off;
    if (y == 0 || y == Y) pts[i].y += off;
    if (z == 0 || z == Z) pts[i].z += off;
  }
  auto o = Object::from_polygons_impl(pts, shuffled, shuffled_materials, {}, {}, {}, tol::POINT_MERGE);
  EXPECT_TRUE(o.has_value()) << o.error().debug();
  return o ? std::move(*o) : make_box();
}

// Slots freed before the sweep, so the free lists it extends are not empty to begin with.
void give_keys_a_history(Object& o, std::mt19937& rng) {
  std::uniform_int_distribution<int> count(0, 4);
  auto churn = [&](auto& store, auto value) {
    std::vector<typename std::decay_t<decltype(store)>::key_type> keys;
    for (int i = count(rng); i > 0; --i) keys.push_back(store.insert(value));
    std::shuffle(keys.begin(), keys.end(), rng);
    for (auto k : keys) store.remove(k);
  };
  churn(o.vertices, Vertex{});
  churn(o.half_edges, HalfEdge{});
  churn(o.edges, Edge{});
  churn(o.loops, Loop{});
  churn(o.faces, Face{});
}

// Seams: some of the object's own mergeable edges, lines across the bottom and the top, the
// top's diagonal and one that is not a number.
std::vector<Seam> random_seams(const Object& o, const FacetedBoxSpec& spec, double share, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Seam> seams;
  for (const Seam& s : coplanar_edge_segments(o)) {
    if (unit(rng) < share) seams.push_back(s);
  }
  if (share > 0.0) {
    const double x = std::uniform_int_distribution<int>(1, spec.nx - 1)(rng);
    const double y = std::uniform_int_distribution<int>(1, spec.ny - 1)(rng);
    const double z = spec.nz, d = std::min(spec.nx, spec.ny);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    seams.push_back({{x, -1, 0}, {x, spec.ny + 1.0, 0}});
    seams.push_back({{-1, y, z}, {spec.nx + 1.0, y, z}});
    seams.push_back({{0, 0, z}, {d, d, z}});
    seams.push_back({{nan, 0, z}, {1, 1, z}});
  }
  return seams;
}

// Both sweeps on copies of `input`; they must agree exactly. Returns the swept object.
Object expect_same_sweeps(const Object& input, std::span<const Seam> seams) {
  Object plain = input;
  sweep_by_copies(plain, seams);
  Object fast = input;
  merge_coplanar_faces(fast, seams);
  EXPECT_TRUE(fast == plain) << "the in-place sweep differs from the sweep by copies\nplain:\n"
                             << plain.debug_dump() << "in place:\n"
                             << fast.debug_dump();
  return fast;
}

TEST(CoplanarSweep, MatchesTheSweepByCopiesOnRandomFacetedBoxes) {
  struct Case {
    const char* name;
    FacetedBoxSpec spec;
    double seam_share;
  };
  const Case cases[] = {
      {"triangles only", {4, 3, 2, 0.0, 0.0, 0.0, 0.0}, 0.0},
      {"quads and triangles", {5, 4, 2, 0.4, 0.0, 0.0, 0.0}, 0.0},
      {"two materials", {5, 5, 3, 0.3, 0.25, 0.0, 0.0}, 0.0},
      {"protected seams", {4, 4, 2, 0.3, 0.1, 0.0, 0.0}, 0.15},
      {"many protected seams", {6, 5, 2, 0.3, 0.0, 0.0, 0.0}, 0.6},
      {"points off their planes", {5, 4, 2, 0.3, 0.0, 0.5, 9e-10}, 0.0},
      {"everything at once", {6, 4, 3, 0.3, 0.15, 0.3, 9e-10}, 0.05},
  };
  std::size_t left_mergeable = 0;
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      Object o = faceted_box(c.spec, rng);
      give_keys_a_history(o, rng);
      const std::vector<Seam> seams = random_seams(o, c.spec, c.seam_share, rng);
      const Object swept = expect_same_sweeps(o, seams);
      expect_valid_solid(swept);
      if (c.seam_share == 0.0 && !coplanar_edge_segments(swept).empty()) ++left_mergeable;
      if (c.spec.material_share == 0.0 && c.seam_share == 0.0 && c.spec.nudge_share == 0.0) {
        EXPECT_EQ(swept.faces.size(), 6u);
        EXPECT_EQ(swept.vertices.size(), 8u);
      }
    }
  }
  // Points off their planes make some merges fail validation, so taking a merge back is covered.
  EXPECT_GT(left_mergeable, 0u);
}

TEST(CoplanarSweep, MatchesTheSweepByCopiesAfterBooleans) {
  std::uniform_int_distribution<int> cell(0, 2);
  std::size_t compared = 0, with_holes = 0;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const Object plate = faceted_box({5, 5, 2, 0.3, 0.0, 0.0, 0.0}, rng);
    // A block through the plate or standing on it, clear of the cells' corners and diagonals:
    // small ones leave a hole inside one cell, larger ones cut across cells.
    const double x = cell(rng) + 1.3, y = cell(rng) + 1.1;
    const double z0 = seed % 3 == 0 ? 1.0 : -1.0;
    const bool small = seed % 4 < 2;
    const Object tool = small ? make_box({x, y, z0}, {x + 0.3, y + 0.15, 3.0})
                              : make_box({x, y + 0.5, z0}, {x + 1.0 + 0.5 * cell(rng), y + 1.5, 3.0});
    const std::uint8_t op = seed % 2 == 0 ? boolean::kSubtract : boolean::kUnion;
    auto result = boolean::execute(op, plate, tool, Transform::identity());
    if (!result) continue;
    const std::vector<Seam> seams = coplanar_edge_segments(plate);
    expect_valid_solid(expect_same_sweeps(*result, seams), result->watertight);
    const Object swept = expect_same_sweeps(*result, {});
    expect_valid_solid(swept, result->watertight);
    for (const auto& [fk, f] : swept.faces) with_holes += f.holes().empty() ? 0 : 1;
    ++compared;
  }
  EXPECT_GE(compared, 6u);
  EXPECT_GT(with_holes, 0u);
}

TEST(CoplanarSweep, ObjectsThatDoNotValidateAreSweptOneCopyAtATime) {
  // A side face whose plane misses its points stays invalid whatever merges: no merge of the
  // top halves validates, so nothing changes.
  Object o = make_box();
  auto split = split_face_with_attrs(o, SplitFace{kernel::testing::kTop, {{0.5, 0, 1}, {0.5, 1, 1}}, {}});
  ASSERT_TRUE(split.has_value());
  o.faces.at_mut(FaceId{3, 1}).plane.d += 1e-3;
  ASSERT_FALSE(o.validate().has_value());
  EXPECT_TRUE(expect_same_sweeps(o, {}) == o);
}

}  // namespace
}  // namespace zuv::kernel::ops
