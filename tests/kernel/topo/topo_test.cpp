#include "kernel/topo/topo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "kernel/solid_helpers.hpp"

namespace zuv::kernel {
namespace {

TEST(Object, EmptyIsValidAndOpen) {
  const Object o = Object::empty();
  EXPECT_EQ(testing::counts(o), (testing::Counts{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(o.tolerance, 1e-9);
  EXPECT_FALSE(o.material);
  testing::expect_valid_solid(o, WatertightState::Open);
}

TEST(Object, CopyAnswersEveryKeyAlike) {
  Object cube = testing::make_box();
  cube.edges.remove(EdgeId{3, 1});
  const Object copy = cube;
  for (const auto& [k, v] : cube.half_edges) EXPECT_EQ(copy.half_edges.at(k), v);
  for (const auto& [k, v] : cube.faces) EXPECT_EQ(copy.faces.at(k), v);
  EXPECT_EQ(copy.edges.next_key(), cube.edges.next_key());
  EXPECT_EQ(copy, cube);
}

// A face's rare claims read as unset until made, go back to unset when cleared, and stay the
// face's own through copies (undo and copy-on-write pages keep copies as values).
TEST(Object, FaceClaimsAreValuesOfTheFace) {
  const UvFrame uv{{1, 0, 0}, {0, 1, 0}, 0.5, 0.25};
  const SurfaceRef cyl{{0, 0, 0}, {0, 0, 1}, 2.0};
  Face f{Plane{{0, 0, 1}, 0}, std::nullopt, std::nullopt, std::nullopt, LoopId{1, 1}};
  EXPECT_FALSE(f.uv_frame() || f.surface());
  EXPECT_TRUE(f.holes().empty());
  f.set_uv_frame(uv);
  f.set_surface(cyl);
  f.add_hole(LoopId{2, 1});
  f.add_hole(LoopId{3, 1});
  Face copy = f;
  EXPECT_EQ(copy, f);
  copy.remove_hole(LoopId{2, 1});
  copy.set_surface(std::nullopt);
  EXPECT_EQ(f.surface(), cyl);
  ASSERT_EQ(f.holes().size(), 2u);
  EXPECT_EQ(f.holes()[0], LoopLink(LoopId{2, 1}));
  EXPECT_NE(copy, f);
  EXPECT_EQ(copy.take_holes(), std::vector<LoopLink>{LoopLink(LoopId{3, 1})});
  EXPECT_TRUE(copy.holes().empty());
  copy.set_uv_frame(std::nullopt);
  // With every claim cleared, a face equals one that never made any.
  EXPECT_EQ(copy, (Face{f.plane, f.material, std::nullopt, std::nullopt, f.outer_loop}));
  copy = f;
  EXPECT_EQ(copy, f);
  copy.set_holes({});
  EXPECT_EQ(f.holes().size(), 2u);
  EXPECT_EQ(copy.uv_frame(), uv);
}

// A solid whose stores keep their slots in one allocation reads, copies and grows as before: a
// copy owns its slots, a store that grows moves out, and the room goes with the solid when it is
// moved or assigned from.
TEST(Object, StoresKeptTogetherBehaveAsBefore) {
  Object plain = testing::box_with_claims();  // edges and faces with heap parts
  (void)plain.edges.remove(EdgeId{3, 1});
  (void)plain.vertices.remove(VertexId{2, 1});
  const Object before = plain;
  Object kept = plain;
  kept.keep_slots_together();
  ASSERT_EQ(kept, plain);
  ASSERT_EQ(kept.edges.next_key(), plain.edges.next_key());
  const Object copy = kept;  // the state before the stores grow
  auto grow = [](Object& o) {
    for (int i = 0; i < 5; ++i) {
      o.vertices.insert(Vertex{Point3{9.0 + i, 0, 0}, {}});
      o.half_edges.insert(HalfEdge{});
      o.edges.insert(Edge{CurveGeom{{0, 0, 0}, 1.0 + i}, {}, {}, true});
      o.loops.insert(Loop{});
      o.faces.insert(Face{});
      o.shells.insert(Shell{{FaceId{1, 1}}});
    }
    (void)o.faces.remove(FaceId{1, 1});
  };
  grow(kept);
  grow(plain);
  EXPECT_EQ(kept, plain);
  EXPECT_EQ(copy, before);

  Object moved = copy;
  moved.keep_slots_together();
  moved.keep_slots_together();  // again: from one block to the next
  Object target = std::move(moved);
  EXPECT_EQ(target, copy);
  Object assigned = testing::make_box();
  assigned.keep_slots_together();
  assigned = std::move(target);
  EXPECT_EQ(assigned, copy);
  assigned = plain;
  EXPECT_EQ(assigned, plain);
  assigned.keep_slots_together();
  grow(assigned);
  grow(plain);
  EXPECT_EQ(assigned, plain);
}

// Stores taken out of a solid whose slots sit together keep that room after the solid goes; the
// last store to leave it frees it.
TEST(Object, StoresTakenOutOfASolidKeepTheirSharedRoom) {
  const Object box = testing::make_box();
  SlotMap<FaceId, Face> faces;
  SlotMap<VertexId, Vertex> vertices;
  {
    Object kept = box;
    kept.keep_slots_together();
    faces = std::move(kept.faces);
    vertices = std::move(kept.vertices);
  }
  EXPECT_EQ(faces, box.faces);
  EXPECT_EQ(vertices, box.vertices);
  const VertexId v = vertices.insert(Vertex{Point3{5, 5, 5}, {}});  // grows out of the room
  EXPECT_EQ(vertices.size(), box.vertices.size() + 1);
  EXPECT_EQ(vertices[v].pos, (Point3{5, 5, 5}));
  EXPECT_EQ(faces, box.faces);
}

/// Solids of different sizes whose slots are to share one room, and the same solids kept apart.
std::vector<Object> solids_for_one_room() {
  std::vector<Object> out = {testing::box_with_claims(), testing::make_box({2, 0, 0}, {3, 1, 1}), Object::empty(),
                             testing::make_box({4, 0, 0}, {5, 2, 1})};
  (void)out[3].faces.remove(FaceId{2, 1});  // a vacant slot among the room's slots
  return out;
}

std::vector<Object*> pointers_to(std::vector<std::optional<Object>>& solids) {
  std::vector<Object*> out;
  for (auto& o : solids) out.push_back(&*o);
  return out;
}

// Solids whose slots share one room read as before whatever order they go in: those left keep
// their slots, a copy made while the room lives owns its own, a store taken out keeps the room
// after its solid goes, and a store that grows moves out. The room is freed exactly once (the
// test runs clean under valgrind's leak check).
TEST(Object, SolidsSharingOneRoomGoInAnyOrder) {
  const std::vector<Object> plain = solids_for_one_room();
  std::vector<std::size_t> order = {0, 1, 2, 3};
  do {
    std::vector<std::optional<Object>> solids(plain.begin(), plain.end());
    Object::keep_slots_together(pointers_to(solids));
    const Object copy = *solids[order[0]];
    SlotMap<HalfEdgeId, HalfEdge> taken = std::move(solids[order[1]]->half_edges);
    for (std::size_t gone : order) {
      for (std::size_t i = 0; i < solids.size(); ++i)
        if (solids[i] && i != order[1]) {
          ASSERT_EQ(*solids[i], plain[i]) << "solid " << i;
        }
      solids[gone].reset();
    }
    EXPECT_EQ(copy, plain[order[0]]);
    EXPECT_EQ(taken, plain[order[1]].half_edges);
    (void)taken.insert(HalfEdge{});  // grows out of the room, which then goes
    EXPECT_EQ(taken.size(), plain[order[1]].half_edges.size() + 1);
  } while (std::next_permutation(order.begin(), order.end()));

  // A solid that grows while its neighbours still hold the room moves out and leaves them be.
  std::vector<std::optional<Object>> solids(plain.begin(), plain.end());
  Object::keep_slots_together(pointers_to(solids));
  const VertexId v = solids[1]->vertices.insert(Vertex{Point3{7, 7, 7}, {}});
  (void)solids[3]->faces.remove(FaceId{3, 1});
  EXPECT_EQ(solids[1]->vertices[v].pos, (Point3{7, 7, 7}));
  EXPECT_EQ(*solids[0], plain[0]);
  EXPECT_EQ(*solids[2], plain[2]);
  solids[0]->keep_slots_together();  // from the shared room to one of its own
  EXPECT_EQ(*solids[0], plain[0]);
}

// The solids of one room released on several threads at once (as the document's last owners of
// a file's solids may be): the count of the room's holders stays exact, so the room is freed
// once, by whichever thread lets go last.
TEST(Object, SolidsSharingOneRoomGoOnSeveralThreadsAtOnce) {
  constexpr std::size_t kThreads = 4, kSolidsPerThread = 16;
  const Object box = testing::make_box();
  for (int round = 0; round < 50; ++round) {
    std::vector<std::optional<Object>> solids(kThreads * kSolidsPerThread, box);
    Object::keep_slots_together(pointers_to(solids));
    std::latch start(kThreads);
    std::atomic<bool> mismatch{false};
    {
      std::vector<std::jthread> threads;
      for (std::size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          start.arrive_and_wait();
          for (std::size_t i = t; i < solids.size(); i += kThreads) {
            if (*solids[i] != box) mismatch = true;
            solids[i].reset();
          }
        });
    }
    ASSERT_FALSE(mismatch.load()) << "round " << round;
  }
}

TEST(Object, LoopTraversalAndEndpoints) {
  const std::vector<Point3> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  auto tri = Object::from_polygons_impl(pts, std::vector<IndexRing>{{0, 1, 2}}, {}, {}, {}, {}, 1e-9);
  ASSERT_TRUE(tri);
  const LoopId l{1, 1};
  EXPECT_EQ(tri->loop_positions(l), pts);
  EXPECT_EQ(tri->loop_half_edges(l), (std::vector<HalfEdgeId>{{1, 1}, {2, 1}, {3, 1}}));
  // Starting elsewhere rotates the ring.
  tri->loops.at_mut(l).first = HalfEdgeId{2, 1};
  EXPECT_EQ(tri->loop_positions(l), (std::vector<Point3>{pts[1], pts[2], pts[0]}));

  Object cube = testing::make_box();
  const EdgeId e{1, 1};
  auto ends = cube.edge_endpoints(e);
  ASSERT_TRUE(ends);
  EXPECT_EQ(ends->first, (Point3{0, 0, 0}));
  cube.edges.remove(e);
  EXPECT_FALSE(cube.edge_endpoints(e));
}

TEST(Object, SameSurface) {
  const SurfaceRef a{{0, 0, 0}, {0, 0, 1}, 2};
  struct Case {
    const char* name;
    SurfaceRef b;
    bool same;
  };
  const Case cases[] = {
      {"identical", a, true},
      {"flipped axis, origin along it", {{0, 0, 5}, {0, 0, -1}, 2}, true},
      {"radius off by 2e-9", {{0, 0, 0}, {0, 0, 1}, 2 + 2e-9}, false},
      {"origin off the axis", {{2e-9, 0, 0}, {0, 0, 1}, 2}, false},
      {"tilted axis", {{0, 0, 0}, *(Vec3{0, 1e-4, 1}).normalized(), 2}, false},
      {"nan origin", {{NAN, 0, 0}, {0, 0, 1}, 2}, false},
      {"nan radius", {{0, 0, 0}, {0, 0, 1}, NAN}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(a.same_surface(c.b), c.same) << c.name;
}

TEST(Object, DebugDump) {
  const std::vector<Point3> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  auto tri = Object::from_polygons_impl(pts, std::vector<IndexRing>{{0, 1, 2}}, {}, {}, {}, {}, 1e-9);
  ASSERT_TRUE(tri);
  const std::string dump = tri->debug_dump();
  EXPECT_NE(dump.find("V VertexId(2v1) pos=Point3 { x: 1.0, y: 0.0, z: 0.0 }\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("F FaceId(1v1) outer_loop=LoopId(1v1) normal=Vec3 { x: 0.0, y: 0.0, z: 1.0 }\n"),
            std::string::npos);
  EXPECT_NE(dump.find("L LoopId(1v1) face=FaceId(1v1) first=HalfEdgeId(1v1)\n"), std::string::npos);
  EXPECT_NE(dump.find("HE HalfEdgeId(1v1) origin=VertexId(1v1) twin=None next=HalfEdgeId(2v1) "
                      "prev=HalfEdgeId(3v1) edge=EdgeId(1v1) loop=LoopId(1v1)\n"),
            std::string::npos)
      << dump;
  const Object cube = testing::make_box();
  EXPECT_NE(cube.debug_dump().find("twin=Some(HalfEdgeId("), std::string::npos);
}

}  // namespace
}  // namespace zuv::kernel
