// The healing driver and its orientation and merge steps.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "mesh_heal/edge_index.hpp"
#include "mesh_heal/heal.hpp"
#include "mesh_heal/merge.hpp"
#include "mesh_heal/orient.hpp"
#include "mesh_heal/weld.hpp"
#include "heal_helpers.hpp"

namespace zuv::mesh_heal {
namespace {

using testing::box_points;
using testing::box_triangles;
using testing::closed_and_manifold;
using testing::reversed;
using testing::six_volume;

HealedMesh heal(const std::vector<Point3>& pos, const std::vector<Ring>& faces, double tol = 1e-6) {
  return heal_mesh_with_tol(pos, plain_faces(faces), tol, 0.001, kernel::Transform::identity());
}

TEST(Heal, CubeOfTrianglesComesOutAsSixOutwardQuads) {
  struct Case {
    const char* what;
    std::vector<Ring> faces;
  };
  std::vector<Ring> one_wrong = box_triangles();
  std::reverse(one_wrong[5].begin(), one_wrong[5].end());
  std::vector<Ring> first_wrong = box_triangles();
  std::reverse(first_wrong[0].begin(), first_wrong[0].end());
  const Case cases[] = {
      {"outward", box_triangles()},
      {"all inward", reversed(box_triangles())},
      {"one face wrong", one_wrong},
      {"the deciding face wrong", first_wrong},
  };
  for (const Case& c : cases) {
    const HealedMesh h = heal(box_points({0, 0, 0}, {1, 1, 1}), c.faces);
    EXPECT_EQ(h.faces.size(), 6u) << c.what;
    EXPECT_EQ(h.degenerate_removed, 0u) << c.what;
    EXPECT_TRUE(closed_and_manifold(h.faces)) << c.what;
    EXPECT_NEAR(six_volume(h.positions, h.faces), 6.0, 1e-12) << c.what;
    for (const Ring& r : h.faces) EXPECT_EQ(r.size(), 4u) << c.what;
    EXPECT_EQ(h.positions.size(), 8u) << c.what;
  }
}

TEST(Heal, SoupIsWeldedThroughThePlacement) {
  // Each triangle with its own three corners, slightly off, placed 10 m up.
  std::vector<Point3> pos;
  std::vector<Ring> faces;
  const auto corners = box_points({0, 0, 0}, {1, 1, 1});
  for (const Ring& t : box_triangles()) {
    Ring r;
    for (std::size_t v : t) {
      r.push_back(pos.size());
      pos.push_back(corners[v] + Vec3{1e-8 * static_cast<double>(pos.size() % 3), 0, 0});
    }
    faces.push_back(r);
  }
  const HealedMesh h =
      heal_mesh_with_tol(pos, plain_faces(faces), 1e-6, 0.001, kernel::Transform::translation({0, 0, 10}));
  EXPECT_EQ(h.positions.size(), 8u);
  EXPECT_EQ(h.faces.size(), 6u);
  for (const Point3& p : h.positions) EXPECT_GE(p.z, 10.0);
}

TEST(Heal, APlacementFarFromTheOriginHealsAsTheSameMeshMoved) {
  // A 16-sided prism of triangles turned about an oblique axis, with the tight tolerances of the
  // COLLADA and SketchUp importers (1e-9). Healed in the placement's linear frame, the mesh merges
  // its triangles the same way wherever it is placed, and its corners are the ones at the origin
  // moved by the translation, to the bit. (Placed first, at 3e7 m the corners' own rounding, 4e-9,
  // is past the tolerances and the 18 faces came apart into 46.)
  constexpr std::size_t n = 16;
  std::vector<Point3> pos;
  for (const double z : {0.0, 3.0}) {
    for (std::size_t k = 0; k < n; ++k) {
      const double a = 2 * std::numbers::pi * static_cast<double>(k) / n;
      pos.push_back({5 * std::cos(a), 5 * std::sin(a), z});
    }
  }
  std::vector<Ring> faces;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t a = k, b = (k + 1) % n;
    faces.push_back({a, b, n + b});
    faces.push_back({a, n + b, n + a});
  }
  for (std::size_t k = 1; k + 1 < n; ++k) {
    faces.push_back({0, k + 1, k});
    faces.push_back({n, n + k, n + k + 1});
  }
  const kernel::Transform turn = *kernel::Transform::rotation({1, 2, 3}, 0.65);
  const HealedMesh at_origin = heal_mesh_with_tol(pos, plain_faces(faces), 1e-9, 1e-9, turn);
  ASSERT_EQ(at_origin.faces.size(), 18u);
  for (const Vec3 far : {Vec3{2e6, 0, 0}, Vec3{4e6, 1.3e6, 100}, Vec3{3e7, 1e7, 100}}) {
    SCOPED_TRACE(far.x);
    const HealedMesh moved =
        heal_mesh_with_tol(pos, plain_faces(faces), 1e-9, 1e-9, turn.then(kernel::Transform::translation(far)));
    EXPECT_EQ(moved.faces, at_origin.faces);
    ASSERT_EQ(moved.positions.size(), at_origin.positions.size());
    for (std::size_t i = 0; i < moved.positions.size(); ++i)
      EXPECT_EQ(moved.positions[i], at_origin.positions[i] + far);
  }
}

TEST(Heal, CavityKeepsItsWindingAndOuterShellTurnsOutward) {
  auto pos = box_points({0, 0, 0}, {3, 3, 3});
  const auto inner = box_points({1, 1, 1}, {2, 2, 2});
  pos.insert(pos.end(), inner.begin(), inner.end());
  struct Case {
    const char* what;
    std::vector<Ring> outer, inner;
    double volume;  // six-fold, of the result
  };
  const Case cases[] = {
      {"cavity wound inward stays", box_triangles(), reversed(box_triangles(8)), 6.0 * (27 - 1)},
      {"inner wound outward stays", box_triangles(), box_triangles(8), 6.0 * (27 + 1)},
      // Cavity tests read the input's volumes: an inside-out outer shell contains nothing.
      {"both inside out: both turned", reversed(box_triangles()), reversed(box_triangles(8)), 6.0 * (27 + 1)},
      {"outer inside out, inner outward: outer turned", reversed(box_triangles()), box_triangles(8), 6.0 * (27 + 1)},
  };
  for (const Case& c : cases) {
    auto faces = c.outer;
    faces.insert(faces.end(), c.inner.begin(), c.inner.end());
    const HealedMesh h = heal(pos, faces);
    EXPECT_EQ(h.faces.size(), 12u) << c.what;
    EXPECT_NEAR(six_volume(h.positions, h.faces), c.volume, 1e-9) << c.what;
  }
}

TEST(Heal, OpenQuadIsNeverFlipped) {
  const std::vector<Point3> pos = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
  const HealedMesh h = heal(pos, {{0, 1, 2}, {0, 2, 3}});
  ASSERT_EQ(h.faces.size(), 1u);
  EXPECT_EQ(face_normal(h.faces[0], h.positions)->z, -1.0);
}

TEST(Heal, DuplicatesSliversAndPlanelessFaces) {
  const std::vector<Point3> pos = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5, 1e-9, 0}, {5, 5, 5}, {6, 5, 5}};
  struct Case {
    const char* what;
    std::vector<Ring> faces;
    std::size_t kept;
    std::size_t degenerate;
  };
  const Case cases[] = {
      {"back to back: first kept", {{0, 1, 2}, {2, 1, 0}}, 1, 0},
      {"same winding twice: both kept", {{0, 1, 2}, {1, 2, 0}}, 2, 0},
      {"needle dropped, not counted", {{0, 1, 4}}, 0, 0},
      {"bow-tie passes the sliver test, dropped as planeless", {{0, 3, 1, 2}}, 0, 1},
      {"out of range goes first", {{0, 1, 2}, {0, 1, 99}}, 1, 0},
  };
  for (const Case& c : cases) {
    const HealedMesh h = heal(pos, c.faces, 1e-6);
    EXPECT_EQ(h.faces.size(), c.kept) << c.what;
    EXPECT_EQ(h.degenerate_removed, c.degenerate) << c.what;
    EXPECT_EQ(h.face_materials.size(), h.faces.size()) << c.what;
    EXPECT_EQ(h.holes.size(), h.faces.size()) << c.what;
  }
}

TEST(EdgeIndex, EveryUseFindsExactlyTheUsesOfItsEdge) {
  // Edge (0, 1) is used three times (once against the others), (1, 2) twice, the rest once;
  // ring 3 repeats ring 0 and ring 4 is a long ring over the same vertices.
  const std::vector<Ring> rings = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {0, 1, 2}, {5, 2, 1, 0, 6, 7}, {8, 9, 10}};
  const EdgeIndex index(rings, rings.size());
  const auto uses = index.uses();
  ASSERT_EQ(uses.size(), 21u);
  for (std::size_t f = 0; f < rings.size(); ++f)
    for (std::size_t i = 0; i < rings[f].size(); ++i) {
      const std::size_t a = rings[f][i], b = rings[f][(i + 1) % rings[f].size()];
      std::vector<std::pair<std::uint32_t, std::uint32_t>> expected, found;
      for (std::size_t g = 0; g < rings.size(); ++g)
        for (std::size_t j = 0; j < rings[g].size(); ++j) {
          const std::size_t c = rings[g][j], d = rings[g][(j + 1) % rings[g].size()];
          if (std::minmax(a, b) == std::minmax(c, d))
            expected.emplace_back(static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(j));
        }
      const auto group = index.group_of(f, i);
      for (const EdgeIndex::Use& u : group) {
        found.emplace_back(u.ring, u.pos);
        EXPECT_EQ(u.forward, rings[u.ring][u.pos] == u.lo) << f << ' ' << i;
      }
      EXPECT_EQ(found, expected) << "ring " << f << " position " << i;
      const auto pair = index.pair_of(f, i);
      ASSERT_EQ(pair.has_value(), group.size() == 2) << "ring " << f << " position " << i;
      if (pair) {
        const EdgeIndex::Use& mine = group[0].ring == f && group[0].pos == i ? group[0] : group[1];
        const EdgeIndex::Use& other = &mine == &group[0] ? group[1] : group[0];
        EXPECT_EQ(std::pair(pair->ring, std::uint32_t{pair->pos}), std::pair(other.ring, std::uint32_t{other.pos}));
      }
      const std::size_t first = static_cast<std::size_t>(group.data() - uses.data());
      EXPECT_EQ(index.group_end(first), first + group.size());
      EXPECT_EQ(index.group_end(first + group.size() - 1), first + group.size());
    }
}

TEST(Heal, HoleListShorterThanTheFacesHealsAsIfPaddedWithNone) {
  // A sliver first (dropped, so the faces after it move down), a square with a square hole, and
  // a triangle; the hole list stops after the square, or before it, or is full length.
  const std::vector<Point3> pos = {{0, 0, 0}, {4, 0, 0},  {4, 4, 0},  {0, 4, 0},  {1, 1, 0},  {1, 3, 0},  {3, 3, 0},
                                   {3, 1, 0}, {10, 0, 0}, {11, 0, 0}, {12, 0, 0}, {10, 5, 0}, {12, 5, 0}, {11, 6, 0}};
  const std::vector<std::vector<Ring>> full = {{}, {{4, 5, 6, 7}}, {}};
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    FaceLists lists = plain_faces({{8, 9, 10}, {0, 1, 2, 3}, {11, 12, 13}});
    FaceLists padded = lists;
    padded.holes = full;
    if (cut < 2) padded.holes[1].clear();
    lists.holes.assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    const HealedMesh a = heal_mesh_with_tol(pos, std::move(lists), 1e-6, 0.001, kernel::Transform::identity());
    const HealedMesh b = heal_mesh_with_tol(pos, std::move(padded), 1e-6, 0.001, kernel::Transform::identity());
    EXPECT_EQ(a.faces.size(), 2u) << cut;
    EXPECT_EQ(a.positions, b.positions) << cut;
    EXPECT_EQ(a.faces, b.faces) << cut;
    EXPECT_EQ(a.holes, b.holes) << cut;
    EXPECT_EQ(a.holes.size(), a.faces.size()) << cut;
    EXPECT_EQ(a.holes[0].size(), cut >= 2 ? 1u : 0u) << cut;
  }
}

TEST(Merge, CoplanarNeighboursMergeOnlyWithEqualMaterialAndOneBoundary) {
  const std::vector<Point3> pos = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0.01}};
  FaceLists two = plain_faces({{0, 1, 2}, {0, 2, 3}});
  two.face_uvs = {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}};
  const FaceLists merged = merge_coplanar(pos, two, 0.001);
  ASSERT_EQ(merged.faces.size(), 1u);
  EXPECT_EQ(merged.faces[0], (Ring{0, 1, 2, 3}));
  EXPECT_EQ(merged.face_uvs[0], (std::vector<Uv>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));

  FaceLists painted = two;
  painted.face_materials = {1, 2};
  EXPECT_EQ(merge_coplanar(pos, painted, 0.001).faces.size(), 2u);
  // A bent pair (normals differ beyond 0.999999) stays apart.
  EXPECT_EQ(merge_coplanar(pos, plain_faces({{0, 1, 4}, {0, 4, 3}}), 0.001).faces.size(), 2u);
}

TEST(Merge, AnnulusStaysSeparate) {
  // Eight triangles around a square gap: the boundary is two loops.
  std::vector<Point3> pos = {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}};
  const std::vector<Ring> faces = {{0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5},
                                   {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  EXPECT_EQ(merge_coplanar(pos, plain_faces(faces), 0.001).faces.size(), 8u);
}

// Pages around the edge from (0,0,0) to (1,0,0), each a triangle to (0.5, cos θ, sin θ), written
// `copies` times in turn. Pages 1e-4 apart join (their normals agree to 5e-9); 0.1 apart they do
// not. The faces stay (no group has one boundary), so the output order shows what joined: the
// groups come in order of their first face, each with its faces ascending.
TEST(Merge, AnEdgeOfManyFacesJoinsThemAsComparingPairsWould) {
  struct Case {
    const char* what;
    std::vector<double> angles;
    std::size_t copies;
    std::vector<std::size_t> order;  ///< input faces in output order
  };
  std::vector<std::size_t> spread = {0, 1};  // 21 pages: 0 and 1e-4, then 0.1 apart from 0.2 on
  for (std::size_t k = 2; k < 21; ++k) spread.push_back(k);
  const Case cases[] = {
      {"three normals, 18 uses", {0, 1e-4, 1}, 6, {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16, 2, 5, 8, 11, 14, 17}},
      {"21 normals, one use each",
       {0, 1e-4, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0},
       1,
       spread},
  };
  for (const Case& c : cases) {
    std::vector<Point3> pos = {{0, 0, 0}, {1, 0, 0}};
    for (double a : c.angles) pos.push_back({0.5, std::cos(a), std::sin(a)});
    std::vector<Ring> faces;
    for (std::size_t copy = 0; copy < c.copies; ++copy)
      for (std::size_t page = 0; page < c.angles.size(); ++page) faces.push_back({0, 1, page + 2});
    const FaceLists merged = merge_coplanar(pos, plain_faces(faces), 0.001);
    std::vector<Ring> expected;
    for (std::size_t f : c.order) expected.push_back(faces[f]);
    EXPECT_EQ(merged.faces, expected) << c.what;
  }
}

TEST(Compact, VerticesNumberedInOrderOfFirstUseHolesAfterTheirFace) {
  const std::vector<Point3> pos = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}};
  const Compacted c = compact_unused(pos, {{5, 3, 1}, {6, 3, 5}}, {{{0, 4, 2}}});
  EXPECT_EQ(c.faces, (std::vector<Ring>{{0, 1, 2}, {6, 1, 0}}));
  EXPECT_EQ(c.holes[0], (std::vector<Ring>{{3, 4, 5}}));
  EXPECT_EQ(c.positions[0].x, 5.0);
  EXPECT_EQ(c.positions[3].x, 0.0);
  EXPECT_EQ(c.positions[6].x, 6.0);
}

TEST(Heal, DeterministicAcrossRuns) {
  auto pos = box_points({0, 0, 0}, {1, 2, 3});
  auto faces = box_triangles();
  std::reverse(faces[3].begin(), faces[3].end());
  const HealedMesh a = heal(pos, faces);
  const HealedMesh b = heal(pos, faces);
  EXPECT_EQ(a.faces, b.faces);
  EXPECT_EQ(a.positions, b.positions);
}

TEST(YUpToZUp, MapsYToZAndZToMinusY) {
  const kernel::Transform t = y_up_to_z_up();
  const Point3 y = t.apply_point({0, 1, 0}), z = t.apply_point({0, 0, 1});
  EXPECT_NEAR(y.x, 0, 1e-15);
  EXPECT_NEAR(y.y, 0, 1e-15);
  EXPECT_NEAR(y.z, 1, 1e-15);
  EXPECT_NEAR(z.y, -1, 1e-15);
  EXPECT_NEAR(z.z, 0, 1e-15);
}

}  // namespace
}  // namespace zuv::mesh_heal
