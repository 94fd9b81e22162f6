// Face meshes from topology records: chaining, orientation, outer ring, unresolved references.
#include <gtest/gtest.h>

#include "skp_reader/mesh.hpp"

namespace zuv::tarvik::mesh {
namespace {

using carchive::Child;
using carchive::SlotTable;
namespace en = entity;

// A slot table of topology records built by hand.
struct Topo {
  // push returns the slot number, which starts at 1, while mesh points count from 0. With the
  // vertices pushed first, slot k becomes point k - 1.
  SlotTable slots;
  std::size_t vertex(double x, double y, double z) { return slots.push(en::Entity{en::Vertex{{x, y, z}, 0}}); }
  std::size_t edge(Child a, Child b) {
    en::Edge e;
    e.start = a;
    e.end = b;
    return slots.push(en::Entity{e});
  }
  std::size_t edge(std::size_t a, std::size_t b) { return edge(Child::obj(a), Child::obj(b)); }
  // A loop of edge uses over the given edges.
  std::size_t loop(std::initializer_list<std::size_t> edges) {
    en::Loop l;
    // Every use takes a slot of its own before the loop does. A square therefore fills 13 slots:
    // four vertices, four edges, four uses and the loop.
    for (std::size_t e : edges)
      l.edge_uses.push_back(Child::obj(slots.push(en::Entity{en::EdgeUse{Child::obj(e), 0, {}}})));
    return slots.push(en::Entity{l});
  }
  std::size_t face(std::initializer_list<std::size_t> loops, std::array<double, 4> plane) {
    en::Face f;
    for (std::size_t l : loops) f.loops.push_back(Child::obj(l));
    // The first three numbers are the normal, which need not have unit length.
    f.plane = plane;
    f.material = 3;
    return slots.push(en::Entity{f});
  }
  // A square of side s (inches) at the origin in z = 0, edges given as (from, to) vertex pairs.
  std::size_t square(double s, bool alternate) {
    const std::size_t v[4] = {vertex(0, 0, 0), vertex(s, 0, 0), vertex(s, s, 0), vertex(0, s, 0)};
    std::size_t e[4];
    for (int i = 0; i < 4; ++i) {
      const std::size_t a = v[i], b = v[(i + 1) % 4];
      // With alternate set, the second and fourth edges are stored backwards, as v[2] to v[1] and
      // v[0] to v[3], while the loop still lists the edges in walking order.
      e[i] = alternate && i % 2 ? edge(b, a) : edge(a, b);
    }
    return loop({e[0], e[1], e[2], e[3]});
  }
};

TEST(Mesh, PositionsAreMetres) {
  Topo t;
  // One metre divided by 0.0254 metres per inch.
  t.vertex(39.37007874015748, 0, 0);
  const Mesh m = build_range(t.slots, std::nullopt, 0, t.slots.size());
  ASSERT_EQ(m.points.size(), 1u);
  EXPECT_NEAR(m.points[0][0], 1.0, 1e-15);
}

TEST(Mesh, LoopsChainWhateverTheEdgeDirections) {
  Topo t;
  const std::size_t l = t.square(10, true);
  t.face({l}, {0, 0, 1, 0});
  const Mesh m = build_range(t.slots, std::nullopt, 0, t.slots.size());
  ASSERT_EQ(m.faces.size(), 1u);
  // Corners follow from the vertex that neighbouring edges share. Taking every edge's start
  // instead would give 0, 2, 2, 0.
  EXPECT_EQ(m.faces[0].outer, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(m.faces[0].front_material, 3);
  EXPECT_FALSE(m.faces[0].back_material);
  EXPECT_EQ(m.edges.size(), 4u);
}

TEST(Mesh, RingsWindWithTheStoredNormal) {
  Topo t;
  const std::size_t l = t.square(10, false);  // counter-clockwise seen from +z
  t.face({l}, {0, 0, -2, 0});
  const Mesh m = build_range(t.slots, std::nullopt, 0, t.slots.size());
  ASSERT_EQ(m.faces.size(), 1u);
  // The corners were stored as 0, 1, 2, 3, which runs clockwise seen along the stored normal's
  // side, so the ring is reversed.
  EXPECT_EQ(m.faces[0].outer, (std::vector<std::uint32_t>{3, 2, 1, 0}));
  // The stored normal has length 2 and comes out scaled to 1.
  EXPECT_EQ(m.faces[0].normal, (std::array<double, 3>{0, 0, -1}));
}

TEST(Mesh, LargestRingIsOuterAndTheLaterWinsATie) {
  Topo t;
  const std::size_t a = t.square(10, false);
  const std::size_t b = t.square(10, false);
  const std::size_t small = t.square(2, false);
  // The areas are 100, 4 and 100 square inches, so the last loop wins the tie. The other two
  // become holes in loop order, the first square ahead of the small one.
  t.face({a, small, b}, {0, 0, 1, 0});
  const Mesh m = build_range(t.slots, std::nullopt, 0, t.slots.size());
  ASSERT_EQ(m.faces.size(), 1u);
  EXPECT_EQ(m.faces[0].outer.front(), 4u);  // the second square's first vertex
  ASSERT_EQ(m.faces[0].holes.size(), 2u);
  EXPECT_EQ(m.faces[0].holes[0].front(), 0u);
}

TEST(Mesh, BrokenLoopsLeaveTheirFaceOut) {
  Topo t;
  const std::size_t v0 = t.vertex(0, 0, 0), v1 = t.vertex(1, 0, 0);
  // Two edges there and back give a ring of only two vertices, which encloses nothing. The next
  // face has no loop at all. Both are dropped, while the edges stay in the mesh.
  const std::size_t two = t.loop({t.edge(v0, v1), t.edge(v1, v0)});
  t.face({two}, {0, 0, 1, 0});
  t.face({}, {0, 0, 1, 0});
  const Mesh m = build_range(t.slots, std::nullopt, 0, t.slots.size());
  EXPECT_TRUE(m.faces.empty());
  EXPECT_EQ(m.edges.size(), 2u);
}

TEST(Mesh, UnresolvedReferencesNeedAnOffset) {
  Topo t;
  for (int i = 0; i < 5; ++i) t.vertex(i, 0, 0);  // slots 1..5
  t.edge(Child::unresolved(9), Child::obj(1));
  // One resolved end is not enough: without an offset the whole edge is left out.
  EXPECT_TRUE(build_range(t.slots, std::nullopt, 0, t.slots.size()).edges.empty());
  const Mesh m = build_range(t.slots, 5, 0, t.slots.size());
  ASSERT_EQ(m.edges.size(), 1u);
  EXPECT_EQ(m.edges[0].start, 4u);  // index 9 → slot 5, the fifth vertex
  EXPECT_EQ(m.edges[0].end, 0u);
  // Ranges are clamped to the table.
  EXPECT_EQ(build_range(t.slots, std::nullopt, 3, 1000).points.size(), 3u);
}

}  // namespace
}  // namespace zuv::tarvik::mesh
